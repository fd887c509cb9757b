// The screen's state table, through the real screen: each row brings the
// screen into a state, touches a button or presses a key (or lets the
// camera, the picker or the photo pipeline report), runs the manual clock
// past the fades, and reads both the state and what the view tree shows.
// The actions' keys and buttons reach the same actions, a disabled action
// changes nothing, and a screen fading out is gone for the next action: the
// fade's cancelled completion never tears down what came after it.

#include "tests/screen/ScreenFixture.h"

#include "platform/ui/Button.h"
#include "platform/ui/Controller.h"

#include <string>
#include <vector>

namespace screentest {
namespace {

namespace cv = cameraview;
using screen::State;

// The user's input: a button of the overlay, the panel or the review
// (found by its tag and touched where it is), a key, or a report.
enum class Via { Overlay, Panel, Review, Key, Report };

enum class Report {
    None,
    // The engine makes the change under the curtain (the real test camera).
    CameraChanged,
    // The still the shutter asked for arrives.
    StillArrives,
    // The pipeline renders the picture on the saving screen.
    Rendered,
    // The pipeline cannot render it.
    RenderFails,
};

struct Row {
    const char* name;
    State from;
    Via via;
    unsigned tag;  // Overlay, Panel, Review
    ui::Key key;   // Key
    char32_t character;
    Report report;
    State to;
    // What the view tree shows once settled: "live", or the screens over the
    // live camera joined by '+' (cover, panel, picker, review, saving).
    const char* shown;
};

constexpr ui::Key kChar = ui::Key::Other;

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

Row touch(const char* name, State from, Via via, unsigned tag, State to, const char* shown)
{
    return {name, from, via, tag, kChar, 0, Report::None, to, shown};
}
Row key(const char* name, State from, ui::Key key, char32_t character, State to, const char* shown)
{
    return {name, from, Via::Key, 0, key, character, Report::None, to, shown};
}
Row report(const char* name, State from, Report what, State to, const char* shown)
{
    return {name, from, Via::Report, 0, kChar, 0, what, to, shown};
}

const Row kRows[] = {
    // Live: every action that changes the screen, by key and by touch.
    touch("LiveShutterTouched", State::Live, Via::Overlay, cv::kShutterTag, State::Curtain, "cover"),
    key("LiveSpace", State::Live, ui::Key::Space, 0, State::Curtain, "cover"),
    key("LiveReturn", State::Live, ui::Key::Return, 0, State::Curtain, "cover"),
    touch("LiveExposureTouched", State::Live, Via::Overlay, cv::kExposureTag, State::Curtain, "cover"),
    key("LiveC", State::Live, kChar, U'c', State::Curtain, "cover"),
    touch("LivePanelTouched", State::Live, Via::Overlay, cv::kEffectPanelTag, State::Panel, "panel"),
    key("LiveP", State::Live, kChar, U'p', State::Panel, "panel"),
    touch("LiveLibraryTouched", State::Live, Via::Overlay, cv::kLibraryTag, State::Picker, "cover+picker"),
    key("LiveL", State::Live, kChar, U'l', State::Picker, "cover+picker"),
    // ...and the keys that have no action there.
    key("LiveEscapeWithoutAPick", State::Live, ui::Key::Escape, 0, State::Live, "live"),
    key("LiveR", State::Live, kChar, U'r', State::Live, "live"),
    key("LiveX", State::Live, kChar, U'x', State::Live, "live"),

    // Curtain: the shutter's cover takes no action; the still or the
    // camera's report ends it.
    key("CurtainSpace", State::Curtain, ui::Key::Space, 0, State::Curtain, "cover"),
    key("CurtainP", State::Curtain, kChar, U'p', State::Curtain, "cover"),
    key("CurtainEscape", State::Curtain, ui::Key::Escape, 0, State::Curtain, "cover"),
    report("CurtainStillArrives", State::Curtain, Report::StillArrives, State::Reviewing, "cover+review"),
    report("CurtainCameraChanged", State::Curtain, Report::CameraChanged, State::Live, "live"),

    // Panel.
    touch("PanelCloseTouched", State::Panel, Via::Panel, ViewController::kPanelCloseTag, State::Live, "live"),
    key("PanelEscape", State::Panel, ui::Key::Escape, 0, State::Live, "live"),
    key("PanelP", State::Panel, kChar, U'p', State::Live, "live"),
    key("PanelSpace", State::Panel, ui::Key::Space, 0, State::Panel, "panel"),
    key("PanelL", State::Panel, kChar, U'l', State::Panel, "panel"),

    // Picker: its own keys; Escape cancels it.
    key("PickerEscape", State::Picker, ui::Key::Escape, 0, State::Live, "live"),
    key("PickerSpace", State::Picker, ui::Key::Space, 0, State::Picker, "cover+picker"),

    // Reviewing.
    touch("ReviewRetakeTouched", State::Reviewing, Via::Review, ViewController::kRetakeTag, State::Live, "live"),
    key("ReviewEscape", State::Reviewing, ui::Key::Escape, 0, State::Live, "live"),
    touch("ReviewRotateTouched", State::Reviewing, Via::Review, ViewController::kRotateTag, State::Reviewing,
          "cover+review"),
    key("ReviewR", State::Reviewing, kChar, U'r', State::Reviewing, "cover+review"),
    touch("ReviewSaveTouched", State::Reviewing, Via::Review, ViewController::kSaveTag, State::Saving,
          "cover+review+saving"),
    key("ReviewReturn", State::Reviewing, ui::Key::Return, 0, State::Saving, "cover+review+saving"),
    key("ReviewSpace", State::Reviewing, ui::Key::Space, 0, State::Reviewing, "cover+review"),
    key("ReviewP", State::Reviewing, kChar, U'p', State::Reviewing, "cover+review"),

    // Saving: no action until the pipeline reports.
    key("SavingEscape", State::Saving, ui::Key::Escape, 0, State::Saving, "cover+review+saving"),
    key("SavingReturn", State::Saving, ui::Key::Return, 0, State::Saving, "cover+review+saving"),
    report("SavingRendered", State::Saving, Report::Rendered, State::Live, "live"),
    report("SavingRenderFails", State::Saving, Report::RenderFails, State::Reviewing, "cover+review"),
};

class ScreenStateFixture : public ScreenFixture {
protected:
    void press(ui::Key key, char32_t character = 0)
    {
        ui::Application::shared().dispatchKey({key, true, false, 0, character, false});
        ui::Application::shared().dispatchKey({key, false, false, 0, character, false});
    }

