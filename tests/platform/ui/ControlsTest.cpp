/*
 * Sends touches to a test window holding buttons, sliders, a tab bar, a scroll view and an alert,
 * and checks what the controls report and how they look afterwards. The control fixtures call
 * UiTest::SetUp first, then put their control under the root view and record its callbacks in a
 * vector. Touches are given in window coordinates, so helpers turn a slider value or a tab slot
 * into a window point. Some callbacks remove the views that called them, and work put off to the
 * run loop shows only after runLoop() or advance().
 */
#include "UiTestSupport.h"

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Button.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"

#include <cmath>

namespace ui {
namespace {

using graphics::Point;
using testing::UiTest;

class ButtonTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // No image and a clear background: the whole frame still takes touches.
        button = add(std::make_unique<Button>(Rect{100, 100, 60, 40}));
        button->setTag(99);
        button->setBackgroundColor(Color::clear());
        // Each press appends the tag, so the size of tags is the number of presses so far.
        button->onTouchUpInside([this](Button& b) { tags.push_back(b.tag()); });
    }
    Button* button = nullptr;
    std::vector<unsigned> tags;
};

TEST_F(ButtonTest, ReportsItsTagOnTouchUpInsideOnly)
{
    window->sendTouch(TouchPhase::Began, {110, 110});
    EXPECT_TRUE(tags.empty()) << "never on touch down";
    EXPECT_TRUE(button->isHighlighted());
    // The lift is at another point than the touch down but still inside the frame, which spans 100
    // to 160 across and 100 to 140 down.
    window->sendTouch(TouchPhase::Ended, {150, 130});
    EXPECT_EQ(tags, (std::vector<unsigned>{99}));
    EXPECT_FALSE(button->isHighlighted());

    // Released far outside: nothing. Dragged out and back in: once.
    drag({110, 110}, {300, 400});
    EXPECT_EQ(tags.size(), 1u);
    window->sendTouch(TouchPhase::Began, {110, 110});
    window->sendTouch(TouchPhase::Moved, {300, 400});
    // Leaving the button drops the highlight but does not end the press: coming back and lifting
    // inside still counts, which takes the total from 1 to 2.
    EXPECT_FALSE(button->isHighlighted());
    window->sendTouch(TouchPhase::Moved, {120, 120});
    window->sendTouch(TouchPhase::Ended, {120, 120});
    EXPECT_EQ(tags.size(), 2u);

    // A touch that began elsewhere and ends on the button is no press.
    drag({20, 20}, {120, 120});
    window->sendTouch(TouchPhase::Began, {110, 110});
    window->sendTouch(TouchPhase::Cancelled, {110, 110});
    // Still 2: neither the touch that came from outside nor the cancelled one was counted.
    EXPECT_EQ(tags.size(), 2u);
}

TEST_F(ButtonTest, TheActionMayReleaseTheButtonAndItsParent)
{
    // The panel fills the window and lies above the fixture's button, so the tap at (20, 20) can
    // only land on the inner button or the panel.
    View* panel = add(std::make_unique<View>(Rect{0, 0, 320, 480}));
    Button* inner = add(std::make_unique<Button>(Rect{10, 10, 40, 40}), panel);
    int presses = 0;
    // removeFromSuperview() hands back ownership, and here the result is dropped. The button and
    // its parent are thus given up while the button's own handler is still running, so the code
    // that calls the handler must cope with their loss. The counter lives outside both and can
    // still be read.
    inner->onTouchUpInside([&](Button&) {
        ++presses;
        for (View* v : panel->subviews())
            v->removeFromSuperview();
        panel->removeFromSuperview();
    });
    tap({20, 20});
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(root->subviews(), (std::vector<View*>{button}));
}

TEST_F(ButtonTest, ZeroDelayWorkRunsAfterTheHandler)
{
    // A delay of 0 still means a later turn of the loop. tap() does not turn the loop, so
    // "deferred" is missing until runLoop() is called.
    std::vector<std::string> order;
    button->onTouchUpInside([&](Button&) {
        foundation::RunLoop::main().performAfterDelay(0, [&] { order.push_back("deferred"); });
        order.push_back("handler");
    });
    tap({110, 110});
    EXPECT_EQ(order, (std::vector<std::string>{"handler"}));
    runLoop();
    EXPECT_EQ(order, (std::vector<std::string>{"handler", "deferred"}));
}

