// The camera overlay on a real view tree: taps, buttons, slider, icons, the
// help layer and the focus marks, with the manual clock.

#include "overlay/CameraView.h"
#include "overlay/UIOutlinedLabel.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Label.h"
#include "platform/ui/Transition.h"
#include "platform/ui/TapRecognizer.h"
#include "tests/overlay/ScreenFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using graphics::Point;

// Keeps what the overlay reports, in order, so that tests can check both the values and that
// nothing extra arrived. Tests clear a list between steps when they want to see one step's reports
// alone.
struct Recorder : CameraViewDelegate {
    struct Focus {
        Point location, pointOfInterest;
    };
    std::vector<unsigned> tags;
    std::vector<Focus> focus;
    int initializes = 0;
    std::vector<float> zooms;

    void cameraViewButtonTouched(unsigned tag) override { tags.push_back(tag); }
    void focusPointTouched(Point location, Point pointOfInterest) override
    {
        focus.push_back({location, pointOfInterest});
    }
    void focusInitialize() override { ++initializes; }
    void zoomSliderChanged(float value) override { zooms.push_back(value); }
};

bool shows(const ui::ImageView* view, const char* name)
{
    // The first condition makes a view without a picture fail even if the named image has no
    // pixels either, so two missing images do not count as a match.
    return view->image().pixels() && view->image().pixels() == graphics::imageNamed(name).pixels();
}

// Puts a CameraView in the fixture's window. Tests call load() first, then send touches or move
// the manual clock, and read the result from the views or from the recorder.
class CameraViewTest : public ScreenFixture {
protected:
    // Shows the overlay; the help is marked as seen unless asked for.
    void load(bool helpSeen = true)
    {
        // Has to be written before loadSubViews, which decides from this setting whether to add
        // the help layer. With helpSeen false the setting is left as the fixture provides it.
        if (helpSeen)
            settings().setBool(settings::kHelpCamera, true);
        auto overlay = std::make_unique<CameraView>(ui::Rect{0, 0, 320, 480}, settings());
        overlay->setDelegate(&recorder);
        // Ownership goes to show(); the raw pointer it returns is kept just to reach the view.
        m_overlay = show(std::move(overlay));
        m_overlay->loadSubViews();
    }

    // Waits out the double-tap interval so a single tap is reported.
    void settleTaps() { advance(ui::TapRecognizer::kTapInterval + 0.1); }

    CameraView& overlay() { return *m_overlay; }

    Recorder recorder;

private:
    // Not owned, and null until load() has run, so overlay() must not be used before that, nor
    // after the overlay has been taken out of the window.
    CameraView* m_overlay = nullptr;
};

// The order matters because later subviews lie on top and get touches first. The fifteen are six
// views, six buttons, the gradation strip, and the slider's background with the slider above it.
TEST_F(CameraViewTest, StacksTheElementsBottomToTop)
{
    load();
    std::vector<ui::View*> views = overlay().subviews();
    ASSERT_EQ(views.size(), 15u);
    EXPECT_EQ(views[0], overlay().focusAreaView());
    EXPECT_EQ(views[1], overlay().gridView());
    EXPECT_EQ(views[2], overlay().frontView());
    EXPECT_EQ(views[3], overlay().expView());
    EXPECT_EQ(views[4], overlay().toolBarView());
    EXPECT_EQ(views[5], overlay().flashView());
    const unsigned buttonTags[] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i) {
        auto* button = dynamic_cast<ui::Button*>(views[6 + i]);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->tag(), buttonTags[i]);
        EXPECT_EQ(button->showsTouchWhenHighlighted(), buttonTags[i] >= 3);
        // The buttons carry no picture of their own. The flash icon, for one, is a separate view
        // lower in the stack, which is why it can be hidden while its button goes on working.
        EXPECT_EQ(button->currentImage(), nullptr);
    }
    auto* gradation = dynamic_cast<ui::ImageView*>(views[12]);
    ASSERT_TRUE(gradation);
    // The strip ends at 421 + 6 = 427, the lower edge of the area that the point-of-interest cases
    // below map to the sensor.
    EXPECT_EQ(gradation->frame(), (ui::Rect{0, 421, 320, 6}));
    EXPECT_FLOAT_EQ(gradation->alpha(), 0.3f);
    EXPECT_TRUE(shows(gradation, "Gradation"));
    EXPECT_TRUE(shows(overlay().gridView(), "Grid"));
    EXPECT_TRUE(shows(overlay().toolBarView(), "CameraToolBar"));
    EXPECT_TRUE(shows(overlay().sliderBackground(), "SliderBackground"));
    EXPECT_EQ(views[13], overlay().sliderBackground());
    EXPECT_FLOAT_EQ(overlay().sliderBackground()->alpha(), 0.7f);
    EXPECT_EQ(views[14], overlay().zoomSlider());
    EXPECT_FLOAT_EQ(overlay().gridView()->alpha(), 1.0f);
    EXPECT_EQ(overlay().helpView(), nullptr);

    // A second load keeps the lasting elements and adds new buttons.
    ui::View* grid = overlay().gridView();
    overlay().loadSubViews();
    EXPECT_EQ(overlay().gridView(), grid);
    // The eight elements with accessors account for 8 of the first 15. The other seven, as many as
    // the six buttons and the gradation strip, are what a second load adds again.
    EXPECT_EQ(overlay().subviews().size(), 15u + 7u);
}

