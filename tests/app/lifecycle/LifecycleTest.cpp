/*
 * Takes the app delegate through launch, loss of focus, background, return and termination inside
 * the test process, and checks what that does to the camera, location monitoring, settings file
 * and background task. The application object and the main run loop are shared by the whole
 * process, so the fixture puts them back after each test, and tests that launch several times do
 * the same between rounds. Timers follow a manual clock that moves when a test advances it, while
 * work on other threads is awaited in real time. The signal test alone starts the real program as
 * a child process.
 */
#include "app/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controller.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/Window.h"
#include "screen/ViewController.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::TestAppDelegate;

namespace {

class LifecycleTest : public testing::Test {
protected:
    // The manual clock has to be in place before launch, so that what launch schedules is already
    // timed by it.
    void SetUp() override { m_clock = &foundation::RunLoop::main().useManualClock(); }
    void TearDown() override
    {
        auto& application = ui::Application::shared();
        // A test may end in the background. Coming back first, while the delegate still exists to
        // answer, lets it give back an open background task, so the next test starts from a count
        // of zero.
        if (application.state() == ui::ApplicationState::Background)
            application.becomeActive();
        m_delegate.reset();
        // Follows the delegate's destruction at once, so the application is not left pointing at
        // an object that is gone.
        application.setDelegate(nullptr);
        application.setState(ui::ApplicationState::Inactive);
        foundation::RunLoop::main().useMonotonicClock();
    }

    // The returned reference is good until TearDown or the next launch, either of which destroys
    // this delegate.
    TestAppDelegate& launch(std::string model = "Test Machine")
    {
        m_delegate = std::make_unique<TestAppDelegate>(std::move(model));
        testsupport::launch(*m_delegate);
        return *m_delegate;
    }
    bool cameraRunning() const
    {
        return m_delegate->viewController()->videoProcessor()->captureSession()->isRunning();
    }
    // Reads the file anew at each call. Comparing it with settingsDictionary(), which is in
    // memory, shows whether a change has been written yet.
    SettingsTree settingsOnDisk() const { return SettingsTree(plist::readFile(m_env.settingsFile())); }

    // Declared before the delegate and so destroyed after it. SetUp and TearDown leave it alone,
    // so the rounds of a looping test share one environment and its files.
    testsupport::TestEnvironment m_env;
    // Borrowed from the run loop; use it between SetUp and TearDown, which goes back to the
    // monotonic clock.
    foundation::ManualClock* m_clock = nullptr;
    std::unique_ptr<TestAppDelegate> m_delegate;
};

// Waits (real time, longer in sanitizer builds) for work on another thread
// to show.
bool eventually(const std::function<bool()>& condition) { return testsupport::waitUntil(condition, 10); }

} // namespace

TEST_F(LifecycleTest, LaunchBuildsTheScreenAndStartsTheCameraOnceActive)
{
    AppDelegate& delegate = launch();
    ASSERT_NE(delegate.window(), nullptr);
    EXPECT_EQ(delegate.window()->frame(), (graphics::Rect{0, 0, 320, 480}));
    EXPECT_EQ(ui::Window::keyWindow(), delegate.window());
    EXPECT_EQ(delegate.window()->rootViewController(), delegate.viewController());
    ViewController* controller = delegate.viewController();
    ASSERT_NE(controller->finderView(), nullptr);
    EXPECT_EQ(controller->finderView()->superview(), controller->view());
    EXPECT_EQ(controller->videoProcessor()->delegate(), controller);

    EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
    EXPECT_EQ(delegate.locationManager()->desiredAccuracy(), sensors::kLocationAccuracyNearestTenMeters);
    EXPECT_EQ(delegate.locationManager()->delegate(), &delegate);
    EXPECT_TRUE(delegate.locationManager()->isMonitoring());
    EXPECT_TRUE(delegate.isActive());
    // No save is running or waiting after launch. The background task tests set these two values
    // themselves and count on this start.
    EXPECT_FALSE(delegate.isSaving());
    EXPECT_EQ(delegate.savingCount(), 0);
    EXPECT_EQ(delegate.bgTask(), 0u);
    EXPECT_TRUE(cameraRunning());
}

