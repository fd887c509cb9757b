/*
 * Runs a capture engine against test cameras and boils each delivered frame down to figures a test
 * can compare. SetUp selects the camera, resets the devices and loads settings, and makeEngine
 * builds the engine from that state and attaches the delegate. Frames pile up in the delegate
 * while waitForFrames runs the main loop.
 */
#include "VideoProcessorTestFixture.h"

#include "platform/foundation/Dispatch.h"

#include <cstdlib>

namespace capturetest {

namespace {

// Only neighbouring channels are compared, so the outer two may differ by 6: 100, 103, 106 counts
// as gray, 100, 104, 104 does not.
bool isGray(const std::uint8_t* p)
{
    return std::abs(int(p[0]) - int(p[1])) <= 3 && std::abs(int(p[1]) - int(p[2])) <= 3;
}

void resetDevice(camera::CaptureDevice& device)
{
    if (!device.lockForConfiguration())
        return;
    device.setTorchMode(camera::TorchMode::Off);
    device.setFlashMode(camera::FlashMode::Off);
    device.setExposureMode(camera::ExposureMode::ContinuousAutoExposure);
    device.setFocusMode(camera::FocusMode::Locked);
    device.unlockForConfiguration();
}

} // namespace

void RecordingDelegate::pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>& buffer)
{
    // Sticky: one frame off the main thread keeps this false.
    framesOnMainThread = framesOnMainThread && foundation::isMainThread();
    Frame frame;
    frame.width = buffer->width();
    frame.height = buffer->height();
    int inside = 0, insideGray = 0, outside = 0, outsideGray = 0;
    for (int y = 0; y < buffer->height(); y += 4) {
        for (int x = 0; x < buffer->width(); x += 4) {
            bool gray = isGray(buffer->row(y) + x * 4);
            // Every fourth pixel is sampled each way, so 640 x 480 gives 4800 samples inside and
            // 14400 outside.
            if (x < buffer->width() / 2 && y < buffer->height() / 2) {
                ++inside;
                insideGray += gray;
            } else {
                ++outside;
                outsideGray += gray;
            }
        }
    }
    frame.grayInside = inside ? double(insideGray) / inside : 0;
    frame.grayOutside = outside ? double(outsideGray) / outside : 0;
    if (engine)
        frame.rendering = engine->displayedRendering();
    frames.push_back(frame);
}

void EngineFixture::SetUp()
{
    foundation::RunLoop::main();  // the test thread is the main thread
    // The frame checks tell the camera's colour bars from the effect's grey.
    camera::setDeviceSelection("test-bars");
    for (auto& device : camera::TestCaptureDevice::builtInDevices())
        resetDevice(*device);
    useSettings({});
    state.isActive = true;
    state.lifecycle = Lifecycle::Active;
}

void EngineFixture::TearDown()
{
    engine.reset();
    // Drained after the engine is gone, so that work still queued does not run during the next
    // test.
    foundation::RunLoop::main().runUntilIdle();
    camera::setDeviceSelection("auto");
}

// Each call rereads the file, so values from an earlier call are dropped.
void EngineFixture::useSettings(std::initializer_list<std::pair<const char*, plist::Value>> values)
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    ASSERT_TRUE(root);
    for (auto& [key, value] : values)
        root->set(key, value);
    settings.reset(root);
}

void EngineFixture::makeEngine()
{
    engine = std::make_unique<VideoProcessor>(settings, device, state);
    engine->setDelegate(&delegate);
    engine->setErrorPresenter(&presenter);
    engine->setupAndStartCaptureSession();
    // Events recorded during the set-up above find no session yet and count as not running.
    delegate.session = engine->captureSession();
    delegate.engine = engine.get();
}

std::shared_ptr<camera::CaptureDevice> EngineFixture::testDevice(camera::Position position) const
{
    return camera::TestCaptureDevice::builtInDevices()[position == camera::Position::Front ? 1 : 0];
}

// The count is a total: with 3 frames recorded, 5 waits for two more.
bool EngineFixture::waitForFrames(std::size_t count, double seconds)
{
    return cameratest::runMainUntil([&] { return delegate.frames.size() >= count; }, seconds);
}

} // namespace capturetest