// The axes swap and one is reversed: x comes from y / 427, and y from 1 - x / 320. A tap at (320,
// 0) therefore gives (0, 0), and one at (0, 427) gives (1, 1). The function is static, so no
// window or fixture is needed.
TEST(CameraViewMapping, PointOfInterestTurnsThePortraitAreaOntoTheSensor)
{
    struct Case {
        Point tap, expected;
    };
    const Case cases[] = {
        {{0, 0}, {0, 1}},
        {{320, 427}, {1, 0}},
        {{160, 213.5f}, {0.5f, 0.5f}},
        {{320, 0}, {0, 0}},
        {{0, 427}, {1, 1}},
    };
    for (const Case& c : cases) {
        Point p = CameraView::pointOfInterest(c.tap);
        EXPECT_FLOAT_EQ(p.x, c.expected.x) << c.tap.x << "," << c.tap.y;
        EXPECT_FLOAT_EQ(p.y, c.expected.y) << c.tap.x << "," << c.tap.y;
    }
}

TEST_F(CameraViewTest, SingleTapReportsTheLocationAndPointOfInterest)
{
    load();
    // Points of the area not covered by a button or the slider.
    const Point taps[] = {{160, 213.5f}, {0.5f, 426.5f}, {319.5f, 60}};
    for (Point at : taps) {
        recorder.focus.clear();
        tap(at);
        // A second tap could still turn this one into a double tap, so nothing may be reported
        // until the interval has passed on the manual clock.
        EXPECT_TRUE(recorder.focus.empty()) << "reported before the double-tap interval ran out";
        settleTaps();
        ASSERT_EQ(recorder.focus.size(), 1u);
        // The overlay sits at the window's origin with the window's scale, so the reported
        // location equals the touch point exactly.
        EXPECT_EQ(recorder.focus[0].location, at);
        Point expected = CameraView::pointOfInterest(at);
        EXPECT_FLOAT_EQ(recorder.focus[0].pointOfInterest.x, expected.x);
        EXPECT_FLOAT_EQ(recorder.focus[0].pointOfInterest.y, expected.y);
    }
    // The loop takes its expected values from pointOfInterest itself; this literal ties them to a
    // known number, 213.5 / 427 = 0.5.
    EXPECT_FLOAT_EQ(CameraView::pointOfInterest({160, 213.5f}).x, 0.5f);
    EXPECT_EQ(recorder.initializes, 0);
    EXPECT_TRUE(recorder.tags.empty());
}

// The clock is not advanced between the two taps, so they fall within the double-tap interval.
// Settling afterwards gives a wrongly pending single tap the time to show itself.
TEST_F(CameraViewTest, DoubleTapReportsOnlyFocusInitialize)
{
    load();
    tap({100, 200});
    tap({100, 200});
    settleTaps();
    EXPECT_EQ(recorder.initializes, 1);
    EXPECT_TRUE(recorder.focus.empty());
}

TEST_F(CameraViewTest, ToolButtonsReportTheirTagsOnRelease)
{
    load();
    struct Case {
        Point at;
        unsigned tag;
    };
    const Case cases[] = {
        {{50, 26}, cameraview::kSwitchCameraTag},  {{160, 26}, cameraview::kFlashTag},
        {{270, 26}, cameraview::kExposureTag},     {{293, 453}, cameraview::kEffectPanelTag},
        {{26, 453}, cameraview::kLibraryTag},      {{160, 453}, cameraview::kShutterTag},
    };
    for (const Case& c : cases) {
        recorder.tags.clear();
        // Began and Ended are sent separately, rather than through tap(), so that the state
        // between press and release can be checked.
        window().sendTouch(ui::TouchPhase::Began, c.at);
        EXPECT_TRUE(recorder.tags.empty()) << "reported on touch down";
        window().sendTouch(ui::TouchPhase::Ended, c.at);
        EXPECT_EQ(recorder.tags, std::vector<unsigned>{c.tag});
    }
    // A focus tap would be reported late, so the interval must run out before an empty list proves
    // that the button touches were not also taken as focus taps.
    settleTaps();
    EXPECT_TRUE(recorder.focus.empty());
}