TEST_F(LifecycleTest, SlowModelsHalveTheLiveFramesOfViewfinderAndEngine)
{
    struct Case {
        const char* model;
        bool slow;
    };
    // The two neighbouring models differ in their last digit alone, so a match on the "iPhone3,"
    // prefix would fail the second case. An empty model counts as fast.
    for (auto [model, slow] : {Case{"iPhone3,2", true}, Case{"iPhone3,4", false}, Case{"", false}}) {
        SCOPED_TRACE(model);
        AppDelegate& delegate = launch(model);
        EXPECT_EQ(delegate.isSlowDevice(), slow);
        const float level = slow ? 0.5f : 1.0f;
        EXPECT_EQ(delegate.viewController()->finderView()->resizeLevel(), level);
        EXPECT_EQ(delegate.viewController()->videoProcessor()->resizeLevel(), level);
        // The test framework calls these once per test, but every round needs a fresh launch.
        // Ending the round with SetUp keeps the calls paired, since the framework's own TearDown
        // still follows the last one.
        TearDown();
        SetUp();
    }
}

TEST_F(LifecycleTest, EveryRunStartsUnlockedOnTheBackCameraAtTheFirstPanelPage)
{
    // Starts from the bundled settings, so the file is complete apart from three values that
    // launch must reset. It has to be written before launch, which reads it.
    auto root = plist::readFile(foundation::Bundle::main().pathForResource("Settings", "plist").value());
    ASSERT_TRUE(root);
    root->set("EXPMode", true);
    root->set("FrontCamera", true);
    root->set("TonalixIndex", 4u);
    files::createDirectories(m_env.documents());
    ASSERT_TRUE(files::writeAtomically(m_env.settingsFile(), plist::serializeXml(*root).value()));

    AppDelegate& delegate = launch();
    EXPECT_FALSE(delegate.settingsDictionary().boolValue("EXPMode"));
    EXPECT_FALSE(delegate.settingsDictionary().boolValue("FrontCamera"));
    EXPECT_EQ(delegate.settingsDictionary().unsignedValue("TonalixIndex"), 0u);
    // The back camera is the one attached.
    EXPECT_EQ(delegate.viewController()->videoProcessor()->captureSession()->inputs().front(),
              delegate.viewController()->videoProcessor()->videoInBack());
}

TEST_F(LifecycleTest, LeavingTheForegroundPausesAndSavesAndTerminationSavesAgain)
{
    AppDelegate& delegate = launch();
    auto& application = ui::Application::shared();
    // Changed in memory alone. The value 2 can reach the file only through a save, which makes it
    // a marker for when that save happens.
    delegate.settingsDictionary().setUnsigned("FlashMode", 2);

    application.resignActive();
    EXPECT_FALSE(delegate.isActive());
    EXPECT_FALSE(cameraRunning());
    EXPECT_FALSE(delegate.locationManager()->isMonitoring());
    EXPECT_NE(settingsOnDisk().unsignedValue("FlashMode"), 2u) << "written before the background";

    application.enterBackground();
    EXPECT_EQ(settingsOnDisk().unsignedValue("FlashMode"), 2u);
    // No photo is being saved, so writing the settings leaves no background task open.
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
    EXPECT_EQ(delegate.bgTask(), 0u);

    application.becomeActive();
    EXPECT_TRUE(cameraRunning());
    // A value other than the 2 already on disk, so that finding 1 proves a second write and not a
    // leftover of the first.
    delegate.settingsDictionary().setUnsigned("FlashMode", 1);
    delegate.willTerminate();
    EXPECT_EQ(settingsOnDisk().unsignedValue("FlashMode"), 1u);
    EXPECT_FALSE(delegate.locationManager()->isMonitoring());
    EXPECT_FALSE(cameraRunning());
}

