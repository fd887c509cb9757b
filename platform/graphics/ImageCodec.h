#pragma once

// The picture codec of the system: image files to pixels and pixels to
// image files, JPEG (TurboJPEG, and libjpeg for reduced decodes) and PNG
// (libpng); their metadata is ImageMetadata.h. Always through 8-bit RGBA
// bitmaps with straight alpha, rows in stored order (no EXIF rotation is
// applied: the orientation travels as metadata). Pure functions on byte
// buffers; safe on any thread.

#include "platform/foundation/Expected.h"
#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace graphics::codec {

using Bytes = std::vector<std::uint8_t>;

// Why a picture could not be read or written: an error of this domain, with
// one of these codes and a sentence for a user as its description.
inline constexpr const char* kErrorDomain = "picture";
enum class ErrorCode : long {
    Unreadable = 1,  // missing, not a picture, damaged or cut short
    TooLarge,        // beyond the decoder's limits or a memory budget
    NoMemory,        // the memory ran out: a later try may succeed
    Cancelled,       // the caller stopped wanting it
    NotEncoded,      // the encoder refused the pixels
};
foundation::Error error(ErrorCode code, std::string description);
// Whether the error is of the domain and has that code.
bool is(const foundation::Error& error, ErrorCode code);
// Refused for its size or its cost, not because the picture is damaged.
inline bool isTooLarge(const foundation::Error& e) { return is(e, ErrorCode::TooLarge) || is(e, ErrorCode::NoMemory); }

enum class FileFormat { Unknown, JPEG, PNG };

// The format by the file's signature bytes.
FileFormat sniff(std::span<const std::uint8_t> data);

// Images with more pixels than this, or a side above kMaxSide, are refused
// before any pixel memory is taken; so is a picture of more than 16
// megapixels from a file of less than a byte per 32 pixels.
inline constexpr int kMaxSide = 32768;
inline constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

// A decoded picture, or why there is none: an error of kErrorDomain whose
// description is a sentence for a user, of code TooLarge for one of the
// limits below (size, decode memory, scans), else Unreadable.
using Decoded = foundation::Expected<std::shared_ptr<Bitmap>>;

// How a decode takes a JPEG's minor damage. Refused: any warning of the
// decoder fails, for a file that must be exactly what it claims. Tolerated,
// for a picture a user chose: stray bytes between markers, which many
// cameras write, still give the whole picture; a file cut short fails
// ("the file is cut short").
enum class MinorDamage { Refused, Tolerated };

Decoded decode(std::span<const std::uint8_t> data, MinorDamage minor = MinorDamage::Refused);

// The format and pixel size from the file's header, without decoding.
struct Info {
    FileFormat format = FileFormat::Unknown;
    int width = 0, height = 0;
    std::string error;  // empty when the header is readable and the size allowed
    // The error is one of the limits above (size, decode memory, scans),
    // not damage.
    bool tooLarge = false;
    // JPEG only: what a decode keeps beside the pixels (the coefficients
    // of a progressive or multi-scan file), the blocks all its scans visit
    // together, and whether the file ends in its scan data without the end
    // marker (such files decode: the marker is put back for the decoder).
    std::int64_t coefficientBytes = 0;
    std::int64_t scanBlocks = 0;
    bool endMarkerMissing = false;

    explicit operator bool() const { return error.empty(); }
};
Info readInfo(std::span<const std::uint8_t> data);

// The JPEG with its end marker put back, in `storage`.
std::span<const std::uint8_t> withEndMarker(std::span<const std::uint8_t> jpeg, Bytes& storage);

// A picture decoded smaller than stored, for a thumbnail: at 1/scale of
// its size a side (scale a power of two up to 8), the smallest whose
// shorter side still covers `side` pixels. The plan is made from the
// header alone, after every check of readInfo, and says what the decode
// will take at most, so a caller can hold it to a memory budget before
// any pixel memory is taken. A JPEG decodes its coefficients at the
// reduced size; a PNG is read row by row and averaged down as it goes
// (an interlaced one needs its whole picture first, which the plan counts).
struct ReducedPlan {
    Info info;
    int scale = 1;
    int width = 0, height = 0;  // the decoded size
    std::size_t bytes = 0;      // memory the decode takes at most

    explicit operator bool() const { return bool(info); }
};
ReducedPlan planReduced(std::span<const std::uint8_t> data, int side);

