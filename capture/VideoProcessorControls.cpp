/*
 * Carries out the camera controls on the main thread: flash, torch, exposure lock, focus and the
 * switch between front and back. The flash and exposure toggles read the shared settings, store
 * the next mode there, ask a helper to change the device, then tell the delegate. The helpers
 * check that the device exists and supports the mode before taking its configuration lock, so an
 * unsupported request leaves the device alone.
 */
#include "capture/VideoProcessor.h"

#include "platform/foundation/RunLoop.h"

namespace {

// Takes the device's configuration lock around one change. A refused lock
// means another client is configuring it: the change is skipped.
template <typename Change>
void configure(camera::CaptureDevice& device, Change change)
{
    if (!device.lockForConfiguration())
        return;
    change();
    device.unlockForConfiguration();
}

constexpr graphics::Point kFocusCenter{0.5f, 0.5f};

} // namespace

bool VideoProcessor::isFrontDevice() const
{
    return m_settings.boolValue(settings::kFrontCamera);
}

camera::CaptureDevice* VideoProcessor::activeDevice() const
{
    // Null when that side has no camera, so callers check before use. The pointer is borrowed from
    // the member that holds the device.
    return (isFrontDevice() ? m_frontDevice : m_backDevice).get();
}

// Serves the back camera only. While the front one is selected this returns, though toggleFlash()
// has already stored the new mode, so the setting can differ from the device.
void VideoProcessor::applyFlashMode(camera::FlashMode mode)
{
    foundation::assertMainThread();
    if (isFrontDevice() || !m_backDevice)
        return;
    camera::CaptureDevice& device = *m_backDevice;
    if (!device.hasFlash() || !device.isFlashModeSupported(mode))
        return;
    configure(device, [&] { device.setFlashMode(mode); });
}

void VideoProcessor::applyTorchMode(camera::TorchMode mode)
{
    foundation::assertMainThread();
    if (isFrontDevice() || !m_backDevice)
        return;
    camera::CaptureDevice& device = *m_backDevice;
    if (!device.hasTorch() || !device.isTorchModeSupported(mode))
        return;
    configure(device, [&] { device.setTorchMode(mode); });
}

void VideoProcessor::flashON() { applyFlashMode(camera::FlashMode::On); }
void VideoProcessor::flashAuto() { applyFlashMode(camera::FlashMode::Auto); }
void VideoProcessor::flashOFF() { applyFlashMode(camera::FlashMode::Off); }
void VideoProcessor::flashTorchON() { applyTorchMode(camera::TorchMode::On); }
void VideoProcessor::flashTorchOFF() { applyTorchMode(camera::TorchMode::Off); }

void VideoProcessor::toggleFlash()
{
    foundation::assertMainThread();
    SettingsTree& settings = m_settings;
    std::uint32_t captureMode = settings.unsignedValue(settings::kCaptureMode);
    auto flashMode = settings::FlashMode(settings.unsignedValue(settings::kFlashMode));
    // The setting follows the button even when the device cannot follow.
    if (captureMode == settings::kPhotoCaptureMode) {
        // In photo mode presses go round Off, On, Auto and back to Off. A stored Torch matches no
        // case, so the setting and the device stay as they are.
        switch (flashMode) {
        case settings::FlashMode::Off:
            settings.setUnsigned(settings::kFlashMode, std::uint32_t(settings::FlashMode::On));
            flashON();
            break;
        case settings::FlashMode::On:
            settings.setUnsigned(settings::kFlashMode, std::uint32_t(settings::FlashMode::Auto));
            flashAuto();
            break;
        case settings::FlashMode::Auto:
            settings.setUnsigned(settings::kFlashMode, std::uint32_t(settings::FlashMode::Off));
            flashOFF();
            break;
        default:
            break;
        }
    } else {
        // Outside photo mode a press swaps Off and Torch, and the light is driven through the
        // torch mode, not the flash mode.
        switch (flashMode) {
        case settings::FlashMode::Off:
            settings.setUnsigned(settings::kFlashMode, std::uint32_t(settings::FlashMode::Torch));
            flashTorchON();
            break;
        case settings::FlashMode::Torch:
            settings.setUnsigned(settings::kFlashMode, std::uint32_t(settings::FlashMode::Off));
            flashTorchOFF();
            break;
        default:
            break;
        }
    }
    if (m_delegate)
        m_delegate->flashModeChanged();
}

void VideoProcessor::applyExposureMode(camera::ExposureMode mode)
{
    foundation::assertMainThread();
    camera::CaptureDevice* device = activeDevice();
    if (!device || !device->isExposureModeSupported(mode))
        return;
    configure(*device, [&] { device->setExposureMode(mode); });
}

void VideoProcessor::expLock() { applyExposureMode(camera::ExposureMode::Locked); }
void VideoProcessor::expUnlock() { applyExposureMode(camera::ExposureMode::ContinuousAutoExposure); }

void VideoProcessor::toggleExp()
{
    foundation::assertMainThread();
    SettingsTree& settings = m_settings;
    // True means locked. With true stored, a press stores false and returns the camera to
    // continuous automatic exposure.
    if (settings.boolValue(settings::kEXPMode)) {
        settings.setBool(settings::kEXPMode, false);
        expUnlock();
    } else {
        settings.setBool(settings::kEXPMode, true);
        expLock();
    }
    if (m_delegate)
        m_delegate->expModeChanged();
}

void VideoProcessor::focusAt(graphics::Point point)
{
    foundation::assertMainThread();
    camera::CaptureDevice* device = activeDevice();
    if (!device || !device->isFocusModeSupported(camera::FocusMode::ContinuousAutoFocus))
        return;
    // Both changes sit under one lock, so no other client can configure the device between the new
    // point and the focus mode.
    configure(*device, [&] {
        device->setFocusPointOfInterest(point);
        device->setFocusMode(camera::FocusMode::ContinuousAutoFocus);
    });
}

void VideoProcessor::setFocusPoint(graphics::Point point) { focusAt(point); }
void VideoProcessor::setAutofocus() { focusAt(kFocusCenter); }

void VideoProcessor::toggleFrontCamera()
{
    foundation::assertMainThread();
    SettingsTree& settings = m_settings;
    bool wasFront = settings.boolValue(settings::kFrontCamera);
    if (m_captureSession) {
        // One input is attached at a time, so both come off before the other side's is tried. The
        // setting flips only once the session can take that input: with wasFront true, the back
        // input goes on and false is stored. Without a session the setting stays, yet the delegate
        // is still told.
        m_captureSession->removeInput(m_videoInFront);
        m_captureSession->removeInput(m_videoInBack);
        const camera::DeviceInputRef& input = wasFront ? m_videoInBack : m_videoInFront;
        if (m_captureSession->canAddInput(input)) {
            m_captureSession->addInput(input);
            settings.setBool(settings::kFrontCamera, !wasFront);
        }
    }
    // The output's connection changes with its input; frames are accepted
    // only from the current one.
    m_videoConnection = m_videoOut ? m_videoOut->connection(camera::MediaType::Video) : nullptr;
    // The capture queue reads this bare pointer, while m_videoConnection holds the reference to
    // the connection.
    m_frameConnection = m_videoConnection.get();
    if (m_delegate)
        m_delegate->frontDeviceChanged();
}