TEST_F(LifecycleTest, TheBackgroundTaskIsBegunOnlyWhileASaveIsPendingOrInFlight)
{
    struct Case {
        bool isSaving;
        std::int32_t savingCount;
        bool task;
    };
    // Either value is enough to ask for a task. The last case shows that the count must be above
    // zero: -1 is not zero, yet it begins none.
    for (auto [isSaving, savingCount, task] :
         {Case{false, 0, false}, Case{true, 0, true}, Case{false, 1, true}, Case{false, -1, false}}) {
        SCOPED_TRACE(testing::Message() << "isSaving " << isSaving << ", savingCount " << savingCount);
        AppDelegate& delegate = launch();
        // Set after launch, because each launch makes a new delegate with nothing being saved.
        delegate.setIsSaving(isSaving);
        delegate.setSavingCount(savingCount);
        ui::Application::shared().enterBackground();
        EXPECT_EQ(ui::Application::shared().backgroundTaskCount(), task ? 1u : 0u);
        EXPECT_EQ(delegate.bgTask() != 0, task);
        ui::Application::shared().becomeActive();
        // The clock has not moved since the background entry, so it is the return itself that
        // ended the task, not the job's time running out.
        EXPECT_EQ(ui::Application::shared().backgroundTaskCount(), 0u);
        TearDown();
        SetUp();
    }
}

TEST_F(LifecycleTest, TheForegroundEndsTheTaskAtOnceAndTheSleepingJobLaterDoesNothing)
{
    AppDelegate& delegate = launch();
    auto& application = ui::Application::shared();
    delegate.setIsSaving(true);

    application.enterBackground();
    const ui::BackgroundTaskId first = delegate.bgTask();
    ASSERT_NE(first, ui::kInvalidBackgroundTask);
    // With G for the grace period, the first job is due at G - 1. The second entry comes at 10, so
    // its job is due at G + 9.
    m_clock->advance(10);
    application.becomeActive();
    EXPECT_EQ(delegate.bgTask(), ui::kInvalidBackgroundTask);
    EXPECT_EQ(application.backgroundTaskCount(), 0u);

    // A second background entry while the first job still sleeps.
    application.enterBackground();
    const ui::BackgroundTaskId second = delegate.bgTask();
    ASSERT_NE(second, ui::kInvalidBackgroundTask);
    // Were the ids equal, the check below could not tell the second task from the first.
    ASSERT_NE(second, first);

    // The first job wakes one second before its deadline and must leave the
    // second entry's task alone.
    ASSERT_TRUE(eventually([&] { return m_clock->sleeperCount() == 2; })) << "both jobs sleep";
    // Brings the clock to 10 + (G - 11 + 0.01) = G - 0.99: just past the first job's time and 9.99
    // s short of the second's. Both jobs had to be asleep first, or the clock could have moved on
    // before one of them began to wait.
    m_clock->advance(ui::Application::kBackgroundGracePeriod - 10 - 1 + 0.01);
    ASSERT_TRUE(eventually([&] { return m_clock->sleeperCount() == 1; })) << "the first job wakes";
    EXPECT_EQ(delegate.bgTask(), second);
    EXPECT_EQ(application.backgroundTaskCount(), 1u);

    // The second job gives its task back one second before its own deadline.
    m_clock->advance(10);
    // The clock is now at G + 9.01, just past the second job's time at G + 9. The job runs on
    // another thread, so its effect is awaited in real time.
    EXPECT_TRUE(eventually([&] { return application.backgroundTaskCount() == 0; }));
    EXPECT_EQ(delegate.bgTask(), ui::kInvalidBackgroundTask);
}

TEST_F(LifecycleTest, TheTaskIsHeldUntilOneSecondBeforeTheDeadlineEvenAfterTheSaveEnds)
{
    AppDelegate& delegate = launch();
    auto& application = ui::Application::shared();
    delegate.setSavingCount(1);
    application.enterBackground();
    // The save ends right after the background entry. The job does not end the task early for
    // that; it sleeps until its time.
    delegate.setSavingCount(0);

    ASSERT_TRUE(eventually([&] { return m_clock->sleeperCount() == 1; })) << "the job sleeps";
    // The job is due at G - 1, with G the grace period. This step stops at G - 1.5, and the 0.6 s
    // below reach G - 0.9, which is 0.1 s past it.
    m_clock->advance(ui::Application::kBackgroundGracePeriod - 1.5);
    EXPECT_EQ(m_clock->sleeperCount(), 1) << "still asleep half a second before its time";
    EXPECT_EQ(application.backgroundTaskCount(), 1u);
    m_clock->advance(0.6);
    EXPECT_TRUE(eventually([&] { return application.backgroundTaskCount() == 0; }));
    EXPECT_EQ(delegate.bgTask(), ui::kInvalidBackgroundTask);
}