TEST_F(CameraViewTest, FlashIconFollowsTheModeAndHidesForTheFrontCamera)
{
    load();
    struct Case {
        unsigned mode;
        bool front;
        const char* image;  // what the icon shows afterwards
    };
    // Runs in order: an unknown mode keeps whatever was shown before.
    const Case cases[] = {
        {0, false, "FlashOff"}, {1, false, "FlashOn"}, {2, false, "FlashAuto"}, {3, false, "FlashOn"},
        {0, false, "FlashOff"}, {4, false, "FlashOff"}, {2, false, "FlashAuto"}, {7, true, "FlashAuto"},
        {1, true, "FlashOn"},
    };
    // The order of the rows carries the proof. Mode 3 comes after FlashAuto, so its FlashOn is a
    // real change, while modes 4 and 7 repeat the picture of the row before. The last row shows
    // that the picture is still updated while the front camera hides the icon.
    for (const Case& c : cases) {
        settings().setUnsigned(settings::kFlashMode, c.mode);
        settings().setBool(settings::kFrontCamera, c.front);
        // The icon is refreshed by this call from both settings, so they have to be written first.
        overlay().setFlashImage();
        EXPECT_TRUE(shows(overlay().flashView(), c.image)) << "mode " << c.mode;
        EXPECT_EQ(overlay().flashView()->isHidden(), c.front) << "mode " << c.mode;
    }
    // Hidden icon, working button.
    tap({160, 26});
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{cameraview::kFlashTag});
}

TEST_F(CameraViewTest, ExposureIconFollowsTheLock)
{
    load();
    EXPECT_TRUE(shows(overlay().expView(), "ExpUnlocked"));
    settings().setBool(settings::kEXPMode, true);
    // As with the flash icon, the setting is written first and the call then brings the picture in
    // line with it.
    overlay().setExpImage();
    EXPECT_TRUE(shows(overlay().expView(), "ExpLocked"));
    EXPECT_TRUE(shows(overlay().frontView(), "FrontCamera"));
}

TEST_F(CameraViewTest, ZoomSliderStaysBetweenOneAndFour)
{
    load();
    ui::Slider* slider = overlay().zoomSlider();
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
    EXPECT_FLOAT_EQ(slider->minimumValue(), 1.0f);
    EXPECT_FLOAT_EQ(slider->maximumValue(), 4.0f);

    // thumbRect is in the slider's own coordinates, but the drag is sent through the window.
    Point thumb = slider->convertToWindow(slider->thumbRect().center());
    drag(thumb, {{60, 0}, {400, 0}});
    ASSERT_FALSE(recorder.zooms.empty());
    EXPECT_GT(recorder.zooms.front(), 1.0f);
    // The drag runs far past the end of the track, so the last report shows the value held at the
    // maximum.
    EXPECT_FLOAT_EQ(recorder.zooms.back(), 4.0f);
    EXPECT_FLOAT_EQ(slider->value(), 4.0f);

    // The first drag moved the thumb to the far end, so its position must be read again or the
    // second drag would start where the thumb no longer is.
    thumb = slider->convertToWindow(slider->thumbRect().center());
    drag(thumb, {{-500, 0}});
    EXPECT_FLOAT_EQ(recorder.zooms.back(), 1.0f);
    // Goes through the values reported on the way too, not just the end points checked above.
    for (float zoom : recorder.zooms) {
        EXPECT_GE(zoom, 1.0f);
        EXPECT_LE(zoom, 4.0f);
    }
    EXPECT_TRUE(recorder.tags.empty());
}

