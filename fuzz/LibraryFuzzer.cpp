// Feeds arbitrary bytes to the photo picker's readers, as a file in the
// Pictures folder would reach them: the thumbnail (the embedded Exif
// thumbnail first, else the reduced decode, under a decode budget) and the
// whole picture a choice reads. The file lives in a private temporary
// folder.

#include "platform/graphics/ImageCodec.h"
#include "platform/photos/DecodeBudget.h"
#include "platform/photos/LibraryReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kSide = 150;

const std::string& scratchFile()
{
    static const std::string file = [] {
        char pattern[] = "/tmp/tonalix-fuzz-library-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        return std::string(made) + "/picture.jpg";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = scratchFile();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    static photos::DecodeBudget budget(std::size_t(256) << 20);
    photos::PictureRead thumbnail = photos::readThumbnail(path, kSide, {&budget, [] { return false; }});
    // A thumbnail is a square of at most the side asked for.
    if (thumbnail && (thumbnail->pixelWidth() != thumbnail->pixelHeight()
                      || thumbnail->pixelWidth() > kSide))
        std::abort();
    if (budget.inUse() != 0)
        std::abort();  // every claim went back

    photos::PictureRead whole = photos::readPicture(path);
    if (whole) {
        auto info = graphics::codec::readInfo({data, size});
        if (!info || whole->pixelWidth() != info.width || whole->pixelHeight() != info.height)
            std::abort();
    }
    // The reduced decode on its own, stopped at once: it must end cleanly.
    auto plan = graphics::codec::planReduced({data, size}, kSide);
    if (plan) {
        auto stopped = graphics::codec::decodeReduced({data, size}, plan, [] { return true; });
        if (stopped && ((*stopped)->width() != plan.width || (*stopped)->height() != plan.height))
            std::abort();
    }
    return 0;
}
