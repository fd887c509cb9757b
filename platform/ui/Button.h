#pragma once

// A custom button: an image per state filling its frame, no title. The
// touch-up-inside action fires once when a touch that began on the button is
// released inside it (with a little slack around the frame), never on touch
// down. A button without an image still takes touches over its whole frame.

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"

#include <map>

namespace ui {

class Button : public Control {
public:
    // Slack around the frame within which a release still counts as inside.
    static constexpr float kTouchSlack = 20;

    explicit Button(Rect frame = {}) : Control(frame) {}

    void setImage(graphics::Image image, ControlState state = ControlState::Normal);
    // The image for the state, falling back to the normal image.
    const graphics::Image* image(ControlState state) const;
    const graphics::Image* currentImage() const { return image(this->state()); }

    // A soft white glow in the middle while pressed.
    void setShowsTouchWhenHighlighted(bool shows);
    bool showsTouchWhenHighlighted() const { return m_showsTouchWhenHighlighted; }

    void onTouchUpInside(std::function<void(Button&)> action);

    bool drawsContent() const override { return true; }
    void draw(graphics::DrawingContext& context, Rect rect) override;

    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;

private:
    bool isInsideWithSlack(graphics::Point windowPoint) const;

    std::map<ControlState, graphics::Image> m_images;
    bool m_showsTouchWhenHighlighted = false;
    bool m_tracking = false;
};

} // namespace ui
