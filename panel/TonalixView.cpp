#include "panel/TonalixView.h"

#include "app/AppDelegate.h"
#include "platform/foundation/RunLoop.h"
#include "panel/CurveView.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Strings.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

using graphics::imageNamed;
namespace tv = tonalixview;

// Keys inside Parameters.
constexpr const char* kMatrixIndexKey = "MatrixIndex";
constexpr const char* kXProIndexKey = "XProIndex";
constexpr const char* kBWIndexKey = "BWIndex";
constexpr const char* kSaturationKey = "Saturation";
constexpr const char* kContrastKey = "Contrast";
constexpr const char* kBrightnessKey = "Brightness";
constexpr const char* kVignetteRadiusKey = "VignetteRadius";
constexpr const char* kVignetteIntensityKey = "VignetteIntensity";
constexpr const char* kTemperatureKey = "Temperature";

struct Tab {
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
const char* const kPageBackgrounds[tv::kPageCount] = {
    "TonalixFilter", "TonalixCurve", "TonalixAdjust", "TonalixVignette", "TonalixTemp",
};
const unsigned kResetTags[tv::kPageCount] = {
    0, tv::kCurveResetTag, tv::kAdjustResetTag, tv::kVignetteResetTag, tv::kTemperatureResetTag,
};

struct SliderSpec {
    unsigned page;
    unsigned tag;
    float y;
    float minimum;
    float maximum;
    const char* key;
};
const SliderSpec kSliders[] = {
    {tv::kAdjustPage, tv::kSaturationSliderTag, 163, 0.0f, 2.0f, kSaturationKey},
    {tv::kAdjustPage, tv::kContrastSliderTag, 199, 0.7f, 1.3f, kContrastKey},
    {tv::kAdjustPage, tv::kBrightnessSliderTag, 235, -0.3f, 0.3f, kBrightnessKey},
    {tv::kVignettePage, tv::kVignetteRadiusSliderTag, 181, 1.0f, 3.0f, kVignetteRadiusKey},
    {tv::kVignettePage, tv::kVignetteIntensitySliderTag, 217, 0.0f, 2.0f, kVignetteIntensityKey},
    {tv::kTemperaturePage, tv::kTemperatureSliderTag, 199, 3000.0f, 10000.0f, kTemperatureKey},
};
constexpr float kSliderX = 91;
constexpr float kSliderWidth = 140;
constexpr float kSliderHeight = 30;

struct Look {
    unsigned index;
    graphics::Point center;
};
const Look kLooks[tv::kLookCount] = {
    {0, {160, 124}}, {1, {100, 154}}, {2, {70, 214}}, {6, {160, 304}},
    {7, {220, 154}}, {3, {100, 274}}, {4, {220, 274}}, {5, {250, 214}},
};
constexpr float kLookButtonSize = 51;

constexpr ui::Rect kXProBoxFrame{44, 60, 95, 65};
constexpr float kXProBoxAlpha = 1.0f;
const ui::Rect kXProButtons[tv::kXProVariantCount] = {{0, 23, 45, 35}, {50, 0, 45, 35}};
constexpr ui::Rect kBWBoxFrame{149, 274, 150, 95};
constexpr float kBWBoxAlpha = 0.9f;
const ui::Rect kBWButtons[tv::kBWVariantCount] = {
    {0, 65, 70, 30}, {68, 53, 30, 30}, {95, 33, 35, 30}, {120, 0, 30, 35}};

// The S-curve the Curve page's reset restores.
struct CurveKeyValue {
    const char* key;
    float value;
};
const CurveKeyValue kResetCurve[] = {
    {"X1", 0.0f}, {"X2", 0.295f}, {"X3", 0.485f}, {"X4", 0.705f}, {"X5", 1.0f},
    {"Y1", 0.0f}, {"Y2", 0.205f}, {"Y3", 0.505f}, {"Y4", 0.795f}, {"Y5", 1.0f},
};

SettingsTree& settingsTree()
{
    return AppDelegate::shared().settingsDictionary();
}

std::string formatName(const char* format, unsigned value)
{
    char name[64];
    std::snprintf(name, sizeof name, format, int(value));
    return name;
}

std::string lookImageName(unsigned look, bool selected)
{
    return formatName(selected ? "Matrix%d" : "Matrix%dOff", look);
}

} // namespace

TonalixView::TonalixView(ui::Rect frame) : ui::View(frame)
{
}

void TonalixView::loadSubViews()
{
    foundation::assertMainThread();
    const unsigned page = settingsTree().unsignedValue(settings::kTonalixIndex);
    addTabBar(page);
    if (page < tv::kPageCount)
        buildPage(page);
    addCloseButton();
}

