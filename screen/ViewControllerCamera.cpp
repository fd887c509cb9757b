#include "screen/ViewController.h"

#include "capture/MotionOrientation.h"
#include "platform/graphics/Font.h"
#include "platform/sensors/SimulatedAccelerometer.h"

namespace {

// Below the flash icon and the first-run help's words for it.
constexpr ui::Rect kTestCameraLabelFrame{110, 88, 100, 16};
constexpr float kTestCameraLabelSize = 10;
constexpr float kTestCameraLabelAlpha = 0.5f;
constexpr const char* kTestCameraText = "TEST CAMERA";

// Below it, why no camera was found, in smaller words.
constexpr ui::Rect kNoCameraReasonFrame{30, 106, 260, 22};
constexpr int kNoCameraReasonLines = 2;
constexpr float kNoCameraReasonSize = 8;

// Below those, in the same dress.
constexpr ui::Rect kOrientationHintFrame{60, 130, 200, 16};

// How the keyboard holds the simulated device, in the words of its keys
// (an arrow points the bottom edge); nothing for upright.
const char* orientationHintText(std::int32_t orientation)
{
    switch (orientation) {
    case DeviceOrientationPortraitUpsideDown: return "TILT: BOTTOM EDGE UP";
    case DeviceOrientationLandscapeLeft: return "TILT: BOTTOM EDGE RIGHT";
    case DeviceOrientationLandscapeRight: return "TILT: BOTTOM EDGE LEFT";
    case DeviceOrientationFaceUp: return "TILT: FACE UP";
    case DeviceOrientationFaceDown: return "TILT: FACE DOWN";
    default: return nullptr;
    }
}

std::unique_ptr<ui::Label> makeStandInLabel(ui::Rect frame, const char* text)
{
    auto label = std::make_unique<ui::Label>(frame);
    label->setBackgroundColor(graphics::Color::white(0, kTestCameraLabelAlpha));
    label->setTextColor(graphics::Color::whiteColor());
    label->setTextAlignment(graphics::TextAlignment::Center);
    label->setFont(graphics::Font::boldSystem(kTestCameraLabelSize));
    label->setText(text);
    label->setUserInteractionEnabled(false);
    return label;
}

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
    // Over the viewfinder and the overlay; they take no touches.
    if (!m_testCameraLabel)
        m_testCameraLabel = view()->addSubview(makeStandInLabel(kTestCameraLabelFrame, kTestCameraText));
    const std::string& why = m_videoProcessor->whyNoCamera();
    if (why.empty()) {
        if (m_noCameraReasonLabel)
            m_noCameraReasonLabel->removeFromSuperview();
        m_noCameraReasonLabel = nullptr;
        return;
    }
    if (!m_noCameraReasonLabel) {
        auto label = makeStandInLabel(kNoCameraReasonFrame, "");
        label->setFont(graphics::Font::boldSystem(kNoCameraReasonSize));
        label->setNumberOfLines(kNoCameraReasonLines);
        m_noCameraReasonLabel = view()->addSubview(std::move(label));
    }
    m_noCameraReasonLabel->setText("No camera: " + why);
}

void ViewController::updateOrientationHint()
{
    // Only where the keyboard tilts the device: a real accelerometer's
    // reading is plain to whoever holds it.
    const MotionOrientation& motion = MotionOrientation::sharedInstance();
    const bool simulated = motion.motionManager().source() == sensors::SimulatedAccelerometer::shared();
    const char* text = simulated ? orientationHintText(motion.deviceOrientation()) : nullptr;
    if (!text) {
        if (m_orientationHintLabel)
            m_orientationHintLabel->removeFromSuperview();
        m_orientationHintLabel = nullptr;
        return;
    }
    if (m_orientationHintLabel) {
        m_orientationHintLabel->setText(text);
        return;
    }
    // In the overlay, so that covers, the panel and the review lie over it.
    if (m_cameraView)
        m_orientationHintLabel = m_cameraView->addSubview(makeStandInLabel(kOrientationHintFrame, text));
}

void ViewController::camerasChanged()
{
    // The side may have changed: the mirroring follows it.
    loadVideoOrientation();
    if (m_videoProcessor->isUsingTestCameraInstead()) {
        usingTestCameraInstead();
    } else if (m_testCameraLabel) {
        m_testCameraLabel->removeFromSuperview();
        m_testCameraLabel = nullptr;
        if (m_noCameraReasonLabel)
            m_noCameraReasonLabel->removeFromSuperview();
        m_noCameraReasonLabel = nullptr;
    }
}
