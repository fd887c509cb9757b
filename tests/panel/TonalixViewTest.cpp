// The effect panel on a real view tree: each page built from the stored
// settings, tab selection, slider releases, the buttons' writes, rebuilds
// and reports, all through real touches.

#include "effects/LookLibrary.h"
#include "panel/CurveView.h"
#include "panel/TonalixView.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "tests/overlay/ScreenFixture.h"

#include <cstdlib>
#include <filesystem>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using graphics::Point;
namespace tv = tonalixview;

// Keeps the reported tags in order, repeats included. As a fixture member it outlives the panels,
// which go with the window in TearDown.
struct Recorder : TonalixViewDelegate {
    std::vector<unsigned> tags;
    void tonalixViewButtonTouched(unsigned tag) override { tags.push_back(tag); }
};

// Compares what pixels() returns, not the picture's contents, so it relies on imageNamed giving
// the same bitmap for the same name. Null images and images without pixels fail first; otherwise
// two missing pictures would count as a match.
bool shows(const graphics::Image* image, const std::string& name)
{
    return image && image->pixels() && image->pixels() == graphics::imageNamed(name).pixels();
}

// Looks at direct children only and keeps their order, which some tests compare. Subclasses match
// as well, so all<ui::View> returns each child.
template <class T>
std::vector<T*> all(const ui::View& parent)
{
    std::vector<T*> found;
    for (ui::View* v : parent.subviews())
        if (auto* t = dynamic_cast<T*>(v))
            found.push_back(t);
    return found;
}

// Every button of the panel, also those inside a variant box, by tag.
std::map<unsigned, ui::Button*> buttonsByTag(const ui::View& panel)
{
    std::map<unsigned, ui::Button*> buttons;
    for (ui::View* v : panel.subviews()) {
        if (auto* b = dynamic_cast<ui::Button*>(v))
            buttons[b->tag()] = b;
        // Goes one level down and no further; a button nested deeper would not be found. If two
        // buttons share a tag, the one met last wins.
        for (ui::View* inner : v->subviews())
            if (auto* b = dynamic_cast<ui::Button*>(inner))
                buttons[b->tag()] = b;
    }
    return buttons;
}

// Builds the panel on a chosen page and finds its controls by tag at each call. Many touches make
// the panel rebuild itself, which destroys its controls, so a pointer got before a press or a tab
// change must not be used after it; the helpers look the control up again instead.
class TonalixViewTest : public ScreenFixture {
protected:
    // The looks folder is a private one, empty unless a test fills it.
    void SetUp() override
    {
        ScreenFixture::SetUp();
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/tonalix-panel-looks-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_data = pattern;
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
    }
    void TearDown() override
    {
        // The variable belongs to the whole process, so it is cleared here, or later tests would
        // be pointed at a folder that is gone.
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(m_data);
        ScreenFixture::TearDown();
    }

    // The page index is stored before loadSubViews, because the panel picks its page from the
    // settings while building. Each call adds one more panel to the root view, so a test that
    // loads in a loop removes the previous one first.
    TonalixView& load(unsigned page)
    {
        settings().setUnsigned(settings::kTonalixIndex, page);
        auto panel = std::make_unique<TonalixView>(ui::Rect{0, 0, 320, 480}, settings());
        panel->setDelegate(&recorder);
        m_panel = show(std::move(panel));
        m_panel->loadSubViews();
        return *m_panel;
    }

    TonalixView& panel() { return *m_panel; }
    // Here and in button(), at() throws when the control is missing, so the test fails there
    // instead of going on with a bad pointer.
    ui::TabBar* tabBar() { return all<ui::TabBar>(panel()).at(0); }
    ui::Button* button(unsigned tag) { return buttonsByTag(panel()).at(tag); }
    // The touch goes through the window at the button's centre, so a view lying on top would take
    // it, as it would on a device. The bounds are the button's own coordinates, hence the
    // conversion, which also holds for buttons inside a box.
    void press(unsigned tag) { tap(button(tag)->convertToWindow(button(tag)->bounds().center())); }
    void selectTab(std::size_t index)
    {
        ui::TabBar* bar = tabBar();
        tap(bar->convertToWindow(bar->slotRect(index).center()));
    }
    // Null when the page has no such slider; the user looks tests rely on that to see that the
    // strength slider is absent.
    ui::Slider* slider(unsigned tag)
    {
        for (ui::Slider* s : all<ui::Slider>(panel()))
            if (s->tag() == tag)
                return s;
        return nullptr;
    }
    // The whole settings tree as text: equal snapshots before and after a touch show that no
    // setting changed, whichever key it might have been.
    std::string snapshot() { return *settings().serializeXml(); }

