#pragma once

// Stores one encoded photo in an album folder so that it is whole or absent:
// the bytes go to a hidden temporary file in the same folder (created
// exclusively, named so no viewer takes it for a photo), are flushed to the
// disk, then the file is renamed to IMG_YYYYMMDD_HHMMSS.jpg (local time)
// without ever replacing a file (_2, _3... on a collision) and the folder
// itself is flushed. A failure removes the temporary file. The writer
// holds a lock on its temporary file until the rename (files::
// createClaimedTemporary); temporary files no writer holds, left by
// processes that died, are removed first. Blocking; any thread.

#include "platform/foundation/Expected.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace photos {

inline constexpr const char* kErrorDomain = "photos";

// The new file's path, or why the photo was not stored (the error's
// description in words for the user, "the disk is full"; its failure reason
// the system's, with the file).
using StoredPhoto = foundation::Expected<std::string>;

struct PhotoFileOptions {
    // Runs after the temporary file is flushed and before it is renamed
    // into place (tests change the folder there).
    std::function<void(const std::string& temporaryPath)> beforeCommit;
};

// "IMG_YYYYMMDD_HHMMSS" for the moment, in local time.
std::string photoBaseName(std::time_t moment);

StoredPhoto storePhoto(const std::string& album, std::time_t moment, std::span<const std::uint8_t> jpeg,
                       const PhotoFileOptions& options = {});

// Whether a folder entry is a temporary file of this writer.
bool isTemporaryName(std::string_view name);

} // namespace photos
