// Camera errors as a user meets them in the launched app: one alert in plain
// words that names the camera and the cameras found, the library's own text
// only in the log, and a live picture afterwards, never a black screen.

#include "app/AppDelegate.h"
#include "platform/camera/CameraDiagnosis.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "screen/ViewController.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace {

using testsupport::TestAppDelegate;

// A copy of the alert's texts, but button points into the live view tree and must not be used once
// the alert has closed. Texts stay empty and button null when the walk does not find them.
struct ShownAlert {
    std::string title;
    std::string message;
    ui::Button* button = nullptr;
};

// The alerts on the window's overlay, with the texts of their labels
// (title first, then message, then the button's).
std::vector<ShownAlert> alertsShown()
{
    std::vector<ShownAlert> alerts;
    ui::Window* window = ui::Window::keyWindow();
    if (!window)
        return alerts;
    for (ui::View* dim : window->overlay().subviews()) {
        if (dim->tag() != ui::Alert::kAlertViewTag)
            continue;
        ShownAlert alert;
        std::vector<std::string> texts;
        // Visits the views depth first, parents before children, so the texts come in the order of
        // the view tree. A std::function is needed because the lambda calls itself. A label
        // directly inside a button is left out, which keeps the button's caption from being taken
        // for the title or message.
        std::function<void(ui::View*)> walk = [&](ui::View* view) {
            if (auto* label = dynamic_cast<ui::Label*>(view); label && !dynamic_cast<ui::Button*>(view->superview()))
                texts.push_back(label->text());
            if (view->tag() == ui::Alert::kButtonTag)
                alert.button = dynamic_cast<ui::Button*>(view);
            for (ui::View* child : view->subviews())
                walk(child);
        };
        walk(dim);
        if (texts.size() >= 2) {
            alert.title = texts[0];
            alert.message = texts[1];
        }
        alerts.push_back(alert);
    }
    return alerts;
}

// Each test launches a whole app through launch() and captures its log. Device selection, log sink
// and application delegate are shared by the process, so TearDown puts them back for the next
// test.
class CameraErrorTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The sink holds this, so it must be removed before the fixture dies. The mutex lets a
        // line arrive from another thread while the test reads the log.
        foundation::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_logMutex);
            m_log += std::string(line) + "\n";
        });
    }
    void TearDown() override
    {
        // The delegate goes first, while the sink is still in place, so lines logged during its
        // shutdown also land in m_log.
        m_delegate.reset();
        auto& application = ui::Application::shared();
        application.setDelegate(nullptr);
        application.setState(ui::ApplicationState::Inactive);
        foundation::resetLogSink();
        camera::setDeviceSelection("auto");
    }

    ViewController& launch(const std::string& selection)
    {
        // Chosen before the launch, because the launch is what opens the camera.
        camera::setDeviceSelection(selection);
        m_delegate = std::make_unique<TestAppDelegate>();
        testsupport::launch(*m_delegate);
        return *m_delegate->viewController();
    }
    // Frames reach the screen: the viewfinder is not black.
    bool framesKeepComing(ViewController& controller)
    {
        VideoProcessor& engine = *controller.videoProcessor();
        double first = 0;
        // The condition also stores the time it saw, so first is the first positive time. If that
        // is 1.0, the second wait succeeds only once a frame later than 1.2 is displayed; a
        // picture frozen on one frame fails.
        if (!testsupport::runUntil([&] { return (first = engine.presentationTimeOfDisplayedFrame()) > 0; }, 10))
            return false;
        return testsupport::runUntil([&] { return engine.presentationTimeOfDisplayedFrame() > first + 0.2; }, 10);
    }
    std::string log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

    testsupport::TestEnvironment m_env;
    std::unique_ptr<TestAppDelegate> m_delegate;
    std::mutex m_logMutex;
    std::string m_log;
};