    Recorder recorder;
    std::string m_data;

private:
    // Not owned: the superview holds the panel. It is stale once the panel is removed, until the
    // next load().
    TonalixView* m_panel = nullptr;
};

// Walks the five pages and one index beyond them, and checks both the controls and their order
// among the subviews: tab bar first, then the page background, Close last.
TEST_F(TonalixViewTest, EveryPageHasItsBackgroundResetAndControls)
{
    struct Case {
        unsigned page;
        const char* background;  // nothing: no page content
        unsigned resetTag;       // 0: none
        std::vector<unsigned> sliders;
        bool curveEditor;
        std::size_t lookButtons;
    };
    // Index 7 names no page: the panel must then show just the bar, with no tab selected, and
    // Close.
    const Case cases[] = {
        {tv::kFilterPage, "TonalixFilter", 0, {}, false, 8},
        {tv::kCurvePage, "TonalixCurve", tv::kCurveResetTag, {}, true, 0},
        {tv::kAdjustPage, "TonalixAdjust", tv::kAdjustResetTag, {21, 22, 23}, false, 0},
        {tv::kVignettePage, "TonalixVignette", tv::kVignetteResetTag, {24, 25}, false, 0},
        {tv::kTemperaturePage, "TonalixTemp", tv::kTemperatureResetTag, {26, 27}, false, 0},
        {7, nullptr, 0, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        TonalixView& p = load(c.page);
        std::vector<ui::View*> views = p.subviews();
        ASSERT_GE(views.size(), 2u);

        auto* bar = dynamic_cast<ui::TabBar*>(views.front());
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->frame(), (ui::Rect{0, 427, 320, 53}));
        ASSERT_EQ(bar->items().size(), 6u);
        EXPECT_EQ(bar->items()[5]->title(), " ");
        EXPECT_FALSE(bar->items()[5]->isEnabled());
        const char* const icons[] = {"IconFilter", "IconCurve", "IconParameter", "IconVignetting", "IconTemp"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(shows(&bar->items()[i]->image(), icons[i])) << icons[i];
            EXPECT_EQ(bar->items()[i]->tag(), unsigned(i));
        }
        EXPECT_TRUE(bar->items()[5]->image().isNull());
        EXPECT_EQ(bar->selectedItem(), c.background ? bar->items()[c.page] : nullptr);

        // Being last puts Close on top. From x 267 its 53 points reach the right edge at 320 and
        // cover the bar's sixth slot, which is why that item is blank and disabled.
        auto* close = dynamic_cast<ui::Button*>(views.back());
        ASSERT_TRUE(close);
        EXPECT_EQ(close->tag(), tv::kCloseTag);
        EXPECT_EQ(close->frame(), (ui::Rect{267, 427, 53, 53}));
        EXPECT_TRUE(shows(close->image(ui::ControlState::Normal), "Close"));

        if (!c.background) {
            EXPECT_EQ(views.size(), 2u);
        } else {
            auto* background = dynamic_cast<ui::ImageView*>(views[1]);
            ASSERT_TRUE(background);
            EXPECT_EQ(background->frame(), (ui::Rect{20, 74, 280, 280}));
            EXPECT_TRUE(shows(background->contentImage(), c.background));
        }
        auto buttons = buttonsByTag(p);
        if (c.resetTag) {
            ASSERT_TRUE(buttons.count(c.resetTag));
            EXPECT_EQ(buttons[c.resetTag]->frame(), (ui::Rect{120, 85, 80, 40}));
            EXPECT_TRUE(shows(buttons[c.resetTag]->image(ui::ControlState::Normal), "ResetSettings"));
        }
        // Compared as a list below, so the sliders must be added in the order of the table as well
        // as carry the right tags.
        std::vector<unsigned> sliderTags;
        for (ui::Slider* s : all<ui::Slider>(p)) {
            sliderTags.push_back(s->tag());
            // A slider that isn't continuous reports on release and not during the drag; the
            // panel's storing of values depends on it.
            EXPECT_FALSE(s->isContinuous());
            EXPECT_EQ(s->frame().x, 91);
            EXPECT_EQ(s->frame().width, 140);
        }
        EXPECT_EQ(sliderTags, c.sliders);
        auto editors = all<CurveView>(p);
        EXPECT_EQ(editors.size(), c.curveEditor ? 1u : 0u);
        if (c.curveEditor) {
            EXPECT_EQ(editors[0]->frame(), (ui::Rect{65, 119, 190, 190}));
        }
        // Counts by tag range, the upper end excluded, so Close, Export and the variant buttons do
        // not add to the eight looks.
        std::size_t looks = std::count_if(buttons.begin(), buttons.end(), [](auto& b) {
            return b.first >= tv::kFirstLookTag && b.first < tv::kFirstLookTag + tv::kLookCount;
        });
        EXPECT_EQ(looks, c.lookButtons);

        // Clearing has to take the bar and Close away too, since loadSubViews adds them anew and
        // they would otherwise be there twice.
        p.clearSubViews();
        EXPECT_TRUE(p.subviews().empty());
        // From here p is not used again; the next round loads its own panel onto an empty root
        // view.
        p.removeFromSuperview();
    }
}

