/*
 * Turns PNG files into straight-alpha bitmaps through cairo and back, and cuts pixel rectangles
 * out of bitmaps. A lookup by name picks the file for the wanted scale in the main bundle, then
 * goes through a process-wide cache that decodes on a miss. Bitmaps from the cache are shared and
 * const, while a direct load gives the caller one of its own.
 */
#include "platform/graphics/ImageLoading.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/DrawingContext.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace graphics {

namespace {

std::atomic<float> g_preferredScale{2};

// Bundle images are immutable, and the panel asks for the same ones on every
// rebuild.
struct ImageCache {
    // Guards byPath; held for a lookup or an insertion, not during a decode.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Bitmap>> byPath;
};

ImageCache& cache()
{
    // Never deleted, so a lookup that runs while static objects are being destroyed at exit still
    // finds a live map and mutex.
    static ImageCache* c = new ImageCache();
    return *c;
}

std::shared_ptr<const Bitmap> loadCached(const std::string& path)
{
    {
        std::lock_guard lock(cache().mutex);
        auto it = cache().byPath.find(path);
        if (it != cache().byPath.end())
            return it->second;
    }
    // Decoded without the lock, so a slow file doesn't hold up other lookups. Two threads missing
    // the same path both decode it; emplace keeps the first entry and the later thread returns its
    // own equal copy. A failure isn't stored, so the next call tries the file again.
    std::shared_ptr<const Bitmap> pixels = loadPng(path);
    if (pixels) {
        std::lock_guard lock(cache().mutex);
        cache().byPath.emplace(path, pixels);
    }
    return pixels;
}

} // namespace

void setPreferredImageScale(float scale) { g_preferredScale = scale > 0 ? scale : 1; }
float preferredImageScale() { return g_preferredScale.load(); }

Image imageNamed(std::string_view name, float scale)
{
    if (name.empty())
        return {};
    // Written as a negation so that NaN, like zero and negatives, falls back to the preferred
    // scale.
    if (!(scale > 0))
        scale = preferredImageScale();
    const auto& bundle = foundation::Bundle::main();
    // From 1.5 up the dense file is tried first, and if it is missing or undecodable the plain one
    // serves at scale 1. A scale of 1.25 goes straight to the plain file.
    if (scale >= 1.5f) {
        if (auto path = bundle.pathForResource(std::string(name) + "@2x", "png")) {
            if (auto pixels = loadCached(*path))
                return Image(std::move(pixels), 2);
        }
    }
    if (auto path = bundle.pathForResource(name, "png")) {
        if (auto pixels = loadCached(*path))
            return Image(std::move(pixels), 1);
    }
    return {};
}

namespace {

// Bundle images are icons and backgrounds, a few hundred kilobytes at most.
constexpr std::size_t kMaxImageFileBytes = std::size_t(64) << 20;

// Hands cairo the bytes of a file read in memory.
struct PngSource {
    const files::Bytes* bytes;
    std::size_t offset = 0;
};

cairo_status_t readFromMemory(void* closure, unsigned char* data, unsigned int length)
{
    auto* source = static_cast<PngSource*>(closure);
    // The offset never passes the size, so the subtraction can't wrap. Cairo needs the full length
    // it asks for, so a short remainder is an error, not a partial copy.
    if (source->bytes->size() - source->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, source->bytes->data() + source->offset, length);
    source->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::shared_ptr<Bitmap> loadPng(const std::string& path)
{
    // Read through files::read, which refuses a FIFO or device at once
    // where cairo's own fopen would wait for a writer.
    auto contents = files::read(path, kMaxImageFileBytes);
    if (!contents)
        return nullptr;
    PngSource source{&*contents};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readFromMemory, &source);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before the surface's memory is read directly.
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    std::shared_ptr<Bitmap> bitmap;
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
        bitmap = bitmapFromCairo(cairo_image_surface_get_data(surface), w, h, cairo_image_surface_get_stride(surface));
    } else {
        // Other formats (RGB24, A8) are drawn onto a transparent ARGB surface.
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(argb);
        bitmap = bitmapFromCairo(cairo_image_surface_get_data(argb), w, h, cairo_image_surface_get_stride(argb));
        cairo_surface_destroy(argb);
    }
    cairo_surface_destroy(surface);
    return bitmap;
}

bool writePng(const Bitmap& pixels, const std::string& path)
{
    if (pixels.isEmpty())
        return false;
    cairo_surface_t* surface = surfaceFromBitmap(pixels);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

std::shared_ptr<Bitmap> crop(const Bitmap& pixels, Rect rect)
{
    // The small tolerance absorbs float error: 9.9996 starts at pixel 10, not 9. With x 10.4 and
    // width 5.2 the columns run from 10 up to, not including, 16.
    int x0 = int(std::floor(rect.x + 1e-3f)), y0 = int(std::floor(rect.y + 1e-3f));
    int x1 = int(std::lround(rect.x + rect.width)), y1 = int(std::lround(rect.y + rect.height));
    // Clamping trims the rectangle without shifting it: x -5 with width 20 leaves columns 0 to 14.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, pixels.width());
    y1 = std::min(y1, pixels.height());
    if (x1 <= x0 || y1 <= y0)
        return nullptr;
    auto out = Bitmap::make(x1 - x0, y1 - y0);
    for (int y = y0; y < y1; ++y)
        std::copy_n(pixels.pixel(x0, y), std::size_t(x1 - x0) * 4, out->row(y - y0));
    return out;
}

} // namespace graphics