TEST(Slider, ValueStaysInTheRangeWhateverTheOrder)
{
    struct Case {
        const char* name;
        float first, second; // minimum, maximum (or the reverse)
        bool maximumFirst;
        float value, expected;
    };
    const Case cases[] = {
        {"zoom range", 1, 4, false, 1, 1},
        {"above the maximum", 1, 4, false, 9, 4},
        {"below the minimum", 1, 4, false, -3, 1},
        {"maximum set first", -1, 1, true, 0.5f, 0.5f},
        {"maximum first, value outside", 0, 0.5f, true, 0.9f, 0.5f},
        {"negative range", -100, -10, true, 0, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slider slider(Rect{0, 0, 200, 30});
        // The end set first meets the other end's starting value. With -10 as the maximum set
        // first, the minimum of -100 only follows afterwards, and both ends must still read back
        // exactly as given.
        if (c.maximumFirst) {
            slider.setMaximumValue(c.second);
            slider.setMinimumValue(c.first);
        } else {
            slider.setMinimumValue(c.first);
            slider.setMaximumValue(c.second);
        }
        EXPECT_EQ(slider.minimumValue(), c.first);
        EXPECT_EQ(slider.maximumValue(), c.second);
        slider.setValue(c.value);
        EXPECT_EQ(slider.value(), c.expected);
    }
    // A stored value read before the range is set ends clamped to it.
    Slider slider(Rect{0, 0, 200, 30});
    slider.setMaximumValue(50);
    slider.setValue(40);
    // The value is clamped again when the range shrinks, without a call to setValue: 40 fits under
    // 50 and drops to 10 here.
    slider.setMaximumValue(10);
    EXPECT_EQ(slider.value(), 10);
}

class SliderTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        slider = add(std::make_unique<Slider>(Rect{10, 100, 223, 30}));
        slider->setMinimumValue(0);
        slider->setMaximumValue(200);
        // The callback is set after the range, so reports holds nothing from the set-up itself.
        slider->onValueChanged([this](Slider& s) { reports.push_back(s.value()); });
    }
    // The window x of a value along the track.
    float xFor(float value) const
    {
        // trackRect() is in the slider's coordinates and the slider starts at x = 10 in the
        // window, hence the offset. The divisor 200 is the maximum set in SetUp and has to change
        // with it. Value 0 gives the left end of the track and 100 its middle.
        Rect track = slider->trackRect();
        return 10 + track.x + track.width * value / 200;
    }
    Slider* slider = nullptr;
    std::vector<float> reports;
};

TEST_F(SliderTest, SettingTheValueFromCodeSendsNoEvent)
{
    slider->setValue(120);
    // 500 lies above the maximum and is cut to 200; even this correction sends no event.
    slider->setValue(500);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(slider->value(), 200);
}

TEST_F(SliderTest, ContinuousReportsEveryChange)
{
    // The drag starts on the thumb at value 0 and takes four steps, each with its own report.
    // Touching down and lifting add none. The y of 115 is the middle of the slider, which spans
    // 100 to 130.
    drag({xFor(0), 115}, {xFor(100), 115}, 4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_NEAR(reports.back(), 100, 0.01);
    EXPECT_NEAR(slider->value(), 100, 0.01);
    // Past the end of the track the value stops at the maximum.
    drag({xFor(100), 115}, {xFor(100) + 500, 115}, 2);
    EXPECT_EQ(slider->value(), 200);
}

TEST_F(SliderTest, NotContinuousReportsOnceOnReleaseAndOnlyAfterAChange)
{
    slider->setContinuous(false);
    // Five steps but one report, carrying the value at the moment of release.
    drag({xFor(0), 115}, {xFor(50), 115}, 5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0], 50, 0.01);
    // Grabbing the thumb and letting go without moving reports nothing.
    tap({xFor(50), 115});
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SliderTest, ACancelledDragRestoresTheValueAndReportsNothing)
{
    for (bool continuous : {false, true}) {
        slider->setContinuous(continuous);
        slider->setValue(40);
        // The last argument leaves the finger down, so the slider is still tracking when the
        // touches are cancelled.
        drag({xFor(40), 115}, {xFor(150), 115}, 4, false);
        EXPECT_NEAR(slider->value(), 150, 0.01) << "follows the finger while tracking";
        // In continuous mode the drag has already reported its steps and these stay reported. Only
        // the count before and after the cancel can show that the cancel itself sends nothing.
        std::size_t reportsBeforeCancel = reports.size();
        window->cancelAllTouches();
        EXPECT_EQ(slider->value(), 40) << (continuous ? "continuous" : "not continuous");
        EXPECT_FALSE(slider->isHighlighted());
        EXPECT_EQ(reports.size(), reportsBeforeCancel) << "no event for the cancel itself";
        // Emptied for the next round and for the last drag, which expects exactly one report.
        reports.clear();
    }
    // A later drag starts from the restored value and reports as usual.
    slider->setContinuous(false);
    drag({xFor(40), 115}, {xFor(60), 115}, 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0], 60, 0.01);
}

