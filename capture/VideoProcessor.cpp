/*
 * Runs the camera from capture to display. Setup on the main thread builds the session, its inputs
 * and its outputs. Frames then arrive in captureOutput on a serial capture queue, are processed in
 * place in their own pixel buffer and go into a one-slot queue, from which deliverPreviewFrame
 * takes them on the main thread for the delegate. The two threads share atomics for the session,
 * connection and queue pointers, and mutexes for the frame's results, the comparison mode and the
 * colour request. Setup must come before resumeCaptureSession, which starts the camera, and after
 * stopAndDrain it stays stopped.
 */
#include "capture/VideoProcessor.h"

#include "effects/EffectChain.h"
#include "effects/LiveScale.h"
#include "effects/WhiteBalance.h"
#include "platform/camera/DeviceDiscovery.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <numbers>

VideoProcessor::VideoProcessor(SettingsTree& settings, const DeviceProfile& device, const ApplicationState& state)
    : m_settings(settings),
      m_state(state),
      m_frameContext(imaging::RenderContext::create({.softwareRenderer = false})),
      m_stillImageOutput(camera::StillImageOutput::create()),
      m_resizeLevel(effects::resizeLevel(device)),
      m_liveParameters(settings)
{
}

VideoProcessor::~VideoProcessor()
{
    // The capture queue reaches the preview queue through a raw pointer, so the drain has to
    // finish before the next line destroys it.
    stopAndDrain();
    m_previewBufferQueue.reset();
}

// Ends capture for good: m_drained is set first, and it makes both resumeCaptureSession and
// deliverPreviewFrame return early from then on. Must run on the main thread, because the final
// sync would deadlock if called from the capture queue itself.
void VideoProcessor::stopAndDrain()
{
    foundation::assertMainThread();
    m_drained = true;
    if (m_captureSession)
        m_captureSession->stopRunning();
    // After the camera: the monitor's provider must not go while the
    // camera's own stream is being taken down.
    stopWatchingCameras();
    // Cleared before the sync below: a frame that starts late finds no session and returns, while
    // one already past its checks is waited for.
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
    // Room for a single frame: while one waits for the main thread, further frames are refused, so
    // the preview drops pictures instead of falling behind.
    return media::BufferQueue::create(1, media::BufferQueue::Order::Unsorted);
}

// Makes a fresh preview queue on each call, but builds the session just once. The camera is not
// started here; resumeCaptureSession does that.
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
    // Published last, once the owning pointer holds the queue. Until then captureOutput sees null
    // and counts its frames as refused.
    m_framePreviewQueue = m_previewBufferQueue.get();
    if (!m_captureSession)
        setupCaptureSession();
}

camera::CaptureDeviceRef VideoProcessor::videoDeviceWithPosition(camera::Position position)
{
    return videoDeviceWithPosition(position, camera::CaptureDevice::videoDevices());
}

// Returns the first device at the position, so the order of the list decides between several; null
// when none matches.
camera::CaptureDeviceRef VideoProcessor::videoDeviceWithPosition(camera::Position position,
                                                                 const std::vector<camera::CaptureDeviceRef>& devices)
{
    for (auto& device : devices) {
        if (device->position() == position)
            return device;
    }
    return nullptr;
}