// The values are stored before the load because the sliders take them while the page is built.
// Each differs from what a reset gives, so a slider left at its default would be noticed.
TEST_F(TonalixViewTest, AdjustPageSlidersSitAtTheStoredValues)
{
    settings().parameters().setFloat("Saturation", 1.5f);
    settings().parameters().setFloat("Contrast", 0.8f);
    settings().parameters().setFloat("Brightness", -0.1f);
    load(tv::kAdjustPage);
    struct Case {
        unsigned tag;
        float minimum, maximum, value, y;
    };
    // The three rows lie 36 points apart: 163, 199, 235.
    const Case cases[] = {
        {21, 0.0f, 2.0f, 1.5f, 163}, {22, 0.7f, 1.3f, 0.8f, 199}, {23, -0.3f, 0.3f, -0.1f, 235}};
    for (const Case& c : cases) {
        ui::Slider* s = slider(c.tag);
        ASSERT_TRUE(s);
        EXPECT_FLOAT_EQ(s->minimumValue(), c.minimum);
        EXPECT_FLOAT_EQ(s->maximumValue(), c.maximum);
        EXPECT_FLOAT_EQ(s->value(), c.value);
        EXPECT_EQ(s->frame().y, c.y);
    }
}

// Only the display is clamped: with 12000 stored the slider stands at its maximum of 10000, and
// opening the page must not write that back, or merely looking at a setting would change it.
TEST_F(TonalixViewTest, OutOfRangeValueShowsAtTheEndAndStaysStored)
{
    settings().parameters().setFloat("Temperature", 12000.0f);
    load(tv::kTemperaturePage);
    EXPECT_FLOAT_EQ(slider(26)->value(), 10000.0f);
    EXPECT_FLOAT_EQ(settings().parameters().floatValue("Temperature"), 12000.0f);
}

// The tint slider shows the stored tint (none stored reads as 0, the middle),
// and the eyedropper only reports: the white point comes from the viewfinder.
TEST_F(TonalixViewTest, TheTemperaturePageHasATintSliderAndAnEyedropper)
{
    // A file without a tint keeps having none after the page's reset.
    ASSERT_FALSE(settings().parameters().contains("Tint"));
    load(tv::kTemperaturePage);
    press(tv::kTemperatureResetTag);
    EXPECT_FALSE(settings().parameters().contains("Tint"));
    // Drops the report of the reset, so that the comparison further down sees the eyedropper's tag
    // alone.
    recorder.tags.clear();

    ui::Slider* tint = slider(tv::kTintSliderTag);
    ASSERT_TRUE(tint);
    EXPECT_FLOAT_EQ(tint->minimumValue(), -100);
    EXPECT_FLOAT_EQ(tint->maximumValue(), 100);
    EXPECT_FLOAT_EQ(tint->value(), 0);
    tint->setValue(-20);
    // Calling the handler directly stores exactly -20; a drag would give whatever value the
    // thumb's position works out to.
    panel().sliderChanged(*tint);
    EXPECT_EQ(settings().parameters().floatValue("Tint"), -20);

    // Taken after the tint was stored, so any difference later can only come from the eyedropper.
    auto before = settings().serializeXml();
    auto buttons = buttonsByTag(panel());
    ASSERT_TRUE(buttons.count(tv::kEyedropperTag));
    EXPECT_TRUE(shows(buttons[tv::kEyedropperTag]->image(ui::ControlState::Normal), "Eyedropper"));
    press(tv::kEyedropperTag);
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{tv::kEyedropperTag});
    EXPECT_EQ(settings().serializeXml(), before);
}

