/*
 * Checks the geometry, ownership and hit testing of views. The plain tests build small trees on
 * the stack, while those on the window fixture ask the window which view a point reaches. A point
 * is taken through the transforms of nested views, and the topmost view that accepts touches wins,
 * so expected values follow from centres, sizes and the order of adding.
 */
#include "UiTestSupport.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <cmath>

namespace ui {
namespace {

using graphics::Point;
using testing::UiTest;

void expectNear(Point a, Point b)
{
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
}

TEST(View, FrameCentreAndBoundsUnderATransform)
{
    View view(Rect{0, 0, 427, 320});
    view.setTransform(AffineTransform::makeRotation(float(M_PI / 2)));
    view.setCenter({160, 213.5f});
    // The bounds stay those of the untransformed view; the frame is the
    // rotated box around the centre.
    EXPECT_EQ(view.bounds(), (Rect{0, 0, 427, 320}));
    // A quarter turn swaps 427 by 320 into 320 by 427. Half of that taken from the centre, 160 -
    // 160 and 213.5 - 213.5, puts the origin at zero, within float rounding.
    Rect f = view.frame();
    EXPECT_NEAR(f.width, 320, 1e-3);
    EXPECT_NEAR(f.height, 427, 1e-3);
    EXPECT_NEAR(f.x, 0, 1e-3);
    EXPECT_NEAR(f.y, 0, 1e-3);
}

TEST(View, OwnershipMovesThroughRemoveAndAdd)
{
    View parent(Rect{0, 0, 100, 100});
    View* a = parent.addSubview(std::make_unique<View>(Rect{0, 0, 10, 10}));
    View* b = parent.addSubview(std::make_unique<View>(Rect{0, 0, 10, 10}));
    EXPECT_EQ(parent.subviews(), (std::vector<View*>{a, b}));
    EXPECT_EQ(a->superview(), &parent);

    a->setTag(7);
    a->setBackgroundColor(Color::black());
    // Removal hands ownership to the caller, so the view lives on in kept and the raw pointer a
    // stays good. Dropping the result would destroy the view.
    std::unique_ptr<View> kept = a->removeFromSuperview();
    ASSERT_EQ(kept.get(), a);
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(parent.subviews(), (std::vector<View*>{b}));
    // Detached, it keeps what it was given and goes back on top.
    EXPECT_EQ(kept->removeFromSuperview(), nullptr);
    parent.addSubview(std::move(kept));
    EXPECT_EQ(parent.subviews(), (std::vector<View*>{b, a}));
    EXPECT_EQ(a->tag(), 7u);

    parent.bringSubviewToFront(b);
    EXPECT_EQ(parent.subviews(), (std::vector<View*>{a, b}));

    // Removing every subview through the snapshot is safe.
    for (View* v : parent.subviews())
        v->removeFromSuperview();
    EXPECT_TRUE(parent.subviews().empty());
}

TEST_F(UiTest, HitTestingSkipsViewsThatTakeNoTouches)
{
    View* below = add(std::make_unique<View>(Rect{0, 0, 320, 480}));
    struct Case {
        const char* name;
        void (*configure)(View&);
        bool takesTouch;
    };
    const Case cases[] = {
        {"plain and clear", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"alpha below 0.01", [](View& v) { v.setAlpha(0.009f); }, false},
        {"alpha 0.01", [](View& v) { v.setAlpha(0.01f); }, true},
        {"interaction off", [](View& v) { v.setUserInteractionEnabled(false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View* top = add(std::make_unique<View>(Rect{100, 100, 50, 50}));
        c.configure(*top);
        EXPECT_EQ(window->hitTest({120, 120}), c.takesTouch ? top : below);
        // A subview of a view that takes no touches takes none either.
        View* child = add(std::make_unique<View>(Rect{0, 0, 50, 50}), top);
        // The child has default settings, so a miss here comes from its parent alone.
        EXPECT_EQ(window->hitTest({120, 120}), c.takesTouch ? child : below);
        // The returned owner is dropped, which destroys top and its child, so the next case starts
        // with just the view below.
        top->removeFromSuperview();
    }
}

TEST_F(UiTest, ImageViewsAndLabelsLetTouchesThrough)
{
    View* target = add(std::make_unique<View>(Rect{0, 0, 320, 427}));
    add(std::make_unique<ImageView>(Rect{0, 0, 320, 427}));
    add(std::make_unique<Label>(Rect{110, 200, 100, 28}));
    // The point is inside both the image view and the label, which were added later and lie above
    // the target. The next point is below y 427, outside all three, and falls to the root.
    EXPECT_EQ(window->hitTest({150, 210}), target);
    EXPECT_EQ(window->hitTest({150, 460}), root);
}

TEST_F(UiTest, HitTestingFollowsTheTransform)
{
    View* view = add(std::make_unique<View>(Rect{0, 0, 100, 20}));
    view->setCenter({160, 240});
    // Turned a quarter and doubled: it now covers x 140..180, y 140..340.
    view->setTransform(AffineTransform::makeScale(2, 2).rotated(float(M_PI / 2)));
    EXPECT_EQ(window->hitTest({160, 150}), view);
    EXPECT_EQ(window->hitTest({175, 330}), view);
    // This point is inside the untransformed frame, x 110 to 210 and y 230 to 250, but outside the
    // turned view. The hit at (160, 150) above is the reverse, so testing against the plain frame
    // would get both wrong.
    EXPECT_EQ(window->hitTest({200, 240}), root);
    EXPECT_EQ(window->hitTest({160, 350}), root);
}

TEST(View, PointConversionThroughNestedTransforms)
{
    View rootView(Rect{0, 0, 320, 480});
    View* field = rootView.addSubview(std::make_unique<View>(Rect{20, 30, 200, 100}));
    View* knob = field->addSubview(std::make_unique<View>(Rect{50, 50, 20, 20}));
    expectNear(knob->convertPointTo({0, 0}, &rootView), {70, 80});
    expectNear(rootView.convertPointTo({70, 80}, knob), {0, 0});

    field->setTransform(AffineTransform::makeScale(2, 2));
    // The field (centre 120, 80) doubles about its centre.
    expectNear(field->convertPointTo({0, 0}, nullptr), {-80, -20});
    // The centre stays put. The far corner is (100, 50) away from it, which doubles to (200, 100)
    // and gives (320, 180); the near corner moves as far the other way.
    expectNear(field->convertPointTo({100, 50}, nullptr), {120, 80});
    expectNear(field->convertPointTo({200, 100}, nullptr), {320, 180});
    // Going out, (3, 4) is (53, 54) in the field, or (-47, 4) from its centre; doubled, that lands
    // at (26, 88). The way back has to undo the scale as well as the offsets.
    Point back = knob->convertPointFrom(knob->convertPointTo({3, 4}, &rootView), &rootView);
    expectNear(back, {3, 4});
}

TEST_F(UiTest, AViewKnowsItsWindowOnlyWhileAttached)
{
    View* v = add(std::make_unique<View>(Rect{0, 0, 10, 10}));
    EXPECT_EQ(v->window(), window.get());
    // Holding the result keeps the view alive, so that v can still be asked for its window.
    auto kept = v->removeFromSuperview();
    EXPECT_EQ(v->window(), nullptr);
}

} // namespace
} // namespace ui
