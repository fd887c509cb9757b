#pragma once

// A horizontal slider: a track with the part left of the thumb drawn with the
// minimum-track image and the rest with the maximum-track image, and a
// thumb. The value always lies in [minimum, maximum]; setting it from code
// sends no event. While the user drags, value-changed fires on every change
// (continuous) or once when the thumb is let go (not continuous, and only
// when the value changed). A cancelled drag puts the value back where it was
// when the touch began and reports nothing.

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"

namespace ui {

class Slider : public Control {
public:
    explicit Slider(Rect frame = {}) : Control(frame) {}

    float value() const { return m_value; }
    void setValue(float value, bool animated = false);
    float minimumValue() const { return m_minimum; }
    float maximumValue() const { return m_maximum; }
    // A range given in either order ends as given: setting a minimum above
    // the maximum raises the maximum with it, and the reverse.
    void setMinimumValue(float minimum);
    void setMaximumValue(float maximum);
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }

    void setThumbImage(graphics::Image image, ControlState state = ControlState::Normal);
    void setMinimumTrackImage(graphics::Image image, ControlState state = ControlState::Normal);
    void setMaximumTrackImage(graphics::Image image, ControlState state = ControlState::Normal);

    void onValueChanged(std::function<void(Slider&)> action);

    // The thumb's frame in the slider's coordinates.
    Rect thumbRect() const;
    // The rectangle the thumb's centre runs along.
    Rect trackRect() const;

    bool tracksDrags() const override { return true; }
    bool drawsContent() const override { return true; }
    void draw(graphics::DrawingContext& context, Rect rect) override;

    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;

private:
    enum class TrackingEnd { Released, Cancelled };
    void endTracking(TrackingEnd end);
    Size thumbSize() const;
    float valueAtX(float x) const;
    void clampValue();

    float m_value = 0;
    float m_minimum = 0;
    float m_maximum = 1;
    bool m_continuous = true;
    graphics::Image m_thumbImage;
    graphics::Image m_minimumTrackImage;
    graphics::Image m_maximumTrackImage;
    bool m_tracking = false;
    float m_grabOffset = 0;
    float m_valueAtTouchDown = 0;
};

} // namespace ui
