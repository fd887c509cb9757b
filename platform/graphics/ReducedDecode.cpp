/*
 * Decodes a JPEG or PNG straight to a bitmap reduced by 1, 2, 4 or 8, without holding the
 * full-size picture unless a PNG is interlaced. planReduced reads the header and settles the
 * scale, output size and memory estimate; decodeReduced then needs that plan together with the
 * same data. JPEGs are reduced inside libjpeg's inverse transform, while PNG rows are decoded at
 * full width and averaged by RowReducer. In both decoders, library errors and cancels leave
 * through longjmp to a single point, which turns them into an Outcome.
 */
#include "platform/graphics/ImageCodec.h"

// jpeglib.h needs the size types declared first.
#include <cstddef>
#include <cstdio>

#include <csetjmp>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace graphics::codec {

namespace {

// libjpeg reduces an 8x8 block to a single pixel at 1/8, the end of the powers of two used here.
constexpr int kMaxScale = 8;
// Decoder state beside the pixels and coefficients: tables, row buffers.
constexpr std::size_t kDecoderOverhead = std::size_t(1) << 20;

// Finds the largest power of two that keeps the shorter edge at `side` or more. For 4000x3000 and
// side 500, 3000/4 = 750 still passes but 3000/8 = 375 does not, so the scale is 4. A picture
// already smaller than `side` keeps scale 1.
int scaleFor(int width, int height, int side)
{
    int scale = 1;
    while (scale < kMaxScale && std::min(width, height) / (scale * 2) >= std::max(side, 1))
        scale *= 2;
    return scale;
}

// Rounds up, so leftover pixels at an edge get an output pixel of their own: 1001 at scale 4 gives
// 251. libjpeg rounds the same way, which the size check in decodeJpegReduced relies on.
int scaled(int size, int scale) { return (size + scale - 1) / scale; }

// libjpeg reports through callbacks: an error or a cancel jumps back out
// of the decoder; warnings are counted and the decode goes on.
struct JpegSession {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    // Points to the caller's function, which must outlive the session. The function itself may be
    // empty, meaning the decode can't be cancelled.
    const std::function<bool()>* cancelled = nullptr;
    // Tells a cancel from an error after the jump, since both arrive at the same setjmp with the
    // value 1.
    bool stopped = false;
    char message[JMSG_LENGTH_MAX] = {};

