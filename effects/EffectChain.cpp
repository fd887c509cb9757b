#include "effects/EffectChain.h"

#include "effects/ColorMatrixLooks.h"
#include "effects/LiveScale.h"
#include "effects/LookLibrary.h"
#include "platform/imaging/Filter.h"

#include <algorithm>
#include <array>

namespace effects {

namespace {

using imaging::Filter;
using imaging::ImageRef;
using imaging::Vector;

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

ImageRef temperature(ImageRef image, const SettingsSectionReader& parameters)
{
    float target = parameters.floatValue(settings::kTemperature);
    float tint = parameters.floatValue(settings::kTint);
    if (target == settings::kNeutralTemperature && tint == settings::kNeutralTint)
        return image;
    auto filter = filterOver("CITemperatureAndTint", image);
    filter->setValue("inputNeutral", Vector(settings::kNeutralTemperature, settings::kNeutralTint));
    filter->setValue("inputTargetNeutral", Vector(target, tint));
    return filter->outputImage();
}

ImageRef vignette(ImageRef image, const SettingsSectionReader& parameters)
{
    float intensity = parameters.floatValue(settings::kVignetteIntensity);
    if (!(intensity > 0))  // 0, negative values and NaN skip the step
        return image;
    float radius = parameters.floatValue(settings::kVignetteRadius);
    auto filter = filterOver("CIVignette", image);
    filter->setValue("inputIntensity", intensity);
    filter->setValue("inputRadius", radius);
    return filter->outputImage();
}

ImageRef toneCurve(ImageRef image, const SettingsSectionReader& curve)
{
    settings::CurvePoints points;
    for (std::size_t i = 0; i < settings::kCurvePointCount; ++i)
        points[i] = {curve.floatValue(settings::kCurveX[i]), curve.floatValue(settings::kCurveY[i])};
    if (points == settings::kIdentityCurve)
        return image;
    // The stored points in stored order: the filter sorts them itself.
    auto filter = filterOver("CIToneCurve", image);
    for (std::size_t i = 0; i < settings::kCurvePointCount; ++i)
        filter->setValue(kCurvePointKeys[i], Vector(points[i].x, points[i].y));
    return filter->outputImage();
}

ImageRef colorControls(ImageRef image, const SettingsSectionReader& parameters)
{
    float contrast = parameters.floatValue(settings::kContrast);
    float brightness = parameters.floatValue(settings::kBrightness);
    float saturation = parameters.floatValue(settings::kSaturation);
    if (contrast == 1 && brightness == 0 && saturation == 1)
        return image;
    auto filter = filterOver("CIColorControls", image);
    filter->setValue("inputContrast", contrast);
    filter->setValue("inputBrightness", brightness);
    filter->setValue("inputSaturation", saturation);
    return filter->outputImage();
}

ImageRef look(ImageRef image, const SettingsSectionReader& parameters)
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

ImageRef userLook(ImageRef image, const std::optional<UserLook>& look)
{
    if (!look || !look->lut || !(look->strength > 0))
        return image;
    auto filter = filterOver("TXColorLut", image);
    filter->setValue("inputLut", look->lut);
    filter->setValue("inputStrength", std::min(look->strength, settings::kFullLookStrength));
    return filter->outputImage();
}

} // namespace

std::optional<UserLook> settingsLook(const SettingsSectionReader& parameters)
{
    std::string fileName = parameters.stringValue(settings::kLookFile);
    if (fileName.empty())
        return std::nullopt;
    float strength = parameters.contains(settings::kLookStrength) ? parameters.floatValue(settings::kLookStrength)
                                                                  : settings::kFullLookStrength;
    if (!(strength > 0))
        return std::nullopt;
    auto lut = LookLibrary::shared().table(fileName);
    if (!lut)
        return std::nullopt;
    return UserLook{std::move(lut), strength};
}

ImageRef applyEffect(const ImageRef& image, const SettingsTree& settings, const EffectOptions& options)
{
    if (!image)
        return image;
    SettingsSectionReader parameters = settings.parameters();
    ImageRef current = image;
    current = temperature(std::move(current), parameters);
    if (options.vignette == EffectOptions::Vignette::Apply)
        current = vignette(std::move(current), parameters);
    current = toneCurve(std::move(current), settings.curve());
    current = colorControls(std::move(current), parameters);
    current = look(std::move(current), parameters);
    current = userLook(std::move(current), options.look ? options.look : settingsLook(parameters));
    return current;
}

ImageRef liveEffect(const ImageRef& image, const SettingsTree& settings, Lifecycle lifecycle, float resizeLevel)
{
    if (lifecycle == Lifecycle::Background || !image)
        return image;
    ImageRef current = image;
    float scale = liveScale(resizeLevel, settings);
    if (scale < 1.0f)
        current = current->transformed(graphics::AffineTransform::makeScale(scale, scale));
    return applyEffect(current, settings);
}

} // namespace effects
