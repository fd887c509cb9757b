#include "screen/ViewController.h"

#include "effects/EffectChain.h"
#include "effects/Histogram.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/media/PixelBuffer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Transition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

// A still (or a picture from the library) becomes the one entry under
// review; the review screen shows a small effected copy of it with Retake,
// Rotate and Save. A still arrives as the camera's pixels, a library
// picture as its decoded bitmap; the photo pipeline makes the review copies
// of either off the main thread, which then only lays the review out and
// slides it in.

namespace {

using graphics::Orientation;

// The picture's orientation for a still, from how the device was held and
// which camera took it. Front-camera stills are not mirrored; only the two
// landscape holds differ between the cameras.
std::uint32_t stillOrientation(std::int32_t deviceOrientation, bool frontCamera)
{
    switch (deviceOrientation) {
    case 4: // landscape right
        return std::uint32_t(frontCamera ? Orientation::Up : Orientation::Down);
    case 3: // landscape left
        return std::uint32_t(frontCamera ? Orientation::Down : Orientation::Up);
    case 2: // upside down
        return std::uint32_t(Orientation::Left);
    default:
        return std::uint32_t(Orientation::Right);
    }
}

// A quarter turn clockwise, by orientation alone.
std::uint32_t rotatedOrientation(std::uint32_t orientation)
{
    constexpr std::uint32_t kTurned[] = {3, 2, 0, 1, 7, 6, 4, 5};
    return orientation < std::size(kTurned) ? kTurned[orientation] : 0;
}

} // namespace

void ViewController::startCaptureIndicator()
{
    m_captureIndicator.attachTo(*view());
    m_captureIndicator->startAnimating();
}

void ViewController::stopCaptureIndicator()
{
    if (!m_captureIndicator)
        return;
    m_captureIndicator->stopAnimating();
    m_captureIndicator.detach();
}

void ViewController::captureCompleted(std::shared_ptr<media::PixelBuffer> still,
                                      std::shared_ptr<const plist::Dictionary> exif)
{
    m_imageArray.clear();
    startCaptureIndicator();
    if (!still || still->width() <= 0 || still->height() <= 0) {
        abandonPicture("The camera gave no picture.");
        return;
    }
    // Read here, at the moment of the shot; the picture itself is not
    // touched on the main thread: the pipeline makes the review's copies
    // from the camera's pixels at the scale they are shown.
    const std::uint32_t orientation =
        stillOrientation(m_deviceOrientation.load(), m_services.settings.boolValue(settings::kFrontCamera));
    const float zoom = m_cameraView->zoomSlider()->value();
    ImageEntry entry = ImageEntry::fromStill(std::move(still), exif.get(), orientation, zoom);
    m_photoPipeline->prepareReview(std::move(entry), kReviewBox, ui::Screen::main().scale(),
                                   [self = foundation::WeakRef(this, m_lifetime)](ImageEntry ready) {
                                       if (ViewController* controller = self.lock())
                                           controller->stillReviewReady(std::move(ready));
                                   });
}

void ViewController::stillReviewReady(ImageEntry entry)
{
    if (!entry.review) {
        abandonPicture("The camera's picture could not be shown.");
        return;
    }
    m_imageArray.clear();
    m_imageArray.push_back(std::move(entry));
    showPreview();
}

void ViewController::abandonPicture(const std::string& why)
{
    // Never an empty review: back to the live camera, uncovered.
    foundation::log("%s", why.c_str());
    m_imageArray.clear();
    stopCaptureIndicator();
    clearOutputView();
    m_outputView.detach();
    m_videoProcessor->resumeCaptureSession();
    ui::View* lock = m_lockView.get();
    changeScreen(screen::Input::PictureAbandoned, kCurtainDuration, [lock] { lock->setAlpha(0); },
                 [this] { m_lockView.detach(); });
    showMessage(why);
}