    static JpegSession& of(j_common_ptr cinfo) { return *static_cast<JpegSession*>(cinfo->client_data); }
    // Takes the place of libjpeg's default handler, which ends the process. An error handler must
    // not return to the decoder, hence the jump; the text is formatted first, while the error's
    // details are still in cinfo.
    static void fail(j_common_ptr cinfo)
    {
        JpegSession& session = of(cinfo);
        (*cinfo->err->format_message)(cinfo, session.message);
        std::longjmp(session.jump, 1);
    }
    static void quiet(j_common_ptr cinfo, int level)
    {
        // Negative levels are warnings about damaged data; the others are trace messages and are
        // ignored.
        if (level < 0)
            ++cinfo->err->num_warnings;
    }
    static void checkCancel(j_common_ptr cinfo)
    {
        JpegSession& session = of(cinfo);
        if (*session.cancelled && (*session.cancelled)()) {
            session.stopped = true;
            std::longjmp(session.jump, 1);
        }
    }
};

// What a reduced decode came to, as plain values: the decoders jump back
// on errors, so their outcome is held in what was declared before the jump.
struct Outcome {
    std::shared_ptr<Bitmap> bitmap;
    std::string error;
    bool cancelled = false;
};

// Decodes row by row into a bitmap of the planned size. The bitmap is handed over only after the
// last row, so an error or a cancel returns none.
Outcome decodeJpegReduced(std::span<const std::uint8_t> file, const ReducedPlan& plan,
                          const std::function<bool()>& cancelled)
{
    Outcome result;
    // Gives withEndMarker a buffer that lives as long as `data`, since libjpeg reads from memory
    // without copying it.
    Bytes completed;
    std::span<const std::uint8_t> data = plan.info.endMarkerMissing ? withEndMarker(file, completed) : file;
    auto bitmap = Bitmap::make(plan.width, plan.height);
    // Declared before the jump point: the decoder may jump back at any time.
    auto session = std::make_unique<JpegSession>();
    session->cancelled = &cancelled;
    jpeg_decompress_struct& cinfo = session->cinfo;
    // Fills in the default handlers, so the two replacements must come after it.
    cinfo.err = jpeg_std_error(&session->errors);
    session->errors.error_exit = JpegSession::fail;
    session->errors.emit_message = JpegSession::quiet;
    cinfo.client_data = session.get();
    // Returns 0 when first called and 1 after a jump. As cinfo starts out zeroed, destroying it
    // also works if creation itself failed.
    if (setjmp(session->jump)) {
        jpeg_destroy_decompress(&cinfo);
        result.cancelled = session->stopped;
        result.error = session->stopped ? kCancelled : std::string("the JPEG data is damaged (") + session->message + ")";
        return result;
    }
    jpeg_create_decompress(&cinfo);
    // The plan is a bound the decoder's own allocator enforces too.
    cinfo.mem->max_memory_to_use = long(plan.bytes);
    // Set only now because jpeg_create_decompress clears the struct, keeping just err and
    // client_data. The monitor also runs while jpeg_start_decompress reads the scans of a
    // progressive file, so a cancel need not wait for the first row.
    session->progress.progress_monitor = JpegSession::checkCancel;
    cinfo.progress = &session->progress;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(plan.scale);
    // A libjpeg-turbo extension that writes four bytes a pixel with alpha at 255, so rows go into
    // the bitmap without conversion.
    cinfo.out_color_space = JCS_EXT_RGBA;
    // The fast transform and plain chroma upsampling give up some accuracy for speed.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    // Rows are written directly into the bitmap, so an output size other than the planned one
    // would run past its memory. No jump happens here, so the decoder is destroyed by hand.
    if (int(cinfo.output_width) != plan.width || int(cinfo.output_height) != plan.height) {
        jpeg_destroy_decompress(&cinfo);
        result.error = "the JPEG data is damaged (its size changed)";
        return result;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bitmap->row(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    result.bitmap = std::move(bitmap);
    return result;
}

// One object serves libpng both as its error pointer and as its read source, so the callbacks need
// no globals.
struct PngSession {
    std::span<const std::uint8_t> data;
    std::size_t offset = 0;
    const std::function<bool()>* cancelled = nullptr;
    bool stopped = false;
    std::string message;

    static PngSession& of(png_structp png) { return *static_cast<PngSession*>(png_get_error_ptr(png)); }
    static void fail(png_structp png, png_const_charp text)
    {
        // Copied before the jump, since the text may sit in a stack frame that the jump discards.
        of(png).message = text ? text : "";
        png_longjmp(png, 1);
    }
    static void quiet(png_structp, png_const_charp) {}
    static void read(png_structp png, png_bytep out, png_size_t length)
    {
        auto& session = *static_cast<PngSession*>(png_get_io_ptr(png));
        // offset never exceeds the size, so this subtraction can't wrap. The words "end of data"
        // matter: decodePngReduced looks for them to recognise a cut file.
        if (session.data.size() - session.offset < length)
            png_error(png, "unexpected end of data");
        std::memcpy(out, session.data.data() + session.offset, length);
        session.offset += length;
    }
    // Called by the row loops before each row.
    void checkCancel(png_structp png)
    {
        if (*cancelled && (*cancelled)()) {
            stopped = true;
            png_longjmp(png, 1);
        }
    }
};

// Averages full-size RGBA rows down by `scale` into the bitmap, a band of
// `scale` rows at a time.
class RowReducer {
public:
    RowReducer(Bitmap& out, int width, int scale)
        : m_out(out), m_width(width), m_scale(scale), m_sums(std::size_t(out.width()) * 4)
    {
    }
    // Rows must arrive in order from 0, after setHeight. Each pixel is added to its output cell:
    // at scale 4, columns 8 to 11 go to cell 2.
    void add(const std::uint8_t* row, int y)
    {
        for (int x = 0; x < m_width; ++x)
            for (int c = 0; c < 4; ++c)
                m_sums[std::size_t(x / m_scale) * 4 + std::size_t(c)] += row[4 * x + c];
        ++m_rows;
        // The last band may be short: with height 10 and scale 4, row 9 closes a band of two rows
        // and writes output row 2.
        if (m_rows == m_scale || y == m_lastRow)
            flush(y / m_scale);
    }
    void setHeight(int height) { m_lastRow = height - 1; }

private:
    void flush(int outY)
    {
        std::uint8_t* q = m_out.row(outY);
        for (int ox = 0; ox < m_out.width(); ++ox) {
            // The last cell can be narrower too: width 10 at scale 4 leaves 10 - 8 = 2 columns.
            // Dividing by the pixels really summed keeps the edges from coming out darker.
            int columns = std::min(m_scale, m_width - ox * m_scale);
            std::uint32_t n = std::uint32_t(columns * m_rows);
            for (int c = 0; c < 4; ++c) {
                std::uint32_t& sum = m_sums[std::size_t(ox) * 4 + std::size_t(c)];
                // Adding half of n rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
                // The sum is then cleared for the next band.
                q[4 * ox + c] = std::uint8_t((sum + n / 2) / n);
                sum = 0;
            }
        }
        m_rows = 0;
    }

    Bitmap& m_out;
    int m_width;
    int m_scale;
    // Four sums per output pixel. At scale 8 a sum reaches at most 64 * 255 = 16320, far within 32
    // bits.
    std::vector<std::uint32_t> m_sums;
    int m_rows = 0;
    int m_lastRow = 0;
};

Outcome decodePngReduced(std::span<const std::uint8_t> data, const ReducedPlan& plan,
                         const std::function<bool()>& cancelled)
{
    Outcome result;
    auto bitmap = Bitmap::make(plan.width, plan.height);
    PngSession session;
    session.data = data;
    session.cancelled = &cancelled;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, PngSession::fail, PngSession::quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // Also reached when png itself is null, which this call accepts.
        png_destroy_read_struct(&png, nullptr, nullptr);
        result.error = "the PNG decoder could not start";
        return result;
    }
    // Declared before setjmp, like the reducer, so that a jump doesn't skip their destructors;
    // they are released on the ordinary return.
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> whole;  // interlaced pictures only
    int width = plan.info.width, height = plan.info.height;
    RowReducer reducer(*bitmap, width, plan.scale);
    reducer.setHeight(height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (session.stopped) {
            result.cancelled = true;
            result.error = kCancelled;
            return result;
        }
        // Rows already averaged stay; a picture cut in its data still shows.
        if (session.message.find("end of data") == std::string::npos
            && session.message.find("Not enough image data") == std::string::npos) {
            result.error = "the PNG data is damaged (" + session.message + ")";
            return result;
        }
        result.bitmap = std::move(bitmap);
        return result;
    }
    png_set_read_fn(png, &session, PngSession::read);
    png_read_info(png, info);
    // These describe the file as stored. The requests below turn each kind into 8-bit RGBA, and
    // their tests go by these original values.
    int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte after the colours. Pixels that got their alpha from a tRNS chunk
    // already have four channels and are left as they are.
    if (!(colour & PNG_COLOR_MASK_ALPHA))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Gives 1 for a plain picture and 7 for an interlaced one. It must come before
    // png_read_update_info, which fixes the row layout.
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The buffers and the reducer count on width * 4 bytes a row, so any other layout ends in the
    // error branch above before a row is read.
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4 || int(png_get_image_width(png, info)) != width
        || int(png_get_image_height(png, info)) != height)
        png_error(png, "unexpected row layout");
    if (passes == 1) {
        row.resize(std::size_t(width) * 4);
        for (int y = 0; y < height; ++y) {
            session.checkCancel(png);
            png_read_row(png, row.data(), nullptr);
            reducer.add(row.data(), y);
        }
    } else {
        // Each pass fills in only some pixels and libpng merges them into the row from earlier
        // passes, so every row must be kept. Averaging waits until the last pass.
        whole.resize(std::size_t(width) * 4 * std::size_t(height));
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y) {
                session.checkCancel(png);
                png_read_row(png, whole.data() + std::size_t(y) * std::size_t(width) * 4, nullptr);
            }
        for (int y = 0; y < height; ++y)
            reducer.add(whole.data() + std::size_t(y) * std::size_t(width) * 4, y);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    result.bitmap = std::move(bitmap);
    return result;
}

bool isInterlacedPng(std::span<const std::uint8_t> data)
{
    // The IHDR chunk comes first: signature (8), length and type (8), then
    // width, height, depth, colour type, compression, filter, interlace.
    return data.size() > 28 && data[28] != 0;
}

} // namespace

