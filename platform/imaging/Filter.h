#pragma once

// Filters looked up by their published names. Each call to named() gives a
// new filter; nothing is shared between filters or threads. A filter holds
// keyed parameters (an input image, numbers, vectors) and describes its
// output as a new image recipe; it computes no pixels itself.
//
//   "CITemperatureAndTint"  inputImage, inputNeutral (K, tint), inputTargetNeutral (K, tint)
//   "CIVignette"            inputImage, inputIntensity, inputRadius
//   "CIToneCurve"           inputImage, inputPoint0 .. inputPoint4 (x, y)
//   "CIColorControls"       inputImage, inputSaturation, inputBrightness, inputContrast
//   "CIColorMatrix"         inputImage, inputRVector, inputGVector, inputBVector,
//                           inputAVector, inputBiasVector
//   "TXColorLut"            inputImage, inputLut (a ColorLut), inputStrength (0..1)

#include "platform/imaging/Image.h"
#include "platform/imaging/Vector.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace imaging {

using FilterValue = std::variant<ImageRef, float, Vector, ColorLutRef>;

struct FilterDescriptor;

class Filter {
public:
    // A new filter, or nullptr for a name this platform does not have.
    static std::unique_ptr<Filter> named(std::string_view name);

    std::string_view name() const;

    // Every parameter back to its default; the input image is cleared.
    void setDefaults();
    // Unknown keys and values of the wrong kind are ignored (logged in
    // debug builds).
    void setValue(std::string_view key, ImageRef image);
    void setValue(std::string_view key, float number);
    void setValue(std::string_view key, Vector vector);
    void setValue(std::string_view key, ColorLutRef lut);

    std::optional<FilterValue> value(std::string_view key) const;

    // The input with this filter's step; nullptr without an input image.
    ImageRef outputImage() const;

    explicit Filter(const FilterDescriptor& descriptor);

private:
    void set(std::string_view key, FilterValue value);
    const FilterDescriptor* m_descriptor;
    std::map<std::string, FilterValue, std::less<>> m_values;
};

} // namespace imaging
