#pragma once

// What the benchmarks share: the clock, percentiles, and the settings that
// turn all five steps of the effect chain on.

#include "app/SettingsTree.h"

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
inline void setActiveEffects(const SettingsTree& settings)
{
    auto p = settings.parameters();
    p.setFloat("Temperature", 4500);
    p.setFloat("VignetteIntensity", 1.0f);
    p.setFloat("VignetteRadius", 1.5f);
    p.setFloat("Contrast", 1.2f);
    p.setFloat("Brightness", 0.05f);
    p.setFloat("Saturation", 1.3f);
    p.setUnsigned("MatrixIndex", 5);
    auto c = settings.curve();
    const float xs[] = {0, 0.295f, 0.485f, 0.705f, 1}, ys[] = {0, 0.205f, 0.505f, 0.795f, 1};
    const char* xk[] = {"X1", "X2", "X3", "X4", "X5"};
    const char* yk[] = {"Y1", "Y2", "Y3", "Y4", "Y5"};
    for (int i = 0; i < 5; ++i) {
        c.setFloat(xk[i], xs[i]);
        c.setFloat(yk[i], ys[i]);
    }
}

} // namespace bench
