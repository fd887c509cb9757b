/*
 * Builds the effect panel's subviews from the settings tree and turns touches back into writes to
 * that tree. loadSubViews reads the stored page and adds the tab bar, that page's controls and the
 * Close button; clearSubViews takes them down again, and the two must run in that order for a
 * rebuild, because loading only adds. Buttons and tabs are known by tag alone: buttonTouched hands
 * the tag to applyButton and rebuilds if something was written, didSelectItem stores the page and
 * rebuilds, while sliderChanged writes without rebuilding. Between builds the panel keeps only the
 * last histogram, the listed look files that give user-look tags their meaning, and a cache of
 * thumbnails.
 */
#include "panel/TonalixView.h"

#include "platform/foundation/RunLoop.h"
#include "effects/LookLibrary.h"
#include "panel/CurveView.h"
#include "platform/camera/TestScene.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/PixelBuffer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Strings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {

using graphics::imageNamed;
namespace tv = tonalixview;

struct Tab {
    // The page number: didSelectItem stores it unchanged as the page to build.
    unsigned tag;
    const char* titleKey;
    const char* image;
};
// Literal names: the bundle's image test reads them from here.
const Tab kTabs[] = {
    {tv::kFilterPage, "FilterTitle", "IconFilter"},
    {tv::kCurvePage, "CurveTitle", "IconCurve"},
    {tv::kAdjustPage, "AdjustTitle", "IconParameter"},
    {tv::kVignettePage, "VignetteTitle", "IconVignetting"},
    {tv::kTemperaturePage, "TempTitle", "IconTemp"},
};
// Indexed by page number, like kResetTags below, so both must keep the order of the page
// constants. Neither lookup checks its index; loadSubViews does that before it calls buildPage.
const char* const kPageBackgrounds[tv::kPageCount] = {
    "TonalixFilter", "TonalixCurve", "TonalixAdjust", "TonalixVignette", "TonalixTemp",
};
// The Filter page's 0 is a filler that is never used: buildPage adds no reset button there. As a
// tag, 0 would mean Close.
const unsigned kResetTags[tv::kPageCount] = {
    0, tv::kCurveResetTag, tv::kAdjustResetTag, tv::kVignetteResetTag, tv::kTemperatureResetTag,
};

// Where each slider sits and which parameter it edits.
struct SliderLayout {
    unsigned page;
    // Must be unique over all pages, since sliderChanged searches the whole table by tag without
    // looking at the page.
    unsigned tag;
    float y;
    // The range is in the parameter's own units: the slider's value is read from and written to
    // the tree unscaled.
    float minimum;
    float maximum;
    const char* key;
};
// addSliders makes the tracks transparent, so a row moved here shifts its thumb against the page's
// background picture, which has to be changed along with it.
const SliderLayout kSliders[] = {
    {tv::kAdjustPage, tv::kSaturationSliderTag, 163, 0.0f, 2.0f, settings::kSaturation},
    {tv::kAdjustPage, tv::kContrastSliderTag, 199, 0.7f, 1.3f, settings::kContrast},
    {tv::kAdjustPage, tv::kBrightnessSliderTag, 235, -0.3f, 0.3f, settings::kBrightness},
    {tv::kVignettePage, tv::kVignetteRadiusSliderTag, 181, 1.0f, 3.0f, settings::kVignetteRadius},
    {tv::kVignettePage, tv::kVignetteIntensitySliderTag, 217, 0.0f, 2.0f, settings::kVignetteIntensity},
    {tv::kTemperaturePage, tv::kTemperatureSliderTag, 199, settings::kTemperatureRange.minimum,
     settings::kTemperatureRange.maximum, settings::kTemperature},
    {tv::kTemperaturePage, tv::kTintSliderTag, 255, settings::kTintRange.minimum, settings::kTintRange.maximum,
     settings::kTint},
};
constexpr float kSliderX = 91;
constexpr float kSliderWidth = 140;
constexpr float kSliderHeight = 30;

// One built-in look's button: the index gives its tag, its image name and the value stored when it
// is touched.
struct Look {
    unsigned index;
    graphics::Point center;
};
// A ring around (160, 214), the middle of the page's background: 20 + 280 / 2 across and 74 + 280
// / 2 down. The rows may stand in any order, because the index and not the position in the table
// identifies a look.
const Look kLooks[tv::kLookCount] = {
    {0, {160, 124}}, {1, {100, 154}}, {2, {70, 214}}, {6, {160, 304}},
    {7, {220, 154}}, {3, {100, 274}}, {4, {220, 274}}, {5, {250, 214}},
};
constexpr float kLookButtonSize = 51;

