#include "capture/VideoProcessor.h"

#include "effects/EffectChain.h"
#include "effects/LiveScale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <cmath>
#include <numbers>

VideoProcessor::VideoProcessor(SettingsTree& settings, const DeviceProfile& device, const ApplicationState& state)
    : m_settings(settings),
      m_state(state),
      m_frameContext(imaging::RenderContext::create({.softwareRenderer = false})),
      m_stillImageOutput(camera::StillImageOutput::create()),
      m_resizeLevel(effects::resizeLevel(device))
{
}

VideoProcessor::~VideoProcessor()
{
    stopAndDrain();
    m_previewBufferQueue.reset();
}

void VideoProcessor::stopAndDrain()
{
    foundation::assertMainThread();
    if (m_captureSession)
        m_captureSession->stopRunning();
    m_frameSession = nullptr;
    m_framePreviewQueue = nullptr;
    // No new frame is handed to the engine once the output lets go of it;
    // the queue's sync then waits out a frame that was already on its way.
    if (m_videoOut)
        m_videoOut->setSampleBufferDelegate(nullptr, nullptr);
    if (m_captureQueue)
        m_captureQueue->sync([] {});
}

media::BufferQueue::Created VideoProcessor::createPreviewBufferQueue()
{
    return media::BufferQueue::create(1, media::BufferQueue::Order::Unsorted);
}

void VideoProcessor::setupAndStartCaptureSession()
{
    foundation::assertMainThread();
    media::BufferQueue::Created created = createPreviewBufferQueue();
    if (created.status != media::kStatusOK) {
        // Carry on without a queue: every frame is then refused.
        showError(foundation::Error::fromStatus(created.status));
    }
    // A queue made by an earlier call may be in use on the capture queue:
    // unpublish it and let any frame there finish before it goes.
    m_framePreviewQueue = nullptr;
    if (m_captureQueue)
        m_captureQueue->sync([] {});
    m_previewBufferQueue = std::move(created.queue);
    m_framePreviewQueue = m_previewBufferQueue.get();
    if (!m_captureSession)
        setupCaptureSession();
}

camera::CaptureDeviceRef VideoProcessor::videoDeviceWithPosition(camera::Position position)
{
    for (auto& device : camera::CaptureDevice::videoDevices()) {
        if (device->position() == position)
            return device;
    }
    return nullptr;
}

bool VideoProcessor::setupCaptureSession()
{
    foundation::assertMainThread();
    const SettingsTree& settings = m_settings;
    m_captureSession = std::make_unique<camera::CaptureSession>();

    camera::Preset preset = camera::Preset::Photo;
    if (settings.unsignedValue(settings::kCaptureMode) != settings::kPhotoCaptureMode)
        preset = settings.boolValue(settings::kHDVideo) ? camera::Preset::Medium : camera::Preset::High;
    m_captureSession->setSessionPreset(preset);

    m_frontDevice = videoDeviceWithPosition(camera::Position::Front);
    m_backDevice = videoDeviceWithPosition(camera::Position::Back);
    m_videoInFront = camera::DeviceInput::create(m_frontDevice);
    m_videoInBack = camera::DeviceInput::create(m_backDevice);

    const camera::DeviceInputRef& input = settings.boolValue(settings::kFrontCamera) ? m_videoInFront : m_videoInBack;
    if (m_captureSession->canAddInput(input))
        m_captureSession->addInput(input);

    m_videoOut = camera::VideoDataOutput::create();
    m_videoOut->setAlwaysDiscardsLateVideoFrames(true);
    m_videoOut->setPixelFormat(media::kPixelFormatBGRA);
    m_captureQueue = foundation::DispatchQueue::serial(kCaptureQueueLabel);
    m_videoOut->setSampleBufferDelegate(this, m_captureQueue);
    if (m_captureSession->canAddOutput(m_videoOut))
        m_captureSession->addOutput(m_videoOut);

    m_videoConnection = m_videoOut->connection(camera::MediaType::Video);
    m_frameConnection = m_videoConnection.get();
    m_videoOrientation = m_videoConnection ? std::int32_t(m_videoConnection->videoOrientation()) : 0;

    if (m_captureSession->canAddOutput(m_stillImageOutput))
        m_captureSession->addOutput(m_stillImageOutput);

    setAutofocus();

    m_captureSession->setRuntimeErrorHandler([this](const foundation::Error& error) { showError(error); });
    m_frameSession = m_captureSession.get();
    return true;
}

void VideoProcessor::pauseCaptureSession()
{
    foundation::assertMainThread();
    if (m_captureSession && m_captureSession->isRunning())
        m_captureSession->stopRunning();
}

