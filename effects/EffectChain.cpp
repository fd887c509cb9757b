#include "effects/EffectChain.h"

#include "effects/ColorMatrixLooks.h"
#include "platform/imaging/Filter.h"

#include <array>

namespace effects {

namespace {

using imaging::Filter;
using imaging::ImageRef;
using imaging::Vector;

constexpr float kNeutralTemperature = 6500;

// The identity curve: a curve step applies as soon as one of these differs.
constexpr std::array<const char*, 5> kCurveX = {"X1", "X2", "X3", "X4", "X5"};
constexpr std::array<const char*, 5> kCurveY = {"Y1", "Y2", "Y3", "Y4", "Y5"};
constexpr std::array<float, 5> kIdentityCurve = {0, 0.25f, 0.5f, 0.75f, 1};
constexpr std::array<const char*, 5> kCurvePointKeys = {"inputPoint0", "inputPoint1", "inputPoint2",
                                                        "inputPoint3", "inputPoint4"};

// A new filter set to its defaults with the input image given first.
std::unique_ptr<Filter> filterOver(const char* name, const ImageRef& image)
{
    auto filter = Filter::named(name);
    filter->setDefaults();
    filter->setValue("inputImage", image);
    return filter;
}

ImageRef temperature(ImageRef image, const SettingsSection& parameters)
{
    float target = parameters.floatValue("Temperature");
    if (target == kNeutralTemperature)
        return image;
    auto filter = filterOver("CITemperatureAndTint", image);
    filter->setValue("inputNeutral", Vector(kNeutralTemperature, 0));
    filter->setValue("inputTargetNeutral", Vector(target, 0));
    return filter->outputImage();
}

ImageRef vignette(ImageRef image, const SettingsSection& parameters)
{
    float intensity = parameters.floatValue("VignetteIntensity");
    if (!(intensity > 0))  // 0, negative values and NaN skip the step
        return image;
    float radius = parameters.floatValue("VignetteRadius");
    auto filter = filterOver("CIVignette", image);
    filter->setValue("inputIntensity", intensity);
    filter->setValue("inputRadius", radius);
    return filter->outputImage();
}

ImageRef toneCurve(ImageRef image, const SettingsSection& curve)
{
    std::array<float, 5> x, y;
    bool identity = true;
    for (std::size_t i = 0; i < 5; ++i) {
        x[i] = curve.floatValue(kCurveX[i]);
        y[i] = curve.floatValue(kCurveY[i]);
        identity = identity && x[i] == kIdentityCurve[i] && y[i] == kIdentityCurve[i];
    }
    if (identity)
        return image;
    // The stored points in stored order: the filter sorts them itself.
    auto filter = filterOver("CIToneCurve", image);
    for (std::size_t i = 0; i < 5; ++i)
        filter->setValue(kCurvePointKeys[i], Vector(x[i], y[i]));
    return filter->outputImage();
}

ImageRef colorControls(ImageRef image, const SettingsSection& parameters)
{
    float contrast = parameters.floatValue("Contrast");
    float brightness = parameters.floatValue("Brightness");
    float saturation = parameters.floatValue("Saturation");
    if (contrast == 1 && brightness == 0 && saturation == 1)
        return image;
    auto filter = filterOver("CIColorControls", image);
    filter->setValue("inputContrast", contrast);
    filter->setValue("inputBrightness", brightness);
    filter->setValue("inputSaturation", saturation);
    return filter->outputImage();
}

ImageRef look(ImageRef image, const SettingsSection& parameters)
{
    auto look = colorMatrixLook(parameters);
    if (!look)
        return image;
    auto filter = Filter::named("CIColorMatrix");
    filter->setDefaults();
    filter->setValue("inputRVector", look->r);
    filter->setValue("inputGVector", look->g);
    filter->setValue("inputBVector", look->b);
    filter->setValue("inputAVector", look->a);
    filter->setValue("inputBiasVector", look->bias);
    filter->setValue("inputImage", image);
    return filter->outputImage();
}

} // namespace

ImageRef applyEffect(const ImageRef& image, const SettingsTree& settings)
{
    if (!image)
        return image;
    SettingsSection parameters = settings.parameters();
    ImageRef current = image;
    current = temperature(std::move(current), parameters);
    current = vignette(std::move(current), parameters);
    current = toneCurve(std::move(current), settings.curve());
    current = colorControls(std::move(current), parameters);
    current = look(std::move(current), parameters);
    return current;
}

ImageRef liveEffect(const ImageRef& image, const SettingsTree& settings, ui::ApplicationState state,
                    float resizeLevel)
{
    if (state == ui::ApplicationState::Background || !image)
        return image;
    ImageRef current = image;
    if (resizeLevel < 1.0f && !settings.boolValue("FrontCamera"))
        current = current->transformed(graphics::AffineTransform::makeScale(resizeLevel, resizeLevel));
    return applyEffect(current, settings);
}

} // namespace effects
