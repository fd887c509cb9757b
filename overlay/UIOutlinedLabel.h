#pragma once

// A label that draws its text twice: stroked glyphs in the outline colour
// first, then the filled text in the label's own colour on top, so light
// text stays readable over any picture. Main thread, owned by its parent
// view like any label.

#include "platform/ui/Label.h"

#include <optional>

class UIOutlinedLabel : public ui::Label {
public:
    static constexpr float kDefaultOutlineSize = 1.0f;

    explicit UIOutlinedLabel(ui::Rect frame = {});

    // Nothing means translucent black (white level 0, alpha 0.4).
    std::optional<ui::Color> outlineColor() const { return m_outlineColor; }
    void setOutlineColor(std::optional<ui::Color> color);
    // The stroke width in points; 0 or less keeps the context's line width.
    float outlineSize() const { return m_outlineSize; }
    void setOutlineSize(float size);

    // The outline pass, then the fill pass. Text colour, highlight and
    // shadow offset read back as they were before the call.
    void drawTextInRect(ui::Rect rect) override;

private:
    std::optional<ui::Color> m_outlineColor;
    float m_outlineSize = kDefaultOutlineSize;
};
