#pragma once

// Paths and whole-file operations. Every write that replaces a file is
// atomic: a crash or a full disk leaves the old file or the whole new one.

#include "platform/foundation/Expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace paths {

// Joins a name to a directory as a path component: a leading separator in
// the name is not doubled, so join(d, "/a") == join(d, "a") == d + "/a".
std::string join(std::string_view directory, std::string_view name);

// $XDG_CONFIG_HOME/tonalix (an absolute XDG_CONFIG_HOME only), else
// ~/.config/tonalix; created if missing. Absolute, no trailing separator.
std::string documentsDirectory();

// $XDG_DATA_HOME/tonalix (an absolute XDG_DATA_HOME only), else
// ~/.local/share/tonalix; not created here. Absolute, no trailing separator.
std::string dataDirectory();

// The user's home directory ($HOME, else the password database).
std::string homeDirectory();

// The directory that holds the running executable.
std::string executableDirectory();

} // namespace paths

namespace files {

using Bytes = std::vector<std::uint8_t>;

// True for any file-system entry: file, directory or link (even a dangling one).
bool exists(const std::string& path);

// The errors of the calls below: of this domain, the description one line
// naming the file ("/x/in.jpg: a named pipe, not a regular file"), the
// failure reason the same without the path, for a caller that names the
// file itself.
inline constexpr const char* kErrorDomain = "files";

// A whole file, or why there is none. The file is opened without blocking,
// so a FIFO or a device where a file was expected is refused at once
// instead of hanging the caller.
inline constexpr std::size_t kDefaultMaxBytes = std::size_t(1) << 31;
foundation::Expected<Bytes> read(const std::string& path, std::size_t maxBytes = kDefaultMaxBytes);

// The whole file; nothing when it is missing, unreadable, not a regular
// file, or larger than maxBytes (read() says which).
std::optional<Bytes> readAll(const std::string& path, std::size_t maxBytes = kDefaultMaxBytes);
std::optional<std::string> readText(const std::string& path, std::size_t maxBytes = kDefaultMaxBytes);

// Writes to a temporary file in the destination's directory, flushes it to
// disk and renames it over the destination. On failure the destination is
// untouched and the temporary file is removed. An existing destination keeps
// its permission bits; a symbolic link stays a link and its final target is
// the file replaced (atomically, in the target's own directory). Temporary
// files that killed writers left beside the destination are removed.
foundation::Expected<void> replace(const std::string& path, const void* data, std::size_t size);

// replace() for callers that only need to know whether it worked.
bool writeAtomically(const std::string& path, const void* data, std::size_t size);
inline bool writeAtomically(const std::string& path, const Bytes& bytes)
{
    return writeAtomically(path, bytes.data(), bytes.size());
}
inline bool writeAtomically(const std::string& path, std::string_view text)
{
    return writeAtomically(path, text.data(), text.size());
}

// Creates the directory and its parents; true when it exists afterwards.
bool createDirectories(const std::string& path);

// Temporary files whose writer may still be at work. A writer claims its
// temporary with an exclusive lock (flock) on the file itself, held from
// before the name can be seen as unclaimed until the file is renamed or
// removed: the lock lives with the open file, so it holds across process
// and pid-namespace boundaries, and it goes when the writer dies however
// it dies. A process id in the name says nothing across namespaces.
//
// Creates dirfd/name exclusively (O_EXCL) with the writer's claim on it
// and returns the descriptor, or -1 with errno (EEXIST: choose another
// name). The claim lasts while this descriptor or a duplicate is open.
int createClaimedTemporary(int dirfd, const std::string& name, mode_t mode);
// Removes dirfd/name, a regular file, when no writer holds its claim;
// true when it did.
bool removeUnclaimedTemporary(int dirfd, const std::string& name);

} // namespace files
