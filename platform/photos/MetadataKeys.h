#pragma once

// The keys of a saved photo's metadata dictionary, shaped like the
// image-property dictionaries of the phone platform: a top-level orientation
// and one sub-dictionary each for GPS, EXIF and TIFF fields. The metadata
// writer turns them into the stored file's fields.
//
//   "Orientation"  integer 1..8, the EXIF orientation of the stored pixels
//   "{GPS}"        Latitude, Longitude: reals, absolute decimal degrees
//                  LatitudeRef "N" | "S", LongitudeRef "E" | "W"
//   "{Exif}"       a still's EXIF attachment as it came (keys of ExifKeys.h)
//   "{TIFF}"       Model: string
//
// A missing sub-dictionary writes none of its fields.

#include "platform/media/ExifKeys.h"

namespace photos::keys {

inline constexpr const char* kOrientation = "Orientation";
inline constexpr const char* kGPSDictionary = "{GPS}";
inline constexpr const char* kExifDictionary = media::exif::kDictionaryKey;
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

// The EXIF entries a writer maps to the file's EXIF fields: the still's
// attachment keys, which are the EXIF tag names.
namespace exif = media::exif;

} // namespace photos::keys
