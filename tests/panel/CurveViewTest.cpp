// The curve editor on a real view tree: placement from the stored curve, the
// polyline image, and knob drags through real touches.

#include "panel/CurveView.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/PanRecognizer.h"
#include "tests/overlay/ScreenFixture.h"

#include <array>
#include <cmath>

namespace {

using graphics::Point;

// Drives the curve editor by writing and reading these keys in the stored curve and by dragging
// knobs through the window. Index i in both arrays belongs to knob i + 1. Stored values run from 0
// to 1 and map to a 170-point square inset by 10, with y turned over: x = 10 + 170 * X and y = 180
// - 170 * Y.
const char* const kX[] = {"X1", "X2", "X3", "X4", "X5"};
const char* const kY[] = {"Y1", "Y2", "Y3", "Y4", "Y5"};

class CurveViewTest : public ScreenFixture {
protected:
    // The editor where the panel puts it.
    static constexpr ui::Rect kFrame{65, 119, 190, 190};

    // Knobs take their places from the store while the subviews load, so a test that wants another
    // curve calls storeCurve() first. Ownership goes to the root view and m_editor merely points
    // at the editor.
    CurveView& load()
    {
        auto editor = std::make_unique<CurveView>(kFrame, settings());
        editor->loadSubViews();
        m_editor = show(std::move(editor));
        return *m_editor;
    }

    void storeCurve(const std::array<Point, 5>& points)
    {
        for (int i = 0; i < 5; ++i) {
            settings().curve().setFloat(kX[i], points[i].x);
            settings().curve().setFloat(kY[i], points[i].y);
        }
    }

    std::array<Point, 5> storedCurve()
    {
        std::array<Point, 5> points;
        for (int i = 0; i < 5; ++i)
            points[i] = {settings().curve().floatValue(kX[i]), settings().curve().floatValue(kY[i])};
        return points;
    }

    // Knob centre (field coordinates) in the window.
    Point windowPoint(Point fieldCenter) const { return {kFrame.x + fieldCenter.x, kFrame.y + fieldCenter.y}; }

    // Counts from 0, while the messages and keys count from 1. The view is looked up afresh on
    // each call, because a finished drag may have rebuilt the knobs.
    Point knob(int i) const { return m_editor->pointView(std::size_t(i))->center(); }

    // Offsets are measured from the knob's centre at the start, not from the previous move: {5,
    // -10}, {17, -34} ends 17 right and 34 up.
    void dragKnob(int i, const std::vector<Point>& offsets, bool cancel = false)
    {
        drag(windowPoint(knob(i)), offsets, cancel);
    }

