/*
 * Draws a wheel of fading spokes and turns it with a repeating timer on the main run loop. Each
 * tick advances m_step by one spoke and asks for a redraw, and draw() works out each spoke's
 * opacity from that step. The timer id is also the running state: nonzero means spinning.
 */
#include "platform/ui/ActivityIndicator.h"

#include "platform/graphics/DrawingContext.h"

#include <cmath>

namespace ui {

namespace {

constexpr int kSpokes = 12;

} // namespace

ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style)
    : View(Rect{0, 0, style == ActivityIndicatorStyle::LargeWhite ? kLargeSize : kSmallSize,
                style == ActivityIndicatorStyle::LargeWhite ? kLargeSize : kSmallSize}),
      m_style(style)
{
    setUserInteractionEnabled(false);
    // Matches the initial state: not started, with m_hidesWhenStopped true.
    setHidden(true);
}

ActivityIndicator::~ActivityIndicator()
{
    // The timer's callback captures this, so it must not outlive the view.
    if (m_timer)
        foundation::RunLoop::main().cancelTimer(m_timer);
}

void ActivityIndicator::startAnimating()
{
    setHidden(false);
    // A second timer would overwrite the first one's id, which could then no longer be cancelled.
    if (m_timer)
        return;
    m_timer = foundation::RunLoop::main().scheduleTimer(kStepInterval, true, [this] {
        m_step = (m_step + 1) % kSpokes;
        setNeedsDisplay();
    });
}

void ActivityIndicator::stopAnimating()
{
    if (m_timer) {
        foundation::RunLoop::main().cancelTimer(m_timer);
        m_timer = 0;
    }
    if (m_hidesWhenStopped)
        setHidden(true);
}

void ActivityIndicator::setHidesWhenStopped(bool hides)
{
    m_hidesWhenStopped = hides;
    if (!isAnimating())
        setHidden(hides);
}

void ActivityIndicator::draw(graphics::DrawingContext& context, Rect rect)
{
    float level = m_style == ActivityIndicatorStyle::Gray ? 0.5f : 1.0f;
    float cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    float outer = std::min(rect.width, rect.height) / 2;
    float inner = outer * 0.5f;
    context.setLineWidth(outer * 0.22f);
    context.setLineCap(graphics::LineCap::Round);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is brightest; those behind it fade.
        int age = ((m_step - i) % kSpokes + kSpokes) % kSpokes;
        // At step 2, spoke 5 has age 9 and alpha 1 - 0.75 * 0.85 = 0.3625. The oldest spoke, age
        // 11, keeps about 0.22.
        float alpha = 1.0f - float(age) / float(kSpokes) * 0.85f;
        double angle = 2 * M_PI * i / kSpokes - M_PI / 2;
        float dx = float(std::cos(angle)), dy = float(std::sin(angle));
        // Half the line width. Round caps reach that far past the end points, so both ends are
        // pulled in to keep the spoke between inner and outer.
        float lw = outer * 0.11f;
        context.moveTo(cx + dx * (inner + lw), cy + dy * (inner + lw));
        context.lineTo(cx + dx * (outer - lw), cy + dy * (outer - lw));
        context.setStrokeColor(Color{level, level, level, alpha});
        context.strokePath();
    }
}

} // namespace ui
