/*
 * Keeps the comparison choices as flags and a divider position on the controller, and pushes them
 * out to the video processor, the viewfinder and the review views. Key presses and divider drags
 * end in small setters that store a value and then call a refresh, which works out the whole
 * display again from the stored state, so it can be called whenever the screen changes. The white
 * point pick is a separate path: a pick is armed, the next focus touch is diverted to it, a colour
 * is sampled through a callback, and the resulting balance goes into the settings.
 */
#include "screen/ViewController.h"

#include "effects/WhiteBalance.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Seeing and comparing what the effects do: the picture without them while
// a key is held, the split view, the histogram, the zebra, and the white
// point picked from the unprocessed viewfinder.

namespace {

constexpr const char* kPickHint = "Click something in the picture that should be grey or white. Escape cancels.";
constexpr const char* kPickCancelled = "No grey point picked.";
constexpr const char* kPickNoPicture = "The grey point must lie on the camera's picture.";
constexpr const char* kPickNoWhite = "That spot is too dark or too colourful to be made grey; try a grey or white one.";

} // namespace

// Arms the pick; focusPointTouched then sends its next touch to pickWhitePoint instead of setting
// the focus. The origin is remembered so that a successful pick can reopen the panel.
void ViewController::beginWhitePointPick(WhitePointPick from)
{
    m_whitePointPick = from;
    showMessage(kPickHint);
}

void ViewController::cancelWhitePointPick()
{
    m_whitePointPick = WhitePointPick::None;
    showMessage(kPickCancelled);
}

void ViewController::pickWhitePoint(graphics::Point location)
{
    // Disarmed before anything can fail, so one click uses up the pick and the next one focuses
    // again. The origin travels on in the callback.
    const WhitePointPick from = std::exchange(m_whitePointPick, WhitePointPick::None);
    std::optional<graphics::Point> point;
    if (m_finderView)
        point = m_finderView->framePoint(m_finderView->convertPointFrom(location, m_cameraView->focusAreaView()));
    if (!point) {
        showMessage(kPickNoPicture);
        return;
    }
    // The answer comes through a callback, so the controller is held weakly and a late answer is
    // dropped if it has gone.
    m_videoProcessor->sampleUnprocessedColor(
        *point, [self = foundation::WeakRef(this, m_lifetime), from](std::optional<std::array<double, 3>> color) {
            if (ViewController* controller = self.lock())
                controller->whitePointSampled(color, from);
        });
}

// Two failures are told apart: no colour means the point gave no picture, while a colour without a
// balance means the spot cannot be made grey. Neither touches the stored settings.
void ViewController::whitePointSampled(std::optional<std::array<double, 3>> color, WhitePointPick from)
{
    std::optional<effects::WhiteBalance> balance;
    if (color)
        balance = effects::whiteBalanceForGrey(*color);
    if (!balance) {
        showMessage(color ? kPickNoWhite : kPickNoPicture);
        return;
    }
    // Stored before the panel is reopened, since the panel is to show the new values.
    effects::storeWhiteBalance(m_services.settings, *balance);
    char text[160];
    std::snprintf(text, sizeof text, "Grey point: %.0f K, tint %+.0f%s", double(balance->temperature),
                  double(balance->tint), balance->limited ? " (as far as the sliders go)" : "");
    showMessage(text);
    // Back where the pick began, with the sliders at their new values.
    if (from == WhitePointPick::FromPanel && isLive())
        openEffectPanel();
}

void ViewController::setComparing(bool comparing)
{
    m_comparing = comparing;
    refreshComparison();
}

void ViewController::setSplitView(bool split)
{
    m_splitView = split;
    refreshComparison();
}

// Takes a screen x and holds it within the screen's width, so a drag to -5 leaves the line at 0.
void ViewController::setSplitPosition(float x)
{
    m_splitPosition = std::clamp(x, 0.0f, kScreenFrame.width);
    refreshComparison();
}

void ViewController::setShowsHistogram(bool shows)
{
    m_showsHistogram = shows;
    refreshHistogram();
}

void ViewController::setZebra(bool zebra)
{
    m_zebra = zebra;
    if (m_finderView)
        m_finderView->setZebra(zebra);
}

// Returns true when the key was used here. Repeats of a held key are used up without acting;
// otherwise holding v would flip the split view on and off.
bool ViewController::compareKeyPressed(const ui::KeyEvent& event)
{
    if (event.key == ui::Key::MiddleButton || event.character == U'b') {
        if (!event.repeat)
            setComparing(true);
        return true;
    }
    if (event.repeat && (event.character == U'v' || event.character == U'h' || event.character == U'z'))
        return true;
    switch (event.character) {
    case U'v': setSplitView(!m_splitView); return true;
    case U'h': setShowsHistogram(!m_showsHistogram); return true;
    case U'z': setZebra(!m_zebra); return true;
    default: return false;
    }
}

void ViewController::keyReleased(const ui::KeyEvent& event)
{
    if (event.key == ui::Key::MiddleButton || event.character == U'b')
        setComparing(false);
}

