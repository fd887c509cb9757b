/*
 * Tests how tap and pan recognisers turn touches into reports, and how recognisers that share a
 * touch settle which of them may report. The fixtures attach recognisers to views under the root
 * view and log what their actions receive. A single tap is held back until the double tap has
 * failed, so the tap tests move the clock with advance() before they check the log. Others remove
 * views from inside an action, cancel touches, or place a button over a tap area.
 */
#include "UiTestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/PanRecognizer.h"
#include "platform/ui/TapRecognizer.h"

#include <vector>

namespace ui {
namespace {

using graphics::Point;
using testing::UiTest;

class TapTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        area = add(std::make_unique<View>(Rect{0, 0, 320, 427}));
        auto dbl = std::make_unique<TapRecognizer>([this](GestureRecognizer& r) {
            events.push_back("double");
            where = r.location(area);
        });
        dbl->setNumberOfTapsRequired(2);
        doubleTap = area->addGestureRecognizer(std::move(dbl));
        auto single = std::make_unique<TapRecognizer>([this](GestureRecognizer& r) {
            events.push_back("single");
            where = r.location(area);
        });
        single->setNumberOfTapsRequired(1);
        // This link makes the single tap wait. It needs the double tap recogniser to exist
        // already, which is why that one is added to the area first.
        single->requireToFail(*doubleTap);
        singleTap = area->addGestureRecognizer(std::move(single));
    }

    View* area = nullptr;
    TapRecognizer* doubleTap = nullptr;
    TapRecognizer* singleTap = nullptr;
    std::vector<std::string> events;
    Point where;
};

TEST_F(TapTest, ASingleTapReportsOnceTheDoubleTapHasFailed)
{
    tap({100, 50});
    runLoop();
    EXPECT_TRUE(events.empty()) << "the single tap must wait for the double tap to fail";
    // runLoop() moved no time, so the single tap was still held back. Just past the interval the
    // double tap can no longer happen and the single tap is let through.
    advance(TapRecognizer::kTapInterval + 0.01);
    EXPECT_EQ(events, (std::vector<std::string>{"single"}));
    EXPECT_EQ(where, (Point{100, 50}));
}

TEST_F(TapTest, ADoubleTapNeverAlsoReportsASingleTap)
{
    tap({200, 300});
    advance(0.1);
    // A tenth of a second later and a few points away still makes a double tap. The full second
    // that follows gives a wrongly kept single tap time to show up.
    tap({202, 301});
    advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"double"}));
    // Both recognisers are ready for the next gesture.
    tap({50, 50});
    advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"double", "single"}));
}

TEST_F(TapTest, TapsTooFarApartOrTooSlowAreTwoSingles)
{
    tap({100, 100});
    advance(0.1);
    tap({100, 200}); // too far for the second tap of a double
    advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"single", "single"}));
    events.clear();
    tap({100, 100});
    // This time the place is the same and only the pause is too long, so the first tap is already
    // reported when the second begins.
    advance(TapRecognizer::kTapInterval + 0.05);
    tap({100, 100});
    advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"single", "single"}));
}

TEST_F(TapTest, AMovingTouchIsNoTap)
{
    drag({100, 100}, {100, 160});
    advance(1);
    EXPECT_TRUE(events.empty());
}

TEST_F(TapTest, RecognisersSeeTouchesOnSubviews)
{
    // The mark covers the tapped point and is the view that is hit, while the recognisers sit on
    // its parent. The location is still measured in the area: (100, 100), not the (10, 10) it
    // would be inside the mark.
    View* mark = add(std::make_unique<View>(Rect{90, 90, 40, 40}), area);
    (void)mark;
    tap({100, 100});
    advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"single"}));
    EXPECT_EQ(where, (Point{100, 100}));
}

struct PanLog {
    std::vector<GestureState> states;
    std::vector<Point> translations;
};

// A draggable knob inside a field. The knob covers 60 to 100 in the window in both directions, so
// the drags that start at (80, 80) begin at its centre. The recogniser sits on the knob, but
// translations are measured in the field, which does not move with it.
class PanTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        field = add(std::make_unique<View>(Rect{10, 10, 170, 170}));
        knob = add(std::make_unique<View>(Rect{50, 50, 40, 40}), field);
        auto recognizer = std::make_unique<PanRecognizer>([this](GestureRecognizer& r) {
            auto& p = static_cast<PanRecognizer&>(r);
            log.states.push_back(p.state());
            log.translations.push_back(p.translation(field));
            // The total is logged before it is set back to zero, so the next report holds only the
            // movement since this one.
            if (resetEachTime)
                p.setTranslation({0, 0}, field);
        });
        recognizer->setMaximumNumberOfTouches(1);
        pan = knob->addGestureRecognizer(std::move(recognizer));
    }

    View* field = nullptr;
    View* knob = nullptr;
    PanRecognizer* pan = nullptr;
    PanLog log;
    bool resetEachTime = false;
};

TEST_F(PanTest, ReportsBeganChangedEndedWithTheTotalTranslation)
{
    drag({80, 80}, {120, 60}, 4);
    ASSERT_FALSE(log.states.empty());
    EXPECT_EQ(log.states.front(), GestureState::Began);
    EXPECT_EQ(log.states.back(), GestureState::Ended);
    // Checks the entries strictly between the first and the last. Writing i + 1 < size instead of
    // i < size - 1 avoids wrapping round below zero on an empty log.
    for (std::size_t i = 1; i + 1 < log.states.size(); ++i)
        EXPECT_EQ(log.states[i], GestureState::Changed);
    // The total counts from the touch down, (120 - 80, 60 - 80), so movement made before the pan
    // was recognised is not lost.
    EXPECT_EQ(log.translations.back(), (Point{40, -20}));
    EXPECT_EQ(pan->state(), GestureState::Possible) << "ready for the next drag";
}