TEST_F(TonalixViewTest, SelectingATabStoresThePageAndRebuildsWithoutReport)
{
    load(tv::kFilterPage);
    // The weak handle does not keep the bar alive, so it expires when the old bar is destroyed.
    // That is how the tests here tell a rebuilt panel from one that was merely updated.
    std::weak_ptr<void> oldBar = tabBar()->lifetime();
    selectTab(tv::kCurvePage);
    EXPECT_EQ(settings().unsignedValue(settings::kTonalixIndex), tv::kCurvePage);
    EXPECT_TRUE(oldBar.expired()) << "not rebuilt";
    EXPECT_EQ(tabBar()->selectedItem()->tag(), tv::kCurvePage);
    EXPECT_EQ(all<CurveView>(panel()).size(), 1u);
    EXPECT_TRUE(recorder.tags.empty());

    EXPECT_TRUE(recorder.tags.empty());

    // A tab repairs a page index out of range. The disabled last slot lies
    // under Close, which takes the touch.
    settings().setUnsigned(settings::kTonalixIndex, 9);
    // Writing the setting does not rebuild the panel by itself; clearing and loading makes it read
    // the index 9.
    panel().clearSubViews();
    panel().loadSubViews();
    EXPECT_EQ(tabBar()->selectedItem(), nullptr);
    // The tap lands on Close, so the page index stays at 9 and the report is Close's. The tab
    // change after it adds no report, which leaves the count at 1.
    selectTab(tv::kSpacerItemTag);
    EXPECT_EQ(settings().unsignedValue(settings::kTonalixIndex), 9u);
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{tv::kCloseTag});
    selectTab(tv::kVignettePage);
    EXPECT_EQ(settings().unsignedValue(settings::kTonalixIndex), tv::kVignettePage);
    EXPECT_EQ(all<ui::Slider>(panel()).size(), 2u);
    EXPECT_EQ(recorder.tags.size(), 1u);
}

// The touches are sent one by one, not through drag(), because the stored value has to be checked
// between the move and the release.
TEST_F(TonalixViewTest, ReleasingASliderStoresItsValueOnly)
{
    load(tv::kAdjustPage);
    ui::Slider* contrast = slider(tv::kContrastSliderTag);
    std::weak_ptr<void> contrastLife = contrast->lifetime();
    const std::size_t viewCount = panel().subviews().size();

    // Starts on the thumb itself. Moving 20 points to the right must raise the contrast from its
    // default of 1.
    Point thumb = contrast->convertToWindow(contrast->thumbRect().center());
    window().sendTouch(ui::TouchPhase::Began, thumb);
    window().sendTouch(ui::TouchPhase::Moved, {thumb.x + 20, thumb.y});
    EXPECT_FLOAT_EQ(settings().parameters().floatValue("Contrast"), 1.0f) << "stored before the release";
    window().sendTouch(ui::TouchPhase::Ended, {thumb.x + 20, thumb.y});

    EXPECT_GT(contrast->value(), 1.0f);
    EXPECT_FLOAT_EQ(settings().parameters().floatValue("Contrast"), contrast->value());
    EXPECT_EQ(slider(tv::kContrastSliderTag), contrast);
    // The equal pointer alone would not prove this: a new slider could be given the freed address
    // of the old one. The live handle rules that out.
    EXPECT_FALSE(contrastLife.expired()) << "the panel was rebuilt";
    EXPECT_EQ(panel().subviews().size(), viewCount);
    EXPECT_TRUE(recorder.tags.empty());

    // The value goes in unchanged.
    contrast->setValue(1.12f);
    panel().sliderChanged(*contrast);
    // Exact equality on purpose: 1.12 must arrive without being rounded to a step or converted on
    // the way.
    EXPECT_EQ(settings().parameters().floatValue("Contrast"), 1.12f);
}