    static ui::Button* buttonIn(ui::View* container, unsigned tag)
    {
        if (!container)
            return nullptr;
        for (ui::View* view : container->subviews())
            if (auto* button = dynamic_cast<ui::Button*>(view); button && button->tag() == tag)
                return button;
        for (ui::View* view : container->subviews())
            if (ui::Button* found = buttonIn(view, tag))
                return found;
        return nullptr;
    }

    // A real touch where the button is on the screen.
    void touchButton(Via via, unsigned tag)
    {
        ui::View* container = via == Via::Overlay ? static_cast<ui::View*>(controller().cameraView())
                              : via == Via::Panel ? static_cast<ui::View*>(controller().tonalixView())
                                                  : controller().outputView();
        ui::Button* button = buttonIn(container, tag);
        ASSERT_NE(button, nullptr) << "no button " << tag;
        m_window->sendTouch(ui::TouchPhase::Began, button->convertToWindow(button->bounds().center()));
        m_window->sendTouch(ui::TouchPhase::Ended, button->convertToWindow(button->bounds().center()));
    }

    // Which screens the view tree shows over the live camera.
    std::string shown()
    {
        std::vector<std::string> parts;
        ViewController& c = controller();
        if (c.lockView()->superview() && c.lockView()->alpha() > 0)
            parts.push_back("cover");
        if (c.tonalixView()->superview())
            parts.push_back("panel");
        if (c.modalViewController())
            parts.push_back("picker");
        if (c.outputView()->superview())
            parts.push_back("review");
        if (c.saveView()->superview())
            parts.push_back("saving");
        std::string text;
        for (const std::string& part : parts)
            text += (text.empty() ? "" : "+") + part;
        return text.empty() ? "live" : text;
    }

