#include "screen/ViewController.h"

#include "platform/graphics/Font.h"

namespace {

// Below the flash icon and the first-run help's words for it.
constexpr ui::Rect kTestCameraLabelFrame{110, 88, 100, 16};
constexpr float kTestCameraLabelSize = 10;
constexpr float kTestCameraLabelAlpha = 0.5f;
constexpr const char* kTestCameraText = "TEST CAMERA";

} // namespace

void ViewController::loadVideoOrientation()
{
    if (!m_finderView)
        return;
    m_finderView->setTransform(
        m_videoProcessor->transformFromCurrentVideoOrientationToOrientation(kPortraitOrientation, 1.0f));
}

void ViewController::zoomSliderChanged(float value)
{
    // The viewfinder only grows about its centre; the camera does not zoom.
    // A still is cut by the same factor when it arrives.
    if (!m_finderView)
        return;
    m_finderView->setTransform(
        m_videoProcessor->transformFromCurrentVideoOrientationToOrientation(kPortraitOrientation, value));
}

void ViewController::usingTestCameraInstead()
{
    if (m_testCameraLabel)
        return;
    auto label = std::make_unique<ui::Label>(kTestCameraLabelFrame);
    label->setBackgroundColor(graphics::Color::white(0, kTestCameraLabelAlpha));
    label->setTextColor(graphics::Color::whiteColor());
    label->setTextAlignment(graphics::TextAlignment::Center);
    label->setFont(graphics::Font::boldSystem(kTestCameraLabelSize));
    label->setText(kTestCameraText);
    label->setUserInteractionEnabled(false);
    // Over the viewfinder and the overlay; it takes no touches.
    m_testCameraLabel = view()->addSubview(std::move(label));
}
