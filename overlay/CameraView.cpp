/*
 * Lays out the camera screen's controls over the viewfinder and turns touches into delegate calls.
 * The constructor makes the lasting views without showing them; loadSubViews then attaches them in
 * stacking order, adds the clear buttons and, until it has been dismissed once, the help. Taps,
 * zoom changes and button tags go to the delegate if there is one, while the help is handled here.
 * The icons follow the settings when their setters are called. Focus marks and the help fade in
 * and out, and their completions reach the views through weak references because a view may be
 * gone by then.
 */
#include "overlay/CameraView.h"

#include "platform/foundation/RunLoop.h"
#include "overlay/UIOutlinedLabel.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageLoading.h"
#include "platform/ui/Application.h"
#include "platform/ui/Transition.h"

#include <algorithm>

namespace {

using graphics::imageNamed;

// The frames assume a screen of 320 by 480: the grid takes the upper 427 and the toolbar the
// remaining 53.
constexpr ui::Rect kGridFrame{0, 0, 320, 427};
constexpr ui::Rect kToolBarFrame{0, 427, 320, 53};
constexpr ui::Rect kFrontFrame{27, 7, 50, 40};
constexpr ui::Rect kFlashFrame{143, 10, 34, 34};
constexpr ui::Rect kExpFrame{249, 7, 35, 40};
constexpr ui::Rect kZoomSliderFrame{45, 375, 230, 30};
// Shares the slider's centre line at y = 390 and reaches 10 beyond it at both ends.
constexpr ui::Rect kSliderBackgroundFrame{35, 380, 250, 20};
constexpr float kSliderBackgroundAlpha = 0.7f;
// Ends at 427, right where the toolbar begins.
constexpr ui::Rect kGradationFrame{0, 421, 320, 6};
constexpr float kGradationAlpha = 0.3f;
constexpr ui::Rect kHelpFrame{0, 0, 320, 480};

// A clear touch area over a picture drawn by another view. It can be much larger than its icon:
// the flash icon is 34 by 34, its touch area 100 by 53. Moving one means moving the other.
struct ToolButton {
    unsigned tag;
    ui::Rect frame;
    bool showsTouch;
};
constexpr ToolButton kToolButtons[] = {
    {cameraview::kSwitchCameraTag, {0, 0, 100, 53}, false},
    {cameraview::kFlashTag, {110, 0, 100, 53}, false},
    {cameraview::kExposureTag, {220, 0, 100, 53}, false},
    {cameraview::kEffectPanelTag, {267, 427, 53, 53}, true},
    {cameraview::kLibraryTag, {0, 427, 53, 53}, true},
    {cameraview::kShutterTag, {110, 427, 100, 53}, true},
};

constexpr unsigned kDoubleTap = 2;
// The mark appears at twice its size and shrinks onto the point.
constexpr float kFocusMarkStartScale = 2.0f;

// Centred on x = 160, half the layout's width, wherever the focus mark itself is shown.
constexpr ui::Rect kAutoFocusLabelFrame{110, 200, 100, 28};
// Light green letters in a dark green rim with a soft shadow below: the rim
// keeps them readable on a bright sky, the letters on the dark. Half the
// stroke lies under the letters, so 3 points show as 1.5 around them.
constexpr ui::Color kAutoFocusOutline{12.0f / 255.0f, 64.0f / 255.0f, 0.0f, 0.9f};
constexpr ui::Color kAutoFocusText{208.0f / 255.0f, 1.0f, 196.0f / 255.0f, 1.0f};
constexpr float kAutoFocusOutlineSize = 3.0f;
constexpr ui::Color kAutoFocusShadow{0.0f, 0.0f, 0.0f, 0.5f};
constexpr ui::Size kAutoFocusShadowOffset{0, 1};
constexpr float kAutoFocusFontSize = 10;

// Removes a transient view unless it is already gone with its parent.
void removeIfAlive(const foundation::WeakRef<ui::View>& view)
{
    if (ui::View* alive = view.lock())
        alive->removeFromSuperview();
}

} // namespace

