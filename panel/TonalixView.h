#pragma once

// The full-screen effect panel: a tab bar with five pages (looks, tone curve,
// colour adjustments, vignette, colour temperature) and a Close button. The
// Looks page also shows the user's colour tables from the looks folder
// (a thumbnail of the test scene through each, under its title), a strength
// slider for the one in use, and an Export button.
// Every control writes its value straight into the settings tree, which the
// live effect chain reads for each frame; the panel keeps no copy of any
// setting and rebuilds all of its controls from the tree after every button
// press and tab selection. Main thread. The screen controller owns the panel
// and is its delegate.

#include "panel/HistogramView.h"
#include "panel/TonalixViewDelegate.h"
#include "platform/ui/Button.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/View.h"
#include "settings/SettingsTree.h"

#include "platform/graphics/Image.h"
#include "platform/imaging/ColorLut.h"

#include <map>
#include <span>
#include <string>

class TonalixView : public ui::View, public ui::TabBarDelegate {
public:
    // Where every page keeps its content.
    static constexpr ui::Rect kTabBarFrame{0, 427, 320, 53};
    static constexpr ui::Rect kPageBackgroundFrame{20, 74, 280, 280};
    static constexpr ui::Rect kCloseFrame{267, 427, 53, 53};
    static constexpr ui::Rect kResetFrame{120, 85, 80, 40};
    static constexpr ui::Rect kCurveEditorFrame{65, 119, 190, 190};
    static constexpr ui::Rect kEyedropperFrame{100, 310, 120, 32};
    // The variant boxes of looks 1 and 4 on the Filter page: inside the
    // page's background, clear of the look buttons.
    static constexpr ui::Rect kXProBoxFrame{28, 80, 95, 65};
    static constexpr ui::Rect kBWBoxFrame{186, 248, 108, 102};
    // Behind the curve editor's square, level 0 under the curve's x 0.
    static constexpr ui::Rect kCurveHistogramFrame{75, 129, 170, 170};
    // The user's looks in a strip above the page, the Export button beside
    // it, and the strength of the look in use below the page.
    static constexpr ui::Rect kUserLooksFrame{4, 4, 252, 66};
    static constexpr float kUserLookSize = 44;
    static constexpr float kUserLookPitch = 50;
    static constexpr ui::Rect kLookExportFrame{260, 14, 56, 40};
    static constexpr ui::Rect kLookStrengthFrame{40, 390, 240, 30};

    // The panel reads and writes the effect parameters and its page in
    // `settings`, which outlives it.
    TonalixView(ui::Rect frame, SettingsTree& settings);

    TonalixViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(TonalixViewDelegate* delegate) { m_delegate = delegate; }

    // Builds the tab bar, the stored page's controls and the Close button.
    void loadSubViews();
    // Removes and releases every subview.
    void clearSubViews();

    // The histogram of the picture the panel is over, drawn behind the
    // tone curve on the Curve page; kept for the page's next build.
    void setHistogram(std::shared_ptr<const effects::Histogram> histogram);
    // The Curve page's histogram while that page is built, else null.
    HistogramView* histogramView() const { return m_histogramView; }

    // ui::TabBarDelegate: stores the page and rebuilds; not reported.
    void didSelectItem(ui::TabBar& tabBar, ui::TabBarItem& item) override;
    // Stores a released slider's value; nothing is rebuilt or reported.
    void sliderChanged(ui::Slider& slider);
    // Acts on a button's tag, rebuilds after a write, then reports the tag.
    void buttonTouched(ui::Button& button);

private:
    void addTabBar(unsigned page);
    void buildPage(unsigned page);
    void addFilterControls();
    void addUserLooks();
    const graphics::Image& thumbnail(const imaging::ColorLutRef& lut);
    void addVariantBox(ui::Rect frame, const std::string& imageName, float alpha,
                       std::span<const ui::Rect> buttonFrames, unsigned firstTag);
    void addResetButton(unsigned tag);
    void addSliders(unsigned page);
    void addCloseButton();
    ui::Button* addButton(ui::View& parent, ui::Rect frame, unsigned tag, bool showsTouch);
    // Writes what the tag stands for; false when it writes nothing.
    bool applyButton(unsigned tag);

    SettingsTree& m_settings;
    TonalixViewDelegate* m_delegate = nullptr;
    std::shared_ptr<const effects::Histogram> m_histogram;
    HistogramView* m_histogramView = nullptr;
    // The user's looks as last listed, by tag order; thumbnails by table.
    std::vector<std::string> m_userLookFiles;
    std::map<imaging::ColorLutRef, graphics::Image> m_thumbnails;
};
