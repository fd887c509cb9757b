// The app on real PipeWire cameras: a private session with virtual camera
// nodes, the real binary under a virtual X server. Which camera the
// viewfinder shows, and whether mirrored, is read from its colours: each
// camera's left and right halves differ.

#include "tests/e2e/AppFixture.h"
#include "tests/e2e/PipeWireSession.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using e2e::VirtualCameraSpec;

const VirtualCameraSpec kBenchCam{"Bench Cam", 0xe000e0, 0xe0e000, ""};  // magenta | yellow
const VirtualCameraSpec kDeskCam{"Desk Cam", 0x00d0d0, 0x2020e0, ""};    // cyan | blue

// Unplugging, stalling and coming back are told apart in the app's log.
constexpr const char* kDisconnected = "was disconnected";
constexpr const char* kStalled = "stopped sending pictures";
constexpr double kCameraChangeTimeout = 30;

class PipeWireAppTest : public e2e::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        if (HasFatalFailure())
            return;
        TONALIX_START_PIPEWIRE(m_session, scratch());
        const auto& environment = m_session->environment();
        setExtraEnvironment({{"XDG_RUNTIME_DIR", environment.at("XDG_RUNTIME_DIR")},
                             {"DBUS_SESSION_BUS_ADDRESS", environment.at("DBUS_SESSION_BUS_ADDRESS")}});
        writeSettingsWithHelpSeen();
    }

    void TearDown() override
    {
        if (HasFailure() && m_session)
            std::fprintf(stderr, "%s", m_session->logs().c_str());
        stopApp();
        m_session.reset();
        AppFixture::TearDown();
    }

    // The share of a region's pixels (in points) that show the colour.
    double share(const graphics::Bitmap& screen, float x, float y, float w, float h, std::uint32_t colour) const
    {
        const float scale = float(screen.width()) / e2e::XDriver::kScreenWidth;
        int hits = 0, count = 0;
        for (int py = int(y * scale); py < int((y + h) * scale); py += 3)
            for (int px = int(x * scale); px < int((x + w) * scale); px += 3, ++count)
                hits += e2e::showsColour(screen.pixel(px, py), colour);
        return count ? double(hits) / count : 0;
    }

    // Whether the viewfinder shows the camera, upright, mirrored as a front
    // camera's picture is or not. The strips along the screen's sides stay
    // clear of an alert's box.
    bool shows(const graphics::Bitmap& screen, const VirtualCameraSpec& camera, bool mirrored) const
    {
        const std::uint32_t left = mirrored ? camera.right : camera.left;
        const std::uint32_t right = mirrored ? camera.left : camera.right;
        return share(screen, 4, 100, 22, 300, left) > 0.6 && share(screen, 294, 100, 22, 300, right) > 0.6;
    }
    // Whether any of the camera's colours is on screen.
    bool showsAnyOf(const graphics::Bitmap& screen, const VirtualCameraSpec& camera) const
    {
        return share(screen, 0, 60, 320, 340, camera.left) > 0.1 || share(screen, 0, 60, 320, 340, camera.right) > 0.1;
    }

    bool waitForCamera(const VirtualCameraSpec& camera, bool mirrored, double seconds = kCameraChangeTimeout)
    {
        return waitForScreen([&](const graphics::Bitmap& s) { return shows(s, camera, mirrored); }, seconds);
    }

    std::size_t logCount(const std::string& text)
    {
        const std::string log = app().log();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    bool waitForLog(const std::string& text, std::size_t count, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (logCount(text) < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Taps the alert's one button: the light band across the lower part
    // of its box, found down the box's left side.
    bool dismissAlert()
    {
        auto screen = snapshot();
        if (!screen)
            return false;
        auto isButton = [&](float y) {
            const e2e::RegionColour c = colour(*screen, 50, y, 10, 1);
            return std::abs(c.red - 71) < 25 && std::abs(c.green - 82) < 25 && std::abs(c.blue - 113) < 25;
        };
        for (float y = 150; y < 420; y += 1) {
            if (isButton(y) && isButton(y + 10) && isButton(y + 30)) {
                driver().tap(160, y + 20);
                return waitForScreen([&](const graphics::Bitmap& s) { return isUncovered(s); }, 20);
            }
        }
        return false;
    }

    std::unique_ptr<e2e::PipeWireSession> m_session;
};

TEST_F(PipeWireAppTest, TheCameraNamedOrFoundShowsItsMovingPictureThroughTenShuttersAndASave)
{
    ASSERT_TRUE(m_session->plug(kBenchCam));
    for (const char* selection : {"Bench Cam", "auto"}) {
        SCOPED_TRACE(selection);
        ASSERT_TRUE(launch({"--camera", selection}));
        ASSERT_TRUE(waitForCamera(kBenchCam, false)) << "the camera's picture, upright";
        EXPECT_TRUE(viewfinderMoves());
        if (std::string(selection) == "auto") {
            for (int i = 0; i < 10; ++i) {
                SCOPED_TRACE("shutter " + std::to_string(i + 1));
                ASSERT_TRUE(takePicture());
                ASSERT_TRUE(pressUntil(
                    "Escape", [&](const graphics::Bitmap& s) { return shows(s, kBenchCam, false); }, 20))
                    << "live again after the retake";
            }
            ASSERT_TRUE(takePicture());
            // Enter saves once the review has slid in; a press during its
            // slide is dropped, so it is pressed until the photo is there.
            ASSERT_TRUE(pressUntil("Return", [&](const graphics::Bitmap&) { return !photos().empty(); }, 30));
            EXPECT_TRUE(waitForCamera(kBenchCam, false, 20));
        }
        stopApp();
    }
}

TEST_F(PipeWireAppTest, TheCameraButtonSwitchesToTheFrontCameraAndItsPictureIsMirrored)
{
    // Of two cameras that report no side the second is the front one; a
    // camera that reports itself as front is the front one wherever it
    // sorts. A camera that knows its side is a phone's, whose landscape
    // sensor is turned by the viewfinder, so only its colours are checked.
    struct Case {
        const char* name;
        VirtualCameraSpec first, second;
        const VirtualCameraSpec* back;
        const VirtualCameraSpec* front;
    };
    VirtualCameraSpec benchFront = kBenchCam;
    benchFront.location = "front";
    const Case cases[] = {
        {"the second is the front", kBenchCam, kDeskCam, &kBenchCam, &kDeskCam},
        {"the one that says so is the front", benchFront, kDeskCam, &kDeskCam, &benchFront},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_session->plug(c.first));
        ASSERT_TRUE(m_session->plug(c.second));
        ASSERT_TRUE(launch({"--camera", "auto"}));
        ASSERT_TRUE(waitForCamera(*c.back, false));
        for (int press = 0; press < 2; ++press) {
            driver().press("c");
            if (c.front->location.empty()) {
                ASSERT_TRUE(waitForCamera(*c.front, true)) << "the front camera, mirrored";
            } else {
                ASSERT_TRUE(waitForScreen(
                    [&](const graphics::Bitmap& s) { return showsAnyOf(s, *c.front) && !showsAnyOf(s, *c.back); },
                    kCameraChangeTimeout));
            }
            driver().press("c");
            ASSERT_TRUE(waitForCamera(*c.back, false)) << "the back camera again, not mirrored";
        }
        stopApp();
        m_session->unplug(c.first.name);
        m_session->unplug(c.second.name);
    }
}

TEST_F(PipeWireAppTest, AnUnpluggedCameraGivesOneAlertAndWayAndIsBackOnItsOwnWhenPluggedIn)
{
    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(launch({"--camera", "auto"}));
    ASSERT_TRUE(waitForCamera(kBenchCam, false));

    m_session->unplug(kBenchCam.name);
    ASSERT_TRUE(waitForLog(kDisconnected, 1, kCameraChangeTimeout)) << "one alert for the unplug";
    // Never a frozen frame: the test camera's moving scene takes over.
    ASSERT_TRUE(waitForScreen([&](const graphics::Bitmap& s) { return !showsAnyOf(s, kBenchCam); },
                              kCameraChangeTimeout));
    writeScreenshot("unplugged");
    ASSERT_TRUE(dismissAlert());
    EXPECT_TRUE(viewfinderMoves());

    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(waitForCamera(kBenchCam, false)) << "back on its own, without a restart";
    EXPECT_TRUE(app().isRunning());
    EXPECT_EQ(logCount(kDisconnected), 1u) << "no second alert when it comes back";
    EXPECT_EQ(logCount(kStalled), 0u);
}

TEST_F(PipeWireAppTest, AnUnpluggedCameraGivesWayToTheOtherCameraAndReturns)
{
    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(m_session->plug(kDeskCam));
    ASSERT_TRUE(launch({"--camera", "auto"}));
    ASSERT_TRUE(waitForCamera(kBenchCam, false));

    m_session->unplug(kBenchCam.name);
    ASSERT_TRUE(waitForLog(kDisconnected, 1, kCameraChangeTimeout));
    ASSERT_TRUE(waitForCamera(kDeskCam, false)) << "the other camera, on the back side";

    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(waitForCamera(kBenchCam, false));
    EXPECT_EQ(logCount(kDisconnected), 1u);
}

TEST_F(PipeWireAppTest, ACameraThatStallsIsTreatedAsUnpluggedAndReturnsWhenPluggedInAgain)
{
    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(launch({"--camera", "auto"}));
    ASSERT_TRUE(waitForCamera(kBenchCam, false));

    m_session->stall(kBenchCam.name);
    ASSERT_TRUE(waitForLog(kStalled, 1, kCameraChangeTimeout)) << "one alert for the stall";
    ASSERT_TRUE(waitForScreen([&](const graphics::Bitmap& s) { return !showsAnyOf(s, kBenchCam); },
                              kCameraChangeTimeout));
    ASSERT_TRUE(dismissAlert());
    EXPECT_TRUE(viewfinderMoves()) << "the test camera, not the last frame";

    // A stalled camera that is pulled out and plugged back in is used again.
    m_session->unplug(kBenchCam.name);
    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(waitForCamera(kBenchCam, false));
    EXPECT_EQ(logCount(kStalled), 1u);
    EXPECT_EQ(logCount(kDisconnected), 0u) << "an unplug of a camera no longer in use says nothing";
}

// Frames reach the screen through the main thread: an app held up longer
// than a stall (stopped here; starved on a busy machine alike) finds the
// frames the camera sent meanwhile waiting, and keeps its camera.
TEST_F(PipeWireAppTest, AnAppHeldUpLongerThanAStallKeepsItsCamera)
{
    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(launch({"--camera", "auto"}));
    ASSERT_TRUE(waitForCamera(kBenchCam, false));

    ASSERT_EQ(kill(app().pid(), SIGSTOP), 0);
    // How long the app is held up: longer than a stall.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_EQ(kill(app().pid(), SIGCONT), 0);
    EXPECT_FALSE(waitForLog(kStalled, 1, 6)) << "the app's own hold-up is not the camera's";
    EXPECT_TRUE(waitForCamera(kBenchCam, false));
    EXPECT_EQ(logCount(kDisconnected), 0u);
}

} // namespace
