#include "platform/imaging/Filter.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace imaging {

// A filter's published name, its parameters with their defaults, and how its
// parameters become a pixel step.
struct FilterDescriptor {
    struct Parameter {
        const char* key;
        FilterValue defaultValue;
    };
    const char* name;
    std::vector<Parameter> parameters;
    std::function<PixelStep(const Filter&, const Image& input)> makeStep;
};

namespace {

constexpr const char* kInputImage = "inputImage";

// Keys are read through these accessors so the step builders stay short.
struct Access {
    const Filter& filter;
    float number(const char* key) const
    {
        auto v = filter.value(key);
        return v && std::holds_alternative<float>(*v) ? std::get<float>(*v) : 0.0f;
    }
    ColorLutRef lut(const char* key) const
    {
        auto v = filter.value(key);
        return v && std::holds_alternative<ColorLutRef>(*v) ? std::get<ColorLutRef>(*v) : nullptr;
    }
    Vector vector(const char* key) const
    {
        auto v = filter.value(key);
        return v && std::holds_alternative<Vector>(*v) ? std::get<Vector>(*v) : Vector{};
    }
};

const std::vector<FilterDescriptor>& registry()
{
    static const std::vector<FilterDescriptor> filters = {
        {"CITemperatureAndTint",
         {{"inputNeutral", Vector(6500, 0)}, {"inputTargetNeutral", Vector(6500, 0)}},
         [](const Filter& f, const Image&) -> PixelStep {
             Access a{f};
             Vector n = a.vector("inputNeutral"), t = a.vector("inputTargetNeutral");
             return TemperatureStep{n.x, n.y, t.x, t.y};
         }},
        {"CIVignette",
         {{"inputIntensity", 0.0f}, {"inputRadius", 1.0f}},
         [](const Filter& f, const Image& input) -> PixelStep {
             Access a{f};
             return VignetteStep{a.number("inputIntensity"), a.number("inputRadius"), input.extent()};
         }},
        {"CIToneCurve",
         {{"inputPoint0", Vector(0, 0)},
          {"inputPoint1", Vector(0.25f, 0.25f)},
          {"inputPoint2", Vector(0.5f, 0.5f)},
          {"inputPoint3", Vector(0.75f, 0.75f)},
          {"inputPoint4", Vector(1, 1)}},
         [](const Filter& f, const Image&) -> PixelStep {
             Access a{f};
             ToneCurveStep step;
             const char* keys[] = {"inputPoint0", "inputPoint1", "inputPoint2", "inputPoint3", "inputPoint4"};
             for (int i = 0; i < 5; ++i) {
                 Vector v = a.vector(keys[i]);
                 step.points[i] = {v.x, v.y};
             }
             return step;
         }},
        {"CIColorControls",
         {{"inputSaturation", 1.0f}, {"inputBrightness", 0.0f}, {"inputContrast", 1.0f}},
         [](const Filter& f, const Image&) -> PixelStep {
             Access a{f};
             return ColorControlsStep{a.number("inputSaturation"), a.number("inputBrightness"),
                                      a.number("inputContrast")};
         }},
        {"CIColorMatrix",
         {{"inputRVector", Vector(1, 0, 0, 0)},
          {"inputGVector", Vector(0, 1, 0, 0)},
          {"inputBVector", Vector(0, 0, 1, 0)},
          {"inputAVector", Vector(0, 0, 0, 1)},
          {"inputBiasVector", Vector(0, 0, 0, 0)}},
         [](const Filter& f, const Image&) -> PixelStep {
             Access a{f};
             ColorMatrixStep step;
             const char* rows[] = {"inputRVector", "inputGVector", "inputBVector", "inputAVector"};
             for (int i = 0; i < 4; ++i)
                 step.rows[i] = a.vector(rows[i]).components();
             step.bias = a.vector("inputBiasVector").components();
             return step;
         }},
        {"TXColorLut",
         {{"inputLut", ColorLutRef()}, {"inputStrength", 1.0f}},
         [](const Filter& f, const Image&) -> PixelStep {
             Access a{f};
             return LutStep{a.lut("inputLut"), a.number("inputStrength")};
         }},
    };
    return filters;
}

void logIgnored([[maybe_unused]] const char* filter, [[maybe_unused]] std::string_view key,
                [[maybe_unused]] const char* why)
{
#ifndef NDEBUG
    foundation::log("%s: %s key \"%.*s\" ignored", filter, why, int(key.size()), key.data());
#endif
}

} // namespace

std::unique_ptr<Filter> Filter::named(std::string_view name)
{
    for (const auto& descriptor : registry())
        if (name == descriptor.name)
            return std::make_unique<Filter>(descriptor);
    return nullptr;
}

Filter::Filter(const FilterDescriptor& descriptor) : m_descriptor(&descriptor)
{
    setDefaults();
}

std::string_view Filter::name() const
{
    return m_descriptor->name;
}

void Filter::setDefaults()
{
    m_values.clear();
    for (const auto& parameter : m_descriptor->parameters)
        m_values.emplace(parameter.key, parameter.defaultValue);
}

void Filter::set(std::string_view key, FilterValue value)
{
    if (key == kInputImage) {
        if (!std::holds_alternative<ImageRef>(value))
            return logIgnored(m_descriptor->name, key, "non-image value for");
        m_values.insert_or_assign(std::string(key), std::move(value));
        return;
    }
    auto known = std::find_if(m_descriptor->parameters.begin(), m_descriptor->parameters.end(),
                              [&](const auto& p) { return key == p.key; });
    if (known == m_descriptor->parameters.end())
        return logIgnored(m_descriptor->name, key, "unknown");
    if (value.index() != known->defaultValue.index())
        return logIgnored(m_descriptor->name, key, "wrong kind of value for");
    m_values.insert_or_assign(std::string(key), std::move(value));
}

void Filter::setValue(std::string_view key, ImageRef image) { set(key, std::move(image)); }
void Filter::setValue(std::string_view key, float number) { set(key, number); }
void Filter::setValue(std::string_view key, Vector vector) { set(key, vector); }
void Filter::setValue(std::string_view key, ColorLutRef lut) { set(key, std::move(lut)); }

std::optional<FilterValue> Filter::value(std::string_view key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

ImageRef Filter::outputImage() const
{
    auto it = m_values.find(kInputImage);
    if (it == m_values.end())
        return nullptr;
    const auto& input = std::get<ImageRef>(it->second);
    if (!input)
        return nullptr;
    return input->applyingStep(m_descriptor->makeStep(*this, *input));
}

} // namespace imaging