// Builds the session in dependency order: preset, devices and inputs, then outputs, then the
// connection, which can be asked for once the output has been added. The session pointer for the
// capture queue is published near the end, so captureOutput drops any frame that comes before
// that.
bool VideoProcessor::setupCaptureSession()
{
    foundation::assertMainThread();
    const SettingsTree& settings = m_settings;
    m_captureSession = std::make_unique<camera::CaptureSession>();

    camera::Preset preset = camera::Preset::Photo;
    if (settings.unsignedValue(settings::kCaptureMode) != settings::kPhotoCaptureMode)
        preset = settings.boolValue(settings::kHDVideo) ? camera::Preset::Medium : camera::Preset::High;
    m_captureSession->setSessionPreset(preset);

    // One probe serves both sides, so what it has to say is said once.
    camera::DeviceChoice choice = camera::chooseVideoDevices();
    // Kept for later: cameraFailed lists these names in its alert when it falls back to the test
    // camera.
    m_camerasFound = choice.camerasFound;
    m_testCameraInstead = choice.testCameraInstead;
    m_whyNoCamera = choice.whyNone;
    m_frontDevice = videoDeviceWithPosition(camera::Position::Front, choice.devices);
    m_backDevice = videoDeviceWithPosition(camera::Position::Back, choice.devices);
    // Inputs are made for both sides, though just the one chosen by the front camera setting is
    // added to the session below.
    m_videoInFront = camera::DeviceInput::create(m_frontDevice);
    m_videoInBack = camera::DeviceInput::create(m_backDevice);

    const camera::DeviceInputRef& input = settings.boolValue(settings::kFrontCamera) ? m_videoInFront : m_videoInBack;
    if (m_captureSession->canAddInput(input))
        m_captureSession->addInput(input);

    m_videoOut = camera::VideoDataOutput::create();
    m_videoOut->setAlwaysDiscardsLateVideoFrames(true);
    m_videoOut->setPixelFormat(media::kPixelFormatBGRA);
    // A serial queue, so frames are processed one at a time and in order. stopAndDrain and
    // setupAndStartCaptureSession rely on this: an empty sync on it returns once earlier work is
    // done.
    m_captureQueue = foundation::DispatchQueue::serial(kCaptureQueueLabel);
    m_videoOut->setSampleBufferDelegate(this, m_captureQueue);
    if (m_captureSession->canAddOutput(m_videoOut))
        m_captureSession->addOutput(m_videoOut);

    m_videoConnection = m_videoOut->connection(camera::MediaType::Video);
    // A raw copy for the capture queue, which compares it with the connection a frame came
    // through; m_videoConnection keeps the object alive.
    m_frameConnection = m_videoConnection.get();
    m_videoOrientation = m_videoConnection ? std::int32_t(m_videoConnection->videoOrientation()) : 0;

    if (m_captureSession->canAddOutput(m_stillImageOutput))
        m_captureSession->addOutput(m_stillImageOutput);

    setAutofocus();

    m_captureSession->setRuntimeErrorHandler([this](const foundation::Error& error) { cameraFailed(error); });
    m_frameSession = m_captureSession.get();

    if (!choice.problem.empty()) {
        foundation::log("camera: %s %s", choice.problem.c_str(), choice.instead.c_str());
        // showError posts to the main loop, so the alert comes up after this setup has returned.
        showError({"camera", 0, kCameraUnavailableTitle, choice.problem + " " + choice.instead});
        // The camera named may be plugged in later.
        m_awaitedCamera = AwaitedCamera{camera::deviceSelection(), camera::deviceSelection(), camera::Position::Back};
    }
    if (m_testCameraInstead && m_delegate)
        m_delegate->usingTestCameraInstead();
    startWatchingCameras();
    return true;
}

// Answers a camera failure in steps. A camera that has delivered frames is restarted once, with an
// alert. If it fails again before kFramesToTrustAgain further frames, or had sent none at all, the
// test camera replaces it. A test camera that reaches the second step is just logged, as replacing
// it with itself could repeat without end.
void VideoProcessor::cameraFailed(const foundation::Error& error)
{
    foundation::assertMainThread();
    camera::CaptureDevice* device = activeDevice();
    const std::string name = "\u201c" + (device ? device->localizedName() : std::string("The camera")) + "\u201d";
    if (m_framesFromCamera > 0 && !m_restartedCamera) {
        // A camera that worked and then failed (a loose cable, a driver
        // that gave up) often works again once restarted.
        m_restartedCamera = true;
        m_framesSinceRestart = 0;
        showError({error.domain, error.code, kCameraStoppedTitle,
                   name + " stopped sending pictures. It is being started again."});
        // A paused session is left paused; the next resumeCaptureSession starts it.
        if (m_captureSession && m_captureSession->isRunning()) {
            m_captureSession->stopRunning();
            m_captureSession->startRunning();
        }
        return;
    }
    if (device && device->uniqueID().starts_with(kTestCameraIdPrefix)) {
        // The test camera has nothing to give way to; the failure is logged.
        foundation::log("camera: %s failed again", device->localizedName().c_str());
        return;
    }
    // It never sent a picture, or failed again right after its restart:
    // the test camera takes over, rather than a black screen. A restart
    // already had its alert.
    if (!m_restartedCamera)
        showError({error.domain, error.code, kCameraStoppedTitle,
                   name + " sends no pictures. Cameras found: " + camera::listOfNames(m_camerasFound)
                       + ". Showing the built-in test camera instead."});
    useTestCamera();
}

