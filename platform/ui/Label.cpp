/*
 * Stores a text with its style and draws both on request. Setters go through changed(), which asks
 * for a redraw unless the label is drawing; draw makes its context current, so that
 * drawTextInRect, overridden or not, can find it.
 */
#include "platform/ui/Label.h"

namespace ui {

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::changed()
{
    // Changes made by the label's own drawing (an outline pass) show in the
    // drawing already; they must not ask for another.
    if (!m_drawing)
        setNeedsDisplay();
}

void Label::setText(std::string text)
{
    // Setting the same text again costs no redraw.
    if (text != m_text) {
        m_text = std::move(text);
        changed();
    }
}

void Label::setFont(graphics::Font font)
{
    m_font = std::move(font);
    changed();
}

void Label::setTextColor(Color color)
{
    m_textColor = color;
    changed();
}

void Label::setTextAlignment(TextAlignment alignment)
{
    m_alignment = alignment;
    changed();
}

void Label::setShadowColor(std::optional<Color> color)
{
    m_shadowColor = color;
    changed();
}

void Label::setShadowOffset(Size offset)
{
    m_shadowOffset = offset;
    changed();
}

void Label::setHighlighted(bool highlighted)
{
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        changed();
    }
}

void Label::setHighlightedTextColor(std::optional<Color> color)
{
    m_highlightedTextColor = color;
    changed();
}

void Label::setNumberOfLines(int lines)
{
    // Zero and negative counts become 1; there is no value for unlimited lines.
    m_numberOfLines = lines < 1 ? 1 : lines;
    changed();
}

void Label::drawTextInRect(Rect rect)
{
    graphics::DrawingContext* context = graphics::currentContext();
    if (!context)
        return;
    // A highlighted label without a highlighted colour keeps its normal one.
    Color color = m_highlighted && m_highlightedTextColor ? *m_highlightedTextColor : m_textColor;
    std::optional<std::pair<Color, Size>> shadow;
    // The colour decides whether there is a shadow; an offset alone draws none.
    if (m_shadowColor)
        shadow = std::make_pair(*m_shadowColor, m_shadowOffset);
    context->drawText(m_text, rect, m_font, color, m_alignment, shadow, m_numberOfLines);
}

void Label::draw(graphics::DrawingContext& context, Rect rect)
{
    m_drawing = true;
    // Must be paired with popContext, or later drawing would find this label's context still
    // current.
    graphics::pushContext(&context);
    drawTextInRect(rect);
    graphics::popContext();
    m_drawing = false;
}

} // namespace ui
