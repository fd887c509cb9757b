/*
 * Samples the effects by running them over a made-up picture whose pixels are the points of a
 * colour lattice, then keeps the rendered colours as the table's entries. exportLook has
 * effectsAsTable build that table and encodes it as a PNG picture or as .cube text. Nothing is
 * kept between calls; a failure comes back as a null table, or as an error sentence beside empty
 * bytes.
 */
#include "effects/LookExport.h"

#include "platform/imaging/RenderContext.h"

#include <algorithm>

namespace effects {

const char* const kExportComment =
    "The effects of a Tonalix settings file as one colour table: temperature, tone curve,\n"
    "colour controls, look and colour table. The vignette is left out: it depends on where\n"
    "a pixel is in the picture, which a colour table cannot hold.";

imaging::ColorLutRef effectsAsTable(const SettingsTree& settings, int size, const EffectOptions& options,
                                    std::string title)
{
    // Must come before the lattice is built: a size of 1 would make the divisor size - 1 zero
    // below.
    if (size < imaging::ColorLut::kMinSize || size > imaging::ColorLut::kMax3DSize)
        return nullptr;
    // The lattice as a picture of size^2 x size pixels: pixel (x, y) is
    // lattice point x + size^2 y, red fastest, as the table stores them.
    auto lattice = std::make_shared<imaging::FloatPixels>();
    lattice->width = size * size;
    lattice->height = size;
    lattice->rgba.resize(std::size_t(size) * size * size * 4);
    // The index is taken apart in base size. With 33 points a side, i = 1126 is 4 + 33 * 1 + 1089
    // * 1, so red is 4/32 and green and blue are 1/32.
    for (std::size_t i = 0; i < std::size_t(size) * size * size; ++i) {
        float* p = &lattice->rgba[i * 4];
        p[0] = float(i % size) / float(size - 1);
        p[1] = float(i / size % size) / float(size - 1);
        p[2] = float(i / size / size) / float(size - 1);
        p[3] = 1;
    }
    EffectOptions withoutVignette = options;
    withoutVignette.vignette = EffectOptions::Vignette::LeaveOut;
    auto image = applyEffect(imaging::Image::fromFloatPixels(lattice), settings, withoutVignette);
    auto context = imaging::RenderContext::create({.softwareRenderer = true});
    auto out = context->createFloatImage(image, image->extent());
    if (!out)
        return nullptr;
    std::vector<imaging::ColorLut::Rgb> table(std::size_t(size) * size * size);
    for (std::size_t i = 0; i < table.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            float v = out->rgba[i * 4 + c];
            table[i][c] = v >= 0 ? std::min(v, 1.0f) : 0.0f;  // NaN to 0, as a picture stores it
        }
    auto lut = imaging::ColorLut::make(imaging::ColorLut::Kind::ThreeD, size, std::move(table), {0, 0, 0}, {1, 1, 1},
                                       std::move(title));
    return lut ? *lut : nullptr;
}

ExportedLook exportLook(const SettingsTree& settings, int size, imaging::lutfile::Format format,
                        const EffectOptions& options, std::string title)
{
    using imaging::lutfile::Format;
    // A Hald picture of level n holds n * n points a side, so 64 is level 8 and 33 has no level.
    // Asking first spares a render that could not be encoded.
    if (format == Format::Hald && imaging::lutfile::haldLevelForSize(size) == 0)
        return {{}, "a Hald table has 4, 9, 16, 25, 36, 49 or 64 points a side, not " + std::to_string(size)};
    auto lut = effectsAsTable(settings, size, options, std::move(title));
    if (!lut)
        return {{}, "a table has 2 to 65 points a side, not " + std::to_string(size)};
    if (format == Format::Hald) {
        auto png = imaging::lutfile::haldPng(*lut);
        if (!png)
            return {{}, "cannot encode the Hald picture"};
        return {std::move(*png), {}};
    }
    std::string text = imaging::lutfile::cubeText(*lut, kExportComment);
    return {{text.begin(), text.end()}, {}};
}

} // namespace effects
