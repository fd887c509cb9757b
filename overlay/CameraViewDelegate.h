#pragma once

// What the camera overlay reports to the screen controller. Every call comes
// on the main thread while the touch is handled; the delegate outlives the
// overlay.

#include "platform/graphics/Geometry.h"

// The tags passed through cameraViewButtonTouched. The help layer's tag is
// handled inside the overlay and never reported.
namespace cameraview {
inline constexpr unsigned kSwitchCameraTag = 0;
inline constexpr unsigned kFlashTag = 1;
inline constexpr unsigned kExposureTag = 2;
inline constexpr unsigned kEffectPanelTag = 3;
inline constexpr unsigned kLibraryTag = 4;
inline constexpr unsigned kShutterTag = 5;
inline constexpr unsigned kHelpTag = 99;
} // namespace cameraview

class CameraViewDelegate {
public:
    // A tool button was released inside: one of the tags 0 to 5 above.
    virtual void cameraViewButtonTouched(unsigned tag) = 0;
    // A single tap on the viewfinder area: the tap in the area's points, and
    // the same place as the camera's normalised point of interest.
    virtual void focusPointTouched(graphics::Point location, graphics::Point pointOfInterest) = 0;
    // A double tap on the viewfinder area.
    virtual void focusInitialize() = 0;
    // The zoom slider moved: its value, 1.0 to 4.0.
    virtual void zoomSliderChanged(float value) = 0;

protected:
    ~CameraViewDelegate() = default;
};