    // Null until load() has run; knob() and dragKnob() need it set.
    CurveView* m_editor = nullptr;
};

TEST_F(CurveViewTest, IdentityCurvePlacesKnobsOnTheDiagonal)
{
    CurveView& editor = load();
    // For knob 2 the stored 0.25, 0.25 gives x = 10 + 42.5 = 52.5 and y = 180 - 42.5 = 137.5.
    const Point expected[] = {{10, 180}, {52.5f, 137.5f}, {95, 95}, {137.5f, 52.5f}, {180, 10}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(knob(i), expected[i]) << "knob " << i + 1;
        CurvePointView* point = editor.pointView(std::size_t(i));
        EXPECT_EQ(point->superview(), editor.areaView());
        EXPECT_EQ(point->bounds().size(), (ui::Size{40, 40}));
        auto* knobImage = dynamic_cast<ui::ImageView*>(point->subviews().at(0));
        ASSERT_TRUE(knobImage);
        // The picture is inset by 5 on each side, so the view that takes touches is larger than
        // the knob people see.
        EXPECT_EQ(knobImage->frame(), (ui::Rect{5, 5, 30, 30}));
        EXPECT_EQ(knobImage->image().pixels(), graphics::imageNamed("SliderPoint").pixels());
        // Two missing pictures would pass the comparison above, so the image must also exist.
        EXPECT_FALSE(knobImage->image().isNull());
    }
    // The line lies under the field, the knobs above both.
    ASSERT_EQ(editor.subviews().size(), 2u);
    EXPECT_EQ(editor.subviews()[0], editor.curveLine());
    EXPECT_EQ(editor.subviews()[1], editor.areaView());
    EXPECT_EQ(editor.curveLine()->frame(), (ui::Rect{10, 10, 170, 170}));

    // The line image: 170 points at the screen's scale, grey on the
    // diagonal from the lower left to the upper right, clear elsewhere.
    const graphics::Image& line = editor.curveLine()->image();
    const float scale = ui::Screen::main().scale();
    ASSERT_EQ(line.pixelWidth(), int(170 * scale));
    EXPECT_FLOAT_EQ(line.scale(), scale);
    const graphics::Bitmap& pixels = *line.pixels();
    const int n = pixels.width();
    for (float t : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
        // Bitmap rows count down from the top while the curve rises, hence the flipped y. With n =
        // 170 and t = 0.1 the sample is x 17, y 152.
        int x = int(t * n), y = n - 1 - int(t * n);
        const std::uint8_t* on = pixels.pixel(x, y);
        EXPECT_GT(on[3], 100) << "no line at " << t;
        EXPECT_NEAR(on[0], 77, 20);  // 0.3 grey
        // A fifth of the height off the line must be clear. The clamp keeps the sample inside the
        // bitmap: for t = 0.1 and n = 170, row 186 becomes 169, still 17 rows from the line.
        EXPECT_EQ(pixels.pixel(x, std::min(n - 1, y + n / 5))[3], 0);
        EXPECT_EQ(pixels.pixel(x, std::max(0, y - n / 5))[3], 0);
    }
}

TEST_F(CurveViewTest, DraggingTheMiddleKnobStoresAllTenValues)
{
    load();
    const auto before = storedCurve();
    dragKnob(2, {{5, -10}, {17, -34}});
    const auto after = storedCurve();
    // 17 points right is 17 / 170 = 0.1 and 34 up is 0.2, added to the starting 0.5, 0.5.
    EXPECT_NEAR(after[2].x, 0.6f, 1e-6);
    EXPECT_NEAR(after[2].y, 0.7f, 1e-6);
    for (int i : {0, 1, 3, 4}) {
        // Compared exactly: storing the whole curve must not make the untouched knobs drift.
        EXPECT_EQ(after[i].x, before[i].x);
        EXPECT_EQ(after[i].y, before[i].y);
    }
    // Rebuilt from the store: the knob sits where the values say.
    EXPECT_NEAR(knob(2).x, 112, 1e-4);
    EXPECT_NEAR(knob(2).y, 61, 1e-4);
}

TEST_F(CurveViewTest, MovesThatLeaveTheSquareAreRefusedAndKeepAccumulating)
{
    // Knob 4 at x 175.
    storeCurve({{{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {165 / 170.0f, 0.75f}, {1, 1}}});
    load();
    const Point start = knob(3);
    ASSERT_NEAR(start.x, 175, 1e-4);

    const Point down = windowPoint(start);
    // Touches are sent one by one instead of through drag(), because the knob is checked between
    // moves while the finger is still down.
    window().sendTouch(ui::TouchPhase::Began, down);
    window().sendTouch(ui::TouchPhase::Moved, {down.x + 10, down.y});
    // The limit is x 180 and the move asks for 185. The knob stays at 175 and is not pulled to the
    // edge.
    EXPECT_EQ(knob(3), start) << "moved past the right edge";
    // The finger comes back by 8: the refused +10 and the -8 add up to +2.
    window().sendTouch(ui::TouchPhase::Moved, {down.x + 2, down.y});
    EXPECT_NEAR(knob(3).x, 177, 1e-4);
    // Exactly on the edge is allowed.
    window().sendTouch(ui::TouchPhase::Moved, {down.x + 5, down.y});
    EXPECT_NEAR(knob(3).x, 180, 1e-4);
    window().sendTouch(ui::TouchPhase::Ended, {down.x + 5, down.y});
    EXPECT_NEAR(settings().curve().floatValue("X4"), 1.0f, 1e-6);
}

TEST_F(CurveViewTest, DiagonalMoveOverTheTopEdgeIsRefusedAsAWhole)
{
    load();
    const Point start = knob(3);  // (137.5, 52.5)
    // x would reach 147.5, which fits, but y would reach 2.5, above the limit of 10, so neither
    // coordinate changes.
    dragKnob(3, {{10, -50}});
    EXPECT_EQ(knob(3), start) << "slid along the edge";
}

TEST_F(CurveViewTest, KnobsMayPassEachOtherInX)
{
    load();
    dragKnob(1, {{10, 0}, {100, 0}});  // knob 2 from x 52.5 to 152.5
    const auto curve = storedCurve();
    // Knob 2 ends at 152.5, beyond knob 4 at 137.5, so the stored X values need not be in
    // ascending order.
    EXPECT_GT(curve[1].x, curve[3].x);
    EXPECT_NEAR(curve[1].x, 142.5f / 170.0f, 1e-6);
}

TEST_F(CurveViewTest, CancelledDragStoresNothing)
{
    CurveView& editor = load();
    // The serialized tree covers more than the curve keys, so a stray write elsewhere in the
    // settings would show too.
    const std::string before = *settings().serializeXml();
    dragKnob(2, {{5, 0}, {30, 0}}, /*cancel=*/true);
    EXPECT_EQ(*settings().serializeXml(), before);
    EXPECT_NEAR(knob(2).x, 125, 1e-4) << "a cancelled drag leaves the knob where it was moved";

    // The next completed drag of another knob stores that position too.
    dragKnob(0, {{0, -10}, {0, -20}});
    // Storing takes the positions of the knobs as they stand: knob 3 was left at 125, so X3
    // becomes (125 - 10) / 170.
    EXPECT_NEAR(settings().curve().floatValue("X3"), 115 / 170.0f, 1e-6);
    EXPECT_EQ(editor.subviews().size(), 2u);
}

// Only the kind matters to the knob's answer.
class FakeLongPress final : public ui::GestureRecognizer {
public:
    FakeLongPress() : GestureRecognizer([](ui::GestureRecognizer&) {}) {}
    ui::GestureKind kind() const override { return ui::GestureKind::LongPress; }
};

// The knobs stand alone here, outside a window, and the question is put to the first one directly.
// A second pan on the same view may run along; a pan on another knob or a long press may not, and
// the long press is refused in either argument position.
TEST_F(CurveViewTest, KnobRecognisesTogetherOnlyOnItsOwnViewWithoutLongPress)
{
    CurvePointView first, second;
    auto* pan = first.gestureRecognizers().at(0);
    auto* otherPan = second.gestureRecognizers().at(0);
    auto* samePlacePan = first.addGestureRecognizer(std::make_unique<ui::PanRecognizer>([](ui::GestureRecognizer&) {}));
    auto* longPress = first.addGestureRecognizer(std::make_unique<FakeLongPress>());
    EXPECT_TRUE(first.shouldRecognizeSimultaneously(*pan, *samePlacePan));
    EXPECT_FALSE(first.shouldRecognizeSimultaneously(*pan, *otherPan));
    EXPECT_FALSE(first.shouldRecognizeSimultaneously(*pan, *longPress));
    EXPECT_FALSE(first.shouldRecognizeSimultaneously(*longPress, *pan));
    EXPECT_TRUE(first.isMultipleTouchEnabled());
    EXPECT_TRUE(first.autoresizesSubviews());
}

} // namespace