// In the box's own coordinates. Cross-processing: A low left, B high right,
// above the look buttons' ring to the upper left.
constexpr float kXProBoxAlpha = 1.0f;
// The position in the array is the variant number: the second rectangle gets the tag 130 + 1 =
// 131, which applyButton stores as index 1. Reordering the rectangles would change what each one
// selects.
const ui::Rect kXProButtons[tv::kXProVariantCount] = {{0, 23, 45, 35}, {50, 0, 45, 35}};
// Black and white, in the page's lower right corner below look 4: the MONO
// pill, then R, G and B up the right-hand column.
constexpr float kBWBoxAlpha = 0.9f;
// Again the position is the variant: MONO 0, R 1, G 2, B 3, with the tags 120 to 123.
const ui::Rect kBWButtons[tv::kBWVariantCount] = {
    {0, 72, 66, 30}, {74, 72, 34, 30}, {74, 38, 34, 30}, {74, 4, 34, 30}};

constexpr float kUserLookTitleHeight = 18;
constexpr float kUserLookTitleSize = 10;
constexpr float kLookExportTitleSize = 13;
constexpr float kStrengthLabelHeight = 14;
// The white square behind the look in use extends this far past the thumbnail on every side,
// leaving a rim. With it a strip entry fills the strip's height exactly: 44 + 2 * 2 for the
// thumbnail and rim, plus 18 for the title, is 66.
constexpr float kSelectionInset = 2;
// Thumbnails are drawn at twice their size in points, for sharp screens.
constexpr int kThumbnailPixels = 88;
// The scene's time: the clouds and the tree stand where they do at start.
constexpr double kThumbnailSceneTime = 0;

// The format must hold exactly one %d, which is why the value is cast to int. A result longer than
// 63 characters would be cut off, not overflow the buffer.
std::string formatName(const char* format, unsigned value)
{
    char name[64];
    std::snprintf(name, sizeof name, format, int(value));
    return name;
}

// Look 4 gives "Matrix4" when selected and "Matrix4Off" otherwise.
std::string lookImageName(unsigned look, bool selected)
{
    return formatName(selected ? "Matrix%d" : "Matrix%dOff", look);
}

} // namespace

TonalixView::TonalixView(ui::Rect frame, SettingsTree& settings) : ui::View(frame), m_settings(settings) {}

// A stored page number of 5 or more is tolerated: the tab bar then has no selection and no page is
// built, but the user can still pick a tab or close the panel. The Close button is added after the
// tab bar because it lies over the bar's right end.
void TonalixView::loadSubViews()
{
    foundation::assertMainThread();
    const unsigned page = m_settings.unsignedValue(settings::kTonalixIndex);
    addTabBar(page);
    if (page < tv::kPageCount)
        buildPage(page);
    addCloseButton();
}

// The histogram is kept even when no Curve page is up, so that buildPage can hand it to the next
// view it makes. A null pointer is passed on too and leaves the view without a plot.
void TonalixView::setHistogram(std::shared_ptr<const effects::Histogram> histogram)
{
    m_histogram = std::move(histogram);
    if (m_histogramView)
        m_histogramView->setHistogram(m_histogram);
}

void TonalixView::clearSubViews()
{
    // The subview list owns the view, so the pointer must be dropped with it; otherwise the next
    // setHistogram would call into a released view. m_histogram itself stays for the rebuild.
    m_histogramView = nullptr;
    for (ui::View* subview : subviews())
        subview->removeFromSuperview();
}

void TonalixView::addTabBar(unsigned page)
{
    auto tabBar = std::make_unique<ui::TabBar>(kTabBarFrame);
    tabBar->setDelegate(this);
    std::vector<std::unique_ptr<ui::TabBarItem>> items;
    for (const Tab& tab : kTabs)
        items.push_back(std::make_unique<ui::TabBarItem>(ui::localizedString(tab.titleKey, ""),
                                                         imageNamed(tab.image), tab.tag));
    // Its tag equals kPageCount and names no page; being disabled keeps it from being selected and
    // stored as one.
    auto spacer = std::make_unique<ui::TabBarItem>(" ", graphics::Image{}, tv::kSpacerItemTag);
    spacer->setEnabled(false);
    items.push_back(std::move(spacer));
    // The bar now owns the items, and the returned pointers follow the order they were added in.
    // Picking placed[page] therefore relies on kTabs being in page order.
    const std::vector<ui::TabBarItem*> placed = tabBar->setItems(std::move(items));
    if (page < tv::kPageCount)
        tabBar->setSelectedItem(placed[page]);
    addSubview(std::move(tabBar));
}