void VideoProcessor::resumeCaptureSession()
{
    foundation::assertMainThread();
    if (!m_captureSession || m_captureSession->isRunning())
        return;
    m_captureSession->startRunning();
    if (isFrontDevice())
        return;
    switch (settings::FlashMode(m_settings.unsignedValue(settings::kFlashMode))) {
    case settings::FlashMode::Off:
        flashTorchOFF();
        flashOFF();
        break;
    case settings::FlashMode::On:
        flashTorchOFF();
        flashON();
        break;
    case settings::FlashMode::Auto:
        flashTorchOFF();
        flashAuto();
        break;
    case settings::FlashMode::Torch:
        flashOFF();
        flashTorchON();
        break;
    default:
        break;
    }
}

imaging::ImageRef VideoProcessor::liveEffect(const imaging::ImageRef& image) const
{
    return effects::liveEffect(image, m_settings, m_state.lifecycle.load(), m_resizeLevel);
}

void VideoProcessor::captureOutput(camera::VideoDataOutput&, const media::SampleBufferRef& sampleBuffer,
                                   const camera::CaptureConnection* connection)
{
    Lifecycle lifecycle = m_state.lifecycle.load();
    if (lifecycle == Lifecycle::Background || lifecycle == Lifecycle::Inactive)
        return;
    camera::CaptureSession* session = m_frameSession.load();
    if (!session || !session->isRunning() || !m_state.isActive.load() || connection != m_frameConnection.load())
        return;
    const std::shared_ptr<media::PixelBuffer>& pixelBuffer = sampleBuffer->imageBuffer();
    if (!pixelBuffer)
        return;

    pixelBuffer->lockBaseAddress(media::kLockReadWrite);
    imaging::ImageRef effected = liveEffect(imaging::Image::fromPixelBuffer(pixelBuffer));
    // The scale liveEffect used: the processed picture fills that much.
    float scale = effects::liveScale(m_resizeLevel, m_settings);
    float width = float(pixelBuffer->width()) * scale;
    float height = float(pixelBuffer->height()) * scale;
    m_frameContext->render(effected, *pixelBuffer, {0, 0, width, height});
    pixelBuffer->unlockBaseAddress(media::kLockReadWrite);

    media::BufferQueue* queue = m_framePreviewQueue.load();
    if (!queue || queue->enqueue(sampleBuffer) != media::kStatusOK) {
        // The slot is taken (or there is no queue): drop this frame rather
        // than block the capture queue.
        ++m_framesRefused;
        return;
    }
    foundation::DispatchQueue::main().async([self = foundation::WeakRef(this, m_lifetime)] {
        if (VideoProcessor* engine = self.lock())
            engine->deliverPreviewFrame();
    });
}

void VideoProcessor::deliverPreviewFrame()
{
    if (!m_previewBufferQueue)
        return;
    media::SampleBufferRef sampleBuffer = m_previewBufferQueue->dequeue();
    if (!sampleBuffer)
        return;
    m_displayedPresentationTime = sampleBuffer->presentationTime();
    if (m_delegate)
        m_delegate->pixelBufferReadyForDisplay(sampleBuffer->imageBuffer());
}

void VideoProcessor::showError(const foundation::Error& error)
{
    std::string title = error.localizedDescription();
    std::string message = error.localizedFailureReason();
    foundation::RunLoop::main().post([self = foundation::WeakRef(this, m_lifetime), title, message] {
        VideoProcessor* engine = self.lock();
        if (!engine)
            return;
        if (engine->m_errorPresenter)
            engine->m_errorPresenter->presentError(title, message, kErrorButtonTitle);
        else
            foundation::log("%s %s", title.c_str(), message.c_str());
    });
}

float VideoProcessor::angleOffsetFromPortraitOrientationToOrientation(std::int32_t orientation)
{
    switch (camera::VideoOrientation(orientation)) {
    case camera::VideoOrientation::PortraitUpsideDown:
        return std::numbers::pi_v<float>;
    case camera::VideoOrientation::LandscapeRight:
        return -std::numbers::pi_v<float> / 2;
    case camera::VideoOrientation::LandscapeLeft:
        return std::numbers::pi_v<float> / 2;
    default:
        return 0.0f;
    }
}

graphics::AffineTransform VideoProcessor::transformFromCurrentVideoOrientationToOrientation(std::int32_t orientation,
                                                                                           float scale) const
{
    float theta = angleOffsetFromPortraitOrientationToOrientation(orientation) -
                  angleOffsetFromPortraitOrientationToOrientation(m_videoOrientation.load());
    // The front camera's picture is mirrored, as in a looking glass.
    float sx = m_settings.boolValue(settings::kFrontCamera) ? -scale : scale;
    float sy = scale;
    float c = std::cos(theta);
    float s = std::sin(theta);
    return {sx * c, sy * s, -sx * s, sy * c, 0, 0};
}
