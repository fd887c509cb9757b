#pragma once

// The effects of the settings as one colour table, to carry a look to other
// programs: every step of the chain but the vignette (which depends on where
// a pixel is in the picture), sampled at the lattice points and clamped to
// 0..1 as a picture would be. Any thread.

#include "effects/EffectChain.h"
#include "platform/imaging/LutFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace effects {

inline constexpr int kDefaultCubeExportSize = 33;
inline constexpr int kDefaultHaldExportSize = 64;  // Hald level 8

// The comment an exported file carries, one sentence a line.
extern const char* const kExportComment;

// size: 2 to 65 points a side. Nothing for a size out of range.
imaging::ColorLutRef effectsAsTable(const SettingsTree& settings, int size, const EffectOptions& options = {},
                                    std::string title = {});

// The file's bytes for the effects, or why there are none.
struct ExportedLook {
    std::vector<std::uint8_t> bytes;
    std::string error;
};
ExportedLook exportLook(const SettingsTree& settings, int size, imaging::lutfile::Format format,
                        const EffectOptions& options = {}, std::string title = {});

} // namespace effects
