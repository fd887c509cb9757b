#pragma once

// Values shared by the camera classes: device positions, the device modes
// with their numbers, session presets and the frame sizes behind them.

#include <cstdint>

namespace camera {

enum class Position : int { Unspecified = 0, Back = 1, Front = 2 };

enum class FlashMode : int { Off = 0, On = 1, Auto = 2 };
enum class TorchMode : int { Off = 0, On = 1 };
enum class ExposureMode : int { Locked = 0, AutoExpose = 1, ContinuousAutoExposure = 2 };
enum class FocusMode : int { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };

enum class MediaType { Video, Audio };

// The orientation of delivered frames relative to the device held upright.
enum class VideoOrientation : int {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

// Photo streams live frames for the viewfinder and takes larger stills;
// the others stream and take stills at one size. Hd1920x1080 exists for
// measurements and is never chosen from the settings.
enum class Preset { Photo, High, Medium, Hd1920x1080 };

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

// What a device streams and captures under a preset.
struct PresetFormat {
    FrameSize live;
    FrameSize still;
    int framesPerSecond = 30;
    bool operator==(const PresetFormat&) const = default;
};

// A set of modes, one bit per mode number.
class ModeSet {
public:
    constexpr ModeSet() = default;
    template <typename... Modes>
    static constexpr ModeSet of(Modes... modes)
    {
        ModeSet set;
        ((set.m_bits |= 1u << unsigned(modes)), ...);
        return set;
    }
    template <typename Mode>
    constexpr bool contains(Mode mode) const
    {
        return int(mode) >= 0 && int(mode) < 32 && (m_bits >> unsigned(mode) & 1u);
    }
    constexpr bool empty() const { return m_bits == 0; }
    bool operator==(const ModeSet&) const = default;

private:
    std::uint32_t m_bits = 0;
};

} // namespace camera