void VideoProcessor::useTestCamera()
{
    installDevices(camera::testCameraDevices(), true);
    if (m_delegate)
        m_delegate->usingTestCameraInstead();
}

void VideoProcessor::pauseCaptureSession()
{
    foundation::assertMainThread();
    if (m_captureSession && m_captureSession->isRunning())
        m_captureSession->stopRunning();
}

// Starts the session and then applies the stored flash mode, for the back camera only. Does
// nothing after a drain, before setup, or when already running, so repeated calls do no harm.
void VideoProcessor::resumeCaptureSession()
{
    foundation::assertMainThread();
    if (m_drained || !m_captureSession || m_captureSession->isRunning())
        return;
    m_captureSession->startRunning();
    if (isFrontDevice())
        return;
    // Flash and torch are set as a pair: the one not wanted is turned off before the other is set,
    // so a mode left over from before does not linger.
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
    // A stored number outside the known modes leaves flash and torch as they are.
    default:
        break;
    }
}

effects::LiveRendering VideoProcessor::liveRendering() const
{
    return effects::liveRendering(m_liveParameters, m_resizeLevel);
}

imaging::ImageRef VideoProcessor::liveEffect(const imaging::ImageRef& image,
                                             const effects::LiveRendering& rendering) const
{
    return effects::liveEffect(image, rendering, m_state.lifecycle.load());
}

// Runs on the capture queue for each frame. The cheap checks come first, so nothing is rendered
// while the app is inactive, the session is stopped, or the frame came through a connection other
// than the current one.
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

    // Locked for writing as well as reading, because the processed picture is written back over
    // the camera's pixels.
    pixelBuffer->lockBaseAddress(media::kLockReadWrite);
    // Must come before renderShownFrame, which overwrites the raw colours this reads.
    serveColorRequest(*pixelBuffer);
    // Read once per frame, so the settings used to render are the same ones stored beside the
    // frame below.
    effects::LiveRendering rendering = liveRendering();
    std::shared_ptr<const effects::Histogram> histogram = renderShownFrame(pixelBuffer, rendering);
    pixelBuffer->unlockBaseAddress(media::kLockReadWrite);

    media::BufferQueue* queue = m_framePreviewQueue.load();
    {
        // Held over both the enqueue and the stores, and deliverPreviewFrame takes it over its
        // dequeue and reads, so a frame is matched with its own rendering. A refused frame leaves
        // the waiting frame's values untouched.
        std::lock_guard lock(m_frameMutex);
        if (!queue || queue->enqueue(sampleBuffer) != media::kStatusOK) {
            // The slot is taken (or there is no queue): drop this frame
            // rather than block the capture queue.
            ++m_framesRefused;
            return;
        }
        if (histogram)
            m_frameHistogram = std::move(histogram);
        m_frameRendering = std::move(rendering);
    }
    // The weak reference lets the block outlive the engine: if that has gone by the time the main
    // thread runs it, nothing happens.
    foundation::DispatchQueue::main().async([self = foundation::WeakRef(this, m_lifetime)] {
        if (VideoProcessor* engine = self.lock())
            engine->deliverPreviewFrame();
    });
}

// Asks for the camera's colour at a point given as fractions of the frame, 0 to 1. The next frame
// that passes the checks answers it. A newer request replaces a pending one, whose completion is
// then dropped without being called.
void VideoProcessor::sampleUnprocessedColor(graphics::Point point, ColorSampled completion)
{
    foundation::assertMainThread();
    m_colorSampled = std::move(completion);
    std::lock_guard lock(m_colorRequestMutex);
    m_colorRequestPoint = point;
    // Marks out this request, so that an answer already on its way for an earlier one can be told
    // apart.
    ++m_colorRequestSerial;
}