// Pressing look 4 has to do three things: store the index, report the tag and rebuild, so that the
// pictures and the variant box match the new look.
TEST_F(TonalixViewTest, LookButtonStoresTheLookRebuildsAndReports)
{
    // Stored before the press, so the box that appears with look 4 must show variant 3 and not a
    // default.
    settings().parameters().setUnsigned("BWIndex", 3);
    load(tv::kFilterPage);
    std::weak_ptr<void> before = button(34)->lifetime();
    press(34);
    EXPECT_EQ(settings().parameters().unsignedValue("MatrixIndex"), 4u);
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{34});
    EXPECT_TRUE(before.expired()) << "not rebuilt";

    // The looks form a ring around (160, 214): four lie 90 points straight up, down, left or
    // right, the others 60 points off both ways. Counter-clockwise from the top they run 0, 1, 2,
    // 3, 6, 4, 5, 7.
    const std::pair<unsigned, Point> centres[] = {{0, {160, 124}}, {1, {100, 154}}, {2, {70, 214}},
                                                  {3, {100, 274}}, {4, {220, 274}}, {5, {250, 214}},
                                                  {6, {160, 304}}, {7, {220, 154}}};
    for (auto [look, centre] : centres) {
        ui::Button* b = button(tv::kFirstLookTag + look);
        EXPECT_EQ(b->center(), centre);
        EXPECT_EQ(b->bounds().size(), (ui::Size{51, 51}));
        EXPECT_FALSE(b->showsTouchWhenHighlighted());
        // Only the look in use has the plain picture: Matrix4 here, and Matrix0Off, Matrix1Off and
        // so on for the others.
        const std::string name = "Matrix" + std::to_string(look) + (look == 4 ? "" : "Off");
        EXPECT_TRUE(shows(b->image(ui::ControlState::Normal), name)) << name;
    }
    // The black-and-white variant box, showing the stored variant.
    auto boxes = all<ui::View>(panel());
    // The box has no tag to go by, so it is picked out by its frame among all the children.
    auto box = std::find_if(boxes.begin(), boxes.end(), [](ui::View* v) { return v->frame() == TonalixView::kBWBoxFrame; });
    ASSERT_NE(box, boxes.end());
    // The picture has to be the box's first subview, under the variant buttons.
    auto* picture = dynamic_cast<ui::ImageView*>((*box)->subviews().at(0));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(shows(picture->contentImage(), "BWMode3"));
    EXPECT_FLOAT_EQ(picture->alpha(), 0.9f);
}