// Makes the views that last as long as the overlay, but attaches none of them. The flash and
// exposure views have no picture yet; loadSubViews gives them one from the settings.
CameraView::CameraView(ui::Rect frame, SettingsTree& settings) : ui::View(frame), m_settings(settings)
{
    m_gridView = keep(std::make_unique<ui::ImageView>(kGridFrame));
    m_gridView->setImage(imageNamed("Grid"));
    m_toolBarView = keep(std::make_unique<ui::ImageView>(kToolBarFrame));
    m_toolBarView->setImage(imageNamed("CameraToolBar"));
    m_frontView = keep(std::make_unique<ui::ImageView>(kFrontFrame));
    m_frontView->setImage(imageNamed("FrontCamera"));
    m_flashView = keep(std::make_unique<ui::ImageView>(kFlashFrame));
    m_expView = keep(std::make_unique<ui::ImageView>(kExpFrame));

    m_focusAreaView = keep(std::make_unique<ui::View>(kViewfinderArea));
    m_focusAreaView->setBackgroundColor(ui::Color::clear());
    auto doubleTap = std::make_unique<ui::TapRecognizer>([this](ui::GestureRecognizer& r) { doubleTapped(r); });
    doubleTap->setNumberOfTapsRequired(kDoubleTap);
    auto singleTap = std::make_unique<ui::TapRecognizer>([this](ui::GestureRecognizer& r) { tapped(r); });
    singleTap->setNumberOfTapsRequired(1);
    // A double tap must never also report a single tap.
    singleTap->requireToFail(*doubleTap);
    // The moves leave both pointers empty, so the recognizers must be configured and linked before
    // this.
    m_focusAreaView->addGestureRecognizer(std::move(doubleTap));
    m_focusAreaView->addGestureRecognizer(std::move(singleTap));

    m_zoomSlider = keep(std::make_unique<ui::Slider>(kZoomSliderFrame));
    m_zoomSlider->setThumbImage(imageNamed("ZoomObject"));
    m_zoomSlider->setMinimumTrackImage(imageNamed("Transparent"));
    m_zoomSlider->setMaximumTrackImage(imageNamed("Transparent"));
    m_zoomSlider->setMinimumValue(kZoomMinimum);
    m_zoomSlider->setMaximumValue(kZoomMaximum);
    m_zoomSlider->setValue(kZoomMinimum);
    m_zoomSlider->onValueChanged([this](ui::Slider& slider) { zoomChanged(slider); });

    m_sliderBackground = keep(std::make_unique<ui::ImageView>(kSliderBackgroundFrame));
    m_sliderBackground->setImage(imageNamed("SliderBackground"));
    m_sliderBackground->setAlpha(kSliderBackgroundAlpha);
}

CameraView::~CameraView() = default;

template <class T>
T* CameraView::keep(std::unique_ptr<T> view)
{
    // Taken before the move empties `view`. Ownership changes hands but the object stays where it
    // is, so the pointer holds as long as the entry in m_kept does.
    T* raw = view.get();
    m_kept.emplace_back(std::unique_ptr<ui::View>(std::move(view)));
    return raw;
}

void CameraView::attach(ui::View* view)
{
    // A view made by keep is attached through its own holder. Any other view is taken to be a
    // subview already and is just raised to the front.
    auto kept = std::find_if(m_kept.begin(), m_kept.end(),
                             [view](const ui::RetainedView<ui::View>& k) { return k.get() == view; });
    if (kept != m_kept.end())
        kept->attachTo(*this);
    else
        bringSubviewToFront(view);
}

// Views added later lie above earlier ones. The kept views are reused, whereas the buttons and the
// gradation are made anew by a call.
void CameraView::loadSubViews()
{
    foundation::assertMainThread();
    // Goes in first, at the bottom, so that the buttons and the zoom slider above it get their
    // touches before the focus recognizers do.
    attach(m_focusAreaView);

    setGridViewAlpha();
    setFlashImage();
    setExpImage();

    for (ui::View* view : {static_cast<ui::View*>(m_gridView), static_cast<ui::View*>(m_frontView),
                           static_cast<ui::View*>(m_expView), static_cast<ui::View*>(m_toolBarView),
                           static_cast<ui::View*>(m_flashView)})
        attach(view);

    for (const ToolButton& button : kToolButtons)
        addButton(button.tag, button.frame, button.showsTouch);

    auto gradation = std::make_unique<ui::ImageView>(kGradationFrame);
    gradation->setImage(imageNamed("Gradation"));
    gradation->setAlpha(kGradationAlpha);
    addSubview(std::move(gradation));

    // The background precedes the slider so that the thumb is drawn over it.
    attach(m_sliderBackground);
    attach(m_zoomSlider);

    // The flag means the help has been dismissed before; dismissHelp sets it.
    if (!m_settings.boolValue(settings::kHelpCamera))
        showHelp();
}