class TabBarTest : public UiTest, public TabBarDelegate {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        bar = add(std::make_unique<TabBar>(Rect{0, 427, 320, 53}));
        bar->setDelegate(this);
        build();
    }
    // Tags run from 0 to 5 and match the positions in items, which didSelectItem relies on when it
    // uses a tag as an index. setItems takes ownership and returns plain pointers, so items has to
    // be refilled whenever a new bar is made. The sixth item is disabled to give the tests a slot
    // that must not react.
    void build()
    {
        std::vector<std::unique_ptr<TabBarItem>> list;
        for (unsigned tag = 0; tag < 5; ++tag)
            list.push_back(std::make_unique<TabBarItem>("Tab", graphics::Image(), tag));
        list.push_back(std::make_unique<TabBarItem>(" ", graphics::Image(), 5));
        items = bar->setItems(std::move(list));
        items[5]->setEnabled(false);
    }
    void didSelectItem(TabBar& tabBar, TabBarItem& item) override
    {
        selected.push_back(item.tag());
        if (rebuildOnSelect) {
            // What the panel does: drop the bar and make a new one.
            unsigned tag = item.tag();
            // The returned ownership is dropped, so the old bar and its items are given up here.
            // The tag was copied beforehand, and neither tabBar nor item may be used from here on.
            tabBar.removeFromSuperview();
            bar = add(std::make_unique<TabBar>(Rect{0, 427, 320, 53}));
            bar->setDelegate(this);
            build();
            // A selection made from code does not call the delegate. If it did, this line would
            // enter didSelectItem again and rebuild the bar without end.
            bar->setSelectedItem(items[tag]);
        }
    }
    // slotRect() is in the bar's coordinates. The bar starts at x = 0 and y = 427, so only y needs
    // the offset.
    Point slotCentre(std::size_t i) const
    {
        Rect s = bar->slotRect(i);
        return {s.x + s.width / 2, 427 + s.height / 2};
    }

    TabBar* bar = nullptr;
    std::vector<TabBarItem*> items;
    std::vector<unsigned> selected;
    bool rebuildOnSelect = false;
};

TEST_F(TabBarTest, SixEqualSlotsLeftToRight)
{
    // Each slot is 320 / 6, about 53.33, wide, so the last one starts near 266.67 and the point x
    // = 277 tested below lies inside it.
    for (std::size_t i = 0; i < 6; ++i) {
        Rect s = bar->slotRect(i);
        EXPECT_NEAR(s.x, 320.0f / 6 * float(i), 1e-3);
        EXPECT_NEAR(s.width, 320.0f / 6, 1e-3);
    }
    // The last slot lies under the Close button's frame (267, 427, 53, 53).
    EXPECT_TRUE(bar->slotRect(5).contains({267 - 0 + 10, 20}));
}

TEST_F(TabBarTest, TheUserSelectsEnabledItemsAndCodeSelectsSilently)
{
    EXPECT_EQ(bar->selectedItem(), nullptr);
    bar->setSelectedItem(items[2]);
    EXPECT_EQ(bar->selectedItem(), items[2]);
    EXPECT_TRUE(selected.empty());

    tap(slotCentre(4));
    EXPECT_EQ(selected, (std::vector<unsigned>{4}));
    EXPECT_EQ(bar->selectedItem(), items[4]);

    // The tap on the disabled item neither calls the delegate nor takes the selection away from
    // item 4.
    tap(slotCentre(5)); // disabled
    EXPECT_EQ(selected, (std::vector<unsigned>{4}));
    EXPECT_EQ(bar->selectedItem(), items[4]);
}