TEST_F(LifecycleTest, BecomingActiveLeavesTheCameraPausedUnderTheReviewOrAModalController)
{
    AppDelegate& delegate = launch();
    auto& application = ui::Application::shared();
    ViewController& controller = *delegate.viewController();

    // A picture opened from a file is under review, the camera paused.
    controller.openPictureFile(TONALIX_TESTDATA_DIR "/exif-orientation/Landscape_1.jpg");
    ASSERT_TRUE(testsupport::runUntil([&] { return controller.screenState() == screen::State::Reviewing; }, 10));
    application.resignActive();
    application.becomeActive();
    EXPECT_TRUE(delegate.isActive());
    EXPECT_TRUE(delegate.locationManager()->isMonitoring());
    EXPECT_FALSE(cameraRunning()) << "under the review";
    // Retake: the camera comes back at once, the review when its fade ends.
    controller.perform(screen::Input::Retake);
    // At most 20 x 0.05 = 1 s of manual time. The run loop has to turn after each step for the
    // fade to move on and finish.
    for (int turn = 0; turn < 20 && !controller.isLive(); ++turn) {
        m_clock->advance(0.05);
        foundation::RunLoop::main().runUntilIdle();
    }
    ASSERT_TRUE(controller.isLive());

    application.resignActive();
    // Presented without animation while the app is inactive, so the controller is already up when
    // the app becomes active.
    controller.presentModal(std::make_unique<ui::Controller>(), false);
    ASSERT_NE(controller.modalViewController(), nullptr);
    application.becomeActive();
    EXPECT_FALSE(cameraRunning()) << "under a modal controller";

    bool dismissed = false;
    controller.dismiss(false, [&] { dismissed = true; });
    ASSERT_TRUE(testsupport::runUntil([&] { return dismissed && !controller.modalViewController(); }));
    // Another absence and return, now with neither review nor modal controller in the way: the
    // same calls that left the camera paused above must start it here.
    application.resignActive();
    application.becomeActive();
    EXPECT_TRUE(cameraRunning());
}

// The real program: SIGTERM, SIGHUP (a closed terminal) and SIGINT run the
// termination handler, which writes the settings file, and the process
// exits with status 0.
TEST_F(LifecycleTest, EndingSignalsSaveTheSettingsAndExitCleanly)
{
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // Removes the file of the round before; otherwise the wait below would end at once, and
        // the signal could arrive before the child handles it.
        SCOPED_TRACE(strsignal(signal));
        ::unlink(m_env.settingsFile().c_str());
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child inherits this process's environment, which leads it to the same settings
            // file that the test watches.
            execl(TONALIX_APP_BINARY, TONALIX_APP_BINARY, "--headless", "--camera", "test", static_cast<char*>(nullptr));
            // Reached only if the program could not be started. _exit leaves without running the
            // test process's exit handlers a second time in the child.
            _exit(127);
        }
        // The first-run copy shows that launch got as far as the settings,
        // and so that the signals are the app's own. The handler's write
        // replaces that copy with a file of its own.
        ASSERT_TRUE(testsupport::waitUntil([&] { return files::exists(m_env.settingsFile()); }, 30));
        struct stat copied {};
        ASSERT_EQ(::stat(m_env.settingsFile().c_str(), &copied), 0);
        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // False if the signal itself killed the process, which is what these three do by default;
        // so this shows that the program handled it.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        struct stat written {};
        ASSERT_EQ(::stat(m_env.settingsFile().c_str(), &written), 0);
        // Compares inode numbers because the contents may well be the same in both files, and
        // times might be too coarse to tell two quick writes apart.
        EXPECT_NE(written.st_ino, copied.st_ino) << "the settings were written at the end";
        EXPECT_TRUE(settingsOnDisk().isPresent());
    }
}