// Answers a pending colour request from an unprocessed, locked frame on the capture queue. The
// completion runs on the main thread, with no colour if the point lies outside the frame.
void VideoProcessor::serveColorRequest(const media::PixelBuffer& frame)
{
    std::optional<graphics::Point> point;
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(m_colorRequestMutex);
        if (!m_colorRequestPoint)
            return;
        // Taking the point out means one frame serves the request and later frames return early.
        point = std::exchange(m_colorRequestPoint, std::nullopt);
        serial = m_colorRequestSerial;
    }
    std::optional<std::array<double, 3>> color;
    // The min keeps the far edge inside: at x = 1 in a frame 640 wide, the product is 640 and the
    // column becomes 639.
    if (point->x >= 0 && point->x <= 1 && point->y >= 0 && point->y <= 1)
        color = effects::greyPointColor(frame, std::min(int(point->x * float(frame.width())), frame.width() - 1),
                                        std::min(int(point->y * float(frame.height())), frame.height() - 1));
    foundation::DispatchQueue::main().async([self = foundation::WeakRef(this, m_lifetime), serial, color] {
        VideoProcessor* engine = self.lock();
        if (!engine || !engine->m_colorSampled)
            return;
        {
            std::lock_guard lock(engine->m_colorRequestMutex);
            // If request 5 was sampled and request 6 arrived before this block ran, the stored
            // completion belongs to 6, so the colour for 5 is thrown away.
            if (engine->m_colorRequestSerial != serial)
                return;
        }
        // Emptied before the call and with the lock released, so the completion may itself ask for
        // another sample.
        std::exchange(engine->m_colorSampled, nullptr)(color);
    });
}

void VideoProcessor::setComparison(Comparison comparison, graphics::Rect unprocessed)
{
    foundation::assertMainThread();
    // Mode and rectangle change under one lock, so no frame is drawn with the new mode and the old
    // rectangle.
    std::lock_guard lock(m_comparisonMutex);
    m_comparison = comparison;
    m_unprocessedPart = unprocessed;
}

VideoProcessor::Comparison VideoProcessor::comparison() const
{
    std::lock_guard lock(m_comparisonMutex);
    return m_comparison;
}