TEST_F(TabBarTest, TheDelegateMayRebuildTheBarInsideItsCall)
{
    rebuildOnSelect = true;
    tap(slotCentre(1));
    // slotCentre reads the bar member, which by now points to the bar built during the first tap,
    // so this tap goes to the new bar.
    tap(slotCentre(3));
    EXPECT_EQ(selected, (std::vector<unsigned>{1, 3}));
    EXPECT_EQ(bar->selectedItem()->tag(), 3u);
    // One subview shows that each old bar was really removed and not just covered by the next.
    EXPECT_EQ(root->subviews().size(), 1u);
}

TEST_F(UiTest, ActivityIndicatorSpinsOnlyWhileStarted)
{
    auto* spinner = add(std::make_unique<ActivityIndicator>(ActivityIndicatorStyle::LargeWhite));
    spinner->setCenter({160, 240});
    spinner->setHidesWhenStopped(true);
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    int step = spinner->step();
    // Slightly more than one interval, so that a step is due without depending on rounding at the
    // exact boundary.
    advance(ActivityIndicator::kStepInterval * 1.01);
    EXPECT_NE(spinner->step(), step);
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    step = spinner->step();
    // A whole second after the stop must leave the step alone, which would show up a timer that
    // was still running.
    advance(1);
    EXPECT_EQ(spinner->step(), step);
    // Detached and attached again, it starts as before.
    auto kept = spinner->removeFromSuperview();
    // kept owns the spinner between the two calls, so the plain pointer spinner stays valid.
    root->addSubview(std::move(kept));
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
}

TEST_F(UiTest, ScrollViewClipsAndKeepsItsOffset)
{
    auto* scroll = add(std::make_unique<ScrollView>(Rect{0, 0, 320, 427}));
    scroll->setContentSize({320, 587});
    scroll->setShowsVerticalScrollIndicator(false);
    // This is what lets the hit test at the end reach the root view, although the point lies
    // inside the scroll view's frame.
    scroll->setUserInteractionEnabled(false);
    EXPECT_TRUE(scroll->clipsToBounds());
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    View* image = add(std::make_unique<View>(Rect{0, 0, 300, 224}), scroll);
    image->setCenter({160, 582});
    // (150, 112) is the middle of the 300 by 224 image, so it must land on the centre just set. A
    // null target means window coordinates. The point lies below the scroll view's lower edge at
    // 427, so clipping plays no part in the conversion.
    EXPECT_EQ(image->convertPointTo({150, 112}, nullptr), (Point{160, 582}));
    EXPECT_EQ(window->hitTest({160, 200}), root) << "a scroll view without touches lets them through";
}

TEST_F(UiTest, AlertShowsOverEverythingUntilItsButtonIsPressed)
{
    window->makeKeyAndVisible();
    int presses = 0;
    Button* below = add(std::make_unique<Button>(Rect{0, 0, 320, 480}));
    below->onTouchUpInside([&](Button&) { ++presses; });
    bool dismissed = false;
    {
        // The Alert object is gone at the end of this block, before the button is pressed. The
        // views and the dismiss callback must therefore outlast it.
        Alert alert("Camera", "The camera could not start.", "OK");
        alert.onDismiss([&] { dismissed = true; });
        alert.show();
    }
    ASSERT_EQ(window->overlay().subviews().size(), 1u);
    View* alertView = window->overlay().subviews()[0];
    EXPECT_EQ(alertView->tag(), Alert::kAlertViewTag);
    // The point lies on the button that fills the screen. The same tap after the dismissal does
    // count, so it was the alert that held this one back.
    tap({160, 100});
    EXPECT_EQ(presses, 0) << "the alert blocks the screen below";

    // Press "OK".
    View* ok = nullptr;
    // Searches the whole tree below the alert with a stack, so the test does not depend on how
    // deep the button sits.
    std::vector<View*> stack{alertView};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        if (v->tag() == Alert::kButtonTag)
            ok = v;
        for (View* s : v->subviews())
            stack.push_back(s);
    }
    ASSERT_NE(ok, nullptr);
    Point p = ok->convertPointTo({10, 10}, nullptr);
    tap(p);
    runLoop();
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(window->overlay().subviews().empty());
    tap({160, 100});
    EXPECT_EQ(presses, 1);
}

} // namespace
} // namespace ui