TEST_F(PanTest, ResettingTheTranslationMakesEachReportAStep)
{
    resetEachTime = true;
    drag({80, 80}, {120, 80}, 4);
    float sum = 0;
    for (Point t : log.translations)
        sum += t.x;
    // The steps add up to the whole 40 points of the drag. Without the reset the log would hold
    // running totals such as 10, 20, 30 and 40, with a far larger sum.
    EXPECT_FLOAT_EQ(sum, 40);
    EXPECT_FLOAT_EQ(log.translations[1].x, 10);
}

TEST_F(PanTest, TranslationIsMeasuredInTheGivenView)
{
    field->setTransform(AffineTransform::makeScale(2, 2));
    // The field doubles about its centre (95, 95): the knob spans 25..105 on
    // screen, and 40 x 20 points on screen are 20 x 10 in the field.
    drag({80, 80}, {120, 100}, 2);
    EXPECT_EQ(log.translations.back(), (Point{20, 10}));
}

TEST_F(PanTest, ASmallWiggleIsNoDragAndTakingTheTouchCancels)
{
    drag({80, 80}, {81, 81}, 2);
    // Not even a Began is reported for one point of movement each way, so the action never sees a
    // drag that did not start.
    EXPECT_TRUE(log.states.empty());

    drag({80, 80}, {100, 80}, 2, /*lift=*/false);
    window->cancelAllTouches();
    ASSERT_FALSE(log.states.empty());
    EXPECT_EQ(log.states.back(), GestureState::Cancelled);
}

TEST_F(PanTest, ASecondTouchDoesNotJoinAOneTouchPan)
{
    // Touch 1 stays down so that touch 2 can begin on the same knob while the pan is under way.
    drag({80, 80}, {100, 80}, 2, false, 1);
    std::size_t reports = log.states.size();
    window->sendTouch(TouchPhase::Began, {85, 85}, 2);
    window->sendTouch(TouchPhase::Moved, {60, 60}, 2);
    window->sendTouch(TouchPhase::Ended, {60, 60}, 2);
    EXPECT_EQ(log.states.size(), reports);
    window->sendTouch(TouchPhase::Ended, {100, 80}, 1);
    EXPECT_EQ(log.states.back(), GestureState::Ended);
    // Only touch 1 counts, from 80 to 100. The move of touch 2 to (60, 60) has not shifted the
    // total.
    EXPECT_EQ(log.translations.back(), (Point{20, 0}));
}

TEST_F(PanTest, TheActionMayReleaseTheRecogniserItsViewAndTheirParent)
{
    View* doomed = field;
    auto recognizer = std::make_unique<PanRecognizer>([&](GestureRecognizer& r) {
        if (r.state() == GestureState::Ended)
            doomed->removeFromSuperview(); // released here: nobody keeps it
    });
    // The fixture's recogniser goes first, because its action measures in the field that the new
    // action releases. From here on pan must not be used, and after the drag neither may field and
    // knob.
    knob->removeGestureRecognizer(pan);
    knob->addGestureRecognizer(std::move(recognizer));
    drag({80, 80}, {120, 80}, 3);
    EXPECT_TRUE(root->subviews().empty());
}

class Simultaneous : public GestureRecognizerDelegate {
public:
    bool answer = false;
    int asked = 0;
    bool shouldRecognizeSimultaneously(GestureRecognizer& a, GestureRecognizer& b) override
    {
        ++asked;
        // Both pans run together only if the test says yes, they sit on the same view and the
        // second is not a long press. asked counts the questions, so the test can tell that the
        // delegate was consulted at all.
        return answer && a.view() == b.view() && b.kind() != GestureKind::LongPress;
    }
};

TEST_F(PanTest, TheDelegateDecidesWhetherTwoPansRunTogether)
{
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        Simultaneous delegate;
        delegate.answer = answer;
        int otherReports = 0;
        auto other = std::make_unique<PanRecognizer>([&](GestureRecognizer&) { ++otherReports; });
        other->setDelegate(&delegate);
        auto* otherPan = knob->addGestureRecognizer(std::move(other));
        pan->setDelegate(&delegate);
        // Cleared for each round, so the second cannot pass on entries left by the first.
        log = {};
        drag({80, 80}, {120, 80}, 4);
        EXPECT_GT(delegate.asked, 0);
        EXPECT_FALSE(log.states.empty());
        if (answer)
            EXPECT_GT(otherReports, 0);
        else
            EXPECT_EQ(otherReports, 0);
        // The delegate is local to this round while pan lives on, so it has to be detached before
        // the round ends. The other recogniser goes too, as its action refers to the local
        // counter.
        pan->setDelegate(nullptr);
        knob->removeGestureRecognizer(otherPan);
    }
}

TEST_F(UiTest, AButtonInsideATapAreaKeepsItsTap)
{
    View* area = add(std::make_unique<View>(Rect{0, 0, 320, 427}));
    int taps = 0, presses = 0;
    area->addGestureRecognizer(std::make_unique<TapRecognizer>([&](GestureRecognizer&) { ++taps; }));
    Button* button = add(std::make_unique<Button>(Rect{10, 10, 50, 50}), area);
    button->onTouchUpInside([&](Button&) { ++presses; });
    // The point lies in both the button and the area. The button gets the press, and after a full
    // second the area's recogniser has still reported nothing.
    tap({30, 30});
    advance(1);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(taps, 0);
}

} // namespace
} // namespace ui