TEST_F(CameraViewTest, HelpLayerSwallowsTouchesUntilDismissed)
{
    load(/*helpSeen=*/false);
    ui::View* help = overlay().helpView();
    ASSERT_TRUE(help);
    EXPECT_EQ(overlay().subviews().back(), help);
    EXPECT_EQ(help->frame(), (ui::Rect{0, 0, 320, 480}));
    ASSERT_EQ(help->subviews().size(), 2u);
    EXPECT_TRUE(shows(dynamic_cast<ui::ImageView*>(help->subviews()[0]), "HelpCamera"));
    EXPECT_EQ(help->subviews()[1]->tag(), cameraview::kHelpTag);
    // alpha() is the value the fade is heading for and is set at once; presentationAlpha() is what
    // is on screen, which starts near 0 and reaches 0.9 when the fade has run.
    EXPECT_FLOAT_EQ(help->alpha(), 0.9f);
    EXPECT_LT(help->presentationAlpha(), 0.1f);
    advance(CameraView::kHelpFadeDuration);
    EXPECT_FLOAT_EQ(help->presentationAlpha(), 0.9f);

    // The shutter lies under the help: pressing it dismisses the help only.
    tap({160, 453});
    // Without this wait a focus tap that slipped through the help would still be pending, and the
    // empty focus list would prove nothing.
    settleTaps();
    EXPECT_TRUE(recorder.tags.empty()) << "the help tag or the shutter reached the delegate";
    EXPECT_TRUE(recorder.focus.empty());
    EXPECT_TRUE(settings().boolValue(settings::kHelpCamera));
    EXPECT_EQ(overlay().helpView(), nullptr);

    // The overlay has already let go of the help view, but the view lives on until its fade-out
    // ends, so the pointer can still be used here. The weak pointer watches for its destruction
    // without prolonging its life; after the next advance, help must not be dereferenced.
    std::weak_ptr<void> helpLife = help->lifetime();
    EXPECT_FALSE(helpLife.expired()) << "removed before its fade ran";
    advance(CameraView::kHelpFadeDuration + 0.05);
    EXPECT_TRUE(helpLife.expired());

    // The same point now reaches the shutter, which shows that it was the help layer that held the
    // earlier tap back.
    tap({160, 453});
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{cameraview::kShutterTag});
}

TEST_F(CameraViewTest, HelpIsNotShownOnceSeen)
{
    load(/*helpSeen=*/true);
    EXPECT_EQ(overlay().helpView(), nullptr);
    tap({160, 453});
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{cameraview::kShutterTag});
}

TEST_F(CameraViewTest, ManualFocusMarkGrowsInFadesAndRemovesItself)
{
    load();
    const Point at{100, 150};
    overlay().showFocusArea(at);
    std::vector<ui::View*> marks = overlay().focusAreaView()->subviews();
    ASSERT_EQ(marks.size(), 1u);
    auto* mark = dynamic_cast<ui::ImageView*>(marks[0]);
    ASSERT_TRUE(mark);
    // Taken while the mark exists, because the raw pointer cannot tell whether its view has been
    // destroyed. The expiry check further down has to come before mark is read again.
    std::weak_ptr<void> life = mark->lifetime();
    EXPECT_TRUE(shows(mark, "Focus"));
    EXPECT_EQ(mark->bounds().size(), graphics::imageNamed("Focus").size());
    EXPECT_EQ(mark->center(), at);
    EXPECT_EQ(mark->transform(), ui::AffineTransform::identity());
    EXPECT_FLOAT_EQ(mark->alpha(), 1.0f);
    // The transform is already identity, but the mark is drawn at twice its size to begin with, so
    // on screen it shrinks onto the point.
    EXPECT_FLOAT_EQ(mark->presentationTransform().a, 2.0f);

    // A second mark while the first runs is independent of it.
    overlay().showFocusArea({200, 300});
    EXPECT_EQ(overlay().focusAreaView()->subviews().size(), 2u);

    advance(CameraView::kFocusMarkInDuration + 0.01);
    ASSERT_FALSE(life.expired());
    // The fade-out has just begun: its target alpha of 0 is set, while the mark itself stays in
    // the tree until the fade ends.
    EXPECT_FLOAT_EQ(mark->alpha(), 0.0f);
    advance(CameraView::kFocusMarkOutDuration + 0.01);
    EXPECT_TRUE(life.expired());
    // Both marks started at the same clock time, so the second has run its course and removed
    // itself as well.
    EXPECT_TRUE(overlay().focusAreaView()->subviews().empty());
}

