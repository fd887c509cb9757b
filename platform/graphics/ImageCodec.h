#pragma once

// Image files to pixels and back: JPEG (TurboJPEG) and PNG (libpng), always
// through 8-bit RGBA bitmaps with straight alpha, rows in stored order (no
// EXIF rotation is applied: the orientation travels as metadata). Pure
// functions on byte buffers; safe on any thread.

#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace graphics::codec {

using Bytes = std::vector<std::uint8_t>;

enum class FileFormat { Unknown, JPEG, PNG };

// The format by the file's signature bytes.
FileFormat sniff(std::span<const std::uint8_t> data);

// Images with more pixels than this, or a side above kMaxSide, are refused
// before any pixel memory is taken.
inline constexpr int kMaxSide = 32768;
inline constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

// A decoded picture, or why there is none (a sentence for a user).
struct Decoded {
    std::shared_ptr<Bitmap> bitmap;
    FileFormat format = FileFormat::Unknown;
    std::string error;

    explicit operator bool() const { return bitmap != nullptr; }
};

Decoded decode(std::span<const std::uint8_t> data);

// A JPEG of the bitmap (alpha dropped) at the quality (1..100), 4:2:0 below
// quality 90, 4:4:4 from there; the Exif block (TIFF header onwards), if
// given, goes into an APP1 segment right after the start of the image.
// Nothing on failure.
std::optional<Bytes> encodeJpeg(const Bitmap& bitmap, int quality, std::span<const std::uint8_t> exif = {});

// A lossless RGBA PNG; the Exif block, if given, goes into an eXIf chunk.
std::optional<Bytes> encodePng(const Bitmap& bitmap, std::span<const std::uint8_t> exif = {});

} // namespace graphics::codec