// Each case opens the look that owns the variant, presses the variant's button and expects the
// key, the report and the box's picture to follow, with the look itself unchanged.
TEST_F(TonalixViewTest, VariantButtonsStoreTheVariantAndShowIt)
{
    struct Case {
        unsigned look;
        unsigned tag;
        const char* key;
        unsigned value;
        const char* image;
        ui::Rect box;
    };
    const Case cases[] = {
        {4, 120, "BWIndex", 0, "BWMode0", TonalixView::kBWBoxFrame},
        {4, 122, "BWIndex", 2, "BWMode2", TonalixView::kBWBoxFrame},
        {4, 123, "BWIndex", 3, "BWMode3", TonalixView::kBWBoxFrame},
        {1, 131, "XProIndex", 1, "XProMode1", TonalixView::kXProBoxFrame},
        {1, 130, "XProIndex", 0, "XProMode0", TonalixView::kXProBoxFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        recorder.tags.clear();
        settings().parameters().setUnsigned("MatrixIndex", c.look);
        // Starts from another value than the one pressed, 1 for variant 0 and 0 for the rest, so
        // the check cannot pass unless the press really writes.
        settings().parameters().setUnsigned(c.key, c.value == 0 ? 1 : 0);
        load(tv::kFilterPage);
        ui::Button* variant = button(c.tag);
        EXPECT_TRUE(variant->showsTouchWhenHighlighted());
        EXPECT_EQ(variant->superview()->frame(), c.box);
        press(c.tag);
        EXPECT_EQ(settings().parameters().unsignedValue(c.key), c.value);
        EXPECT_EQ(settings().parameters().unsignedValue("MatrixIndex"), c.look);
        EXPECT_EQ(recorder.tags, std::vector<unsigned>{c.tag});
        // Looked up again by tag instead of through variant, which a rebuild would leave pointing
        // at a destroyed button.
        auto* picture = dynamic_cast<ui::ImageView*>(button(c.tag)->superview()->subviews().at(0));
        ASSERT_TRUE(picture);
        EXPECT_TRUE(shows(picture->contentImage(), c.image));
        panel().removeFromSuperview();
    }
}

// Every variant button lies on the page's background and clear of the look
// buttons, so none sticks out of the panel or hides a look.
TEST_F(TonalixViewTest, VariantButtonsSitInsideThePageClearOfTheLooks)
{
    // Touching the outer edge still counts as inside.
    auto inside = [](ui::Rect inner, ui::Rect outer) {
        return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
               inner.y + inner.height <= outer.y + outer.height;
    };
    // The comparisons are strict, so buttons that merely share an edge do not overlap.
    auto overlap = [](ui::Rect a, ui::Rect b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    struct Case {
        unsigned look;
        unsigned firstTag;
        unsigned count;
    };
    // Looks 4 and 1 are the ones with a variant box; a further look with variants needs its own
    // entry here.
    for (const Case c : {Case{4, tv::kFirstBWVariantTag, tv::kBWVariantCount},
                         Case{1, tv::kFirstXProVariantTag, tv::kXProVariantCount}}) {
        SCOPED_TRACE(c.look);
        settings().parameters().setUnsigned("MatrixIndex", c.look);
        load(tv::kFilterPage);
        for (unsigned tag = c.firstTag; tag < c.firstTag + c.count; ++tag) {
            SCOPED_TRACE(tag);
            ui::Button* variant = button(tag);
            // The variant's own frame is relative to its box, while the look buttons' frames are
            // relative to the panel. The panel sits at the root's origin, so window coordinates
            // make the two comparable.
            const ui::Point origin = variant->convertToWindow({0, 0});
            const ui::Rect frame{origin.x, origin.y, variant->bounds().width, variant->bounds().height};
            EXPECT_TRUE(inside(frame, TonalixView::kPageBackgroundFrame));
            for (unsigned look = 0; look < tv::kLookCount; ++look)
                EXPECT_FALSE(overlap(frame, button(tv::kFirstLookTag + look)->frame())) << "look " << look;
        }
        panel().removeFromSuperview();
    }
}

// Changing the look leaves both variant settings alone, so a look shows its earlier variant again
// when the user comes back to it.
TEST_F(TonalixViewTest, LooksWithoutVariantsShowNoBoxAndKeepTheVariants)
{
    settings().parameters().setUnsigned("MatrixIndex", 1);
    settings().parameters().setUnsigned("XProIndex", 1);
    settings().parameters().setUnsigned("BWIndex", 2);
    load(tv::kFilterPage);
    press(32);
    EXPECT_EQ(settings().parameters().unsignedValue("MatrixIndex"), 2u);
    EXPECT_EQ(settings().parameters().unsignedValue("XProIndex"), 1u);
    EXPECT_EQ(settings().parameters().unsignedValue("BWIndex"), 2u);
    // Collected after the press, since the rebuild replaced the buttons; the box of look 1 must be
    // gone with them.
    auto buttons = buttonsByTag(panel());
    for (unsigned tag : {120u, 121u, 122u, 123u, 130u, 131u})
        EXPECT_FALSE(buttons.count(tag));

    // A look index out of range: every look off, still no box.
    settings().parameters().setUnsigned("MatrixIndex", 9);
    panel().clearSubViews();
    panel().loadSubViews();
    for (unsigned look = 0; look < tv::kLookCount; ++look)
        EXPECT_TRUE(shows(button(tv::kFirstLookTag + look)->image(ui::ControlState::Normal),
                          "Matrix" + std::to_string(look) + "Off"));
    // The looks, Close and Export.
    EXPECT_EQ(buttonsByTag(panel()).size(), tv::kLookCount + 2);
}

// For each page with a reset button: move the values off their defaults, press, then check the
// settings, the report, the rebuild and what the new controls show.
TEST_F(TonalixViewTest, ResetButtonsRestoreTheirPageAndReport)
{
    struct Case {
        unsigned page, tag;
        std::vector<std::pair<const char*, float>> parameters;  // key in Parameters, value after reset
        bool curve;
    };
    const Case cases[] = {
        {tv::kAdjustPage, 42, {{"Saturation", 1.0f}, {"Contrast", 1.0f}, {"Brightness", 0.0f}}, false},
        {tv::kVignettePage, 43, {{"VignetteIntensity", 0.0f}, {"VignetteRadius", 1.0f}}, false},
        {tv::kTemperaturePage, 44, {{"Temperature", 6500.0f}, {"Tint", 0.0f}}, false},
        {tv::kCurvePage, 51, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        recorder.tags.clear();
        // A quarter off the default each time, such as 1.25 for Saturation or 6500.25 for
        // Temperature, which is far more than EXPECT_FLOAT_EQ tolerates.
        for (auto [key, value] : c.parameters)
            settings().parameters().setFloat(key, value + 0.25f);
        load(c.page);
        // Subview 0 is the bar and 1 the background, so 2 is the first control of the page itself.
        std::weak_ptr<void> firstControl = panel().subviews().at(2)->lifetime();
        press(c.tag);
        for (auto [key, value] : c.parameters)
            EXPECT_FLOAT_EQ(settings().parameters().floatValue(key), value) << key;
        EXPECT_EQ(recorder.tags, std::vector<unsigned>{c.tag});
        EXPECT_TRUE(firstControl.expired()) << "not rebuilt";
        if (c.curve) {
            // The stored S-curve, not the identity.
            const std::pair<const char*, float> expected[] = {
                {"X1", 0.0f}, {"X2", 0.295f}, {"X3", 0.485f}, {"X4", 0.705f}, {"X5", 1.0f},
                {"Y1", 0.0f}, {"Y2", 0.205f}, {"Y3", 0.505f}, {"Y4", 0.795f}, {"Y5", 1.0f}};
            for (auto [key, value] : expected)
                EXPECT_EQ(settings().curve().floatValue(key), value) << key;
            // Fetched after the press, as the reset replaced the editor. Point views count from 0,
            // so pointView(1) belongs to X2 and Y2.
            CurveView* editor = all<CurveView>(panel()).at(0);
            EXPECT_EQ(editor->pointView(1)->center(), CurveView::centerForPoint(0.295f, 0.205f));
        } else {
            // The rebuilt sliders must stand at the reset values too. A slider whose tag is not
            // listed makes at() throw, so a new slider on these pages needs an entry here.
            const std::map<unsigned, const char*> keys = {{21, "Saturation"},     {22, "Contrast"},
                                                          {23, "Brightness"},     {24, "VignetteRadius"},
                                                          {25, "VignetteIntensity"}, {26, "Temperature"},
                                                          {27, "Tint"}};
            for (ui::Slider* s : all<ui::Slider>(panel()))
                EXPECT_FLOAT_EQ(s->value(), settings().parameters().floatValue(keys.at(s->tag()))) << s->tag();
        }
        panel().removeFromSuperview();
    }
}

// Close only reports. The bar's handle must stay alive, because a rebuild would be needless work
// when nothing was changed.
TEST_F(TonalixViewTest, CloseReportsZeroAndChangesNothing)
{
    load(tv::kAdjustPage);
    const std::string before = snapshot();
    std::weak_ptr<void> bar = tabBar()->lifetime();
    press(tv::kCloseTag);
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{tv::kCloseTag});
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(bar.expired()) << "rebuilt without a change";

    // An unknown tag is reported and writes nothing either.
    ui::Button stray;
    // This button is not in the panel, so it is passed to the handler directly; a tag without a
    // meaning must still reach the delegate.
    stray.setTag(77);
    panel().buttonTouched(stray);
    EXPECT_EQ(recorder.tags, (std::vector<unsigned>{tv::kCloseTag, 77}));
    EXPECT_EQ(snapshot(), before);
}

// The editor writes the curve itself, so a drag in it changes the settings without a tag reaching
// the panel's delegate.
TEST_F(TonalixViewTest, CurvePageEditorDragsStoreWithoutAPanelReport)
{
    load(tv::kCurvePage);
    CurveView* editor = all<CurveView>(panel()).at(0);
    Point knob = editor->convertToWindow(editor->pointView(2)->center());
    // Both offsets count from the starting point, not from each other: the finger ends 17 points
    // to the right and 34 up, as y grows downwards.
    drag(knob, {{5, -10}, {17, -34}});
    EXPECT_NEAR(settings().curve().floatValue("X3"), 0.6f, 1e-6);
    EXPECT_NEAR(settings().curve().floatValue("Y3"), 0.7f, 1e-6);
    EXPECT_TRUE(recorder.tags.empty());
}

} // namespace

// The user's looks: the looks folder of a private data folder.
class UserLooksTest : public TonalixViewTest {
protected:
    // The base goes first: it points the data folder at the private one, and the looks directory
    // must then exist before a file can be written into it.
    void SetUp() override
    {
        TonalixViewTest::SetUp();
        ASSERT_TRUE(files::createDirectories(effects::LookLibrary::directory()));
        // A green cast with a title, and a warm one without.
        writeLook("b-teal.cube", "TITLE \"Teal\"\n", {0.2f, 1, 0.8f});
        // Written second yet expected first in the strip, so the order of creation is not enough.
        // Without a TITLE line the label falls back to the file name less its extension.
        writeLook("a-warm.cube", "", {1, 0.8f, 0.5f});
    }
    // Writes the 8 corners of a 2-point table with red changing fastest: bit c of i says whether
    // channel c is at 0 or 1 there. For the teal gains, i = 5 is binary 101, so red and blue are
    // on and the line reads 0.2 0 0.8 with six decimals.
    void writeLook(const std::string& name, const std::string& header, std::array<float, 3> gain)
    {
        std::string text = header + "LUT_3D_SIZE 2\n";
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c)
                text += std::to_string(((i >> c) & 1) * gain[c]) + (c == 2 ? "\n" : " ");
        ASSERT_TRUE(files::writeAtomically(paths::join(effects::LookLibrary::directory(), name), text));
    }

    // The labels in the panel's scroll view, in the order of its subviews; empty when the page has
    // no strip.
    std::vector<std::string> titles()
    {
        std::vector<std::string> found;
        for (ui::View* v : panel().subviews())
            if (auto* strip = dynamic_cast<ui::ScrollView*>(v))
                for (ui::Label* label : all<ui::Label>(*strip))
                    found.push_back(label->text());
        return found;
    }
    // as_const selects the const parameters(), so this read does not go through the accessor used
    // for writing.
    std::string lookFile() { return std::as_const(settings()).parameters().stringValue(settings::kLookFile); }
};

