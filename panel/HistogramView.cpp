#include "panel/HistogramView.h"

#include "platform/graphics/DrawingContext.h"

#include <algorithm>
#include <cmath>

namespace {

using effects::Histogram;

constexpr graphics::Color kBoxColor{0, 0, 0, 0.55f};
struct ChannelLook {
    Histogram::Channel channel;
    graphics::Color color;
};
// Red, green and blue overlap into white where they agree; luma goes last.
constexpr ChannelLook kChannels[] = {
    {Histogram::Red, {1.0f, 0.25f, 0.25f, 0.45f}},
    {Histogram::Green, {0.3f, 1.0f, 0.3f, 0.45f}},
    {Histogram::Blue, {0.35f, 0.45f, 1.0f, 0.45f}},
    {Histogram::Luma, {1.0f, 1.0f, 1.0f, 0.35f}},
};
// Under the curve the areas are fainter, so the curve and its knobs lead.
constexpr float kBareAlpha = 0.5f;
constexpr float kBoxInset = 3;

} // namespace

HistogramView::HistogramView(ui::Rect frame, Style style) : ui::View(frame), m_style(style)
{
    setUserInteractionEnabled(false);
}

void HistogramView::setHistogram(std::shared_ptr<const effects::Histogram> histogram)
{
    m_histogram = std::move(histogram);
    setNeedsDisplay();
}

HistogramView::Marks HistogramView::clippingMarks(const Histogram& histogram)
{
    auto length = [](double share) {
        return share <= 0 ? 0.0f : std::clamp(float(share / kFullMarkShare), kLeastMark, 1.0f);
    };
    Marks marks;
    for (int c = 0; c < Histogram::kChannelCount; ++c) {
        const auto channel = Histogram::Channel(c);
        marks[std::size_t(c)] = {length(histogram.shadowsClipped(channel)), length(histogram.highlightsClipped(channel))};
    }
    return marks;
}

void HistogramView::draw(graphics::DrawingContext& context, ui::Rect)
{
    ui::Rect area = bounds();
    if (m_style == Style::Backed) {
        context.fillRect(area, kBoxColor);
        area = {area.x + kBoxInset, area.y + kBoxInset, area.width - 2 * kBoxInset, area.height - 2 * kBoxInset};
    }
    if (!m_histogram || m_histogram->samples == 0)
        return;
    const Histogram& h = *m_histogram;
    const float alphaScale = m_style == Style::Bare ? kBareAlpha : 1.0f;

    // The tallest level between the ends fills the height: a clipped end
    // would flatten everything else, and the marks tell of it instead.
    std::uint32_t tallest = 1;
    for (const auto& counts : h.counts)
        for (int level = 1; level < Histogram::kLevels - 1; ++level)
            tallest = std::max(tallest, counts[std::size_t(level)]);
    const float plotX = area.x + kMarkWidth + 1, plotWidth = area.width - 2 * (kMarkWidth + 1);
    const float bottom = area.y + area.height;
    const float step = plotWidth / float(Histogram::kLevels);

    context.setShouldAntialias(true);
    for (const ChannelLook& look : kChannels) {
        const auto& counts = h.counts[std::size_t(look.channel)];
        context.moveTo(plotX, bottom);
        for (int level = 0; level < Histogram::kLevels; ++level) {
            // On a square-root scale: a picture of a few flat colours would
            // otherwise show a few spikes and nothing else.
            const float height =
                std::min(1.0f, std::sqrt(float(counts[std::size_t(level)]) / float(tallest))) * area.height;
            context.lineTo(plotX + float(level) * step, bottom - height);
            context.lineTo(plotX + float(level + 1) * step, bottom - height);
        }
        context.lineTo(plotX + plotWidth, bottom);
        context.closePath();
        graphics::Color color = look.color;
        color.alpha *= alphaScale;
        context.setFillColor(color);
        context.fillPath();
    }

    // The marks: red, green and blue side by side in each end's strip.
    const Marks marks = clippingMarks(h);
    const float third = kMarkWidth / 3;
    for (int i = 0; i < 3; ++i) {
        const ChannelLook& look = kChannels[i];
        const Mark mark = marks[std::size_t(look.channel)];
        const graphics::Color color{look.color.red, look.color.green, look.color.blue, 1.0f};
        if (mark.shadows > 0)
            context.fillRect({area.x + float(i) * third, bottom - mark.shadows * area.height, third,
                              mark.shadows * area.height},
                             color);
        if (mark.highlights > 0)
            context.fillRect({area.x + area.width - kMarkWidth + float(i) * third,
                              bottom - mark.highlights * area.height, third, mark.highlights * area.height},
                             color);
    }
}