// Expects a page below kPageCount. The background goes in first so that the controls added after
// it lie on top.
void TonalixView::buildPage(unsigned page)
{
    auto background = std::make_unique<ui::ImageView>(kPageBackgroundFrame);
    background->setImage(imageNamed(kPageBackgrounds[page]));
    addSubview(std::move(background));

    switch (page) {
    case tv::kFilterPage:
        addFilterControls();
        break;
    case tv::kCurvePage: {
        addResetButton(kResetTags[page]);
        // Added before the editor so that the curve and its knobs are drawn over it. Its frame is
        // the editor's inset by 10 points on each side, so the two frames must be moved together.
        auto histogram = std::make_unique<HistogramView>(kCurveHistogramFrame, HistogramView::Style::Bare);
        histogram->setHistogram(m_histogram);
        m_histogramView = addSubview(std::move(histogram));
        auto editor = std::make_unique<CurveView>(kCurveEditorFrame, m_settings);
        editor->loadSubViews();
        addSubview(std::move(editor));
        break;
    }
    // Adjust, Vignette and Temperature differ only in their reset tag and their rows in kSliders;
    // Temperature also gets the eyedropper.
    default:
        addResetButton(kResetTags[page]);
        addSliders(page);
        if (page == tv::kTemperaturePage) {
            ui::Button* eyedropper = addButton(*this, kEyedropperFrame, tv::kEyedropperTag, true);
            eyedropper->setImage(imageNamed("Eyedropper"));
            eyedropper->setBackgroundColor(ui::Color::clear());
        }
        break;
    }
}

// At most one variant box is shown, and it goes in before the look buttons. The order matters:
// look 4's button covers x 194.5 to 245.5 and y 248.5 to 299.5, which is wholly inside the
// black-and-white box's frame, so a box added later would lie over that button and take its
// touches.
void TonalixView::addFilterControls()
{
    const SettingsSectionReader parameters = std::as_const(m_settings).parameters();
    const unsigned selected = parameters.unsignedValue(settings::kMatrixIndex);
    if (selected == settings::kXProLook)
        addVariantBox(kXProBoxFrame, formatName("XProMode%d", parameters.unsignedValue(settings::kXProIndex)), kXProBoxAlpha,
                      kXProButtons, tv::kFirstXProVariantTag);
    else if (selected == settings::kBWLook)
        addVariantBox(kBWBoxFrame, formatName("BWMode%d", parameters.unsignedValue(settings::kBWIndex)), kBWBoxAlpha,
                      kBWButtons, tv::kFirstBWVariantTag);

    for (const Look& look : kLooks) {
        ui::Button* button = addButton(*this, {0, 0, kLookButtonSize, kLookButtonSize},
                                       tv::kFirstLookTag + look.index, false);
        button->setCenter(look.center);
        button->setImage(imageNamed(lookImageName(look.index, look.index == selected)));
    }
    addUserLooks();
}

