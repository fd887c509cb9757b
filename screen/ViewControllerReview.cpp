#include "screen/ViewController.h"

#include "effects/EffectChain.h"
#include "effects/Histogram.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Transition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

// A still (or a picture from the library) becomes the one entry under
// review; the review screen shows a small effected copy of it with Retake,
// Rotate and Save.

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

// The middle 1/zoom of the picture, as the viewfinder showed it. The
// rectangle is reckoned in single precision and widened to whole pixels.
std::shared_ptr<const graphics::Bitmap> zoomCut(const graphics::Bitmap& pixels, float zoom)
{
    const float w = float(pixels.width()), h = float(pixels.height());
    const float cutW = w / zoom, cutH = h / zoom;
    const float x = (w - cutW) * 0.5f, y = (h - cutH) * 0.5f;
    const int left = std::clamp(int(std::floor(x)), 0, pixels.width());
    const int top = std::clamp(int(std::floor(y)), 0, pixels.height());
    const int right = std::clamp(int(std::ceil(x + cutW)), left, pixels.width());
    const int bottom = std::clamp(int(std::ceil(y + cutH)), top, pixels.height());
    auto cut = graphics::Bitmap::make(right - left, bottom - top);
    for (int row = top; row < bottom; ++row)
        std::memcpy(cut->row(row - top), pixels.pixel(left, row), std::size_t(right - left) * 4);
    return cut;
}

// The review copy's size in points: the picture fitted into the 300-point box.
graphics::Size reviewSize(int pixelWidth, int pixelHeight, float box)
{
    const float w = float(pixelWidth), h = float(pixelHeight);
    if (w > h)
        return {box, h * box / w};
    if (w < h)
        return {w * box / h, box};
    return {box, box};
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

void ViewController::captureCompleted(const plist::Data& jpeg, std::shared_ptr<const plist::Dictionary> exif)
{
    m_imageArray.clear();
    startCaptureIndicator();

    graphics::codec::Decoded decoded = graphics::codec::decode(jpeg);
    if (!decoded) {
        abandonPicture("The camera's picture could not be read: " + decoded.error);
        return;
    }
    std::shared_ptr<const graphics::Bitmap> pixels = decoded.bitmap;

    const std::uint32_t orientation =
        stillOrientation(m_deviceOrientation.load(), m_services.settings.boolValue(settings::kFrontCamera));

    const float zoom = m_cameraView->zoomSlider()->value();
    if (zoom > 1.0f)
        pixels = zoomCut(*pixels, zoom);

    ImageEntry entry;
    entry.picture = graphics::Image(std::move(pixels));
    entry.orientation = orientation;
    entry.fromCamera = true;
    entry.exif = exif ? exif->deepCopy() : std::make_shared<plist::Dictionary>();
    m_imageArray.push_back(std::move(entry));

    foundation::RunLoop::main().performAfterDelay(0, [self = foundation::WeakRef(this, m_lifetime)] {
        if (ViewController* controller = self.lock())
            controller->showPreview();
    });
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
    fadeOut(kCurtainDuration, [lock] { lock->setAlpha(0); }, [this] { m_lockView.detach(); });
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

    const ImageEntry& entry = m_imageArray.front();
    const graphics::Size box = reviewSize(entry.picture.pixelWidth(), entry.picture.pixelHeight(), kReviewBox);
    const float scale = ui::Screen::main().scale();

    // The copy the chain runs on: stored order, or turned 180 degrees for the
    // mirrored orientations.
    graphics::ImageContext::begin(box, false, scale);
    if (graphics::DrawingContext* context = graphics::currentContext())
        context->drawImage(entry.picture, {0, 0, box.width, box.height});
    graphics::Image copy = graphics::ImageContext::imageFromCurrentContext();
    graphics::ImageContext::end();

    imaging::ImageRef effected = effects::applyEffect(imaging::Image::fromBitmap(copy.pixels()), m_services.settings);
    std::shared_ptr<graphics::Bitmap> rendered =
        m_previewContex->createImage(effected, {0, 0, box.width * scale, box.height * scale});
    graphics::Image reviewImage(std::move(rendered), scale, Orientation(entry.orientation));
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
    unprocessedPicture->setImage(graphics::Image(copy.pixels(), scale, Orientation(entry.orientation)));
    unprocessed->addSubview(std::move(unprocessedPicture));
    m_reviewUnprocessedView = imageView->addSubview(std::move(unprocessed));
    m_reviewHistogram = nullptr;
    if (const auto& shown = reviewImage.pixels())
        m_reviewHistogram = std::make_shared<const effects::Histogram>(effects::histogramOf(
            shown->row(0), shown->width(), shown->height(), shown->bytesPerRow(), effects::PixelOrder::RGBA));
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
    const bool reviewing = m_outputView.isAttached() && !m_pendingTeardown;
    return reviewing || modalViewController();
}

void ViewController::buttonTouched(unsigned tag)
{
    switch (tag) {
    case kRetakeTag:
        retake();
        break;
    case kRotateTag:
        rotate();
        break;
    case kSaveTag:
        save();
        break;
    default:
        break;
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
    fadeOut(
        kRetakeDuration,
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
    startCaptureIndicator();
    ImageEntry& entry = m_imageArray.front();
    const std::uint32_t turned = rotatedOrientation(entry.orientation);
    entry.picture =
        graphics::Image::fromPixels(entry.picture.pixels(), ui::Screen::main().scale(), Orientation(turned));
    entry.orientation = turned;
    clearOutputView();
    foundation::RunLoop::main().performAfterDelay(0, [self = foundation::WeakRef(this, m_lifetime)] {
        if (ViewController* controller = self.lock())
            controller->showPreview();
    });
}