void CameraView::addButton(unsigned tag, ui::Rect frame, bool showsTouch)
{
    auto button = std::make_unique<ui::Button>(frame);
    button->setTag(tag);
    button->setBackgroundColor(ui::Color::clear());
    button->setShowsTouchWhenHighlighted(showsTouch);
    button->onTouchUpInside([this](ui::Button& b) { buttonTouched(b); });
    addSubview(std::move(button));
}

void CameraView::showHelp()
{
    auto help = std::make_unique<ui::View>(kHelpFrame);
    help->setBackgroundColor(ui::Color::clear());
    auto picture = std::make_unique<ui::ImageView>(kHelpFrame);
    picture->setImage(imageNamed("HelpCamera"));
    help->addSubview(std::move(picture));
    // Covers the whole help and is added after the picture, so a tap anywhere on it dismisses.
    auto dismiss = std::make_unique<ui::Button>(kHelpFrame);
    dismiss->setTag(cameraview::kHelpTag);
    dismiss->setBackgroundColor(ui::Color::clear());
    dismiss->setShowsTouchWhenHighlighted(false);
    dismiss->onTouchUpInside([this](ui::Button& b) { buttonTouched(b); });
    help->addSubview(std::move(dismiss));
    help->setAlpha(0);
    // Doubles as the sign that the help is open: dismissHelp sets it back to null.
    m_helpView = addSubview(std::move(help));

    // The animation takes the view itself, because the member goes null as soon as the help is
    // dismissed.
    ui::View* shown = m_helpView;
    ui::transition(*this, kHelpFadeDuration, [shown] { shown->setAlpha(kHelpAlpha); });

    // Any key closes the help as a tap does, and does nothing else: the
    // screen below never sees it. Control shortcuts (quitting) pass.
    m_helpKeys = ui::Application::shared().takeKeys([this](const ui::KeyEvent& event) {
        if (event.control)
            return false;
        // Releases are swallowed too, but a press is needed to dismiss, so letting go of a key
        // held since before the help appeared leaves it open.
        if (event.pressed)
            dismissHelp();
        return true;
    });
}

void CameraView::dismissHelp()
{
    // Keys are given back at once, not after the fade. The setting is also written before the
    // check below, so it is stored even when no help is open.
    m_helpKeys.reset();
    m_settings.setBool(settings::kHelpCamera, true);
    ui::View* help = m_helpView;
    if (!help)
        return;
    // Cleared before the fade starts, so a second tap during it finds no help and returns above
    // instead of starting another fade.
    m_helpView = nullptr;
    ui::transition(*this, kHelpFadeDuration, [help] { help->setAlpha(0); },
                   [layer = foundation::WeakRef(*help)] {
                       // The help may have gone with its parent during the fade, and the lock then
                       // gives null.
                       ui::View* help = layer.lock();
                       if (!help)
                           return;
                       for (ui::View* subview : help->subviews())
                           subview->removeFromSuperview();
                       help->removeFromSuperview();
                   });
}

void CameraView::setGridViewAlpha()
{
    m_gridView->setAlpha(1.0f);
}

void CameraView::setFlashImage()
{
    const SettingsTree& tree = m_settings;
    // Hidden for the front camera, yet the picture below is still brought up to date, so it is
    // right when the icon shows again.
    m_flashView->setHidden(tree.boolValue(settings::kFrontCamera));

    const char* name = nullptr;
    switch (settings::FlashMode(tree.unsignedValue(settings::kFlashMode))) {
    case settings::FlashMode::Off: name = "FlashOff"; break;
    case settings::FlashMode::On: name = "FlashOn"; break;
    case settings::FlashMode::Auto: name = "FlashAuto"; break;
    // The torch mode shows the same icon as "on".
    case settings::FlashMode::Torch: name = "FlashOn"; break;
    // A stored number outside the known modes keeps the picture already shown.
    default: return;
    }
    m_flashView->setImage({});
    m_flashView->setImage(imageNamed(name));
}

void CameraView::setExpImage()
{
    const bool locked = m_settings.boolValue(settings::kEXPMode);
    m_expView->setImage({});
    m_expView->setImage(locked ? imageNamed("ExpLocked") : imageNamed("ExpUnlocked"));
}

// Turns a point of the viewfinder into fractions of a picture lying a quarter turn round: x comes
// from the height, y from the width counted from the right. The top left corner gives (0, 1), the
// centre (0.5, 0.5) and the bottom right corner (1, 0).
graphics::Point CameraView::pointOfInterest(graphics::Point location)
{
    return {location.y / kViewfinderArea.height, (kViewfinderArea.width - location.x) / kViewfinderArea.width};
}

