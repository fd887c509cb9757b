/*
 * Builds a curve knob from a picture and a pan recogniser, and moves the view with the finger.
 * Each accepted step shifts the centre by the pan's translation and then zeroes it, so the next
 * report holds only new movement. The delegate hears nothing until the drag ends.
 */
#include "panel/CurvePointView.h"

#include "platform/graphics/ImageLoading.h"
#include "platform/ui/ImageView.h"

namespace {
// Centres the 30-point picture in the 40-point view: 5 + 15 = 20 on both axes.
constexpr ui::Rect kKnobImageFrame{5, 5, 30, 30};

bool insideSquare(float v)
{
    return v >= CurvePointView::kMinimumCenter && v <= CurvePointView::kMaximumCenter;
}
} // namespace

CurvePointView::CurvePointView(ui::Rect frame) : ui::View(frame)
{
    setAutoresizesSubviews(true);
    setMultipleTouchEnabled(true);

    auto knob = std::make_unique<ui::ImageView>(kKnobImageFrame);
    knob->setImage(graphics::imageNamed("SliderPoint"));
    addSubview(std::move(knob));

    auto pan = std::make_unique<ui::PanRecognizer>(
        [this](ui::GestureRecognizer& r) { panPiece(static_cast<ui::PanRecognizer&>(r)); });
    pan->setMaximumNumberOfTouches(1);
    pan->setDelegate(this);
    addGestureRecognizer(std::move(pan));
}

void CurvePointView::panPiece(ui::PanRecognizer& recognizer)
{
    switch (recognizer.state()) {
    case ui::GestureState::Began:
    case ui::GestureState::Changed: {
        ui::View* field = superview();
        // From a centre x of 170, a translation of 15 gives 185 and is refused; once the finger
        // comes back to 8, 178 lies within 10 to 180 and is taken.
        const graphics::Point t = recognizer.translation(field);
        const graphics::Point c = center();
        const graphics::Point moved{c.x + t.x, c.y + t.y};
        // Refused moves leave the translation as it is, so it keeps adding
        // up with the finger until a move lands inside.
        if (!insideSquare(moved.x) || !insideSquare(moved.y))
            return;
        setCenter(moved);
        recognizer.setTranslation({0, 0}, field);
        break;
    }
    case ui::GestureState::Ended:
        if (m_delegate)
            m_delegate->moveGestureEnded();
        break;
    default:
        break;
    }
}

// Lets two recognisers run together when they sit on the same view and neither is a long press.
bool CurvePointView::shouldRecognizeSimultaneously(ui::GestureRecognizer& recognizer, ui::GestureRecognizer& other)
{
    return recognizer.view() && recognizer.view() == other.view() && recognizer.kind() != ui::GestureKind::LongPress
        && other.kind() != ui::GestureKind::LongPress;
}
