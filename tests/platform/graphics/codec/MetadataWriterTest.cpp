/*
 * Checks how a metadata dictionary becomes an Exif block, and how that block gets into JPEG bytes.
 * The helpers build the input dictionaries; the writer's output is parsed back with exiv2, so the
 * expectations are the texts another library reads, not the writer's own view. The first test runs
 * a table of dictionaries through exifBlock at one fixed pixel size. The second starts from an
 * encoded JPEG that already has a block, writes over it and reads the result back out of the file.
 */
#include "platform/graphics/ImageMetadata.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/MetadataKeys.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <map>

namespace graphics::metadata {
namespace {

namespace k = keys;
using codec::encodeJpeg;
using codec::kPhotoQuality;

// The fields of an Exif block as exiv2 prints them, by key.
std::map<std::string, std::string> fieldsOf(const Bytes& block)
{
    // The block has to begin at its TIFF header, which is what exiv2 parses. If a key occurs
    // twice, the later datum wins in the map.
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, block.data(), std::uint32_t(block.size()));
    std::map<std::string, std::string> fields;
    for (const auto& datum : data)
        fields[datum.key()] = datum.value().toString();
    return fields;
}

// The references are plain values rather than strings, so a case can pass a number such as 7 or a
// text that is no compass letter and see the writer fall back on the sign.
std::shared_ptr<plist::Dictionary> gps(plist::Value latitude, plist::Value latitudeRef, plist::Value longitude,
                                       plist::Value longitudeRef)
{
    auto d = plist::Dictionary::make();
    d->set(k::gps::kLatitude, latitude);
    d->set(k::gps::kLatitudeRef, latitudeRef);
    d->set(k::gps::kLongitude, longitude);
    d->set(k::gps::kLongitudeRef, longitudeRef);
    return d;
}

// The Exif part of a camera still. A fresh dictionary is made on each call, so no case can change
// another's input.
std::shared_ptr<plist::Dictionary> stillExif()
{
    auto exif = plist::Dictionary::make();
    exif->set(k::exif::kExposureTime, 1.0 / 60);
    exif->set(k::exif::kFNumber, 2.4);
    // The speed is a list even for a single value; it is expected back as the plain field 200.
    auto iso = plist::Array::make();
    iso->append(200);
    exif->set(k::exif::kISOSpeedRatings, iso);
    exif->set(k::exif::kDateTimeOriginal, "2024:05:06 07:08:09");
    exif->set(k::exif::kDateTimeDigitized, "2024:05:06 07:08:09");
    // These differ on purpose from the size handed to the writer, so a result of 2592 would show
    // that the dictionary's size was copied through.
    exif->set(k::exif::kPixelXDimension, 2592);
    exif->set(k::exif::kPixelYDimension, 1936);
    exif->set(k::exif::kFlash, 16);
    return exif;
}

// Assembles the top-level dictionary. A null GPS dictionary leaves its key out altogether, while
// the Exif, TIFF and orientation entries are set in each case. No maker is set, so the Make field
// the first case expects has to come from the writer.
plist::Dictionary saved(std::shared_ptr<plist::Dictionary> gpsDictionary, std::shared_ptr<plist::Dictionary> exif,
                        plist::Value orientation)
{
    plist::Dictionary d;
    if (gpsDictionary)
        d.set(k::kGPSDictionary, gpsDictionary);
    d.set(k::kExifDictionary, exif);
    auto tiff = plist::Dictionary::make();
    tiff->set(k::tiff::kModel, "Tonalix!");
    d.set(k::kTIFFDictionary, tiff);
    d.set(k::kOrientation, orientation);
    return d;
}

constexpr const char* kAbsent = "";

// Each case: a metadata dictionary and the fields it must come out as (an
// empty expectation: the field is left out).
TEST(MetadataWriter, WritesTheDictionaryAsExifTiffAndGpsFields)
{
    // Each entry breaks a different rule: a negative time, text where a number belongs, a date not
    // in the colon-separated form, and a flash value above 65535, the most a 16-bit Exif field
    // holds. In the last case they join a latitude beyond 90 degrees, which also drops the valid
    // longitude, and an orientation outside 1 to 8.
    auto badExif = plist::Dictionary::make();
    badExif->set(k::exif::kExposureTime, -1.0);
    badExif->set(k::exif::kFNumber, "wide");
    badExif->set(k::exif::kDateTimeOriginal, "yesterday");
    badExif->set(k::exif::kFlash, 70000);
    // Angles come out as degrees, minutes and ten-thousandths of a second: 33.87 is 33 degrees and
    // 52.2 minutes, so 52 minutes and 12 seconds, written 120000/10000. For 0.9999999999 the
    // seconds round to 60, which must carry through the minutes into 1/1 0/1 0/10000.
    struct Case {
        const char* name;
        plist::Dictionary metadata;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"a still in Sydney",
         saved(gps(33.87, "S", 151.21, "E"), stillExif(), 6),
         {{"Exif.GPSInfo.GPSVersionID", "2 2 0 0"},
          {"Exif.GPSInfo.GPSLatitudeRef", "S"},
          {"Exif.GPSInfo.GPSLatitude", "33/1 52/1 120000/10000"},
          {"Exif.GPSInfo.GPSLongitudeRef", "E"},
          {"Exif.GPSInfo.GPSLongitude", "151/1 12/1 360000/10000"},
          {"Exif.Image.Model", "Tonalix!"},
          {"Exif.Image.Make", "Tonalix"},
          {"Exif.Image.Orientation", "6"},
          {"Exif.Photo.ExposureTime", "1/60"},
          {"Exif.Photo.FNumber", "2400/1000"},
          {"Exif.Photo.ISOSpeedRatings", "200"},
          {"Exif.Photo.DateTimeOriginal", "2024:05:06 07:08:09"},
          {"Exif.Photo.Flash", "16"},
          // The stored size, not the still's as taken.
          {"Exif.Photo.PixelXDimension", "2048"},
          {"Exif.Photo.PixelYDimension", "1529"}}},
        {"west and north, seconds that round up to a whole minute",
         saved(gps(0.9999999999, "N", 10.5, "W"), stillExif(), 3),
         {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
          {"Exif.GPSInfo.GPSLatitude", "1/1 0/1 0/10000"},
          {"Exif.GPSInfo.GPSLongitudeRef", "W"},
          {"Exif.GPSInfo.GPSLongitude", "10/1 30/1 0/10000"},
          {"Exif.Image.Orientation", "3"}}},
        {"a library picture without GPS",
         saved(nullptr, plist::Dictionary::make(), 8),
         {{"Exif.GPSInfo.GPSLatitude", kAbsent},
          {"Exif.GPSInfo.GPSVersionID", kAbsent},
          {"Exif.Photo.DateTimeOriginal", kAbsent},
          {"Exif.Photo.ExposureTime", kAbsent},
          {"Exif.Image.Model", "Tonalix!"},
          {"Exif.Image.Orientation", "8"},
          {"Exif.Photo.PixelXDimension", "2048"}}},
        {"references that are not letters follow the sign",
         saved(gps(-12.5, "?", -20.25, 7), stillExif(), 1),
         {{"Exif.GPSInfo.GPSLatitudeRef", "S"},
          {"Exif.GPSInfo.GPSLatitude", "12/1 30/1 0/10000"},
          {"Exif.GPSInfo.GPSLongitudeRef", "W"},
          {"Exif.GPSInfo.GPSLongitude", "20/1 15/1 0/10000"}}},
        {"values out of range are left out",
         saved(gps(95.0, "N", 10.0, "E"), badExif, 12),
         {{"Exif.GPSInfo.GPSLatitude", kAbsent},
          {"Exif.GPSInfo.GPSLongitude", kAbsent},
          {"Exif.Image.Orientation", kAbsent},
          {"Exif.Photo.ExposureTime", kAbsent},
          {"Exif.Photo.FNumber", kAbsent},
          {"Exif.Photo.DateTimeOriginal", kAbsent},
          {"Exif.Photo.Flash", kAbsent},
          {"Exif.Image.Model", "Tonalix!"}}},
    };
    // Only the listed keys are compared, so a field that a case doesn't mention can appear without
    // failing it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = metadata::exifBlock(c.metadata, metadata::PixelSize{2048, 1529});
        ASSERT_TRUE(block);
        auto fields = fieldsOf(*block);
        for (const auto& [key, value] : c.expected) {
            auto it = fields.find(key);
            // The message reads the iterator only when the check fails, and then it points at a
            // real field.
            if (value == std::string(kAbsent))
                EXPECT_EQ(it, fields.end()) << key << " = " << it->second;
            else if (it == fields.end())
                ADD_FAILURE() << key << " missing";
            else
                EXPECT_EQ(it->second, value) << key;
        }
        // What every file carries.
        EXPECT_EQ(fields["Exif.Image.Software"], metadata::software());
        // Nineteen characters is the length of a date such as 2024:05:06 07:08:09; the time itself
        // changes from run to run. A missing field fails too, since the lookup then yields an
        // empty text.
        EXPECT_EQ(fields["Exif.Image.DateTime"].size(), 19u);
        // exiv2 prints this field as byte values: 48 50 51 49 are the characters 0231.
        EXPECT_EQ(fields["Exif.Photo.ExifVersion"], "48 50 51 49");
    }
}