void CameraView::tapped(ui::GestureRecognizer& recognizer)
{
    // Measured in the focus area, the same coordinates showFocusArea places its mark in. The
    // delegate gets this point together with its fractions.
    const graphics::Point location = recognizer.location(m_focusAreaView);
    if (m_delegate)
        m_delegate->focusPointTouched(location, pointOfInterest(location));
}

void CameraView::doubleTapped(ui::GestureRecognizer&)
{
    if (m_delegate)
        m_delegate->focusInitialize();
}

void CameraView::zoomChanged(ui::Slider& slider)
{
    if (m_delegate)
        m_delegate->zoomSliderChanged(slider.value());
}

void CameraView::buttonTouched(ui::Button& button)
{
    const unsigned tag = button.tag();
    // Handled before the delegate is considered, so the help can be closed without one, and the
    // delegate never sees this tag.
    if (tag == cameraview::kHelpTag) {
        dismissHelp();
        return;
    }
    if (m_delegate)
        m_delegate->cameraViewButtonTouched(tag);
}

// Gives the mark in its starting state, unseen and enlarged. The caller adds it to the focus area
// and animates it to full alpha and normal size.
std::unique_ptr<ui::ImageView> CameraView::makeFocusMark(graphics::Point point) const
{
    auto mark = std::make_unique<ui::ImageView>(imageNamed("Focus"));
    mark->setAlpha(0);
    mark->setTransform(ui::AffineTransform::makeScale(kFocusMarkStartScale, kFocusMarkStartScale));
    // The view takes its size from the picture, so it is placed by its centre rather than by a
    // frame.
    mark->setCenter(point);
    return mark;
}

// Runs in three stages: shrink and fade in, fade out, remove. A call makes its own mark, so quick
// taps give overlapping marks that end independently.
void CameraView::showFocusArea(graphics::Point point)
{
    ui::View* mark = m_focusAreaView->addSubview(makeFocusMark(point));
    foundation::WeakRef<ui::View> markRef(*mark);

    // The completions run only while the overlay lives; the mark may have
    // gone with the focus area before.
    ui::transition(*this, kFocusMarkInDuration,
                   [mark, point] {
                       mark->setTransform(ui::AffineTransform::identity());
                       mark->setCenter(point);
                       mark->setAlpha(1);
                   },
                   [this, markRef] {
                       ui::View* mark = markRef.lock();
                       if (!mark)
                           return;
                       // Started from the first transition's completion so that the two fades
                       // follow each other. The last step locks the reference again, since the
                       // mark can also go during this fade.
                       ui::transition(*this, kFocusMarkOutDuration, [mark] { mark->setAlpha(0); },
                                      [markRef] { removeIfAlive(markRef); });
                   });
}

// The same course as showFocusArea with a caption added and a fade-out time of its own.
void CameraView::showFocusAreaAuto(graphics::Point point)
{
    auto label = std::make_unique<UIOutlinedLabel>(kAutoFocusLabelFrame);
    label->setOutlineColor(kAutoFocusOutline);
    label->setOutlineSize(kAutoFocusOutlineSize);
    label->setShadowColor(kAutoFocusShadow);
    label->setShadowOffset(kAutoFocusShadowOffset);
    label->setBackgroundColor(ui::Color::clear());
    label->setTextColor(kAutoFocusText);
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setText("AUTOFOCUS");
    label->setFont(graphics::Font::named("GillSans-Bold", kAutoFocusFontSize));
    label->setAlpha(0);
    ui::View* text = m_focusAreaView->addSubview(std::move(label));
    // Added after the caption, so the mark is drawn over it where they overlap.
    ui::View* mark = m_focusAreaView->addSubview(makeFocusMark(point));
    foundation::WeakRef<ui::View> textRef(*text);
    foundation::WeakRef<ui::View> markRef(*mark);

    ui::transition(*this, kFocusMarkInDuration,
                   [mark, text, point] {
                       mark->setTransform(ui::AffineTransform::identity());
                       mark->setCenter(point);
                       mark->setAlpha(1);
                       text->setAlpha(1);
                   },
                   [this, markRef, textRef] {
                       ui::transition(*this, kAutoFocusMarkOutDuration,
                                      [markRef, textRef] {
                                          // The two views are looked up separately, here and at
                                          // removal, so if one has gone the other still fades and
                                          // is removed.
                                          if (ui::View* mark = markRef.lock())
                                              mark->setAlpha(0);
                                          if (ui::View* text = textRef.lock())
                                              text->setAlpha(0);
                                      },
                                      [markRef, textRef] {
                                          removeIfAlive(markRef);
                                          removeIfAlive(textRef);
                                      });
                   });
}