void TonalixView::addUserLooks()
{
    const SettingsSectionReader parameters = std::as_const(m_settings).parameters();
    const std::string inUse = parameters.stringValue(settings::kLookFile);
    // A local copy, so cutting it to the cap below leaves the library's own list alone.
    auto entries = effects::LookLibrary::shared().entries();
    if (entries.size() > tv::kMaxUserLooks)
        entries.resize(tv::kMaxUserLooks);
    // Refilled in step with the buttons: entry i here belongs to the button tagged
    // kFirstUserLookTag + i. applyButton depends on that match, so any entry skipped in the loop
    // must be skipped in both.
    m_userLookFiles.clear();

    auto strip = std::make_unique<ui::ScrollView>(kUserLooksFrame);
    // Never narrower than the strip itself: five looks need 250 points and get 252, while six need
    // 300 and can be scrolled.
    strip->setContentSize({std::max(kUserLooksFrame.width, kUserLookPitch * float(entries.size())),
                           kUserLooksFrame.height});
    strip->setScrollEnabled(true);
    strip->setShowsVerticalScrollIndicator(false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Centres the thumbnail in its slot: with a pitch of 50 and a size of 44 there are 3
        // points on each side, so look 2 starts at 103.
        const float x = kUserLookPitch * float(i) + (kUserLookPitch - kUserLookSize) / 2;
        // The rim is added before the button so that it lies behind the thumbnail, and it ignores
        // touches so that the button gets them.
        if (entries[i].fileName == inUse) {
            auto selection = std::make_unique<ui::View>(ui::Rect{x - kSelectionInset, 0, kUserLookSize + 2 * kSelectionInset,
                                                                 kUserLookSize + 2 * kSelectionInset});
            selection->setBackgroundColor(ui::Color::whiteColor());
            selection->setUserInteractionEnabled(false);
            strip->addSubview(std::move(selection));
        }
        ui::Button* button = addButton(*strip, {x, kSelectionInset, kUserLookSize, kUserLookSize},
                                       tv::kFirstUserLookTag + unsigned(i), true);
        button->setImage(thumbnail(entries[i].lut));
        auto title = std::make_unique<ui::Label>(ui::Rect{kUserLookPitch * float(i), kUserLookSize + 2 * kSelectionInset,
                                                          kUserLookPitch, kUserLookTitleHeight});
        title->setText(entries[i].title);
        title->setFont(graphics::Font::system(kUserLookTitleSize));
        title->setTextColor(ui::Color::whiteColor());
        title->setTextAlignment(graphics::TextAlignment::Center);
        strip->addSubview(std::move(title));
        m_userLookFiles.push_back(entries[i].fileName);
    }
    addSubview(std::move(strip));

    ui::Button* exportButton = addButton(*this, kLookExportFrame, tv::kLookExportTag, true);
    exportButton->setBackgroundColor(ui::Color::white(0, 0.6f));
    auto exportTitle = std::make_unique<ui::Label>(ui::Rect{0, 0, kLookExportFrame.width, kLookExportFrame.height});
    exportTitle->setText(ui::localizedString("ExportLook", "Export"));
    exportTitle->setFont(graphics::Font::boldSystem(kLookExportTitleSize));
    exportTitle->setTextColor(ui::Color::whiteColor());
    exportTitle->setTextAlignment(graphics::TextAlignment::Center);
    exportButton->addSubview(std::move(exportTitle));

    // The strength slider appears only if the stored look is among those listed. With no look set,
    // or with a file that is gone from the folder or beyond the cap, there is no slider, though
    // the stored name is left as it is.
    if (!inUse.empty() && std::find(m_userLookFiles.begin(), m_userLookFiles.end(), inUse) != m_userLookFiles.end()) {
        auto slider = std::make_unique<ui::Slider>(kLookStrengthFrame);
        slider->setTag(tv::kLookStrengthSliderTag);
        slider->setContinuous(false);
        slider->onValueChanged([this](ui::Slider& s) { sliderChanged(s); });
        slider->setMinimumValue(0);
        slider->setMaximumValue(settings::kFullLookStrength);
        // Settings without a stored strength show the full value; nothing is written until the
        // slider is moved.
        slider->setValue(parameters.contains(settings::kLookStrength) ? parameters.floatValue(settings::kLookStrength)
                                                                      : settings::kFullLookStrength,
                         false);
        addSubview(std::move(slider));
        // What the slider mixes is not plain from the bar alone.
        auto label = std::make_unique<ui::Label>(ui::Rect{kLookStrengthFrame.x, kLookStrengthFrame.y - kStrengthLabelHeight,
                                                          kLookStrengthFrame.width, kStrengthLabelHeight});
        label->setText(ui::localizedString("LookStrengthLabel", "Strength"));
        label->setFont(graphics::Font::system(kUserLookTitleSize + 1));
        label->setTextColor(ui::Color::whiteColor());
        label->setTextAlignment(graphics::TextAlignment::Center);
        label->setUserInteractionEnabled(false);
        addSubview(std::move(label));
    }
}