TEST_F(CameraViewTest, AutoFocusMarkShowsTheWordAndRemovesBoth)
{
    load();
    overlay().showFocusAreaAuto({160, 213.5f});
    std::vector<ui::View*> views = overlay().focusAreaView()->subviews();
    ASSERT_EQ(views.size(), 2u);
    auto* label = dynamic_cast<UIOutlinedLabel*>(views[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "AUTOFOCUS");
    // The label's centre is (110 + 50, 200 + 14) = (160, 214), half a point below the mark's
    // centre.
    EXPECT_EQ(label->frame(), (ui::Rect{110, 200, 100, 28}));
    EXPECT_EQ(label->textAlignment(), ui::TextAlignment::Center);
    // The rim and the shadow are what keep it legible (below).
    EXPECT_TRUE(label->outlineColor());
    EXPECT_TRUE(label->shadowColor());
    EXPECT_EQ(label->textColor(), (ui::Color{208 / 255.0f, 1, 196 / 255.0f, 1}));
    EXPECT_FLOAT_EQ(label->font().size, 10);
    EXPECT_FLOAT_EQ(label->alpha(), 1.0f);
    EXPECT_EQ(views[1]->center(), (Point{160, 213.5f}));

    // The first step ends the fade-in: both views are heading for alpha 0 but still present. The
    // second step ends the fade-out, and both must be gone.
    advance(0.31);
    ASSERT_EQ(overlay().focusAreaView()->subviews().size(), 2u);
    EXPECT_FLOAT_EQ(label->alpha(), 0.0f);
    EXPECT_FLOAT_EQ(views[1]->alpha(), 0.0f);
    advance(0.31);
    EXPECT_TRUE(overlay().focusAreaView()->subviews().empty());
}

// The word of the automatic mark over a bright sky and over the dark: a
// dark rim shows round the light letters on white, and the letters
// themselves show on black.
TEST_F(CameraViewTest, TheAutofocusWordStaysLegibleOnBrightAndDarkScenes)
{
    load();
    // The grid's lines could cross the word's rectangle and be counted as strokes.
    overlay().gridView()->setHidden(true);
    struct Case {
        const char* scene;
        ui::Color background;
        // Chooses the pixels that count as strokes. The letters' own colour has luminance 240, so
        // on white, at 255, they do not pass the limit of 90 and the dark rim has to supply the
        // strokes; on black the letters pass the limit of 200.
        bool (*legible)(int luminance);
    };
    const Case cases[] = {
        {"white", ui::Color{1, 1, 1, 1}, [](int luminance) { return luminance < 90; }},
        {"black", ui::Color{0, 0, 0, 1}, [](int luminance) { return luminance > 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        root().setBackgroundColor(c.background);
        overlay().showFocusAreaAuto({160, 213.5f});
        std::vector<ui::View*> views = overlay().focusAreaView()->subviews();
        ASSERT_EQ(views.size(), 2u);
        views[1]->setHidden(true);  // the mark itself is not the word
        // Stops just after the fade-in, when the fade-out has barely started and the word is still
        // drawn at nearly full strength.
        advance(CameraView::kFocusMarkInDuration + 0.01);
        auto shot = window().snapshot();
        ASSERT_TRUE(shot) << "no offscreen GL";
        // Views are laid out in points on a 320-point width, the snapshot in pixels. A shot 640
        // pixels wide gives a scale of 2, and the word's 100 by 28 points become 200 by 56 pixels.
        const float scale = float(shot->width()) / 320;
        const ui::Rect word = views[0]->frame();
        int strokes = 0;
        for (int y = int(word.y * scale); y < int((word.y + word.height) * scale); ++y)
            for (int x = int(word.x * scale); x < int((word.x + word.width) * scale); ++x) {
                const std::uint8_t* p = shot->pixel(x, y);
                // The weights add up to 10000, so integer arithmetic keeps the result within 0 to
                // 255.
                const int luminance = (2126 * p[0] + 7152 * p[1] + 722 * p[2]) / 10000;
                if (c.legible(luminance))
                    ++strokes;
            }
        // Nine letters of 10 points at the screen's scale draw well over a
        // few hundred pixels of strokes.
        EXPECT_GT(strokes, 300) << c.scene;
        // Lets the word and its mark fade out and be removed, since the next scene expects exactly
        // two views again.
        advance(1);
    }
}

TEST_F(CameraViewTest, PendingMarksOutliveNothing)
{
    load();
    advance(2.0);  // what the launch started has ended
    // Starting from zero makes the count of 2 below belong to the two marks alone, one transition
    // for each call.
    ASSERT_EQ(ui::runningTransitionCount(), 0);
    overlay().showFocusArea({50, 50});
    overlay().showFocusAreaAuto({160, 213.5f});
    ASSERT_EQ(ui::runningTransitionCount(), 2);
    // The overlay goes away mid-animation; its completions must not touch
    // it. The automatic mark's would start the fade-out on the overlay.
    overlay().removeFromSuperview();
    // Goes past the moment the fade-in would have completed. A count above 0 here would mean that
    // a fade-out had been started after the overlay was removed.
    advance(CameraView::kFocusMarkInDuration + 0.05);
    EXPECT_EQ(ui::runningTransitionCount(), 0) << "a completion ran for the overlay that has gone";
    advance(1.0);
    EXPECT_EQ(ui::runningTransitionCount(), 0);
}

} // namespace