void ViewController::showPreview()
{
    const auto started = std::chrono::steady_clock::now();
    stopCaptureIndicator();
    if (m_imageArray.empty())
        return;
    ui::View& root = *view();
    m_outputView.attachTo(root);
    clearOutputView();

    ImageEntry& entry = m_imageArray.front();
    const float scale = ui::Screen::main().scale();
    // Every picture comes with its copies made on the pipeline's queue;
    // copies for another screen scale are made there anew, and the review
    // shows once they are back, if the picture is still the one under it.
    if (!entry.review || entry.review->scale != scale) {
        ImageEntry again = entry;
        again.review.reset();
        m_photoPipeline->prepareReview(
            std::move(again), kReviewBox, scale,
            [self = foundation::WeakRef(this, m_lifetime), still = entry.still.get(),
             pixels = entry.picture.pixels().get()](ImageEntry ready) {
                ViewController* controller = self.lock();
                if (!controller || controller->m_imageArray.empty())
                    return;
                ImageEntry& shown = controller->m_imageArray.front();
                if (shown.still.get() != still || shown.picture.pixels().get() != pixels)
                    return;
                if (!ready.review) {
                    controller->abandonPicture("The picture could not be shown.");
                    return;
                }
                shown.review = ready.review;
                controller->showPreview();
            });
        return;
    }
    changeScreen(screen::Input::ReviewShown);
    const ReviewCopy& copy = *entry.review;
    const graphics::Size box = copy.box;
    graphics::Image reviewImage(copy.effected, scale, Orientation(entry.orientation));
    // In points as reckoned, not as rounded to whole pixels by the render.
    const graphics::Size size = graphics::Image::isQuarterTurn(Orientation(entry.orientation))
                                    ? graphics::Size{box.height, box.width}
                                    : box;

    auto imageView = std::make_unique<ui::ImageView>(ui::Rect{0, 0, size.width, size.height});
    imageView->setImage(reviewImage);
    // The same copy without the effects, shown over its left part while the
    // user compares (all of it while a key is held, up to the divider in the
    // split view); clipped to nothing otherwise.
    auto unprocessed = std::make_unique<ui::View>(ui::Rect{0, 0, 0, size.height});
    unprocessed->setClipsToBounds(true);
    unprocessed->setUserInteractionEnabled(false);
    auto unprocessedPicture = std::make_unique<ui::ImageView>(ui::Rect{0, 0, size.width, size.height});
    unprocessedPicture->setImage(graphics::Image(copy.plain, scale, Orientation(entry.orientation)));
    unprocessed->addSubview(std::move(unprocessedPicture));
    m_reviewUnprocessedView = imageView->addSubview(std::move(unprocessed));
    m_reviewHistogram = copy.histogram;
    imageView->setCenter(kReviewStartCenter);
    auto border = std::make_unique<ui::View>(ui::Rect{0, 0, size.width + kBorderWidth, size.height + kBorderWidth});
    border->setBackgroundColor(graphics::Color::whiteColor());
    border->setCenter(imageView->center());

    auto clip = std::make_unique<ui::ScrollView>(kClipFrame);
    clip->setShowsHorizontalScrollIndicator(false);
    clip->setShowsVerticalScrollIndicator(false);
    clip->setContentSize(kClipContentSize);
    clip->setUserInteractionEnabled(false);
    clip->setClipsToBounds(true);
    m_reviewBorderView = clip->addSubview(std::move(border));
    m_reviewImageView = clip->addSubview(std::move(imageView));

    ui::View* output = m_outputView.get();
    output->setAlpha(1.0f);
    output->addSubview(std::move(clip));
    // A long press on the picture compares, as B does: the clip takes no
    // touches, so they reach the container.
    m_reviewHoldView->setActiveArea({kReviewCenter.x - size.width / 2, kReviewCenter.y - size.height / 2, size.width,
                                     size.height});

    const float buttonsY = size.height / 2 + kButtonsBelowCenter;
    struct ReviewButton {
        float x;
        const char* image;
        unsigned tag;
    };
    const ReviewButton kButtons[] = {{30, "Retake", kRetakeTag}, {130, "Rotate", kRotateTag}, {230, "Save", kSaveTag}};
    std::vector<ui::Button*> buttons;
    for (const ReviewButton& spec : kButtons) {
        auto button = std::make_unique<ui::Button>(ui::Rect{spec.x, buttonsY, 60, 40});
        button->setImage(graphics::imageNamed(spec.image));
        button->setTag(spec.tag);
        button->setAlpha(0);
        button->onTouchUpInside([this](ui::Button& touched) { buttonTouched(touched.tag()); });
        buttons.push_back(output->addSubview(std::move(button)));
    }

    ui::View* picture = m_reviewImageView;
    ui::View* frame = m_reviewBorderView;
    ui::transition(root, kReviewSlideDuration, [picture, frame, buttons] {
        picture->setCenter(kReviewCenter);
        frame->setCenter(kReviewCenter);
        for (ui::Button* button : buttons)
            button->setAlpha(1.0f);
    });
    refreshComparison();
    refreshHistogram();
    m_lastShowPreviewMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

bool ViewController::keepsCameraPaused() const
{
    // Leaving the review fades it out with its teardown pending.
    const bool reviewing =
        (m_screenState == screen::State::Reviewing || m_screenState == screen::State::Saving) && !m_pendingTeardown;
    return reviewing || modalViewController();
}

void ViewController::buttonTouched(unsigned tag)
{
    switch (tag) {
    case kRetakeTag: perform(screen::Input::Retake); break;
    case kRotateTag: perform(screen::Input::Rotate); break;
    case kSaveTag: perform(screen::Input::Save); break;
    default: break;
    }
}

void ViewController::clearOutputView()
{
    m_reviewImageView = nullptr;
    m_reviewBorderView = nullptr;
    m_reviewUnprocessedView = nullptr;
    if (ui::View* output = m_outputView.get())
        for (ui::View* subview : output->subviews())
            subview->removeFromSuperview();
}

void ViewController::retake()
{
    m_videoProcessor->resumeCaptureSession();
    ui::View* output = m_outputView.get();
    ui::View* lock = m_lockView.get();
    changeScreen(
        screen::Input::Retake, kRetakeDuration,
        [output, lock] {
            output->setAlpha(0);
            lock->setAlpha(0);
        },
        [this] {
            clearOutputView();
            m_outputView.detach();
            m_lockView.detach();
            m_imageArray.clear();
        });
}

void ViewController::rotate()
{
    if (m_imageArray.empty())
        return;
    changeScreen(screen::Input::Rotate);
    startCaptureIndicator();
    ImageEntry& entry = m_imageArray.front();
    const std::uint32_t turned = rotatedOrientation(entry.orientation);
    if (!entry.still)
        entry.picture =
            graphics::Image::fromPixels(entry.picture.pixels(), ui::Screen::main().scale(), Orientation(turned));
    // The review's copies stay: they are in stored order whatever the turn.
    entry.orientation = turned;
    clearOutputView();
    foundation::RunLoop::main().performAfterDelay(0, [self = foundation::WeakRef(this, m_lifetime)] {
        if (ViewController* controller = self.lock())
            controller->showPreview();
    });
}
