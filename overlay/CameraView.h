#pragma once

// The transparent control layer over the live viewfinder: composition grid,
// the status icons (camera side, flash mode, exposure lock), the tool bar
// with its buttons, the zoom slider, the focus marks and the first-run help.
// It turns touches into reports to its delegate (the screen controller) and
// decides nothing about the camera. Main thread only. The screen controller
// owns it and reaches the five accessor views to fade them.
//
// The lasting elements are made once by the constructor and kept by the
// overlay while they are not in the tree; loadSubViews attaches them.

#include "overlay/CameraViewDelegate.h"
#include "platform/foundation/Subscription.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/RetainedView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TapRecognizer.h"
#include "platform/ui/View.h"
#include "settings/SettingsTree.h"

#include <memory>
#include <vector>

class CameraView : public ui::View {
public:
    // The viewfinder area above the tool bar.
    static constexpr ui::Rect kViewfinderArea{0, 0, 320, 427};
    static constexpr float kZoomMinimum = 1.0f;
    static constexpr float kZoomMaximum = 4.0f;
    static constexpr double kHelpFadeDuration = 0.5;
    static constexpr float kHelpAlpha = 0.9f;
    static constexpr double kFocusMarkInDuration = 0.3;
    static constexpr double kFocusMarkOutDuration = 0.2;
    static constexpr double kAutoFocusMarkOutDuration = 0.3;

    // The overlay reads the camera side, the flash and exposure modes and the
    // help flag from `settings` and stores the help flag; it outlives the view.
    CameraView(ui::Rect frame, SettingsTree& settings);
    ~CameraView() override;

    CameraViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(CameraViewDelegate* delegate) { m_delegate = delegate; }

    // Shows the overlay: attaches the lasting elements, makes the buttons
    // and the gradation strip, refreshes the icons and, on first run, fades
    // the help layer in. Called once, after the delegate is set.
    void loadSubViews();

    void setGridViewAlpha();
    // Refresh the icons from FrontCamera/FlashMode and EXPMode.
    void setFlashImage();
    void setExpImage();

    // The focus marks, centred at a point of the viewfinder area; each
    // removes itself once its animation has run.
    void showFocusArea(graphics::Point point);
    void showFocusAreaAuto(graphics::Point point);

    // The camera's normalised point of interest for a point of the
    // portrait viewfinder area: x grows downwards on the screen, y from
    // right to left (the sensor lies in landscape).
    static graphics::Point pointOfInterest(graphics::Point location);

    // Targets of the slider, the buttons and the tap recognisers.
    void zoomChanged(ui::Slider& slider);
    void buttonTouched(ui::Button& button);
    void tapped(ui::GestureRecognizer& recognizer);
    void doubleTapped(ui::GestureRecognizer& recognizer);

    ui::ImageView* flashView() const { return m_flashView; }
    ui::ImageView* frontView() const { return m_frontView; }
    ui::ImageView* expView() const { return m_expView; }
    ui::ImageView* sliderBackground() const { return m_sliderBackground; }
    ui::Slider* zoomSlider() const { return m_zoomSlider; }
    ui::ImageView* toolBarView() const { return m_toolBarView; }
    ui::ImageView* gridView() const { return m_gridView; }
    ui::View* focusAreaView() const { return m_focusAreaView; }
    // The help layer while it is shown, else nothing. While it is shown it
    // takes the keys: any key closes it.
    ui::View* helpView() const { return m_helpView; }

private:
    template <class T>
    T* keep(std::unique_ptr<T> view);
    void attach(ui::View* view);
    void addButton(unsigned tag, ui::Rect frame, bool showsTouch);
    void showHelp();
    void dismissHelp();
    std::unique_ptr<ui::ImageView> makeFocusMark(graphics::Point point) const;

    SettingsTree& m_settings;
    ui::ImageView* m_toolBarView = nullptr;
    ui::ImageView* m_gridView = nullptr;
    ui::View* m_focusAreaView = nullptr;
    ui::View* m_helpView = nullptr;
    CameraViewDelegate* m_delegate = nullptr;
    ui::ImageView* m_flashView = nullptr;
    ui::ImageView* m_frontView = nullptr;
    ui::ImageView* m_expView = nullptr;
    ui::ImageView* m_sliderBackground = nullptr;
    ui::Slider* m_zoomSlider = nullptr;

    // The lasting elements: the overlay holds each while it is out of the tree.
    std::vector<ui::RetainedView<ui::View>> m_kept;
    foundation::Subscription m_helpKeys;
};