    // The shutter's cover with no still coming: the camera is paused, so the
    // still request asks for nothing.
    void layShutterCover()
    {
        engine().pauseCaptureSession();
        press(ui::Key::Space);
        turnLoop();
    }

    // Brings the screen into the row's state as a user would.
    void enter(const Row& row)
    {
        const State state = row.from;
        switch (state) {
        case State::Live:
            // A shutter asks for no still: the cover stays for the check.
            engine().pauseCaptureSession();
            break;
        case State::Curtain:
            if (row.report == Report::CameraChanged)
                press(kChar, U'e');
            else
                layShutterCover();
            break;
        case State::Panel:
            press(kChar, U'p');
            advance(ViewController::kPanelDuration + 0.05);
            break;
        case State::Picker:
            press(kChar, U'l');
            advance(ViewController::kCurtainDuration + ui::Controller::kModalTransitionDuration + 0.1);
            break;
        case State::Reviewing:
            deliverStill(stillPixels(640, 480));
            break;
        case State::Saving:
            deliverStill(stillPixels(640, 480));
            if (row.report == Report::RenderFails)
                // Nothing can be rendered within a limit below a pixel.
                engine().frameContext()->setOutputImageMaximumSize({0.5f, 0.5f});
            // No turn of the loop from here to the row's input: the
            // pipeline's report comes only on one.
            press(ui::Key::Return);
            break;
        }
        // The observers hear of the entry now. (The saving screen's report
        // waits for its fade, which only the clock ends.)
        turnLoop();
        ASSERT_EQ(controller().screenState(), state) << "entering " << screen::name(state);
    }

    void runReport(Report what)
    {
        switch (what) {
        case Report::None:
            break;
        case Report::CameraChanged:
            // The exposure change, reported by the real engine.
            ASSERT_TRUE(testsupport::runUntil([&] {
                advance(0.05);
                return controller().screenState() == State::Live;
            }, 10));
            break;
        case Report::StillArrives:
            controller().captureCompleted(stillPixels(640, 480), nullptr);
            ASSERT_TRUE(testsupport::runUntil([&] { return controller().reviewImageView() != nullptr; }, 10));
            break;
        case Report::Rendered:
        case Report::RenderFails: {
            const bool stopped = testsupport::runUntil([&] {
                advance(0.05);
                return controller().screenState() != State::Saving;
            }, 10);
            engine().frameContext()->setOutputImageMaximumSize(m_sizeLimit);
            ASSERT_TRUE(stopped);
            break;
        }
        }
    }

    // Past every fade and slide the input started; the curtain and the
    // saving screen are looked at as they are, as a report would end them.
    void settle()
    {
        turnLoop();
        if (controller().screenState() == State::Saving || controller().screenState() == State::Curtain)
            return;
        advance(std::max({ViewController::kRetakeDuration, ViewController::kPanelDuration,
                          ViewController::kCurtainDuration + ui::Controller::kModalTransitionDuration}) +
                0.1);
    }

