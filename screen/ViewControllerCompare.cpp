#include "screen/ViewController.h"

#include "effects/WhiteBalance.h"
#include "platform/foundation/RunLoop.h"

#include <cmath>
#include <cstdio>

// Seeing and comparing what the effects do: the white point picked from
// the unprocessed viewfinder.

namespace {

constexpr const char* kPickHint = "Click something in the picture that should be grey or white. Escape cancels.";
constexpr const char* kPickCancelled = "No grey point picked.";
constexpr const char* kPickNoPicture = "The grey point must lie on the camera's picture.";
constexpr const char* kPickNoWhite = "That spot is too dark or too colourful to be made grey; try a grey or white one.";

} // namespace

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
    const WhitePointPick from = std::exchange(m_whitePointPick, WhitePointPick::None);
    std::optional<graphics::Point> point;
    if (m_finderView)
        point = m_finderView->framePoint(m_finderView->convertPointFrom(location, m_cameraView->focusAreaView()));
    if (!point) {
        showMessage(kPickNoPicture);
        return;
    }
    m_videoProcessor->sampleUnprocessedColor(
        *point, [self = foundation::WeakRef(this, m_lifetime), from](std::optional<std::array<double, 3>> color) {
            if (ViewController* controller = self.lock())
                controller->whitePointSampled(color, from);
        });
}

void ViewController::whitePointSampled(std::optional<std::array<double, 3>> color, WhitePointPick from)
{
    std::optional<effects::WhiteBalance> balance;
    if (color)
        balance = effects::whiteBalanceForGrey(*color);
    if (!balance) {
        showMessage(color ? kPickNoWhite : kPickNoPicture);
        return;
    }
    effects::storeWhiteBalance(m_services.settings, *balance);
    char text[160];
    std::snprintf(text, sizeof text, "Grey point: %.0f K, tint %+.0f%s", double(balance->temperature),
                  double(balance->tint), balance->limited ? " (as far as the sliders go)" : "");
    showMessage(text);
    // Back where the pick began, with the sliders at their new values.
    if (from == WhitePointPick::FromPanel && isLive())
        openEffectPanel();
}
