/*
 * Compresses a BGRA pixel buffer to JPEG in memory and, when given a non-empty dictionary, has
 * Exiv2 rewrite those bytes with EXIF tags. encodeJpeg hands the compressed bytes to embedExif,
 * which uses fillExif to translate the dictionary's entries into Exiv2's tag names. No state is
 * kept between calls; an encoder lives for one call.
 */
#include "platform/camera/StillEncoder.h"

#include "platform/foundation/Log.h"
#include "platform/media/ExifKeys.h"

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <cmath>

namespace camera {

namespace {

// 0.008 gives N = 125 and becomes 1/125. 0.3 gives N = 3, but 1/3 is off by about 0.033, so it
// becomes 300/1000. An f-number of 2.8 becomes 2800/1000.
Exiv2::URational toRational(double value)
{
    // Exposure times read best as 1/N; other values with three decimals.
    if (value > 0 && value < 1) {
        double n = std::round(1.0 / value);
        if (std::fabs(1.0 / n - value) < 1e-6)
            return {1, std::uint32_t(n)};
    }
    return {std::uint32_t(std::lround(value * 1000)), 1000};
}

void fillExif(Exiv2::ExifData& data, const plist::Dictionary& exif)
{
    namespace keys = media::exif;
    // A missing key or a value that is not a number yields nullopt, so its tag is left out instead
    // of being written as zero.
    auto real = [&](const char* key) -> std::optional<double> {
        const plist::Value* v = exif.get(key);
        return v && v->isNumber() ? std::optional(v->asDouble()) : std::nullopt;
    };
    auto text = [&](const char* key) -> const std::string* {
        const plist::Value* v = exif.get(key);
        return v ? v->string() : nullptr;
    };
    if (auto v = real(keys::kExposureTime))
        data["Exif.Photo.ExposureTime"] = toRational(*v);
    if (auto v = real(keys::kFNumber))
        data["Exif.Photo.FNumber"] = toRational(*v);
    // The ISO value comes as an array, and its first entry is the one written.
    if (const plist::Value* v = exif.get(keys::kISOSpeedRatings)) {
        if (auto array = v->array(); array && array->size() > 0)
            data["Exif.Photo.ISOSpeedRatings"] = std::uint16_t((*array)[0].asInt64());
    }
    if (const std::string* v = text(keys::kDateTimeOriginal))
        data["Exif.Photo.DateTimeOriginal"] = *v;
    if (const std::string* v = text(keys::kDateTimeDigitized))
        data["Exif.Photo.DateTimeDigitized"] = *v;
    if (auto v = real(keys::kPixelXDimension))
        data["Exif.Photo.PixelXDimension"] = std::uint32_t(*v);
    if (auto v = real(keys::kPixelYDimension))
        data["Exif.Photo.PixelYDimension"] = std::uint32_t(*v);
    if (auto v = real(keys::kFlash))
        data["Exif.Photo.Flash"] = std::uint16_t(*v);
}

std::optional<plist::Data> embedExif(const plist::Data& jpeg, const plist::Dictionary& exif)
{
    try {
        auto image = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        fillExif(image->exifData(), exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // The read starts at the current position, so the rewritten image is rewound first.
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf buffer = io.read(long(io.size()));
        if (buffer.size_ <= 0)
            return std::nullopt;
        return plist::Data(buffer.pData_, buffer.pData_ + buffer.size_);
    } catch (const std::exception& error) {
        foundation::log("still: EXIF not written: %s", error.what());
        return std::nullopt;
    }
}

} // namespace

std::optional<plist::Data> encodeJpeg(const media::PixelBuffer& pixels, int quality, const plist::Dictionary* exif)
{
    if (quality < 1 || quality > 100 || pixels.width() <= 0 || pixels.height() <= 0)
        return std::nullopt;
    tjhandle encoder = tjInitCompress();
    if (!encoder)
        return std::nullopt;
    // Given a null buffer, TurboJPEG allocates the output itself, so tjFree has to release it on
    // success and failure alike.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(encoder, pixels.baseAddress(), pixels.width(), int(pixels.bytesPerRow()),
                             pixels.height(), TJPF_BGRA, &jpeg, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::optional<plist::Data> result;
    // The error text is fetched through the encoder, so it must be read before tjDestroy below.
    if (status == 0 && jpeg && size > 0)
        result = plist::Data(jpeg, jpeg + size);
    else
        foundation::log("still: JPEG encoding failed: %s", tjGetErrorStr2(encoder));
    tjFree(jpeg);
    tjDestroy(encoder);
    // Once tags are asked for, failing to embed them gives nullopt; the plain JPEG is not used as
    // a fallback.
    if (result && exif && !exif->empty())
        return embedExif(*result, *exif);
    return result;
}

} // namespace camera