// If the header can't be read, the plan comes back with the reason in its info and no size worked
// out.
ReducedPlan planReduced(std::span<const std::uint8_t> data, int side)
{
    ReducedPlan plan;
    plan.info = readInfo(data);
    if (!plan.info)
        return plan;
    const Info& info = plan.info;
    plan.scale = scaleFor(info.width, info.height, side);
    plan.width = scaled(info.width, plan.scale);
    plan.height = scaled(info.height, plan.scale);
    // Widened before multiplying, so large pictures don't overflow int. For 4000x3000 at scale 4
    // this is 1000 * 750 * 4 = 3000000 bytes.
    std::size_t pixels = std::size_t(plan.width) * std::size_t(plan.height) * 4;
    std::size_t row = std::size_t(info.width) * 4;
    if (info.format == FileFormat::JPEG) {
        // The coefficients are kept whole for a progressive file; the
        // sample rows of one band of blocks, at most 16 rows of three
        // components.
        plan.bytes = pixels + std::size_t(info.coefficientBytes) + row * 16 + kDecoderOverhead;
    } else {
        // Matches the `whole` buffer of decodePngReduced, which holds the full-size picture.
        std::size_t whole = isInterlacedPng(data) ? row * std::size_t(info.height) : 0;
        // libpng keeps the row it reads and the one before (for its filters).
        plan.bytes = pixels + whole + row * 3 + std::size_t(plan.width) * 16 + kDecoderOverhead;
    }
    return plan;
}

Decoded decodeReduced(std::span<const std::uint8_t> data, const ReducedPlan& plan,
                      const std::function<bool()>& cancelled)
{
    if (!plan)
        return error(plan.info.tooLarge ? ErrorCode::TooLarge : ErrorCode::Unreadable, plan.info.error);
    Outcome outcome = plan.info.format == FileFormat::JPEG ? decodeJpegReduced(data, plan, cancelled)
                                                           : decodePngReduced(data, plan, cancelled);
    // The bitmap decides, not the error text, so a PNG cut short still counts as a result.
    if (outcome.bitmap)
        return std::move(outcome.bitmap);
    return error(outcome.cancelled ? ErrorCode::Cancelled : ErrorCode::Unreadable, std::move(outcome.error));
}

} // namespace graphics::codec
