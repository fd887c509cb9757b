/*
 * Writes a photo's metadata dictionary as EXIF fields through exiv2, into a bare EXIF block, a
 * JPEG in memory or a JPEG file on disk. All three routes end in fill, which takes the
 * dictionary's values after checking their type and range and adds the general fields of a camera
 * file. Whether a field replaces one already there is decided by an Over value passed down to put.
 * The entry points call prepareExiv2 before any other use of the library, and turn its exceptions
 * into an empty optional or false.
 */
#include "platform/foundation/System.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/graphics/MetadataKeys.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <limits>
#include <mutex>

#ifndef TONALIX_VERSION
// Must be a string literal with its quotes, since software() joins it to the preceding space at
// compile time. This value applies when the build defines none.
#define TONALIX_VERSION "0"
#endif

namespace graphics::metadata {

namespace {

// exiv2 reports to standard error by default, and its XMP support must be
// set up once before threads use it; failures here are values.
void prepareExiv2()
{
    // Threads that arrive during the first call wait for it to finish, so none goes on to exiv2
    // before the setup is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// Takes integers and reals alike. A missing key, another type, NaN or infinity gives nullopt, so
// the range checks and casts in the callers only meet finite values.
std::optional<double> number(const plist::Dictionary& d, const char* key)
{
    const plist::Value* v = d.get(key);
    if (!v || !(v->isInteger() || v->isReal()))
        return std::nullopt;
    double value = v->asDouble();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// The result is borrowed, not owned, and is null when the key is missing, so callers test it
// before use.
const std::string* text(const plist::Dictionary& d, const char* key)
{
    const plist::Value* v = d.get(key);
    return v ? v->string() : nullptr;
}

// "YYYY:MM:DD HH:MM:SS", the only form EXIF dates take.
bool isExifDate(const std::string& s)
{
    // Each 'd' stands for one digit and any other character for itself. Only the shape is
    // compared; the month, hour and other numbers are not checked for range.
    constexpr const char* kShape = "dddd:dd:dd dd:dd:dd";
    if (s.size() != std::char_traits<char>::length(kShape))
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool digit = s[i] >= '0' && s[i] <= '9';
        if (kShape[i] == 'd' ? !digit : s[i] != kShape[i])
            return false;
    }
    return true;
}

// Exposure times read best as 1/N; other values to a thousandth.
Exiv2::URational toRational(double value)
{
    // A short exposure would lose its value in thousandths: 0.00025 s would round to 0/1000, but
    // here n = 4000 gives 1/4000. The result must match to a millionth of the value, so 0.3 (n =
    // 3, 1/3 is too far off) falls through to 300/1000. As value is below 1, n is at least 1 and
    // the division is defined.
    if (value > 0 && value < 1) {
        double n = std::round(1.0 / value);
        if (n <= std::numeric_limits<std::uint32_t>::max() && std::fabs(1.0 / n - value) < 1e-6 * value)
            return {1, std::uint32_t(n)};
    }
    return {std::uint32_t(std::lround(value * 1000)), 1000};
}

// Tells whether a value can be cast to the unsigned type T, both ends included. The cast that
// follows drops a fraction, and without this check a negative or too large double would make it
// undefined.
template<typename T>
bool inRange(double value)
{
    return value >= 0 && value <= double(std::numeric_limits<T>::max());
}

// Decimal degrees as degrees, minutes and seconds to a ten-thousandth of a
// second (about 3 mm); rounded once, so no field can reach 60.
Exiv2::URationalValue degreesMinutesSeconds(double degrees)
{
    // Counts the whole angle in ten-thousandths of a second and then splits that integer. For
    // 12.5125 degrees, total is 450450000: 12 degrees, 750 % 60 = 30 minutes, and a rest of
    // 450000, stored as 450000/10000 = 45 seconds. 180 degrees comes to 6480000000, which needs
    // the 64-bit type. The angle must not be negative, as the fields are unsigned.
    constexpr std::int64_t kPerSecond = 10000;
    auto total = std::int64_t(std::llround(degrees * 3600.0 * kPerSecond));
    Exiv2::URationalValue value;
    value.value_.push_back({std::uint32_t(total / (3600 * kPerSecond)), 1});
    value.value_.push_back({std::uint32_t(total / (60 * kPerSecond) % 60), 1});
    value.value_.push_back({std::uint32_t(total % (60 * kPerSecond)), std::uint32_t(kPerSecond)});
    return value;
}

// Whether a field is written over what the block holds, or only where the
// block has none (a source's own fields win).
enum class Over { Always, Missing };

// Sets one field under the given rule. Code that assigns to data[key] directly skips the rule and
// replaces whatever is there.
template<typename V>
void put(Exiv2::ExifData& data, const char* key, const V& value, Over over)
{
    // The lookup goes through findKey because data[key] would itself add an entry for a missing
    // key.
    if (over == Over::Missing && data.findKey(Exiv2::ExifKey(key)) != data.end())
        return;
    data[key] = value;
}

// A single field of the GPS group is enough. fill then leaves the source's group whole, since
// mixing its latitude with the dictionary's longitude would name a place that neither of them
// gave.
bool hasGps(const Exiv2::ExifData& data)
{
    for (const Exiv2::Exifdatum& datum : data)
        if (datum.groupName() == "GPSInfo")
            return true;
    return false;
}

// Writes a complete position or nothing. It takes no Over value, because fill has already decided
// whether the block's own GPS fields stay.
void fillGps(Exiv2::ExifData& data, const plist::Dictionary& gps)
{
    namespace k = keys::gps;
    auto latitude = number(gps, k::kLatitude);
    auto longitude = number(gps, k::kLongitude);
    // Both coordinates are needed, and the limits themselves, 90 and 180 degrees, are accepted.
    if (!latitude || !longitude || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180)
        return;
    // A reference that is missing or not one of the two letters follows the
    // sign of the value.
    auto reference = [&](const char* key, double value, const char* positive, const char* negative) {
        // A valid letter wins over the sign: -33.5 with "N" is stored as 33.5 N, while -33.5
        // without a letter becomes 33.5 S. Zero counts as north or east.
        const std::string* given = text(gps, key);
        if (given && (*given == positive || *given == negative))
            return *given;
        return std::string(value < 0 ? negative : positive);
    };
    Exiv2::DataValue version(Exiv2::unsignedByte);
    version.read("2 2 0 0");
    data["Exif.GPSInfo.GPSVersionID"] = version;
    data["Exif.GPSInfo.GPSLatitudeRef"] = reference(k::kLatitudeRef, *latitude, k::kNorth, k::kSouth);
    // Only the magnitude is stored, as EXIF rationals here are unsigned; the hemisphere is carried
    // by the reference letter alone.
    data["Exif.GPSInfo.GPSLatitude"] = degreesMinutesSeconds(std::fabs(*latitude));
    data["Exif.GPSInfo.GPSLongitudeRef"] = reference(k::kLongitudeRef, *longitude, k::kEast, k::kWest);
    data["Exif.GPSInfo.GPSLongitude"] = degreesMinutesSeconds(std::fabs(*longitude));
}

// Each field is judged on its own, so a value of the wrong type or range is left out and the
// others are still written.
void fillExif(Exiv2::ExifData& data, const plist::Dictionary& exif, Over over)
{
    namespace k = keys::exif;
    if (auto v = number(exif, k::kExposureTime); v && *v > 0 && inRange<std::uint32_t>(*v))
        put(data, "Exif.Photo.ExposureTime", toRational(*v), over);
    if (auto v = number(exif, k::kFNumber); v && *v > 0 && inRange<std::uint32_t>(*v))
        put(data, "Exif.Photo.FNumber", toRational(*v), over);
    if (const plist::Value* v = exif.get(k::kISOSpeedRatings)) {
        // Accepts a list or a single number. Items that don't fit 16 bits are dropped one by one:
        // [100, 70000] is written as 100.
        Exiv2::UShortValue iso;
        auto add = [&](const plist::Value& item) {
            if ((item.isInteger() || item.isReal()) && inRange<std::uint16_t>(item.asDouble()))
                iso.value_.push_back(std::uint16_t(item.asDouble()));
        };
        if (auto array = v->array())
            for (const auto& item : array->items())
                add(item);
        else
            add(*v);
        // With no usable item left the field is skipped, rather than written without a value.
        if (iso.count() > 0)
            put(data, "Exif.Photo.ISOSpeedRatings", iso, over);
    }
    if (const std::string* v = text(exif, k::kDateTimeOriginal); v && isExifDate(*v))
        put(data, "Exif.Photo.DateTimeOriginal", *v, over);
    if (const std::string* v = text(exif, k::kDateTimeDigitized); v && isExifDate(*v))
        put(data, "Exif.Photo.DateTimeDigitized", *v, over);
    if (auto v = number(exif, k::kPixelXDimension); v && inRange<std::uint32_t>(*v))
        put(data, "Exif.Photo.PixelXDimension", std::uint32_t(*v), over);
    if (auto v = number(exif, k::kPixelYDimension); v && inRange<std::uint32_t>(*v))
        put(data, "Exif.Photo.PixelYDimension", std::uint32_t(*v), over);
    if (auto v = number(exif, k::kFlash); v && inRange<std::uint16_t>(*v))
        put(data, "Exif.Photo.Flash", std::uint16_t(*v), over);
}

// Stores raw bytes of EXIF type "undefined". A plain string would be stored as ASCII text with a
// closing zero, which the four-byte version fields must not have.
void setUndefined(Exiv2::ExifData& data, const char* key, std::initializer_list<Exiv2::byte> bytes, Over over)
{
    Exiv2::DataValue value(Exiv2::undefined);
    value.read(bytes.begin(), long(bytes.size()));
    put(data, key, value, over);
}

// Everything the dictionary says, then what every camera file carries.
// With Over::Missing the block's own fields stay, except those that
// describe this very file: its software, orientation and pixel size.
void fill(Exiv2::ExifData& data, const plist::Dictionary& metadata, std::optional<PixelSize> size,
          Over over = Over::Always)
{
    put(data, "Exif.Image.Make", std::string(kMake), over);
    // Assigned directly, so even a source's own software name gives way.
    data["Exif.Image.Software"] = software();
    put(data, "Exif.Image.DateTime", foundation::system::exifDateNow(), over);
    put(data, "Exif.Image.XResolution", Exiv2::URational{72, 1}, over);
    put(data, "Exif.Image.YResolution", Exiv2::URational{72, 1}, over);
    put(data, "Exif.Image.ResolutionUnit", std::uint16_t(2), over);    // inches
    put(data, "Exif.Image.YCbCrPositioning", std::uint16_t(1), over);  // centred, as JPEG samples chroma
    if (auto tiff = metadata.dictionary(keys::kTIFFDictionary))
        if (const std::string* model = text(*tiff, keys::tiff::kModel))
            put(data, "Exif.Image.Model", *model, over);
    // A missing or out-of-range orientation leaves the field as it was, which with a source block
    // means the source's own value.
    if (auto orientation = number(metadata, keys::kOrientation); orientation && *orientation >= 1 && *orientation <= 8)
        data["Exif.Image.Orientation"] = std::uint16_t(*orientation);

    setUndefined(data, "Exif.Photo.ExifVersion", {'0', '2', '3', '1'}, over);
    setUndefined(data, "Exif.Photo.FlashpixVersion", {'0', '1', '0', '0'}, over);
    setUndefined(data, "Exif.Photo.ComponentsConfiguration", {1, 2, 3, 0}, over);  // Y Cb Cr
    put(data, "Exif.Photo.ColorSpace", std::uint16_t(1), over);  // sRGB
    if (auto exif = metadata.dictionary(keys::kExifDictionary))
        fillExif(data, *exif, over);
    // Comes after fillExif so that the real size replaces any pixel size taken from the dictionary
    // or a source.
    if (size) {
        data["Exif.Photo.PixelXDimension"] = std::uint32_t(size->width);
        data["Exif.Photo.PixelYDimension"] = std::uint32_t(size->height);
    }
    if (auto gps = metadata.dictionary(keys::kGPSDictionary); gps && !(over == Over::Missing && hasGps(data)))
        fillGps(data, *gps);
}

} // namespace

std::string software()
{
    return std::string(kMake) + " " TONALIX_VERSION;
}

// Builds a block from the dictionary, on top of the source's fields if there are any. A source
// that cannot be decoded is not an error: the block is then built as if none had been given.
std::optional<Bytes> exifBlock(const plist::Dictionary& metadata, std::optional<PixelSize> size,
                               std::span<const std::uint8_t> source)
{
    prepareExiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        Over over = Over::Always;
        if (!source.empty()) {
            try {
                // Decoded into a separate object, so a parse that throws midway leaves no
                // half-read fields in data.
                Exiv2::ExifData read;
                const Exiv2::ByteOrder sourceOrder =
                    Exiv2::ExifParser::decode(read, source.data(), std::uint32_t(source.size()));
                if (!read.empty()) {
                    data = std::move(read);
                    // The source's thumbnail is dropped, since it could show something other than
                    // the picture this block goes with.
                    Exiv2::ExifThumb(data).erase();
                    // The source's byte order is kept because raw bytes inside makers' notes may
                    // depend on it.
                    order = sourceOrder == Exiv2::invalidByteOrder ? order : sourceOrder;
                    // Set last, so an exception in the steps above leaves Always in force for the
                    // fresh block.
                    over = Over::Missing;
                }
            } catch (const std::exception&) {
                data.clear();
            }
        }
        fill(data, metadata, size, over);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, data);
        if (blob.empty())
            return std::nullopt;
        // A source's makers' notes can be more than a JPEG holds.
        if (blob.size() > codec::kMaxExifBytes)
            return fitted(blob, codec::kMaxExifBytes);
        return Bytes(blob.begin(), blob.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Shared by the memory and file routes. Reading first loads what the JPEG already holds, so fields
// that fill does not touch are written back. The pixel size comes from the image itself, not from
// the dictionary.
bool writeImage(Exiv2::Image& image, const plist::Dictionary& metadata)
{
    image.readMetadata();
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0)
        return false;
    fill(image.exifData(), metadata, PixelSize{image.pixelWidth(), image.pixelHeight()});
    image.writeMetadata();
    return true;
}

} // namespace

// The caller's bytes are replaced only after the edited image has been read back, so a false
// result leaves jpeg as it was.
bool writeInto(Bytes& jpeg, const plist::Dictionary& metadata)
{
    prepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg || !writeImage(*image, metadata))
            return false;
        Exiv2::BasicIo& io = image->io();
        // Reading starts at the current position, which the write has moved, so it must go back to
        // the beginning.
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf buffer = io.read(long(io.size()));
        if (buffer.size_ <= 0)
            return false;
        jpeg.assign(buffer.pData_, buffer.pData_ + buffer.size_);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Here writeMetadata stores the result at the path itself, so there is nothing to copy back. A
// file of another type gives false before anything is written.
bool writeIntoFile(const std::string& path, const plist::Dictionary& metadata)
{
    prepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        return image.get() && image->imageType() == Exiv2::ImageType::jpeg && writeImage(*image, metadata);
    } catch (const std::exception&) {
        return false;
    }
}

// Changes the orientation alone and keeps the other fields, the thumbnail included. Empty input
// gives a big-endian block with just this field, but input that exiv2 rejects with an exception
// gives nullopt, unlike in exifBlock. The orientation is not checked here, so callers must pass 1
// to 8.
std::optional<Bytes> withOrientation(std::span<const std::uint8_t> exif, int orientation)
{
    prepareExiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::bigEndian;
        if (!exif.empty())
            order = Exiv2::ExifParser::decode(data, exif.data(), std::uint32_t(exif.size()));
        data["Exif.Image.Orientation"] = std::uint16_t(orientation);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, data);
        return Bytes(blob.begin(), blob.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace graphics::metadata
