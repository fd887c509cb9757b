#pragma once

// Storage the toolkit keeps inside views: running property animations and
// the compositor's textures. Not for application code.

#include "platform/gl/Objects.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace ui {

template <class T>
struct PropertyTrack {
    T from{};
    double start = 0;
    double duration = 0;
};

struct ViewAnimations {
    std::optional<PropertyTrack<float>> alpha;
    std::optional<PropertyTrack<graphics::Point>> center;
    std::optional<PropertyTrack<graphics::AffineTransform>> transform;
    // A missing colour animates as clear.
    std::optional<PropertyTrack<graphics::Color>> backgroundColor;

    bool empty() const { return !alpha && !center && !transform && !backgroundColor; }
};

struct ViewBacking {
    gl::Texture texture;
    int width = 0;
    int height = 0;
    // The image pixels the texture shows (held, so a new image can never
    // reuse the address and pass for the old one); empty for drawn content.
    std::shared_ptr<const graphics::Bitmap> imagePixels;
};

// The animation bookkeeping of Transition.cpp.
namespace animation {
// Inside a transition body: the duration and start of the capture.
bool isCapturing();
double captureDuration();
double captureStart();
// Progress 0..1 of a track at the loop's current time, eased.
double progress(double start, double duration);
// While one lives, property changes take effect without animating, even
// inside a transition body (controls setting up their own look).
struct Suspended {
    Suspended();
    ~Suspended();
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;
};
} // namespace animation

class GestureRecognizer;
namespace gestures {
// The recogniser has just recognised: every other recogniser watching the
// same touches that may not recognise with it fails, and the hit view's
// touches are cancelled (Window.cpp).
void recognizerDidRecognize(GestureRecognizer& recognizer);
} // namespace gestures

} // namespace ui