// Decodes per the plan. `cancelled` is asked between rows and scans: once
// it says true the decode stops within a few milliseconds with an error of
// code Cancelled and the description kCancelled. A damaged tail still gives a picture (its missing rows grey):
// a thumbnail of a damaged photo is still worth showing.
inline constexpr const char* kCancelled = "cancelled";
Decoded decodeReduced(std::span<const std::uint8_t> data, const ReducedPlan& plan,
                      const std::function<bool()>& cancelled = {});

// 8-bit pixels in memory someone else owns, such as a camera-sized pixel
// buffer: rows top to bottom, four bytes a pixel in the given order. The
// encoders only read through it.
enum class ChannelOrder { RGBA, BGRA };
struct PixelView {
    std::uint8_t* data = nullptr;
    int width = 0, height = 0;
    std::size_t bytesPerRow = 0;
    ChannelOrder order = ChannelOrder::RGBA;
};

// Decodes into a view of exactly the picture's size (see readInfo), or
// says why it could not. A large baseline JPEG with restart markers at the
// start of MCU rows (as encodeJpeg writes them) decodes in strips on up to
// `threads` threads (0: as many as suit the machine), to the same pixels.
foundation::Expected<void> decodeInto(std::span<const std::uint8_t> data, const PixelView& into, int threads = 0);

// A lossless PNG, RGB when every pixel is opaque, else RGBA; the Exif
// block, if given, goes into an eXIf chunk. An error of code NotEncoded
// when the view is empty or the encoder fails.
foundation::Expected<Bytes> encodePng(const Bitmap& bitmap, std::span<const std::uint8_t> exif = {});
foundation::Expected<Bytes> encodePng(const PixelView& pixels, std::span<const std::uint8_t> exif = {});

// The quality of stills and saved photos.
inline constexpr int kPhotoQuality = 92;

// The largest Exif block a JPEG holds: one APP1 segment, whose 16-bit
// length counts itself and the "Exif\0\0" header too.
inline constexpr std::size_t kMaxExifBytes = 65535 - 2 - 6;

enum class ChromaSubsampling { Half /* 4:2:0, as cameras write */, Full /* 4:4:4 */ };

// A baseline JPEG of the pixels (alpha dropped) at the quality (1..100):
// the one JPEG encoder, for stills, saved photos and rendered pictures.
// The Exif block (TIFF header onwards), if given, goes into an APP1 segment
// right after the start of the image, in place of the JFIF header. An
// error of code NotEncoded when the quality is out of range, the view is
// empty, the block does not fit one segment or the encoder fails.
// A large picture is encoded in strips on up to `threads` threads (0: as
// many as suit the machine; 1: on the calling thread only, for a caller
// that already keeps every core busy with pictures of its own).
foundation::Expected<Bytes> encodeJpeg(const PixelView& pixels, int quality, std::span<const std::uint8_t> exif = {},
                                       ChromaSubsampling chroma = ChromaSubsampling::Half, int threads = 0);
foundation::Expected<Bytes> encodeJpeg(const Bitmap& bitmap, int quality, std::span<const std::uint8_t> exif = {},
                                       ChromaSubsampling chroma = ChromaSubsampling::Half);

// What a transcode does with the decoded rows on their way to the encoder.
// Each of its threads makes a worker of its own: the memory its bands are
// decoded into, and a change to each band in place before it is encoded.
class BandWorker {
public:
    virtual ~BandWorker() = default;
    // Memory for bands of up to `rows` rows of `width` pixels, in the
    // order the caller wants, asked once.
    virtual PixelView memory(int width, int rows) = 0;
    // The band (in that memory) holds the picture's rows [firstRow,
    // firstRow + band.height).
    virtual void process(const PixelView& band, int firstRow) = 0;
};
using BandWorkers = std::function<std::unique_ptr<BandWorker>()>;

// A JPEG decoded and encoded again (quality, Exif block and chroma as
// encodeJpeg, a restart marker at each MCU row) a band of rows at a time,
// so the whole picture is never held and each band stays in the caches
// from the decoder through the worker's change to the encoder. A large file
// with restart markers at the start of MCU rows works in strips on up to
// `threads` threads (0: as many as suit the machine), to the same bytes.
// Nothing when the file is not a single baseline scan that readInfo passes,
// or any warning or error comes up: the caller decodes it whole, which
// also names the damage.
std::optional<Bytes> transcodeJpeg(std::span<const std::uint8_t> data, int quality, std::span<const std::uint8_t> exif,
                                   ChromaSubsampling chroma, int threads, const BandWorkers& workers);

} // namespace graphics::codec
