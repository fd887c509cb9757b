#include "panel/TonalixView.h"

#include "platform/foundation/RunLoop.h"
#include "panel/CurveView.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Strings.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {

using graphics::imageNamed;
namespace tv = tonalixview;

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

// Where each slider sits and which parameter it edits.
struct SliderLayout {
    unsigned page;
    unsigned tag;
    float y;
    float minimum;
    float maximum;
    const char* key;
};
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

struct Look {
    unsigned index;
    graphics::Point center;
};
const Look kLooks[tv::kLookCount] = {
    {0, {160, 124}}, {1, {100, 154}}, {2, {70, 214}}, {6, {160, 304}},
    {7, {220, 154}}, {3, {100, 274}}, {4, {220, 274}}, {5, {250, 214}},
};
constexpr float kLookButtonSize = 51;

// In the box's own coordinates. Cross-processing: A low left, B high right,
// above the look buttons' ring to the upper left.
constexpr float kXProBoxAlpha = 1.0f;
const ui::Rect kXProButtons[tv::kXProVariantCount] = {{0, 23, 45, 35}, {50, 0, 45, 35}};
// Black and white, in the page's lower right corner below look 4: the MONO
// pill, then R, G and B up the right-hand column.
constexpr float kBWBoxAlpha = 0.9f;
const ui::Rect kBWButtons[tv::kBWVariantCount] = {
    {0, 72, 66, 30}, {74, 72, 34, 30}, {74, 38, 34, 30}, {74, 4, 34, 30}};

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

TonalixView::TonalixView(ui::Rect frame, SettingsTree& settings) : ui::View(frame), m_settings(settings) {}

void TonalixView::loadSubViews()
{
    foundation::assertMainThread();
    const unsigned page = m_settings.unsignedValue(settings::kTonalixIndex);
    addTabBar(page);
    if (page < tv::kPageCount)
        buildPage(page);
    addCloseButton();
}

void TonalixView::setHistogram(std::shared_ptr<const effects::Histogram> histogram)
{
    m_histogram = std::move(histogram);
    if (m_histogramView)
        m_histogramView->setHistogram(m_histogram);
}

void TonalixView::clearSubViews()
{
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
        auto histogram = std::make_unique<HistogramView>(kCurveHistogramFrame, HistogramView::Style::Bare);
        histogram->setHistogram(m_histogram);
        m_histogramView = addSubview(std::move(histogram));
        auto editor = std::make_unique<CurveView>(kCurveEditorFrame, m_settings);
        editor->loadSubViews();
        addSubview(std::move(editor));
        break;
    }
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
    const SettingsSectionReader parameters = std::as_const(m_settings).parameters();
    std::vector<ui::Slider*> added;
    for (const SliderLayout& layout : kSliders) {
        if (layout.page != page)
            continue;
        auto slider = std::make_unique<ui::Slider>(ui::Rect{kSliderX, layout.y, kSliderWidth, kSliderHeight});
        slider->setTag(layout.tag);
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
    m_settings.setUnsigned(settings::kTonalixIndex, item.tag());
    clearSubViews();
    loadSubViews();
}

void TonalixView::sliderChanged(ui::Slider& slider)
{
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
    if (applyButton(tag)) {
        clearSubViews();
        loadSubViews();
    }
    if (m_delegate)
        m_delegate->tonalixViewButtonTouched(tag);
}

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
    if (tag >= tv::kFirstXProVariantTag && tag < tv::kFirstXProVariantTag + tv::kXProVariantCount) {
        parameters.setUnsigned(settings::kXProIndex, tag - tv::kFirstXProVariantTag);
        return true;
    }
    switch (tag) {
    case tv::kAdjustResetTag:
        parameters.setFloat(settings::kSaturation, settings::kNeutralSaturation);
        parameters.setFloat(settings::kContrast, settings::kNeutralContrast);
        parameters.setFloat(settings::kBrightness, settings::kNeutralBrightness);
        return true;
    case tv::kVignetteResetTag:
        parameters.setFloat(settings::kVignetteIntensity, settings::kNeutralVignetteIntensity);
        parameters.setFloat(settings::kVignetteRadius, settings::kNeutralVignetteRadius);
        return true;
    case tv::kTemperatureResetTag:
        parameters.setFloat(settings::kTemperature, settings::kNeutralTemperature);
        // Only a file that has a tint gets one written back.
        if (parameters.contains(settings::kTint))
            parameters.setFloat(settings::kTint, settings::kNeutralTint);
        return true;
    case tv::kCurveResetTag: {
        SettingsSection curve = m_settings.curve();
        for (std::size_t i = 0; i < settings::kCurvePointCount; ++i) {
            curve.setFloat(settings::kCurveX[i], settings::kResetCurve[i].x);
            curve.setFloat(settings::kCurveY[i], settings::kResetCurve[i].y);
        }
        return true;
    }
    default:
        // Close, the eyedropper and unknown tags write nothing.
        return false;
    }
}
