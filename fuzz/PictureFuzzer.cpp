// Feeds arbitrary bytes to the picture decoders and the metadata reader, as
// an imported or rendered file would reach them.

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> file(data, size);
    auto info = graphics::codec::readInfo(file);
    auto decoded = graphics::codec::decode(file);
    // A picture that decodes has the size its header announced.
    if (decoded && (!info || (*decoded)->width() != info.width || (*decoded)->height() != info.height))
        std::abort();
    if (auto exif = graphics::metadata::exifBlock(file)) {
        graphics::metadata::exifOrientation(*exif);
        if (graphics::metadata::isReadable(*exif)) {
            auto small = graphics::metadata::fitted(*exif, 512);
            if (small && small->size() > 512)
                std::abort();
        }
    }
    return 0;
}
