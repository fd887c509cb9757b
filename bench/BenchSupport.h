#pragma once

// What the benchmarks share: the clock, percentiles, and the settings that
// turn all five steps of the effect chain on.

#include "platform/imaging/ColorLut.h"
#include "settings/SettingsTree.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The p-th fraction (0..1) of the values, nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Temperature, vignette, tone curve (the panel's reset S-curve), colour
// controls and a colour-matrix look, all away from neutral.
inline void setActiveEffects(SettingsTree& settings)
{
    auto p = settings.parameters();
    p.setFloat(settings::kTemperature, 4500);
    p.setFloat(settings::kVignetteIntensity, 1.0f);
    p.setFloat(settings::kVignetteRadius, 1.5f);
    p.setFloat(settings::kContrast, 1.2f);
    p.setFloat(settings::kBrightness, 0.05f);
    p.setFloat(settings::kSaturation, 1.3f);
    p.setUnsigned(settings::kMatrixIndex, 5);
    auto c = settings.curve();
    for (std::size_t i = 0; i < settings::kCurvePointCount; ++i) {
        c.setFloat(settings::kCurveX[i], settings::kResetCurve[i].x);
        c.setFloat(settings::kCurveY[i], settings::kResetCurve[i].y);
    }
}

// A smooth twist of every colour, as a graded look's table would be.
inline std::vector<imaging::ColorLut::Rgb> twistTable(int size)
{
    std::vector<imaging::ColorLut::Rgb> table;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                float x = float(r) / float(size - 1), y = float(g) / float(size - 1), z = float(b) / float(size - 1);
                table.push_back({0.9f * x + 0.1f * y * z, 0.05f + 0.9f * y * (1 - 0.2f * x), z * z * (3 - 2 * z)});
            }
    return table;
}

} // namespace bench
