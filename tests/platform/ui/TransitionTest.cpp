/*
 * Checks that a transition splits a view into model values, which reads return at once, and
 * presentation values, which travel towards them as time passes. The tests set properties inside a
 * transition body and mostly step the fixture's manual clock with advance, which also runs the
 * loop until idle so that due completions are delivered. Completions bump a counter or append to a
 * list, which lets the tests check how often and in what order they run. No real time is waited
 * for, so the sums of the steps decide what is due.
 */
#include "UiTestSupport.h"

#include "platform/ui/Transition.h"

namespace ui {
namespace {

using graphics::Point;
using testing::UiTest;

TEST_F(UiTest, TransitionsShowModelValuesAtOnceAndMoveThePicture)
{
    View* cover = add(std::make_unique<View>(Rect{0, 0, 320, 427}));
    cover->setBackgroundColor(Color::black());
    View* image = add(std::make_unique<View>(Rect{10, 470, 300, 224}));
    image->setCenter({160, 582});
    int completions = 0;
    transition(*root, 0.3, [&] {
        cover->setAlpha(0);
        image->setCenter({160, 213});
        cover->setBackgroundColor(Color::clear());
    }, [&] { ++completions; });

    // Reads see the new values straight away; the screen starts where it was.
    EXPECT_EQ(cover->alpha(), 0);
    EXPECT_EQ(image->center(), (Point{160, 213}));
    EXPECT_EQ(cover->presentationAlpha(), 1);
    EXPECT_EQ(image->presentationCenter(), (Point{160, 582}));
    EXPECT_TRUE(image->isAnimating());
    EXPECT_EQ(runningTransitionCount(), 1);

    advance(0.15);
    EXPECT_NEAR(cover->presentationAlpha(), 0.5, 1e-4);
    // Half the duration gives half the distance, (582 + 213) / 2 = 397.5, so the timing curve must
    // pass through its midpoint here.
    EXPECT_NEAR(image->presentationCenter().y, (582 + 213) / 2.0, 1e-3);
    EXPECT_NEAR(cover->presentationBackgroundColor()->alpha, 0.5, 1e-4);
    EXPECT_EQ(completions, 0);

    advance(0.1);
    // At 0.25 of 0.3 s a straight line would still show about 0.17, so a value under 0.1 needs a
    // curve that slows towards its end.
    EXPECT_LT(cover->presentationAlpha(), 0.1);
    EXPECT_EQ(completions, 0);
    // The steps now add up to 0.31 s, just past the duration.
    advance(0.06);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(cover->presentationAlpha(), 0);
    EXPECT_EQ(image->presentationCenter(), (Point{160, 213}));
    EXPECT_FALSE(image->isAnimating());
    EXPECT_EQ(runningTransitionCount(), 0);
    advance(10);
    EXPECT_EQ(completions, 1);
}

TEST_F(UiTest, ACompletionRunsOnALaterTurnAndItsDeferredWorkAfterIt)
{
    std::vector<std::string> order;
    View* v = add(std::make_unique<View>(Rect{0, 0, 10, 10}));
    transition(*root, 0, [&] { v->setAlpha(0.5f); }, [&] {
        order.push_back("completion");
        // Queued from inside the completion, yet the single runLoop below must reach it too,
        // because that call runs until the loop is idle.
        foundation::RunLoop::main().performAfterDelay(0, [&] { order.push_back("deferred"); });
    });
    EXPECT_TRUE(order.empty()) << "never inside the call";
    EXPECT_EQ(v->presentationAlpha(), 0.5f);
    runLoop();
    EXPECT_EQ(order, (std::vector<std::string>{"completion", "deferred"}));
}

TEST_F(UiTest, OverlappingTransitionsKeepTheirOwnCompletions)
{
    View* mark1 = add(std::make_unique<View>(Rect{0, 0, 10, 10}));
    View* mark2 = add(std::make_unique<View>(Rect{0, 0, 10, 10}));
    std::vector<std::string> done;
    transition(*root, 0.3, [&] { mark1->setTransform(AffineTransform::makeScale(2, 2)); },
               [&] { done.push_back("first"); });
    advance(0.1);
    transition(*root, 0.3, [&] { mark2->setAlpha(0); }, [&] { done.push_back("second"); });
    // A second transition on the same property starts from what shows now.
    float shown = mark1->presentationTransform().a;
    // Replacing the movement at 0.1 s does not end the first transition early: its completion
    // stays due at 0.3 s, this one's at 0.35 s and the second's at 0.4 s. The clock reaches 0.36 s
    // below, hence first and third without second.
    transition(*root, 0.25, [&] { mark1->setTransform(AffineTransform::identity()); },
               [&] { done.push_back("third"); });
    EXPECT_FLOAT_EQ(mark1->presentationTransform().a, shown);
    advance(0.26);
    EXPECT_EQ(done, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(mark1->presentationTransform(), AffineTransform::identity());
    advance(0.1);
    EXPECT_EQ(done, (std::vector<std::string>{"first", "third", "second"}));
}

TEST_F(UiTest, AViewMadeInsideATransitionBodyStartsWhereItIsMade)
{
    View* made = nullptr;
    transition(*root, 0.3, [&] {
        made = add(std::make_unique<View>(Rect{100, 100, 20, 20}));
        made->setAlpha(0);
    });
    // The frame given at creation is not animated: 100 + 20 / 2 = 110 at once. Alpha was changed
    // after creation, so it starts from the default 1.
    EXPECT_EQ(made->presentationCenter(), (Point{110, 110}));
    EXPECT_EQ(made->presentationAlpha(), 1) << "properties set in the body do move";
}

TEST_F(UiTest, AChangeOutsideATransitionJumps)
{
    View* v = add(std::make_unique<View>(Rect{0, 0, 10, 10}));
    transition(*root, 1, [&] { v->setAlpha(0); });
    advance(0.5);
    // Set halfway through, outside a body, this replaces the running fade and shows without any
    // movement.
    v->setAlpha(1);
    EXPECT_EQ(v->presentationAlpha(), 1);
}

TEST_F(UiTest, ACompletionRunsOnlyWhileItsViewLivesUnlessAskedToAlwaysRun)
{
    struct Case {
        const char* name;
        bool releaseView;
        TransitionCompletion when;
        int expected;
    };
    const Case cases[] = {
        {"detached but kept", false, TransitionCompletion::WhileViewLives, 1},
        {"released", true, TransitionCompletion::WhileViewLives, 0},
        {"released, always", true, TransitionCompletion::Always, 1},
    };
    for (const Case& c : cases) {
        int completions = 0;
        int runningBefore = runningTransitionCount();
        auto v = std::make_unique<View>(Rect{0, 0, 10, 10});
        View* raw = v.get();
        // The raw pointer is used only in the body, which runs during this call, so releasing the
        // view afterwards leaves nothing that reads it.
        transition(*v, 0.15, [raw] { raw->setAlpha(0); }, [&completions] { ++completions; }, c.when);
        if (c.releaseView)
            v.reset();
        advance(0.2);
        EXPECT_EQ(completions, c.expected) << c.name;
        // A transition whose view has died must still leave the running count, even when its
        // completion is skipped.
        EXPECT_EQ(runningTransitionCount(), runningBefore) << c.name;
    }
}

// A cancelled transition's completion never runs, however long the loop
// runs after; the picture still moves to the new values and counts as
// running until its time is up. Cancelling a completed one changes nothing.
TEST_F(UiTest, ACancelledTransitionsCompletionNeverRuns)
{
    View* cover = add(std::make_unique<View>(Rect{0, 0, 10, 10}));
    std::vector<std::string> done;
    TransitionHandle first = transition(*root, 0.3, [&] { cover->setAlpha(0); }, [&] { done.push_back("first"); });
    TransitionHandle second = transition(*root, 0.3, [&] { cover->setCenter({50, 50}); },
                                         [&] { done.push_back("second"); });
    EXPECT_TRUE(first.isPending());
    advance(0.1);
    TransitionHandle copy = first;
    // Copies of a handle refer to the same transition, so the cancel shows through the first
    // handle as well.
    copy.cancel();
    EXPECT_FALSE(first.isPending());
    EXPECT_TRUE(first.isCancelled());
    EXPECT_EQ(runningTransitionCount(), 2) << "the picture still moves";
    advance(0.1);
    EXPECT_GT(cover->presentationAlpha(), 0);
    EXPECT_LT(cover->presentationAlpha(), 1);
    // The total is 0.35 s, so both transitions have ended, but only the one not cancelled reports
    // it.
    advance(0.15);
    EXPECT_EQ(cover->presentationAlpha(), 0);
    EXPECT_EQ(runningTransitionCount(), 0);
    EXPECT_EQ(done, (std::vector<std::string>{"second"}));
    EXPECT_FALSE(second.isPending());
    second.cancel();
    EXPECT_FALSE(second.isCancelled()) << "a completed transition stays completed";

    // Cancelled before its first turn, a zero-length one never completes either.
    TransitionHandle immediate = transition(*root, 0, [&] { cover->setAlpha(1); }, [&] { done.push_back("zero"); });
    immediate.cancel();
    advance(1);
    EXPECT_EQ(done, (std::vector<std::string>{"second"}));
    EXPECT_FALSE(TransitionHandle().isPending());
}

} // namespace
} // namespace ui