// Gives the part of the camera frame, in coordinates from 0 to 1, that appears left of the
// divider, or nothing when there is no viewfinder or a point cannot be mapped.
std::optional<graphics::Rect> ViewController::unprocessedFramePart()
{
    if (!m_finderView)
        return std::nullopt;
    // The divider is a vertical line on the screen; the viewfinder turns the
    // frame by quarter turns, so in the frame it is a line of constant x or
    // of constant y, and a point just left of it says which side is which.
    const float x = m_splitPosition;
    auto map = [&](graphics::Point onScreen) {
        return m_finderView->frameCoordinates(m_finderView->convertPointFrom(onScreen, view()));
    };
    const auto top = map({x, kClipFrame.y}), bottom = map({x, kClipFrame.y + kClipFrame.height});
    const auto left = map({x - 1, kClipFrame.y + kClipFrame.height / 2});
    if (!top || !bottom || !left)
        return std::nullopt;
    // The coordinate that changes less between the line's two ends is the constant one. With ends
    // at (0.3, 0) and (0.3, 1), x is constant at 0.3; a left point at x 0.29 gives {0, 0, 0.3, 1}.
    // With the frame turned half round the line is at 0.7 and the left point at 0.71, which gives
    // {0.7, 0, 0.3, 1}.
    const bool constantX = std::abs(top->x - bottom->x) < std::abs(top->y - bottom->y);
    const float at = std::clamp(constantX ? (top->x + bottom->x) / 2 : (top->y + bottom->y) / 2, 0.0f, 1.0f);
    const bool before = (constantX ? left->x : left->y) < at;
    if (constantX)
        return before ? graphics::Rect{0, 0, at, 1} : graphics::Rect{at, 0, 1 - at, 1};
    return before ? graphics::Rect{0, 0, 1, at} : graphics::Rect{0, at, 1, 1 - at};
}

// Holding the compare key wins over the split view, in the live picture and in the review alike. A
// split that cannot be mapped to the frame falls back to no comparison.
void ViewController::refreshComparison()
{
    if (m_videoProcessor) {
        std::optional<graphics::Rect> part;
        if (m_comparing)
            m_videoProcessor->setComparison(VideoProcessor::Comparison::Unprocessed);
        else if (m_splitView && (part = unprocessedFramePart()))
            m_videoProcessor->setComparison(VideoProcessor::Comparison::Split, *part);
        else
            m_videoProcessor->setComparison(VideoProcessor::Comparison::Off);
    }

    const bool reviewing = m_outputView.isAttached() && m_reviewImageView;
    if (m_reviewUnprocessedView && m_reviewImageView) {
        const ui::Rect picture = m_reviewImageView->bounds();
        // The unprocessed copy is widened from the left edge up to the divider: on a picture 300
        // wide, a line at 120 gives 120, and one past the right edge gives 300. Zero hides it.
        float width = 0;
        if (m_comparing)
            width = picture.width;
        else if (m_splitView)
            width = std::clamp(m_reviewImageView->convertPointFrom({m_splitPosition, 0}, view()).x, 0.0f,
                               picture.width);
        m_reviewUnprocessedView->setFrame({0, 0, width, picture.height});
    }

    const bool showsDivider = m_splitView && (isLive() || reviewing);
    if (showsDivider) {
        if (!m_dividerView) {
            auto divider = std::make_unique<SplitDividerView>(m_splitPosition, kClipFrame.height);
            divider->onMoved([this](float x) { setSplitPosition(x); });
            m_dividerView = ui::RetainedView<SplitDividerView>(std::move(divider));
        }
        if (!m_dividerView.isAttached())
            m_dividerView.attachTo(*view());
        view()->bringSubviewToFront(m_dividerView.get());
        // A drag already comes from the divider through setSplitPosition, so the line is set only
        // when it differs.
        if (m_dividerView->lineX() != m_splitPosition)
            m_dividerView->setLineX(m_splitPosition);
    } else if (m_dividerView.isAttached()) {
        m_dividerView.detach();
    }
}

// The processor is asked for histograms while either the overlay or the effect panel needs them,
// so the panel gets its own even with the overlay switched off.
void ViewController::refreshHistogram()
{
    const bool reviewing = m_outputView.isAttached() && m_reviewImageView;
    if (m_videoProcessor)
        m_videoProcessor->setHistogramWanted(m_showsHistogram || m_tonalixView.isAttached());
    if (m_tonalixView.isAttached() && m_videoProcessor)
        m_tonalixView->setHistogram(m_videoProcessor->displayedHistogram());

    if (!(m_showsHistogram && (isLive() || reviewing))) {
        if (m_histogramView.isAttached())
            m_histogramView.detach();
        return;
    }
    if (!m_histogramView)
        m_histogramView = ui::RetainedView<HistogramView>(std::make_unique<HistogramView>(kHistogramFrame));
    if (!m_histogramView.isAttached())
        m_histogramView.attachTo(*view());
    // The order matters: the divider is raised last so that it stays above the histogram.
    view()->bringSubviewToFront(m_histogramView.get());
    if (m_dividerView.isAttached())
        view()->bringSubviewToFront(m_dividerView.get());
    const std::shared_ptr<const effects::Histogram>& shown =
        reviewing ? m_reviewHistogram : m_videoProcessor->displayedHistogram();
    // Compared by pointer, so only a different histogram object is handed on.
    if (m_histogramView->histogram() != shown)
        m_histogramView->setHistogram(shown);
}