// Renders the frame into its own buffer as processed, unprocessed or split, and returns a
// histogram when one is wanted. In a split, the raw part is saved first, the whole picture is
// processed, and the raw part is then pasted back. Null means no new histogram, and the one on
// display stays.
std::shared_ptr<const effects::Histogram> VideoProcessor::renderShownFrame(
    const std::shared_ptr<media::PixelBuffer>& frame, const effects::LiveRendering& rendering)
{
    Comparison comparison;
    graphics::Rect part;
    {
        std::lock_guard lock(m_comparisonMutex);
        comparison = m_comparison;
        part = m_unprocessedPart;
    }
    imaging::ImageRef image = imaging::Image::fromPixelBuffer(frame);
    // The scale liveEffect uses: the picture fills that much of the buffer.
    const float scale = rendering.scale;
    // With a 640 x 480 buffer and a scale of 0.5, the picture takes 320 x 240 of it and the rest
    // is not part of what is shown.
    const graphics::Rect shown{0, 0, float(frame->width()) * scale, float(frame->height()) * scale};
    const auto downscaled = [&](const imaging::ImageRef& raw) {
        return scale < 1.0f ? raw->transformed(graphics::AffineTransform::makeScale(scale, scale)) : raw;
    };
    if (comparison == Comparison::Unprocessed) {
        // The camera's picture as it came, only brought to the size shown.
        if (scale < 1.0f)
            m_frameContext->render(downscaled(image), *frame, shown);
        return nullptr;
    }
    const int width = int(shown.width), height = int(shown.height);
    // Turns the fractional rectangle into whole pixels of the shown picture. With a width of 320,
    // x = 0.5 and a part width of 0.5 give left 160 and right 320. Right and bottom are clamped to
    // at least left and top, so an inverted or outlying rectangle becomes empty and turns the
    // split off.
    const int left = std::clamp(int(std::lround(part.x * float(width))), 0, width);
    const int top = std::clamp(int(std::lround(part.y * float(height))), 0, height);
    const int right = std::clamp(int(std::lround((part.x + part.width) * float(width))), left, width);
    const int bottom = std::clamp(int(std::lround((part.y + part.height) * float(height))), top, height);
    const bool split = comparison == Comparison::Split && right > left && bottom > top;
    if (split) {
        // The copy is kept between frames and made anew when the shown size changes, which saves
        // an allocation per frame.
        if (!m_unprocessedCopy || m_unprocessedCopy->width() != width || m_unprocessedCopy->height() != height)
            m_unprocessedCopy = media::PixelBuffer::create(width, height);
        m_unprocessedCopy->lockBaseAddress();
        if (scale < 1.0f) {
            m_frameContext->render(downscaled(image), *m_unprocessedCopy, shown);
        } else {
            // At full size the raw pixels are already in place, so copying the rows and columns of
            // the split part is enough; the factor 4 is the bytes in a BGRA pixel.
            for (int y = top; y < bottom; ++y)
                std::memcpy(m_unprocessedCopy->row(y) + std::size_t(left) * 4, frame->row(y) + std::size_t(left) * 4,
                            std::size_t(right - left) * 4);
        }
    }
    m_frameContext->render(liveEffect(image, rendering), *frame, shown);
    std::shared_ptr<const effects::Histogram> histogram;
    // Counted before the raw part is pasted back, so in a split the histogram still describes the
    // processed picture throughout.
    if (m_histogramWanted.load())
        histogram = std::make_shared<const effects::Histogram>(effects::histogramOf(
            frame->baseAddress(), width, height, frame->bytesPerRow(), effects::PixelOrder::BGRA));
    if (split) {
        for (int y = top; y < bottom; ++y)
            std::memcpy(frame->row(y) + std::size_t(left) * 4, m_unprocessedCopy->row(y) + std::size_t(left) * 4,
                        std::size_t(right - left) * 4);
        m_unprocessedCopy->unlockBaseAddress();
    }
    return histogram;
}

// The main thread's half of the hand-over: takes the waiting frame with its rendering and
// histogram, updates the counts cameraFailed depends on, and passes the picture to the delegate.
void VideoProcessor::deliverPreviewFrame()
{
    // A frame processed just before the drain may have its hand-over still
    // waiting on the main loop; once drained nothing more is shown.
    if (!m_previewBufferQueue || m_drained)
        return;
    media::SampleBufferRef sampleBuffer;
    {
        std::lock_guard lock(m_frameMutex);
        sampleBuffer = m_previewBufferQueue->dequeue();
        // The queue can be empty here, for instance when setupAndStartCaptureSession replaced it
        // after this call was posted.
        if (!sampleBuffer)
            return;
        // A frame without a histogram leaves the last one on display.
        if (m_frameHistogram)
            m_displayedHistogram = std::move(m_frameHistogram);
        m_displayedRendering = std::exchange(m_frameRendering, {});
    }
    m_displayedPresentationTime = sampleBuffer->presentationTime();
    m_lastFrameTime = foundation::RunLoop::main().now();
    ++m_framesFromCamera;
    // A restarted camera that keeps sending pictures is trusted again: a
    // later failure gets its own alert and restart.
    if (m_restartedCamera && ++m_framesSinceRestart >= kFramesToTrustAgain)
        m_restartedCamera = false;
    if (m_delegate)
        m_delegate->pixelBufferReadyForDisplay(sampleBuffer->imageBuffer());
}

// Copies the texts and posts the alert to the main loop, so the caller carries on before anything
// is shown. Without a presenter the error goes to the log.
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

// The rotation from portrait in radians; portrait and unknown values, including the 0 stored when
// there is no video connection, give no rotation.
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

// Turns the picture by the difference between the wanted orientation's angle and the video's own.
// For video in LandscapeRight shown in portrait, theta is 0 - (-pi/2) = pi/2, so at scale 1 the
// back camera gets about {0, 1, -1, 0, 0, 0} and the mirrored front camera {0, 1, 1, 0, 0, 0}.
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