TEST_F(CameraErrorTest, ANamedCameraThatCannotBeUsedGetsOneAlertAndTheTestCameraShows)
{
    // The messages below also end in "Cameras found: none.", which holds only on a machine without
    // a camera.
    if (std::filesystem::exists("/dev/video0"))
        GTEST_SKIP() << "a system camera would stand in instead of the test camera";
    struct Case {
        const char* selection;
        const char* message;
    };
    // Three ways to miss: a device path that does not exist, a path that exists but is no camera,
    // and a name that is not a path. Only the second gets the "is not a camera" wording.
    const Case cases[] = {
        {"/dev/video9", "There is no camera \u201c/dev/video9\u201d. Cameras found: none."},
        {"/dev/null", "\u201c/dev/null\u201d is not a camera. Cameras found: none."},
        {"Front Webcam", "There is no camera \u201cFront Webcam\u201d. Cameras found: none."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        ViewController& controller = launch(c.selection);
        // The order matters: alerts are counted after frames have kept coming for a while, which
        // gives a surplus second alert time to appear.
        ASSERT_TRUE(testsupport::runUntil([] { return !alertsShown().empty(); }));
        ASSERT_TRUE(framesKeepComing(controller));
        auto alerts = alertsShown();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Camera not available");
        EXPECT_EQ(alerts[0].message, std::string(c.message) + " Showing the built-in test camera instead.");
        ASSERT_NE(controller.testCameraLabel(), nullptr);
        EXPECT_EQ(controller.testCameraLabel()->text(), "TEST CAMERA");

        // OK closes it, and the picture goes on.
        ASSERT_NE(alerts[0].button, nullptr);
        // The touch is given in window coordinates, so the centre of the button's own bounds is
        // converted first. Began and Ended at the same point make a tap.
        const graphics::Point ok = alerts[0].button->convertToWindow(alerts[0].button->bounds().center());
        ui::Window::keyWindow()->sendTouch(ui::TouchPhase::Began, ok);
        ui::Window::keyWindow()->sendTouch(ui::TouchPhase::Ended, ok);
        ASSERT_TRUE(testsupport::runUntil([] { return alertsShown().empty(); }));
        EXPECT_TRUE(framesKeepComing(controller));
        // The next case needs a fresh launch, so the fixture is cycled by hand. gtest's own
        // TearDown then pairs with the last SetUp. The controller reference is dead from here on,
        // while m_log keeps growing over the cases.
        TearDown();
        SetUp();
    }
}

TEST_F(CameraErrorTest, AutoWithoutCamerasSaysOnceThatTheTestCameraShowsAndRaisesNoAlert)
{
    if (std::filesystem::exists("/dev/video0"))
        GTEST_SKIP() << "this machine has a camera";
    ViewController& controller = launch("auto");
    ASSERT_TRUE(framesKeepComing(controller));
    EXPECT_TRUE(alertsShown().empty());
    ASSERT_NE(controller.testCameraLabel(), nullptr);
    // Why, in the short words `tonalix cameras` gives for each way a camera
    // could have come, on the screen and in the one line of the log.
    const std::string why = camera::briefDiagnosis(camera::diagnoseMissingCameras());
    ASSERT_NE(controller.noCameraReasonLabel(), nullptr);
    EXPECT_EQ(controller.noCameraReasonLabel()->text(), "No camera: " + why);
    // Built from the same reason as the label's expected text, so the screen and the log must
    // agree word for word.
    const std::string said =
        "No camera was found (" + why + "): showing the built-in test camera. `tonalix cameras` says more.";
    const std::string lines = log();
    const std::size_t first = lines.find(said);
    EXPECT_NE(first, std::string::npos) << lines;
    // Searching from one past the first match finds only a second occurrence, whatever reason that
    // one gives.
    EXPECT_EQ(lines.find("No camera was found", first + 1), std::string::npos) << "said once";
}

TEST_F(CameraErrorTest, ACameraThatFailsWhileRunningGetsOneAlertInPlainWordsAndStartsAgain)
{
    ViewController& controller = launch("test");
    ASSERT_TRUE(framesKeepComing(controller));
    EXPECT_EQ(controller.testCameraLabel(), nullptr) << "the test camera was asked for";

    const std::string libraryText = "Could not read from resource: the device went away (simulated)";
    // The cast relies on launch("test") above, which makes the back camera a TestCaptureDevice;
    // with another selection it would be invalid.
    auto& back = static_cast<camera::TestCaptureDevice&>(*controller.videoProcessor()->backDevice());
    back.failStreams(libraryText);

    ASSERT_TRUE(testsupport::runUntil([] { return !alertsShown().empty(); }));
    EXPECT_TRUE(framesKeepComing(controller)) << "restarted, not black";
    auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "The camera stopped working");
    EXPECT_EQ(alerts[0].message, "\u201cTest Camera (back)\u201d stopped sending pictures. It is being started again.");
    // A word from the library's text stands for the whole of it: "resource" occurs in libraryText
    // and not in the expected message.
    EXPECT_EQ(alerts[0].message.find("resource"), std::string::npos) << "the library's words stay out of the alert";
    EXPECT_NE(log().find(libraryText), std::string::npos) << "and go to the log";
}

} // namespace