// The test camera's landscape through the table alone.
const graphics::Image& TonalixView::thumbnail(const imaging::ColorLutRef& lut)
{
    // The returned reference points into the map and lasts only until a later miss empties it, so
    // use it before asking for the next thumbnail.
    if (auto it = m_thumbnails.find(lut); it != m_thumbnails.end())
        return it->second;
    // Tables of files since changed or removed are let go.
    if (m_thumbnails.size() > tv::kMaxUserLooks)
        m_thumbnails.clear();
    // Stays empty if the scene, the buffer or the rendering fails. The empty image is cached as
    // well, so a failure is not tried again until the map is emptied.
    graphics::Image image;
    auto scene = camera::TestScene::forSize(kThumbnailPixels, kThumbnailPixels, camera::TestScene::Framing::Landscape);
    auto frame = media::PixelBuffer::create(kThumbnailPixels, kThumbnailPixels);
    if (scene && frame) {
        // The buffer stays locked from the drawing until createImage has returned, and is unlocked
        // before the result is checked, so a failed rendering does not leave it locked.
        frame->lockBaseAddress();
        scene->drawFrame(frame->baseAddress(), frame->bytesPerRow(), kThumbnailSceneTime);
        auto through = imaging::Image::fromPixelBuffer(frame)->applyingStep(imaging::LutStep{lut});
        auto context = imaging::RenderContext::create({.softwareRenderer = true});
        auto pixels = context->createImage(through, through->extent());
        frame->unlockBaseAddress();
        // The second argument is the scale, 88 pixels / 44 points = 2.
        if (pixels)
            image = graphics::Image(std::move(pixels), float(kThumbnailPixels) / kUserLookSize);
    }
    return m_thumbnails.emplace(lut, std::move(image)).first->second;
}

// The picture shows the variants and the clear buttons over it only catch touches. Button frames
// are relative to the box, not the panel, and button i gets the tag firstTag + i.
void TonalixView::addVariantBox(ui::Rect frame, const std::string& imageName, float alpha,
                                std::span<const ui::Rect> buttonFrames, unsigned firstTag)
{
    auto box = std::make_unique<ui::View>(frame);
    auto picture = std::make_unique<ui::ImageView>(ui::Rect{0, 0, frame.width, frame.height});
    picture->setImage(imageNamed(imageName));
    picture->setAlpha(alpha);
    box->addSubview(std::move(picture));
    for (std::size_t i = 0; i < buttonFrames.size(); ++i) {
        ui::Button* button = addButton(*box, buttonFrames[i], firstTag + unsigned(i), true);
        button->setBackgroundColor(ui::Color::clear());
    }
    addSubview(std::move(box));
}

void TonalixView::addResetButton(unsigned tag)
{
    ui::Button* reset = addButton(*this, kResetFrame, tag, true);
    reset->setImage(imageNamed("ResetSettings"));
    reset->setBackgroundColor(ui::Color::clear());
}

// Adds the rows of kSliders that belong to the page, each set to its stored value. The range is
// set before the value, so that the value is placed on the parameter's own scale.
void TonalixView::addSliders(unsigned page)
{
    const SettingsSectionReader parameters = std::as_const(m_settings).parameters();
    std::vector<ui::Slider*> added;
    for (const SliderLayout& layout : kSliders) {
        if (layout.page != page)
            continue;
        auto slider = std::make_unique<ui::Slider>(ui::Rect{kSliderX, layout.y, kSliderWidth, kSliderHeight});
        slider->setTag(layout.tag);
        // Reports the value on release and not during the drag, so one drag makes one write to the
        // settings.
        slider->setContinuous(false);
        slider->onValueChanged([this](ui::Slider& s) { sliderChanged(s); });
        slider->setMaximumValue(layout.maximum);
        slider->setMinimumValue(layout.minimum);
        slider->setValue(parameters.floatValue(layout.key), false);
        added.push_back(addSubview(std::move(slider)));
    }
    // Only the thumb shows over the page's background picture.
    for (ui::Slider* slider : added) {
        slider->setMinimumTrackImage(imageNamed("Transparent"));
        slider->setMaximumTrackImage(imageNamed("Transparent"));
    }
}

void TonalixView::addCloseButton()
{
    ui::Button* close = addButton(*this, kCloseFrame, tv::kCloseTag, true);
    close->setImage(imageNamed("Close"));
}

// The buttons made in this class all come through here, so each touch ends in buttonTouched and
// only the tag tells them apart. The parent owns the button; the returned pointer is for finishing
// its setup and is good until the next clearSubViews.
ui::Button* TonalixView::addButton(ui::View& parent, ui::Rect frame, unsigned tag, bool showsTouch)
{
    auto button = std::make_unique<ui::Button>(frame);
    button->setTag(tag);
    button->setShowsTouchWhenHighlighted(showsTouch);
    button->onTouchUpInside([this](ui::Button& b) { buttonTouched(b); });
    return parent.addSubview(std::move(button));
}

