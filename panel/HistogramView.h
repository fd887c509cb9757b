#pragma once

// A histogram of the processed picture, drawn: red, green and blue as
// translucent areas with luma over them, levels 0 to 255 from left to right,
// and at each end a coloured mark per channel whose height tells the share
// of pixels clipped there (at 0 on the left, at 255 on the right). Behind
// the tone curve on the panel's Curve page, and small over the viewfinder
// and the review. It only shows what it is given. Main thread.

#include "effects/Histogram.h"
#include "platform/ui/View.h"

#include <array>
#include <memory>

class HistogramView : public ui::View {
public:
    // The width of the clipping marks at each end; the levels lie between.
    static constexpr float kMarkWidth = 4;
    // A share clipped this large or more gives a mark the whole height.
    static constexpr double kFullMarkShare = 0.05;
    // Any clipping at all shows at least this much of the height.
    static constexpr float kLeastMark = 0.15f;

    enum class Style {
        Backed,  // on a dark translucent box, for the viewfinder and the review
        Bare,    // faint and without a box, behind the curve
    };

    explicit HistogramView(ui::Rect frame, Style style = Style::Backed);

    void setHistogram(std::shared_ptr<const effects::Histogram> histogram);
    const std::shared_ptr<const effects::Histogram>& histogram() const { return m_histogram; }

    // Each mark's height as a share of the view's, 0 for none: per channel
    // (luma, red, green, blue), the shadows' mark then the highlights'.
    struct Mark {
        float shadows = 0, highlights = 0;
        bool operator==(const Mark&) const = default;
    };
    using Marks = std::array<Mark, effects::Histogram::kChannelCount>;
    static Marks clippingMarks(const effects::Histogram& histogram);

    bool drawsContent() const override { return true; }
    void draw(graphics::DrawingContext& context, ui::Rect rect) override;

private:
    Style m_style;
    std::shared_ptr<const effects::Histogram> m_histogram;
};