// Follows one user look through its life: listed, applied, adjusted in strength, combined with a
// built-in look and taken off again. Then it checks Export and a file added later.
TEST_F(UserLooksTest, TheLooksFolderShowsAfterTheBuiltInLooksAndTouchesApplyIt)
{
    load(tv::kFilterPage);
    EXPECT_EQ(titles(), (std::vector<std::string>{"a-warm", "Teal"}));
    // User look tags follow the order of the strip: the first is a-warm, the next is Teal.
    for (unsigned tag : {tv::kFirstUserLookTag, tv::kFirstUserLookTag + 1}) {
        const graphics::Image* thumbnail = button(tag)->image(ui::ControlState::Normal);
        ASSERT_TRUE(thumbnail && !thumbnail->isNull()) << tag;
        EXPECT_EQ(thumbnail->size(), (ui::Size{44, 44}));
    }
    // The thumbnails are the test scene through each table: the teal one
    // has no more red than green anywhere, the warm one no more blue than red.
    auto channelSum = [&](unsigned tag, int c) {
        // Adds up one channel over the whole thumbnail, with 0 for red, 1 for green and 2 for
        // blue.
        auto pixels = button(tag)->image(ui::ControlState::Normal)->pixels();
        long sum = 0;
        for (int y = 0; y < pixels->height(); ++y)
            for (int x = 0; x < pixels->width(); ++x)
                sum += pixels->pixel(x, y)[c];
        return sum;
    };
    // The teal table keeps 0.2 of the red and all of the green, so on a grey scene red comes to a
    // fifth of green; half leaves room for the scene's own colours.
    EXPECT_LT(channelSum(tv::kFirstUserLookTag + 1, 0), channelSum(tv::kFirstUserLookTag + 1, 1) / 2);
    EXPECT_GT(channelSum(tv::kFirstUserLookTag, 0), channelSum(tv::kFirstUserLookTag, 2));
    EXPECT_EQ(slider(tv::kLookStrengthSliderTag), nullptr);  // no look of the user's in use

    press(tv::kFirstUserLookTag + 1);
    EXPECT_EQ(lookFile(), "b-teal.cube");
    EXPECT_EQ(recorder.tags, std::vector<unsigned>{tv::kFirstUserLookTag + 1});
    ui::Slider* strength = slider(tv::kLookStrengthSliderTag);
    ASSERT_NE(strength, nullptr);
    EXPECT_FLOAT_EQ(strength->value(), 1.0f);  // no LookStrength reads as 1
    strength->setValue(0.35f);
    // Stored by hand at 0.35, a value that differs from the default of 1, so that the next steps
    // can show it survives a change of look.
    panel().sliderChanged(*strength);
    EXPECT_FLOAT_EQ(settings().parameters().floatValue(settings::kLookStrength), 0.35f);

    // A built-in look goes with it; touching the one in use takes it off.
    press(tv::kFirstLookTag + 2);
    EXPECT_EQ(lookFile(), "b-teal.cube");
    EXPECT_FLOAT_EQ(slider(tv::kLookStrengthSliderTag)->value(), 0.35f);
    // The second touch on the same look clears the file name, and without a look in use the
    // strength slider goes as well.
    press(tv::kFirstUserLookTag + 1);
    EXPECT_EQ(lookFile(), "");
    EXPECT_EQ(slider(tv::kLookStrengthSliderTag), nullptr);

    // Export writes nothing here: it is the screen controller's.
    const std::string before = snapshot();
    press(tv::kLookExportTag);
    // The recorder was not cleared in this test, so only the last tag is compared.
    EXPECT_EQ(recorder.tags.back(), tv::kLookExportTag);
    EXPECT_EQ(snapshot(), before);

    // A look added to the folder shows on the next rebuild.
    writeLook("c-cold.cube", "TITLE \"Cold\"\n", {0.7f, 0.9f, 1});
    // Leaving the page and coming back rebuilds the strip, which has to read the folder again
    // then.
    selectTab(tv::kCurvePage);
    selectTab(tv::kFilterPage);
    // Cold comes last because of its file name, c-cold.cube; sorted by title it would stand before
    // Teal.
    EXPECT_EQ(titles(), (std::vector<std::string>{"a-warm", "Teal", "Cold"}));
}
