#pragma once

// The whole camera screen for tests: a ViewController over a plain settings
// tree (the bundle's defaults), device profile and application state, in a
// real window on offscreen GL, with the built-in test camera, the simulated
// accelerometer and the manual clock. Touches go in through the window.
// Camera frames and stills arrive in real time; transitions follow the
// manual clock.

#include "capture/MotionOrientation.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/PixelBuffer.h"
#include "platform/sensors/SimulatedAccelerometer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "screen/ViewController.h"
#include "tests/screen/LiveAppSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace screentest {

using Rgb = std::array<int, 3>;

class ScreenFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_clock = &foundation::RunLoop::main().useManualClock();
        // The user's Pictures folder, where the album and the picker look.
        std::filesystem::create_directories(m_albumRoot);
        const std::string userDirs = "XDG_PICTURES_DIR=\"" + m_albumRoot + "\"\n";
        ASSERT_TRUE(files::writeAtomically(
            (std::filesystem::path(m_env.documents()).parent_path() / "user-dirs.dirs").string(),
            std::string_view(userDirs)));
        camera::setDeviceSelection(cameraSelection());

        auto path = foundation::Bundle::main().pathForResource("Settings", "plist");
        ASSERT_TRUE(path);
        auto root = plist::readFile(*path);
        ASSERT_TRUE(root);
        m_settings.reset(root);
        m_settings.setBool(settings::kHelpCamera, !showsFirstRunHelp());
        m_state.isActive = true;
        m_state.lifecycle = Lifecycle::Active;
        ui::Application::shared().setState(ui::ApplicationState::Active);

        m_window = std::make_unique<ui::Window>(ui::Screen::main().bounds());
        m_controller = std::make_unique<ViewController>(m_services);
        m_window->setRootViewController(m_controller.get());
        m_controller->setPhotoAlbum(m_album);
        m_controller->loadSubViews();
        ASSERT_NE(m_controller->finderView(), nullptr) << "no offscreen GL";
        m_controller->videoProcessor()->resumeCaptureSession();
        advance(ViewController::kLaunchImageFadeDuration + 0.05);
    }

    void TearDown() override
    {
        // Writes in flight finish before their album goes.
        testsupport::runUntil([&] { return m_controller->savingCount() == 0; }, 10);
        m_window.reset();
        m_controller.reset();
        foundation::RunLoop::main().runUntilIdle();
        ui::Application::shared().setState(ui::ApplicationState::Inactive);
        foundation::RunLoop::main().useMonotonicClock();
        std::filesystem::remove_all(m_albumRoot);
    }

    virtual const char* cameraSelection() const { return "test"; }
    // A first run: the help covers the screen until dismissed.
    virtual bool showsFirstRunHelp() const { return false; }

    ViewController& controller() { return *m_controller; }
    ui::View& root() { return *m_controller->view(); }
    SettingsTree& settings() { return m_settings; }
    ApplicationState& state() { return m_state; }
    VideoProcessor& engine() { return *m_controller->videoProcessor(); }
    bool cameraRunning() { return engine().captureSession()->isRunning(); }
    const std::string& album() const { return m_album; }

    // Lets the manual clock run, firing what falls due on the way.
    void advance(double seconds)
    {
        constexpr double kStep = 0.05;
        for (double left = seconds; left > 1e-9; left -= kStep) {
            m_clock->advance(left < kStep ? left : kStep);
            foundation::RunLoop::main().runUntilIdle();
        }
    }
    void turnLoop() { foundation::RunLoop::main().runUntilIdle(); }

    void tap(graphics::Point point)
    {
        m_window->sendTouch(ui::TouchPhase::Began, point);
        m_window->sendTouch(ui::TouchPhase::Ended, point);
        turnLoop();
    }

    // Holds the simulated device at a tilt until the controller has it.
    bool holdDevice(std::int32_t deviceOrientation)
    {
        static constexpr double kAngles[] = {0, -kQuarterTurn, kQuarterTurn, 0, 2 * kQuarterTurn};
        sensors::SimulatedAccelerometer::shared()->setTiltAngle(kAngles[deviceOrientation]);
        if (!testsupport::runUntil(
                [&] { return MotionOrientation::sharedInstance().deviceOrientation() == deviceOrientation; }, 3))
            return false;
        // The sensor posts only changes: a controller made after it settled
        // hears of the orientation from the handler itself.
        controller().motionOrientationChangedNotification();
        return controller().deviceOrientation() == deviceOrientation;
    }

    // A still as the camera hands it over: BGRA pixels of the size with a
    // white marker in its top-left corner and grey elsewhere.
    static std::shared_ptr<media::PixelBuffer> stillPixels(int width, int height)
    {
        auto pixels = media::PixelBuffer::create(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = pixels->row(y) + std::size_t(x) * 4;
                const bool marker = x < width / 8 && y < height / 8;
                p[0] = p[1] = p[2] = marker ? 250 : 90;
                p[3] = 255;
            }
        return pixels;
    }
    // The same picture as a JPEG file.
    static plist::Data stillJpeg(int width, int height)
    {
        graphics::Bitmap bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                const bool marker = x < width / 8 && y < height / 8;
                p[0] = p[1] = p[2] = marker ? 250 : 90;
                p[3] = 255;
            }
        auto jpeg = graphics::codec::encodeJpeg(bitmap, graphics::codec::kPhotoQuality);
        return jpeg ? plist::Data(jpeg->begin(), jpeg->end()) : plist::Data{};
    }

    // The shutter's cover, then a still delivered as the engine would, and
    // the review once its copies are back from the pipeline and slid in.
    void deliverStill(std::shared_ptr<media::PixelBuffer> still,
                      std::shared_ptr<const plist::Dictionary> exif = nullptr)
    {
        controller().cameraViewButtonTouched(cameraview::kShutterTag);
        // The still request finds the camera paused and asks for nothing.
        engine().pauseCaptureSession();
        turnLoop();
        controller().captureCompleted(std::move(still), std::move(exif));
        EXPECT_TRUE(testsupport::runUntil([&] { return controller().reviewImageView() != nullptr; }, 10))
            << "the review came back from the pipeline";
        advance(ViewController::kReviewSlideDuration + 0.05);
    }

    // A picked or opened picture's review, once its copies are back from the
    // pipeline and it has slid in.
    bool waitForReview()
    {
        if (!testsupport::runUntil(
                [&] { return controller().reviewImageView() != nullptr && !controller().imageArray().empty(); }, 10))
            return false;
        advance(ViewController::kReviewSlideDuration + 0.05);
        return true;
    }
    // A message that says `words`, once it is up.
    bool waitForMessage(const std::string& words)
    {
        return testsupport::runUntil(
            [&] {
                ui::Label* label = controller().messageLabel();
                return label && label->text().find(words) != std::string::npos;
            },
            10);
    }

    // Save touched in the review: the saving screen fades in, and the
    // review goes once the pipeline has rendered the picture.
    bool saveAndHandOff()
    {
        controller().buttonTouched(ViewController::kSaveTag);
        advance(ViewController::kSavingFadeDuration + 0.05);
        return testsupport::runUntil([&] { return !m_state.isSaving; }, 10);
    }
    // ... and then the write has ended and the live screen is back.
    bool saveUntilWritten()
    {
        if (!saveAndHandOff() || !testsupport::runUntil([&] { return controller().savingCount() == 0; }, 10))
            return false;
        advance(ViewController::kSavingEndDuration + 0.05);
        return true;
    }

    std::shared_ptr<graphics::Bitmap> screen() { return m_window->snapshot(); }
    static Rgb pixel(const graphics::Bitmap& bitmap, int x, int y)
    {
        const std::uint8_t* p = bitmap.pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    // A screenshot for people to look at, in the build's screenshots folder.
    void writeScreenshot(const std::string& name)
    {
        const std::filesystem::path dir = TONALIX_SCREENSHOT_DIR;
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(m_window->writeScreenshot((dir / (name + ".png")).string())) << name;
    }

    static constexpr double kQuarterTurn = 1.5707963267948966;

    testsupport::TestEnvironment m_env;
    foundation::ManualClock* m_clock = nullptr;
    SettingsTree m_settings;
    DeviceProfile m_device;
    ApplicationState m_state;
    AppServices m_services{m_settings, m_device, m_state};
    std::string m_albumRoot = m_env.documents() + "-pictures";
    std::string m_album = m_albumRoot + "/Tonalix";
    std::unique_ptr<ui::Window> m_window;
    std::unique_ptr<ViewController> m_controller;
};

} // namespace screentest
