#pragma once

// Keys of the EXIF dictionary that a still carries as its attachment. The
// property names are the EXIF tag names, so a metadata writer can map them
// to the file's EXIF fields one to one.

namespace media::exif {

// The attachment key of the EXIF dictionary on a sample buffer.
inline constexpr const char* kDictionaryKey = "{Exif}";

inline constexpr const char* kExposureTime = "ExposureTime";            // real, seconds
inline constexpr const char* kFNumber = "FNumber";                      // real
inline constexpr const char* kISOSpeedRatings = "ISOSpeedRatings";      // array of integers
inline constexpr const char* kDateTimeOriginal = "DateTimeOriginal";    // "YYYY:MM:DD HH:MM:SS"
inline constexpr const char* kDateTimeDigitized = "DateTimeDigitized";  // "YYYY:MM:DD HH:MM:SS"
inline constexpr const char* kPixelXDimension = "PixelXDimension";      // integer
inline constexpr const char* kPixelYDimension = "PixelYDimension";      // integer
inline constexpr const char* kFlash = "Flash";                          // integer, EXIF flash bits

} // namespace media::exif
