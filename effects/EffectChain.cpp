/*
 * Builds the effected image by passing one image reference through a fixed series of steps, each
 * of which returns its input untouched when its parameters are neutral. Stills enter through
 * applyEffect with parameters or settings. Live frames first take a snapshot with liveRendering,
 * then liveEffect shrinks the image if needed and runs the same chain without waiting for a colour
 * table.
 */
#include "effects/EffectChain.h"

#include "effects/LiveScale.h"
#include "effects/LookLibrary.h"
#include "platform/imaging/Filter.h"

namespace effects {

namespace {

using imaging::ImageRef;
using imaging::Vector;
namespace filters = imaging::filters;

ImageRef temperature(const ImageRef& image, const EffectParameters& p)
{
    if (!p.hasTemperature())
        return image;
    return filters::temperatureAndTint(image, Vector(settings::kNeutralTemperature, settings::kNeutralTint),
                                       Vector(p.temperature, p.tint));
}

// Without a given picture rectangle the image's own extent is used, which is right only when the
// image is the whole picture.
ImageRef vignette(const ImageRef& image, const EffectParameters& p, const std::optional<graphics::Rect>& picture)
{
    if (!p.hasVignette())
        return image;
    return filters::vignette(image, p.vignetteIntensity, p.vignetteRadius, picture.value_or(image->extent()));
}

ImageRef toneCurve(const ImageRef& image, const EffectParameters& p)
{
    if (!p.hasCurve())
        return image;
    std::array<Vector, settings::kCurvePointCount> points;
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = Vector(p.curve[i].x, p.curve[i].y);
    return filters::toneCurve(image, points);
}

ImageRef colorControls(const ImageRef& image, const EffectParameters& p)
{
    if (!p.hasColorControls())
        return image;
    return filters::colorControls(image, p.saturation, p.brightness, p.contrast);
}

ImageRef look(const ImageRef& image, const EffectParameters& p)
{
    if (!p.look)
        return image;
    return filters::colorMatrix(image, {p.look->r, p.look->g, p.look->b, p.look->a, p.look->bias});
}

// The negated test also turns away a NaN strength, which a plain comparison with <= 0 would let
// through.
ImageRef userLook(const ImageRef& image, const std::optional<UserLook>& look)
{
    if (!look || !look->lut || !(look->strength > 0))
        return image;
    return filters::colorLut(image, look->lut, std::min(look->strength, settings::kFullLookStrength));
}

} // namespace

// An empty result means the chain goes on without a table; with DoNotWait a later call may find it
// loaded.
std::optional<UserLook> parametersLook(const EffectParameters& parameters, EffectOptions::LookFile lookFile)
{
    if (parameters.lookFile.empty())
        return std::nullopt;
    auto& library = LookLibrary::shared();
    auto lut = lookFile == EffectOptions::LookFile::Wait ? library.table(parameters.lookFile)
                                                         : library.tableWithoutWaiting(parameters.lookFile);
    if (!lut)
        return std::nullopt;
    return UserLook{std::move(lut), parameters.lookStrength};
}

ImageRef applyEffect(const ImageRef& image, const EffectParameters& parameters, const EffectOptions& options)
{
    if (!image)
        return image;
    ImageRef current = temperature(image, parameters);
    if (options.vignette == EffectOptions::Vignette::Apply)
        current = vignette(current, parameters, options.pictureExtent);
    current = toneCurve(current, parameters);
    current = colorControls(current, parameters);
    current = look(current, parameters);
    // A look in the options replaces the parameters' one entirely: the library is not asked, and a
    // look with a null table switches the step off rather than falling back.
    current = userLook(current, options.look ? options.look : parametersLook(parameters, options.lookFile));
    return current;
}

ImageRef applyEffect(const ImageRef& image, const SettingsTree& settings, const EffectOptions& options)
{
    if (!image)
        return image;
    return applyEffect(image, EffectParameters::fromSettings(settings), options);
}

LiveRendering liveRendering(const LiveParameters& parameters, float resizeLevel)
{
    // The scale comes from the same snapshot as the parameters, so a camera switch in between
    // cannot pair one side's scale with the other side's values.
    LiveRendering rendering{parameters.current()};
    rendering.scale = liveScale(resizeLevel, rendering.parameters->frontCamera);
    return rendering;
}

ImageRef liveEffect(const ImageRef& image, const LiveRendering& rendering, Lifecycle lifecycle)
{
    if (lifecycle == Lifecycle::Background || !image || !rendering.parameters)
        return image;
    // Scaling comes first, so the later steps work on the reduced picture. No pictureExtent is
    // set, so the vignette takes the reduced extent: 1920 x 1080 at 0.5 is darkened as 960 x 540.
    ImageRef current = image;
    if (rendering.scale < 1.0f)
        current = current->transformed(graphics::AffineTransform::makeScale(rendering.scale, rendering.scale));
    EffectOptions options;
    options.lookFile = EffectOptions::LookFile::DoNotWait;
    return applyEffect(current, *rendering.parameters, options);
}

} // namespace effects