// The photo picker: leaving the app and coming back while it is up keeps the
// camera paused; closing it brings the camera back.
TEST_F(LifecycleTest, TheCameraStaysPausedUnderThePhotoPickerAcrossAnAbsence)
{
    AppDelegate& delegate = launch();
    auto& application = ui::Application::shared();
    ViewController& controller = *delegate.viewController();
    // Small steps with a turn of the run loop after each, so that an animation started by the end
    // of another gets its own time. One big jump would pass before the second had begun. A time
    // that is no multiple of 0.05 is rounded up to the next step.
    auto advance = [&](double seconds) {
        for (double left = seconds; left > 0; left -= 0.05) {
            m_clock->advance(0.05);
            foundation::RunLoop::main().runUntilIdle();
        }
    };
    controller.cameraViewButtonTouched(cameraview::kLibraryTag);
    // The curtain and the picker's transition added together, and 0.1 s to spare.
    advance(ViewController::kCurtainDuration + ui::Controller::kModalTransitionDuration + 0.1);
    // Null if some other controller is up, so the next check tests the kind of controller as well
    // as its presence.
    auto* picker = dynamic_cast<ui::ImagePicker*>(controller.modalViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(cameraRunning());

    application.resignActive();
    application.enterBackground();
    application.becomeActive();
    EXPECT_FALSE(cameraRunning()) << "under the picker";

    picker->cancel();
    advance(ui::Controller::kModalTransitionDuration + 0.1);
    EXPECT_EQ(controller.modalViewController(), nullptr);
    EXPECT_TRUE(cameraRunning());
}

// Leaving the review (Retake, or the end of a save) brings the camera back
// at once and fades the review out. An absence during that fade, such as
// the window losing and regaining the focus, finds the review on its way
// out: the camera runs once the fade is over.
TEST_F(LifecycleTest, AnAbsenceWhileTheReviewFadesOutLeavesTheCameraRunning)
{
    enum class Leave { Retake, Save };
    for (Leave leave : {Leave::Retake, Leave::Save}) {
        SCOPED_TRACE(leave == Leave::Retake ? "Retake" : "Save");
        AppDelegate& delegate = launch();
        auto& application = ui::Application::shared();
        ViewController& controller = *delegate.viewController();
        auto advance = [&](double seconds) {
            for (double left = seconds; left > 0; left -= 0.05) {
                m_clock->advance(0.05);
                foundation::RunLoop::main().runUntilIdle();
            }
        };
        controller.cameraViewButtonTouched(cameraview::kShutterTag);
        // The condition moves the manual clock itself: the picture is made in real time, while the
        // animations before the review need the clock to advance. Waiting on either alone could
        // stall.
        ASSERT_TRUE(testsupport::runUntil([&] {
            advance(0.05);
            return controller.reviewImageView() != nullptr;
        }, 30));
        // Lets the review finish sliding in, so that the absence below meets its way out and not
        // its way in.
        advance(ViewController::kReviewSlideDuration + 0.1);
        ASSERT_FALSE(cameraRunning()) << "paused under the review";

        if (leave == Leave::Retake) {
            controller.buttonTouched(ViewController::kRetakeTag);
        } else {
            controller.buttonTouched(ViewController::kSaveTag);
            // The camera coming back is the sign that the save has ended. Retake needs no such
            // wait: its camera must run at once, before the clock moves.
            ASSERT_TRUE(testsupport::runUntil([&] {
                advance(0.05);
                return cameraRunning();
            }, 30)) << "the save ends";
        }
        ASSERT_TRUE(cameraRunning());
        // Follows with no further step of the clock, so the review is still fading when the app
        // loses and regains the focus.
        application.resignActive();
        application.becomeActive();
        // Twenty steps, enough for the fade to end. The review's view must then be off the screen
        // and the camera still running.
        advance(1);
        EXPECT_EQ(controller.outputView()->superview(), nullptr) << "the review has gone";
        EXPECT_TRUE(cameraRunning());
        TearDown();
        SetUp();
    }
}
