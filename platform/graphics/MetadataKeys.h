#pragma once

// The keys of a photo's metadata dictionary, shaped like the
// image-property dictionaries of the phone platform: a top-level orientation
// and one sub-dictionary each for GPS, EXIF and TIFF fields. The metadata
// writer (ImageMetadata.h) turns them into the stored file's fields.
//
//   "Orientation"  integer 1..8, the EXIF orientation of the stored pixels
//   "{GPS}"        Latitude, Longitude: reals, absolute decimal degrees
//                  LatitudeRef "N" | "S", LongitudeRef "E" | "W"
//   "{Exif}"       a still's EXIF attachment as it came (keys of `exif`)
//   "{TIFF}"       Model: string
//
// A missing sub-dictionary writes none of its fields.

namespace graphics::metadata::keys {

// The keys of the EXIF dictionary that a still carries as its attachment.
// The property names are the EXIF tag names, so the writer maps them to the
// file's EXIF fields one to one.
namespace exif {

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

} // namespace exif

inline constexpr const char* kOrientation = "Orientation";
inline constexpr const char* kGPSDictionary = "{GPS}";
inline constexpr const char* kExifDictionary = exif::kDictionaryKey;
inline constexpr const char* kTIFFDictionary = "{TIFF}";

namespace gps {
inline constexpr const char* kLatitude = "Latitude";
inline constexpr const char* kLatitudeRef = "LatitudeRef";
inline constexpr const char* kLongitude = "Longitude";
inline constexpr const char* kLongitudeRef = "LongitudeRef";

inline constexpr const char* kNorth = "N";
inline constexpr const char* kSouth = "S";
inline constexpr const char* kEast = "E";
inline constexpr const char* kWest = "W";
} // namespace gps

namespace tiff {
inline constexpr const char* kModel = "Model";
} // namespace tiff

} // namespace graphics::metadata::keys
