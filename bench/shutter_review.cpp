// From the shutter to the review on screen, with the real app objects on an
// offscreen window and the built-in test camera's 2592 x 1936 still, every
// effect on: the time from the shutter's report until the first composited
// screen that holds the review (the still taken, decoded, scaled, run
// through the effects and laid out; the review then slides in over 0.3 s),
// median and 99th percentile over the shots, and the main thread's time in
// showPreview.
//
//   shutter_review [--shots N]
//
// Prints:
//   review WxH shutter_to_review_ms_p50=... p99=... showpreview_ms=...

#include "bench/BenchApp.h"

#include <cstring>
#include <vector>

namespace {

using bench::monotonicSeconds;
using bench::percentile;

} // namespace

int main(int argc, char** argv)
{
    int shots = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--shots") == 0)
            shots = std::max(1, std::atoi(argv[i + 1]));

    auto app = bench::BenchApp::launch("shutter_review");
    if (!app)
        return 1;
    ViewController& controller = app->controller();

    std::vector<double> toReviewMs, showPreviewMs, slideEndMs;
    int width = 0, height = 0;
    constexpr int kWarmUp = 2;
    for (int shot = 0; shot < shots + kWarmUp; ++shot) {
        const double start = monotonicSeconds();
        controller.cameraViewButtonTouched(cameraview::kShutterTag);
        const bool reviewing = app->runUntil(
            [&] {
                ui::View* output = controller.outputView();
                return output && output->superview() && controller.reviewImageView();
            },
            20);
        if (!reviewing) {
            std::fprintf(stderr, "shutter_review: no review after shot %d\n", shot);
            return 1;
        }
        app->compositeNow();
        const double shown = monotonicSeconds();
        app->runFor(ViewController::kReviewSlideDuration + 0.05);
        const double slid = monotonicSeconds();
        if (const auto& entries = controller.imageArray(); !entries.empty()) {
            width = entries.front().pixelWidth();
            height = entries.front().pixelHeight();
        }
        if (shot >= kWarmUp) {
            toReviewMs.push_back((shown - start) * 1000);
            showPreviewMs.push_back(controller.lastShowPreviewMs());
            slideEndMs.push_back((slid - start) * 1000);
        }
        controller.buttonTouched(ViewController::kRetakeTag);
        app->runFor(ViewController::kRetakeDuration + 0.3);
    }

    std::printf("  %d shots; the review fully slid in after %.1f ms (median, slide included); showPreview p99 %.2f ms\n",
                shots, percentile(slideEndMs, 0.5), percentile(showPreviewMs, 0.99));
    std::printf("review %dx%d shutter_to_review_ms_p50=%.1f p99=%.1f showpreview_ms=%.2f\n", width, height,
                percentile(toReviewMs, 0.5), percentile(toReviewMs, 0.99), percentile(showPreviewMs, 0.5));
    return 0;
}