void TonalixView::didSelectItem(ui::TabBar&, ui::TabBarItem& item)
{
    // Must come before the rebuild for two reasons: loadSubViews reads the page from the tree, and
    // clearSubViews releases the tab bar together with the item passed in.
    m_settings.setUnsigned(settings::kTonalixIndex, item.tag());
    clearSubViews();
    loadSubViews();
}

void TonalixView::sliderChanged(ui::Slider& slider)
{
    // This slider is not in kSliders, as it has its own frame and exists only while a listed look
    // is in use, so it is handled before the search. A tag found in neither place is ignored.
    if (slider.tag() == tv::kLookStrengthSliderTag) {
        m_settings.parameters().setFloat(settings::kLookStrength, slider.value());
        return;
    }
    for (const SliderLayout& layout : kSliders) {
        if (layout.tag == slider.tag()) {
            m_settings.parameters().setFloat(layout.key, slider.value());
            return;
        }
    }
}

void TonalixView::buttonTouched(ui::Button& button)
{
    // The rebuild releases the button: read everything first.
    const unsigned tag = button.tag();
    // Close, Export and the eyedropper give false here, so they leave the controls standing and
    // are only reported. After a write the delegate is told last, when the panel already shows the
    // new state.
    if (applyButton(tag)) {
        clearSubViews();
        loadSubViews();
    }
    if (m_delegate)
        m_delegate->tonalixViewButtonTouched(tag);
}

// Turns a tag back into an index by subtracting the first tag of its range: 34 is look 34 - 30 =
// 4, 122 is black-and-white variant 2. The ranges and the single tags in the switch must not
// overlap, since the first match wins. The result tells buttonTouched whether to rebuild.
bool TonalixView::applyButton(unsigned tag)
{
    SettingsSection parameters = m_settings.parameters();
    if (tag >= tv::kFirstLookTag && tag < tv::kFirstLookTag + tv::kLookCount) {
        parameters.setUnsigned(settings::kMatrixIndex, tag - tv::kFirstLookTag);
        return true;
    }
    if (tag >= tv::kFirstBWVariantTag && tag < tv::kFirstBWVariantTag + tv::kBWVariantCount) {
        parameters.setUnsigned(settings::kBWIndex, tag - tv::kFirstBWVariantTag);
        return true;
    }
    // The upper limit is the number of looks last listed, not kMaxUserLooks, which keeps the index
    // inside the vector: with three looks, 202 is the last tag accepted.
    if (tag >= tv::kFirstUserLookTag && tag < tv::kFirstUserLookTag + m_userLookFiles.size()) {
        // Touching the look in use again takes it off.
        const std::string& file = m_userLookFiles[tag - tv::kFirstUserLookTag];
        const bool inUse = std::as_const(m_settings).parameters().stringValue(settings::kLookFile) == file;
        // An empty name means no look is in use, and the rebuild then drops the rim and the
        // strength slider. The stored strength is untouched, so it applies again to the next look
        // chosen.
        parameters.setString(settings::kLookFile, inUse ? std::string() : file);
        return true;
    }
    if (tag >= tv::kFirstXProVariantTag && tag < tv::kFirstXProVariantTag + tv::kXProVariantCount) {
        parameters.setUnsigned(settings::kXProIndex, tag - tv::kFirstXProVariantTag);
        return true;
    }
    switch (tag) {
    case tv::kAdjustResetTag:
        // Each reset is one write, so no frame has half of it.
        parameters.setFloats({{settings::kSaturation, settings::kNeutralSaturation},
                              {settings::kContrast, settings::kNeutralContrast},
                              {settings::kBrightness, settings::kNeutralBrightness}});
        return true;
    case tv::kVignetteResetTag:
        parameters.setFloats({{settings::kVignetteIntensity, settings::kNeutralVignetteIntensity},
                              {settings::kVignetteRadius, settings::kNeutralVignetteRadius}});
        return true;
    case tv::kTemperatureResetTag:
        // Only a file that has a tint gets one written back.
        if (parameters.contains(settings::kTint))
            parameters.setFloats({{settings::kTemperature, settings::kNeutralTemperature},
                                  {settings::kTint, settings::kNeutralTint}});
        else
            parameters.setFloat(settings::kTemperature, settings::kNeutralTemperature);
        return true;
    // The curve is written through the tree itself and not through the parameters section that the
    // other resets use.
    case tv::kCurveResetTag:
        m_settings.setCurve(settings::kResetCurve);
        return true;
    default:
        // Close, the eyedropper and unknown tags write nothing.
        return false;
    }
}
