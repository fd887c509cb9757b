#pragma once

// One line of text. Its drawing calls drawTextInRect with the text
// rectangle; a subclass may override that hook, change the text colour,
// highlight or shadow offset for one pass, draw with the base, and restore
// them: changes made while drawing start no new redraw. Takes no touches.

#include "platform/graphics/DrawingContext.h"
#include "platform/graphics/Font.h"
#include "platform/ui/View.h"

#include <string>

namespace ui {

using graphics::TextAlignment;

class Label : public View {
public:
    explicit Label(Rect frame = {});

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    const graphics::Font& font() const { return m_font; }
    void setFont(graphics::Font font);
    Color textColor() const { return m_textColor; }
    void setTextColor(Color color);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment);
    std::optional<Color> shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::optional<Color> color);
    Size shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(Size offset);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    std::optional<Color> highlightedTextColor() const { return m_highlightedTextColor; }
    void setHighlightedTextColor(std::optional<Color> color);

    // 1 (the default) draws one line; more wrap the text by words.
    int numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(int lines);

    // Draws the text into graphics::currentContext() with the label's font,
    // its colours and shadow as they are at the time of the call, its
    // alignment, and the context's text drawing mode and line width.
    virtual void drawTextInRect(Rect rect);

    bool drawsContent() const override { return true; }
    void draw(graphics::DrawingContext& context, Rect rect) override;

private:
    void changed();

    std::string m_text;
    graphics::Font m_font = graphics::Font::system(17);
    Color m_textColor = Color::black();
    TextAlignment m_alignment = TextAlignment::Left;
    std::optional<Color> m_shadowColor;
    Size m_shadowOffset{0, -1};
    bool m_highlighted = false;
    std::optional<Color> m_highlightedTextColor;
    int m_numberOfLines = 1;
    bool m_drawing = false;
};

} // namespace ui
