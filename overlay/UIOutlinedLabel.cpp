/*
 * Draws the label's text twice through the base label, changing the label's own properties and the
 * context's text mode between the passes. The setters store a value and ask for a redraw;
 * drawTextInRect reads the stored values when it runs.
 */
#include "overlay/UIOutlinedLabel.h"

#include "platform/graphics/DrawingContext.h"

namespace {
constexpr ui::Color kDefaultOutlineColor = ui::Color::white(0.0f, 0.4f);
}

UIOutlinedLabel::UIOutlinedLabel(ui::Rect frame) : ui::Label(frame)
{
}

void UIOutlinedLabel::setOutlineColor(std::optional<ui::Color> color)
{
    m_outlineColor = color;
    setNeedsDisplay();
}

void UIOutlinedLabel::setOutlineSize(float size)
{
    m_outlineSize = size;
    setNeedsDisplay();
}

void UIOutlinedLabel::drawTextInRect(ui::Rect rect)
{
    const ui::Size shadowOffset = this->shadowOffset();
    const ui::Color textColor = this->textColor();

    graphics::DrawingContext* context = graphics::currentContext();
    if (!context) {
        ui::Label::drawTextInRect(rect);
        return;
    }
    if (m_outlineSize > 0)
        context->setLineWidth(m_outlineSize);
    context->setTextDrawingMode(graphics::TextDrawingMode::Stroke);
    setTextColor(m_outlineColor.value_or(kDefaultOutlineColor));

    // The highlighted look would replace the outline colour.
    const bool highlighted = isHighlighted();
    if (highlighted)
        setHighlighted(false);
    ui::Label::drawTextInRect(rect);
    // Restored before the fill pass, so a highlighted label still gets its highlighted look on
    // top.
    setHighlighted(highlighted);

    context->setTextDrawingMode(graphics::TextDrawingMode::Fill);
    setTextColor(textColor);
    // The outline pass has already used the shadow offset; zero keeps the fill from casting it
    // again over the outline.
    setShadowOffset({0, 0});
    ui::Label::drawTextInRect(rect);
    setShadowOffset(shadowOffset);
}
