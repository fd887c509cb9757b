// Which screen a key reaches: a modal screen (an alert, the first-run help)
// takes the keys from the camera below it; the panel and the picker keep
// their own; an app that is not active takes no picture.

#include "tests/screen/ScreenFixture.h"

#include "platform/ui/Alert.h"
#include "platform/ui/Transition.h"

namespace screentest {
namespace {

namespace cv = cameraview;

class KeysTest : public ScreenFixture {
protected:
    void press(ui::Key key, char32_t character = 0)
    {
        ui::Application::shared().dispatchKey({key, true, false, 0, character, false});
        ui::Application::shared().dispatchKey({key, false, false, 0, character, false});
        turnLoop();
    }

    ui::View* alert()
    {
        for (ui::View* view : m_window->overlay().subviews())
            if (view->tag() == ui::Alert::kAlertViewTag)
                return view;
        return nullptr;
    }

    // Nothing was asked of the camera: no cover, no still, no review.
    void expectUntouchedCamera()
    {
        EXPECT_EQ(controller().lockView()->superview(), nullptr);
        EXPECT_FALSE(engine().stillImageOutput()->isCapturingStillImage());
        EXPECT_TRUE(controller().imageArray().empty());
        EXPECT_TRUE(cameraRunning());
    }
};

// With the alert up, keys that would take a photo, change the flash or save
// do nothing; Return and Escape close the alert, and only that.
TEST_F(KeysTest, AnAlertTakesTheKeysAndReturnOrEscapeClosesIt)
{
    m_window->makeKeyAndVisible();
    const std::uint32_t flash = settings().unsignedValue(settings::kFlashMode);
    for (ui::Key close : {ui::Key::Return, ui::Key::Escape}) {
        SCOPED_TRACE(close == ui::Key::Return ? "Return" : "Escape");
        controller().presentError(VideoProcessor::kCameraUnavailableTitle, "There is no camera.", "OK");
        ASSERT_NE(alert(), nullptr);
        press(ui::Key::Space);
        press(ui::Key::Other, U'f');
        press(ui::Key::Other, U'p');
        advance(ViewController::kCurtainDuration + 0.05);
        EXPECT_NE(alert(), nullptr);
        expectUntouchedCamera();
        EXPECT_EQ(controller().tonalixView()->superview(), nullptr);
        EXPECT_EQ(settings().unsignedValue(settings::kFlashMode), flash);

        press(close);
        EXPECT_EQ(alert(), nullptr);
        expectUntouchedCamera();
    }

    // Over the review: Return closes the alert and does not save.
    deliverStill(stillPixels(640, 480));
    controller().presentError(VideoProcessor::kCameraUnavailableTitle, "There is no camera.", "OK");
    press(ui::Key::Return);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(controller().saveView()->superview(), nullptr);
    EXPECT_EQ(controller().imageArray().size(), 1u);
    // The next Return is the review's again.
    press(ui::Key::Return);
    EXPECT_EQ(controller().saveView()->superview(), &root());
}

// The picker scrolls and cancels with its own keys, and the camera hears
// none of them; Escape in the panel closes the panel and nothing else.
TEST_F(KeysTest, ThePickerAndThePanelKeepTheirOwnKeys)
{
    controller().cameraViewButtonTouched(cv::kLibraryTag);
    advance(ViewController::kCurtainDuration + ui::Controller::kModalTransitionDuration + 0.1);
    ASSERT_NE(controller().modalViewController(), nullptr);
    for (ui::Key key : {ui::Key::Space, ui::Key::Return, ui::Key::Down})
        press(key);
    EXPECT_NE(controller().modalViewController(), nullptr);
    EXPECT_TRUE(controller().imageArray().empty());
    EXPECT_FALSE(engine().stillImageOutput()->isCapturingStillImage());
    press(ui::Key::Escape);
    advance(ui::Controller::kModalTransitionDuration + 0.05);
    EXPECT_EQ(controller().modalViewController(), nullptr);
    expectUntouchedCamera();

    press(ui::Key::Other, U'p');
    advance(ViewController::kPanelDuration + 0.05);
    ASSERT_EQ(controller().tonalixView()->superview(), &root());
    press(ui::Key::Return);
    EXPECT_FALSE(engine().stillImageOutput()->isCapturingStillImage()) << "no shutter through the panel";
    press(ui::Key::Escape);
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(controller().tonalixView()->superview(), nullptr);
    EXPECT_EQ(controller().modalViewController(), nullptr) << "the panel's Escape opened nothing";
}

class FirstRunKeysTest : public KeysTest, public testing::WithParamInterface<std::pair<ui::Key, char32_t>> {
protected:
    bool showsFirstRunHelp() const override { return true; }
};

// Any key closes the help as a tap would, and the key goes no further.
TEST_P(FirstRunKeysTest, AnyKeyClosesTheHelpAndDoesNothingElse)
{
    CameraView& overlay = *controller().cameraView();
    ASSERT_NE(overlay.helpView(), nullptr);
    const auto [key, character] = GetParam();
    press(key, character);
    EXPECT_EQ(overlay.helpView(), nullptr);
    EXPECT_TRUE(settings().boolValue(settings::kHelpCamera));
    advance(CameraView::kHelpFadeDuration + 0.05);
    expectUntouchedCamera();
    EXPECT_EQ(controller().tonalixView()->superview(), nullptr);

    // The keys are the camera's again.
    press(ui::Key::Other, U'p');
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(controller().tonalixView()->superview(), &root());
}

INSTANTIATE_TEST_SUITE_P(Keys, FirstRunKeysTest,
                         testing::Values(std::pair{ui::Key::Space, U'\0'}, std::pair{ui::Key::Return, U'\0'},
                                         std::pair{ui::Key::Other, U'p'}, std::pair{ui::Key::Escape, U'\0'}));

class InactiveShutterTest : public KeysTest {};

// A click on the shutter of a window without focus, or Space, takes no
// picture and leaves the screen as it was: no cover that nothing lifts.
TEST_F(InactiveShutterTest, TheShutterOfAnInactiveAppLaysNoCover)
{
    state().isActive = false;
    ui::Application::shared().setState(ui::ApplicationState::Inactive);
    const int transitions = ui::runningTransitionCount();
    tap({160, 455});
    press(ui::Key::Space);
    EXPECT_EQ(ui::runningTransitionCount(), transitions);
    advance(ViewController::kCurtainDuration + 0.05);
    expectUntouchedCamera();
}

// Gone inactive between the touch and the still's request: the request is
// not made, and the cover lifts within the curtain's time.
TEST_F(InactiveShutterTest, ACoverLaidJustBeforeTheAppGoesInactiveLifts)
{
    controller().cameraViewButtonTouched(cv::kShutterTag);
    ASSERT_EQ(controller().lockView()->superview(), &root());
    state().isActive = false;
    turnLoop();
    EXPECT_FALSE(engine().stillImageOutput()->isCapturingStillImage());
    EXPECT_EQ(controller().lockView()->alpha(), 0.0f);
    advance(ViewController::kCurtainDuration + 0.05);
    expectUntouchedCamera();

    // Active again, the shutter works as ever.
    state().isActive = true;
    tap({160, 455});
    ASSERT_TRUE(testsupport::runUntil([&] {
        advance(0.02);
        return controller().reviewImageView() != nullptr;
    }, 10));
}

} // namespace
} // namespace screentest