// Written into JPEG bytes over what the file had: the orientation is
// replaced, the size is the file's own.
TEST(MetadataWriter, WritesIntoJpegBytesOverTheirOwnExif)
{
    graphics::Bitmap bitmap(40, 30);
    // The file starts with orientation 3, so the 6 found later can only come from the dictionary
    // written over it.
    auto jpeg = encodeJpeg(bitmap, kPhotoQuality, *metadata::withOrientation({}, 3));
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(metadata::writeInto(*jpeg, saved(gps(1.5, "N", 2.5, "E"), stillExif(), 6)));
    auto block = graphics::metadata::exifBlock(*jpeg);
    ASSERT_TRUE(block);
    auto fields = fieldsOf(*block);
    EXPECT_EQ(fields["Exif.Image.Orientation"], "6");
    // The dictionary says 2592, but the picture is 40 wide and the file's own size wins.
    EXPECT_EQ(fields["Exif.Photo.PixelXDimension"], "40");
    EXPECT_EQ(fields["Exif.GPSInfo.GPSLatitude"], "1/1 30/1 0/10000");

    // Bytes that are no JPEG must be refused and also left as they were, because writeInto works
    // on the caller's buffer.
    Bytes notJpeg = {1, 2, 3, 4};
    EXPECT_FALSE(metadata::writeInto(notJpeg, plist::Dictionary{}));
    EXPECT_EQ(notJpeg, (Bytes{1, 2, 3, 4}));
}

} // namespace
} // namespace graphics::metadata
