/*
 * Packs each filter's arguments into the matching step value and hands it to Image::applyingStep,
 * which puts that step over the input and keeps its extent. The functions share no state and
 * differ only in how they fill their step.
 */
#include "platform/imaging/Filter.h"

namespace imaging::filters {

ImageRef temperatureAndTint(const ImageRef& input, Vector neutral, Vector targetNeutral)
{
    if (!input)
        return nullptr;
    return input->applyingStep(TemperatureStep{neutral.x, neutral.y, targetNeutral.x, targetNeutral.y});
}

ImageRef vignette(const ImageRef& input, float intensity, float radius)
{
    if (!input)
        return nullptr;
    // The whole extent serves as the frame, so the falloff is centred on this image alone.
    return vignette(input, intensity, radius, input->extent());
}

ImageRef vignette(const ImageRef& input, float intensity, float radius, graphics::Rect frame)
{
    if (!input)
        return nullptr;
    return input->applyingStep(VignetteStep{intensity, radius, frame});
}

ImageRef toneCurve(const ImageRef& input, const std::array<Vector, 5>& points)
{
    if (!input)
        return nullptr;
    ToneCurveStep step;
    // Only x and y are carried over; a point's other components play no part.
    for (std::size_t i = 0; i < points.size(); ++i)
        step.points[i] = {points[i].x, points[i].y};
    return input->applyingStep(step);
}

ImageRef colorControls(const ImageRef& input, float saturation, float brightness, float contrast)
{
    if (!input)
        return nullptr;
    return input->applyingStep(ColorControlsStep{saturation, brightness, contrast});
}

ImageRef colorMatrix(const ImageRef& input, const ColorMatrix& matrix)
{
    if (!input)
        return nullptr;
    ColorMatrixStep step;
    // Each row weighs the input's r, g, b, a for one output component: r = {0, 1, 0, 0} puts green
    // into red.
    step.rows = {matrix.r.components(), matrix.g.components(), matrix.b.components(), matrix.a.components()};
    step.bias = matrix.bias.components();
    return input->applyingStep(step);
}

ImageRef colorLut(const ImageRef& input, ColorLutRef lut, float strength)
{
    if (!input)
        return nullptr;
    return input->applyingStep(LutStep{std::move(lut), strength});
}

} // namespace imaging::filters