void TonalixView::clearSubViews()
{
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
    auto spacer = std::make_unique<ui::TabBarItem>(" ", graphics::Image{}, tv::kSpacerItemTag);
    spacer->setEnabled(false);
    items.push_back(std::move(spacer));
    const std::vector<ui::TabBarItem*> placed = tabBar->setItems(std::move(items));
    if (page < tv::kPageCount)
        tabBar->setSelectedItem(placed[page]);
    addSubview(std::move(tabBar));
}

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
        auto editor = std::make_unique<CurveView>(kCurveEditorFrame);
        editor->loadSubViews();
        addSubview(std::move(editor));
        break;
    }
    default:
        addResetButton(kResetTags[page]);
        addSliders(page);
        break;
    }
}

void TonalixView::addFilterControls()
{
    const SettingsSection parameters = settingsTree().parameters();
    const unsigned selected = parameters.unsignedValue(kMatrixIndexKey);
    if (selected == tv::kXProLook)
        addVariantBox(kXProBoxFrame, formatName("XProMode%d", parameters.unsignedValue(kXProIndexKey)), kXProBoxAlpha,
                      kXProButtons, tv::kFirstXProVariantTag);
    else if (selected == tv::kBWLook)
        addVariantBox(kBWBoxFrame, formatName("BWMode%d", parameters.unsignedValue(kBWIndexKey)), kBWBoxAlpha,
                      kBWButtons, tv::kFirstBWVariantTag);

    for (const Look& look : kLooks) {
        ui::Button* button = addButton(*this, {0, 0, kLookButtonSize, kLookButtonSize},
                                       tv::kFirstLookTag + look.index, false);
        button->setCenter(look.center);
        button->setImage(imageNamed(lookImageName(look.index, look.index == selected)));
    }
}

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

void TonalixView::addSliders(unsigned page)
{
    const SettingsSection parameters = settingsTree().parameters();
    std::vector<ui::Slider*> added;
    for (const SliderSpec& spec : kSliders) {
        if (spec.page != page)
            continue;
        auto slider = std::make_unique<ui::Slider>(ui::Rect{kSliderX, spec.y, kSliderWidth, kSliderHeight});
        slider->setTag(spec.tag);
        slider->setContinuous(false);
        slider->onValueChanged([this](ui::Slider& s) { sliderChanged(s); });
        slider->setMaximumValue(spec.maximum);
        slider->setMinimumValue(spec.minimum);
        slider->setValue(parameters.floatValue(spec.key), false);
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
    settingsTree().setUnsigned(settings::kTonalixIndex, item.tag());
    clearSubViews();
    loadSubViews();
}

void TonalixView::sliderChanged(ui::Slider& slider)
{
    for (const SliderSpec& spec : kSliders) {
        if (spec.tag == slider.tag()) {
            settingsTree().parameters().setFloat(spec.key, slider.value());
            return;
        }
    }
}

void TonalixView::buttonTouched(ui::Button& button)
{
    // The rebuild releases the button: read everything first.
    const unsigned tag = button.tag();
    if (applyButton(tag)) {
        clearSubViews();
        loadSubViews();
    }
    if (m_delegate)
        m_delegate->tonalixViewButtonTouched(tag);
}

bool TonalixView::applyButton(unsigned tag)
{
    const SettingsSection parameters = settingsTree().parameters();
    if (tag >= tv::kFirstLookTag && tag < tv::kFirstLookTag + tv::kLookCount) {
        parameters.setUnsigned(kMatrixIndexKey, tag - tv::kFirstLookTag);
        return true;
    }
    if (tag >= tv::kFirstBWVariantTag && tag < tv::kFirstBWVariantTag + tv::kBWVariantCount) {
        parameters.setUnsigned(kBWIndexKey, tag - tv::kFirstBWVariantTag);
        return true;
    }
    if (tag >= tv::kFirstXProVariantTag && tag < tv::kFirstXProVariantTag + tv::kXProVariantCount) {
        parameters.setUnsigned(kXProIndexKey, tag - tv::kFirstXProVariantTag);
        return true;
    }
    switch (tag) {
    case tv::kAdjustResetTag:
        parameters.setFloat(kSaturationKey, 1.0f);
        parameters.setFloat(kContrastKey, 1.0f);
        parameters.setFloat(kBrightnessKey, 0.0f);
        return true;
    case tv::kVignetteResetTag:
        parameters.setFloat(kVignetteIntensityKey, 0.0f);
        parameters.setFloat(kVignetteRadiusKey, 1.0f);
        return true;
    case tv::kTemperatureResetTag:
        parameters.setFloat(kTemperatureKey, 6500.0f);
        return true;
    case tv::kCurveResetTag: {
        const SettingsSection curve = settingsTree().curve();
        for (const CurveKeyValue& point : kResetCurve)
            curve.setFloat(point.key, point.value);
        return true;
    }
    default:
        // Close and unknown tags write nothing.
        return false;
    }
}