    graphics::Size m_sizeLimit;
};

class ScreenStateTest : public ScreenStateFixture, public testing::WithParamInterface<Row> {};

TEST_P(ScreenStateTest, TheInputLeadsToTheTablesStateAndItsScreen)
{
    const Row& row = GetParam();
    m_sizeLimit = engine().frameContext()->outputImageMaximumSize();
    enter(row);
    if (HasFatalFailure())
        return;
    std::vector<State> told;
    foundation::Subscription observer =
        controller().addScreenStateObserver([&](State state) { told.push_back(state); });

    switch (row.via) {
    case Via::Overlay:
    case Via::Panel:
    case Via::Review:
        touchButton(row.via, row.tag);
        break;
    case Via::Key:
        press(row.key, row.character);
        break;
    case Via::Report:
        runReport(row.report);
        break;
    }
    if (HasFatalFailure())
        return;
    settle();

    EXPECT_EQ(screen::name(controller().screenState()), screen::name(row.to));
    EXPECT_EQ(shown(), row.shown);
    EXPECT_EQ(controller().isLive(), row.to == State::Live);
    // The observers heard of the new state; a screen that stayed where it
    // was is told of nothing else.
    if (row.to != row.from) {
        ASSERT_FALSE(told.empty());
    }
    for (State state : told) {
        EXPECT_EQ(screen::name(state), screen::name(row.to));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenStateTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

class ScreenFadeTest : public ScreenStateFixture {};

// An action during a fade that takes a screen away meets the screen the
// fade leaves for: Return during Retake's fade saves nothing (it was the
// review's Save, and there is no review any more); the panel button during
// the panel's closing fade opens it again, and the panel stays when the old
// fade's time is up; the shutter button during Retake's fade lays a cover
// that the old fade's end does not take away (while Space, which is no key
// of the review, does nothing). The cancelled completions never run.
TEST_F(ScreenFadeTest, AnActionDuringAFadeMeetsTheScreenTheFadeLeavesFor)
{
    deliverStill(stillPixels(640, 480));
    press(ui::Key::Escape);
    press(ui::Key::Return);
    EXPECT_EQ(controller().screenState(), State::Live);
    EXPECT_EQ(controller().saveView()->superview(), nullptr);
    EXPECT_EQ(controller().savingCount(), 0);
    advance(ViewController::kRetakeDuration + 0.1);
    EXPECT_EQ(shown(), "live");

    press(kChar, U'p');
    advance(ViewController::kPanelDuration + 0.05);
    press(ui::Key::Escape);
    advance(ViewController::kPanelDuration / 2);
    touchButton(Via::Overlay, cv::kEffectPanelTag);
    EXPECT_EQ(controller().screenState(), State::Panel);
    advance(ViewController::kPanelDuration + 0.1);
    EXPECT_EQ(controller().screenState(), State::Panel);
    EXPECT_EQ(shown(), "panel");
    EXPECT_FALSE(controller().tonalixView()->subviews().empty()) << "the old fade did not clear the panel";
    press(ui::Key::Escape);
    advance(ViewController::kPanelDuration + 0.1);

    deliverStill(stillPixels(640, 480));
    touchButton(Via::Review, ViewController::kRetakeTag);
    advance(ViewController::kRetakeDuration / 2);
    engine().pauseCaptureSession();
    press(ui::Key::Space);
    EXPECT_EQ(controller().screenState(), State::Reviewing) << "still fading out";
    touchButton(Via::Overlay, cv::kShutterTag);
    turnLoop();
    EXPECT_EQ(controller().screenState(), State::Curtain);
    advance(ViewController::kRetakeDuration + 0.1);
    EXPECT_EQ(controller().screenState(), State::Curtain);
    EXPECT_EQ(shown(), "cover");
}

// A whole shot as its observers hear it, each state once and only once its
// views are in place.
TEST_F(ScreenFadeTest, AShotIsToldStateByStateWithItsViewsInPlace)
{
    std::vector<std::string> told;
    foundation::Subscription observer = controller().addScreenStateObserver([&](State state) {
        told.push_back(std::string(screen::name(state)) + ":" + shown());
    });
    layShutterCover();
    controller().captureCompleted(stillPixels(640, 480), nullptr);
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().reviewImageView() != nullptr; }, 10));
    advance(ViewController::kReviewSlideDuration + 0.05);
    ASSERT_TRUE(saveUntilWritten());
    advance(ViewController::kSavingEndDuration + 0.05);
    EXPECT_EQ(told, (std::vector<std::string>{"Curtain:cover", "Reviewing:cover+review",
                                              "Saving:cover+review+saving", "Live:live"}));
    observer.reset();
    press(kChar, U'p');
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(controller().screenState(), State::Panel);
    EXPECT_EQ(told.size(), 4u) << "a released observer hears nothing";
}

} // namespace
} // namespace screentest
