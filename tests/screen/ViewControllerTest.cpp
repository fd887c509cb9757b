/*
 * Drives the camera screen through its controller: how the views are stacked, which frames are
 * drawn, the curtain over camera changes, zoom, the effect panel, the review with rotate and
 * retake, and the desktop keys. Touches arrive as taps, as dispatched keys or as direct calls to
 * the controller. After them advance moves animations, turnLoop lets posted work run, and runUntil
 * waits for the camera or the sensor. Many tests loop over several cases on one screen, so a round
 * has to bring the screen back to the state the next one expects.
 */
#include "tests/screen/ScreenFixture.h"

#include "capture/MotionOrientation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Transition.h"

#include <cmath>

namespace screentest {
namespace {

namespace cv = cameraview;

// Compares channel by channel; a difference equal to the tolerance still counts as near.
bool near(Rgb a, Rgb b, int tolerance = 6)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

// Makes a frame of one colour with a marker at its first pixels, an eighth of each side: 80 x 60
// in a 640 x 480 buffer. The marker shows where the start of the buffer ends up on the screen.
std::shared_ptr<media::PixelBuffer> solidBuffer(int width, int height, Rgb color, Rgb corner)
{
    auto buffer = media::PixelBuffer::create(width, height);
    // The rows may be written between the lock and the unlock.
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb c = x < width / 8 && y < height / 8 ? corner : color;
            std::uint8_t* p = buffer->row(y) + 4 * x;
            // The buffer stores blue, green, red, alpha, while Rgb starts with red, so the first
            // and third channels trade places.
            p[0] = std::uint8_t(c[2]);
            p[1] = std::uint8_t(c[1]);
            p[2] = std::uint8_t(c[0]);
            p[3] = 255;
        }
    buffer->unlockBaseAddress();
    return buffer;
}

// The length of the transformed x axis, which a rotation does not change. The viewfinder is turned
// a quarter, so at zoom 3 a is about 0 and b is 3 or -3; a on its own would not show the zoom.
float scaleOf(const graphics::AffineTransform& t) { return std::hypot(t.a, t.b); }

using ScreenTest = ScreenFixture;

TEST_F(ScreenTest, AssemblyStacksTheViewsAndMakesTheSharedOnesOnce)
{
    ViewController& c = controller();
    FinderView& finder = *c.finderView();
    // The bounds lie on their side because the transform below turns the view a quarter. On the
    // screen it is 320 wide and 427 high, and the centre at 213.5 puts its top edge at 0.
    EXPECT_EQ(finder.bounds(), (graphics::Rect{0, 0, 427, 320}));
    EXPECT_EQ(finder.center(), (graphics::Point{160, 213.5f}));
    const graphics::AffineTransform t = finder.transform();
    // The test camera's frames lie on their side as a phone sensor's do.
    EXPECT_NEAR(t.a, 0, 1e-6);
    // a = 0, b = 1, c = -1, d = 0 is a quarter turn without scaling, the state at zoom 1 with the
    // back camera.
    EXPECT_NEAR(t.b, 1, 1e-6);
    EXPECT_NEAR(t.c, -1, 1e-6);
    EXPECT_NEAR(t.d, 0, 1e-6);

    // Bottom to top: the viewfinder, the overlay; the launch image has gone.
    const auto subviews = root().subviews();
    // Fatal, because the next lines index the list.
    ASSERT_EQ(subviews.size(), 2u);
    EXPECT_EQ(subviews[0], &finder);
    EXPECT_EQ(subviews[1], c.cameraView());
    EXPECT_EQ(c.launchImageView(), nullptr);

    // Made once, detached until used.
    for (ui::View* shared : {c.lockView(), c.outputView(), c.saveView(), static_cast<ui::View*>(c.tonalixView()),
                             static_cast<ui::View*>(c.captureIndicator())}) {
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->superview(), nullptr);
    }
    EXPECT_EQ(c.lockView()->frame(), ViewController::kScreenFrame);
    EXPECT_EQ(c.lockView()->alpha(), 0.2f);
    EXPECT_EQ(c.outputView()->frame(), ViewController::kScreenFrame);
    EXPECT_EQ(c.captureIndicator()->center(), (graphics::Point{160, 240}));
    EXPECT_TRUE(c.captureIndicator()->hidesWhenStopped());
    EXPECT_TRUE(c.previewContex()->isSoftware());
    EXPECT_TRUE(c.imageArray().empty());
    EXPECT_EQ(ui::NavigationBarAppearance::shared().tintColor, graphics::Color::black());
    EXPECT_EQ(ui::NavigationBarAppearance::shared().titleShadowColor, graphics::Color::black());

    // Of the values 0 to 6 the screen accepts 1, portrait, and refuses the others.
    for (std::int32_t orientation = 0; orientation <= 6; ++orientation)
        EXPECT_EQ(c.shouldAutorotateToInterfaceOrientation(orientation), orientation == 1) << orientation;
}

TEST_F(ScreenTest, FramesAreDroppedInTheBackgroundAndWhileTheSessionIsStopped)
{
    auto& application = ui::Application::shared();
    auto buffer = solidBuffer(640, 480, {10, 20, 30}, {10, 20, 30});
    struct Case {
        const char* name;
        ui::ApplicationState state;
        bool running;
        bool drawn;
    };
    const Case cases[] = {
        {"active", ui::ApplicationState::Active, true, true},
        // Only the background is tested; an inactive app still draws what arrives.
        {"inactive", ui::ApplicationState::Inactive, true, true},
        {"background", ui::ApplicationState::Background, true, false},
        {"session stopped", ui::ApplicationState::Active, false, false},
    };
    FinderView& finder = *controller().finderView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames from the camera itself stay out of the count.
        state().isActive = false;
        if (c.running)
            engine().resumeCaptureSession();
        else
            engine().pauseCaptureSession();
        // Work posted by the change of session runs before the count is read, so it cannot be
        // mistaken for the frame under test.
        turnLoop();
        application.setState(c.state);
        const std::uint64_t before = finder.layer().presentCount();
        // Handed over by a direct call; a frame that is accepted has been presented by the time
        // the call returns.
        controller().pixelBufferReadyForDisplay(buffer);
        EXPECT_EQ(finder.layer().presentCount(), before + (c.drawn ? 1 : 0));
        // The application object is shared, so a background state left here would reach the next
        // case.
        application.setState(ui::ApplicationState::Active);
    }
}

TEST_F(ScreenTest, TheBuffersFirstPixelsLandTopRightAndMirroredTopLeftWithTheFrontCamera)
{
    const Rgb color{40, 90, 200}, marker{250, 250, 20};
    auto buffer = solidBuffer(640, 480, color, marker);
    // With the session paused, frames from the camera cannot paint over the one made here.
    engine().pauseCaptureSession();
    // The overlay would otherwise lie over the pixels that are read.
    controller().cameraView()->setHidden(true);
    struct Case {
        bool frontCamera;
        int markerX;  // in pixels of the 640-pixel-wide screen
    };
    // The screenshot has two pixels to the point. After the quarter turn the marker's 60 buffer
    // rows of 480 cover 80 of the 640 pixels across, so x = 630 lies inside it at the right edge
    // and x = 10 at the left.
    for (auto [frontCamera, markerX] : {Case{false, 630}, Case{true, 10}}) {
        SCOPED_TRACE(frontCamera ? "front" : "back");
        settings().setBool(settings::kFrontCamera, frontCamera);
        // The setting alone does not turn the view here; this call takes the new orientation from
        // it.
        controller().loadVideoOrientation();
        // Given straight to the viewfinder, since the controller drops frames while the session is
        // stopped.
        controller().finderView()->displayPixelBuffer(*buffer);
        auto shot = screen();
        ASSERT_TRUE(shot);
        ASSERT_EQ(shot->width(), 640);
        EXPECT_TRUE(near(pixel(*shot, markerX, 10), marker));
        // The opposite top corner has to show the plain colour, which tells a mirrored picture
        // from an unmirrored one.
        EXPECT_TRUE(near(pixel(*shot, 640 - markerX, 10), color));
        EXPECT_TRUE(near(pixel(*shot, 320, 427), color));
        // The viewfinder ends at 427 points; the tool bar area stays clear of it.
        EXPECT_TRUE(near(pixel(*shot, 320, 850), color));
        // 427 points are 854 pixels: row 850 is still picture and row 860 is below it, where the
        // tolerance of 0 asks for pure black.
        EXPECT_TRUE(near(pixel(*shot, 320, 860), {0, 0, 0}, 0));
    }
}

// Tags 0 to 2 lay the curtain; the engine's report lifts it and refreshes
// the overlay's icon.
TEST_F(ScreenTest, CameraChangesRunUnderTheCurtain)
{
    struct Case {
        unsigned tag;
        const char* setting;
    };
    for (auto [tag, setting] : {Case{cv::kFlashTag, settings::kFlashMode}, Case{cv::kExposureTag, settings::kEXPMode},
                                Case{cv::kSwitchCameraTag, settings::kFrontCamera}}) {
        SCOPED_TRACE(setting);
        const std::uint32_t before = settings().unsignedValue(setting);
        controller().cameraViewButtonTouched(tag);
        // Checked before any time passes: the touch itself lays the curtain, hides the viewfinder
        // and leaves the setting alone until the curtain is down.
        ASSERT_TRUE(controller().lockView()->superview());
        EXPECT_EQ(root().subviews().back(), controller().lockView());
        EXPECT_EQ(controller().lockView()->alpha(), 0.2f);
        EXPECT_EQ(controller().finderView()->alpha(), 0.0f);
        advance(ViewController::kCurtainDuration + 0.01);  // the toggle runs, the report comes
        EXPECT_NE(settings().unsignedValue(setting), before);
        EXPECT_EQ(controller().finderView()->alpha(), 1.0f);
        // A second duration for the way up; the curtain leaves the view tree when that has ended.
        advance(ViewController::kCurtainDuration + 0.01);
        EXPECT_EQ(controller().lockView()->superview(), nullptr);
        EXPECT_TRUE(cameraRunning());
    }
}

TEST_F(ScreenTest, TheFlashButtonDoesNothingAtAllWithTheFrontCamera)
{
    settings().setBool(settings::kFrontCamera, true);
    const std::uint32_t flash = settings().unsignedValue(settings::kFlashMode);
    // Taken as a baseline, because the check is that the touch adds no transition, not that none
    // is running.
    const int transitions = ui::runningTransitionCount();
    controller().cameraViewButtonTouched(cv::kFlashTag);
    // Time enough for a curtain or a toggle to show itself if the touch had started one.
    advance(0.5);
    EXPECT_EQ(controller().lockView()->superview(), nullptr);
    EXPECT_EQ(ui::runningTransitionCount(), transitions);
    EXPECT_EQ(settings().unsignedValue(settings::kFlashMode), flash);
}

TEST_F(ScreenTest, OnlyACameraSwitchResetsTheZoom)
{
    CameraView& overlay = *controller().cameraView();
    struct Case {
        unsigned tag;
        float zoomAfter;
    };
    // The flash comes first, while the back camera is in use. After the switch to the front camera
    // the flash button does nothing, and its case would no longer test a change under the curtain.
    for (auto [tag, zoomAfter] : {Case{cv::kFlashTag, 3.0f}, Case{cv::kSwitchCameraTag, 1.0f}}) {
        SCOPED_TRACE(tag);
        // The slider's value and its report to the controller are two steps here: the first sets
        // what the overlay shows, the second scales the viewfinder.
        overlay.zoomSlider()->setValue(3.0f);
        controller().zoomSliderChanged(3.0f);
        EXPECT_NEAR(scaleOf(controller().finderView()->transform()), 3.0f, 1e-5);
        controller().cameraViewButtonTouched(tag);
        // One duration for the curtain to come down, one for it to go up, and a little more to be
        // past the end.
        advance(2 * ViewController::kCurtainDuration + 0.05);
        EXPECT_EQ(overlay.zoomSlider()->value(), zoomAfter);
        EXPECT_NEAR(scaleOf(controller().finderView()->transform()), zoomAfter, 1e-5);
    }
    // Shows that the second case did switch cameras, so the zoom of 1 is the result of a switch.
    EXPECT_TRUE(settings().boolValue(settings::kFrontCamera));
    EXPECT_EQ(controller().finderView()->center(), ViewController::kFinderCenter);
}

TEST_F(ScreenTest, ADoubleTapShowsTheAutomaticMarkInTheMiddleWhereverItWas)
{
    ui::View& marks = *controller().cameraView()->focusAreaView();
    for (graphics::Point at : {graphics::Point{40, 60}, graphics::Point{280, 400}}) {
        // Two taps at one place 0.1 seconds apart are taken as a double tap.
        tap(at);
        advance(0.1);
        tap(at);
        turnLoop();
        ASSERT_FALSE(marks.subviews().empty());
        // The mark sits in the centre of the viewfinder for both places; the position of the taps
        // plays no part.
        EXPECT_EQ(marks.subviews().back()->center(), (graphics::Point{160, 213.5f}));
        // Keeps the taps of the next round well apart from these, so that they are not joined to
        // them.
        advance(2);
    }
}

TEST_F(ScreenTest, FaceUpAndFaceDownKeepTheLastUprightOrientation)
{
    // Gives the controller an upright orientation to hold on to; portrait might be mistaken for a
    // default.
    ASSERT_TRUE(holdDevice(DeviceOrientationLandscapeRight));
    for (auto key : {sensors::SimulatedKey::PageUp, sensors::SimulatedKey::PageDown}) {
        sensors::SimulatedAccelerometer::shared()->handleKey(key);
        const std::int32_t lying = key == sensors::SimulatedKey::PageUp ? DeviceOrientationFaceUp : DeviceOrientationFaceDown;
        // Waits until the sensor side has reported the lying position. Without that, the unchanged
        // value in the controller could just mean that the report had not come yet.
        ASSERT_TRUE(testsupport::runUntil(
            [&] { return MotionOrientation::sharedInstance().deviceOrientation() == lying; }, 3));
        EXPECT_EQ(controller().deviceOrientation(), DeviceOrientationLandscapeRight);
    }
}

TEST_F(ScreenTest, ThePanelOpensOverAClearCurtainAndOnlyItsCloseButtonClosesIt)
{
    CameraView& overlay = *controller().cameraView();
    // The live picture is there to be seen through the panel.
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().finderView()->layer().presentCount() > 2; }));
    controller().cameraViewButtonTouched(cv::kEffectPanelTag);
    advance(ViewController::kPanelDuration + 0.05);
    TonalixView* panel = controller().tonalixView();
    ASSERT_EQ(panel->superview(), &root());
    EXPECT_EQ(root().subviews().back(), panel);
    // The curtain is in the tree although it cannot be seen: alpha 0 leaves the live picture
    // visible behind the panel.
    EXPECT_EQ(controller().lockView()->superview(), &root());
    EXPECT_EQ(controller().lockView()->alpha(), 0.0f);
    EXPECT_EQ(panel->alpha(), 1.0f);
    for (ui::View* control : {static_cast<ui::View*>(overlay.flashView()), static_cast<ui::View*>(overlay.frontView()),
                              static_cast<ui::View*>(overlay.expView()), static_cast<ui::View*>(overlay.zoomSlider()),
                              static_cast<ui::View*>(overlay.sliderBackground())})
        EXPECT_EQ(control->alpha(), 0.0f);
    writeScreenshot("screen-panel-open");

    // Every other tag leaves the panel open.
    for (unsigned tag : {31u, 42u, 99u})
        controller().tonalixViewButtonTouched(tag);
    // If one of those tags had begun to close the panel, it would be gone after this time.
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(panel->superview(), &root());

    controller().tonalixViewButtonTouched(ViewController::kPanelCloseTag);
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(panel->superview(), nullptr);
    // The panel view is made once and used again, so its contents are taken out when it closes.
    EXPECT_TRUE(panel->subviews().empty());
    EXPECT_EQ(overlay.flashView()->alpha(), 1.0f);
    EXPECT_EQ(overlay.zoomSlider()->alpha(), 1.0f);
    // The slider's background is translucent in its normal state; closing has to bring back 0.7
    // and not full opacity.
    EXPECT_EQ(overlay.sliderBackground()->alpha(), 0.7f);
}

TEST_F(ScreenTest, AFailedStillIsUncoveredWithinAFractionOfASecond)
{
    // Waits for a few presented frames, so the shutter is touched on a camera that is really
    // running.
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().finderView()->layer().presentCount() > 2; }));
    controller().cameraViewButtonTouched(cv::kShutterTag);
    // A still lays a darker curtain than the 0.2 used for camera changes.
    EXPECT_EQ(controller().lockView()->alpha(), 0.8f);
    writeScreenshot("screen-curtain");
    // The camera stops in the turn that asks for the still, right after the
    // request and long before a picture can be taken (once the test camera's
    // still scene is drawn, a picture takes less than a screenshot): the
    // still fails, and its report starts the uncovering.
    foundation::RunLoop::main().post([&] { engine().pauseCaptureSession(); });
    turnLoop();
    // Alpha reaches 0 as soon as the uncovering starts, since a view holds its final value while
    // the animation runs. The removal from the tree follows after the duration waited for below.
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().lockView()->alpha() == 0.0f; }, 10));
    EXPECT_TRUE(controller().imageArray().empty());
    EXPECT_TRUE(cameraRunning()) << "a failed still resumes the camera";
    advance(ViewController::kCurtainDuration + 0.01);
    EXPECT_EQ(controller().lockView()->superview(), nullptr);
}

// How the device was held and which camera took the still give its
// orientation; the review shows it upright in a 300-point box.
TEST_F(ScreenTest, AStillIsReviewedUprightForEveryHoldAndCamera)
{
    struct Case {
        std::int32_t device;
        bool front;
        std::uint32_t orientation;
    };
    const Case cases[] = {
        {DeviceOrientationPortrait, false, 3},           {DeviceOrientationLandscapeRight, false, 1},
        {DeviceOrientationLandscapeRight, true, 0},      {DeviceOrientationLandscapeLeft, false, 0},
        {DeviceOrientationLandscapeLeft, true, 1},       {DeviceOrientationPortraitUpsideDown, false, 2},
    };
    // One bitmap serves all the cases, so the pointer comparison below can tell the delivered
    // pixels from a copy.
    const auto still = stillPixels(2592, 1936);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << (c.front ? " front" : " back"));
        ASSERT_TRUE(holdDevice(c.device));
        settings().setBool(settings::kFrontCamera, c.front);
        deliverStill(still);
        ASSERT_EQ(controller().imageArray().size(), 1u);
        const ImageEntry& entry = controller().imageArray().front();
        EXPECT_EQ(entry.orientation, c.orientation);
        EXPECT_TRUE(entry.fromCamera);
        ASSERT_TRUE(entry.exif);
        EXPECT_TRUE(entry.exif->empty()) << "no attachment: an empty dictionary";
        EXPECT_EQ(entry.pixelWidth(), 2592);
        EXPECT_EQ(entry.still, still) << "the camera's own pixels, not a copy";

        ui::ImageView* image = controller().reviewImageView();
        ASSERT_NE(image, nullptr);
        // Orientations 2 and 3 show the picture turned a quarter, which swaps its sides: the
        // stored 2592 x 1936 is then taller than wide. The long side fills the 300-point box and
        // the short one is 300 * 1936 / 2592 = 224.07.
        const bool quarter = c.orientation >= 2;
        const graphics::Size size = image->bounds().size();
        EXPECT_NEAR(quarter ? size.width : size.height, 224.07f, 0.01f);
        EXPECT_NEAR(quarter ? size.height : size.width, 300.0f, 0.01f);
        EXPECT_EQ(image->center(), ViewController::kReviewCenter);
        EXPECT_EQ(controller().reviewBorderView()->center(), ViewController::kReviewCenter);
        // The border reaches 5 points past the picture on each side, so it is 10 larger both ways.
        EXPECT_EQ(controller().reviewBorderView()->bounds().size(),
                  (graphics::Size{size.width + 10, size.height + 10}));
        // The buttons stand 10 points below the picture.
        const auto subviews = controller().outputView()->subviews();
        ASSERT_EQ(subviews.size(), 4u);
        // The buttons follow the height of the picture: 300 / 2 + 223 = 373 for a tall one and
        // 224.07 / 2 + 223 = 335.04 for a wide one.
        const float buttonsY = size.height / 2 + 223;
        // Starts at 1 because the first subview is not one of the three buttons.
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_NEAR(subviews[i]->frame().y, buttonsY, 1e-3);
            EXPECT_EQ(subviews[i]->alpha(), 1.0f);
        }
        if (c.device == DeviceOrientationPortrait && !c.front) {
            EXPECT_NEAR(buttonsY, 373, 1e-3);
            writeScreenshot("screen-review");
        }
        EXPECT_FALSE(cameraRunning());
        // Empties the entry and brings the live screen back, so that the next case again finds
        // exactly one picture.
        controller().buttonTouched(ViewController::kRetakeTag);
        advance(ViewController::kRetakeDuration + 0.05);
    }
}

TEST_F(ScreenTest, TheZoomCutsTheMiddleOfTheStillAndASquareFillsTheBox)
{
    const auto still = stillPixels(2592, 1936);
    // Only the slider is set, without a report to the controller: the cut follows the slider's
    // value at the time of the still.
    controller().cameraView()->zoomSlider()->setValue(2.0f);
    deliverStill(still);
    ASSERT_EQ(controller().imageArray().size(), 1u);
    const ImageEntry& entry = controller().imageArray().front();
    // At zoom 2 half of each side is kept, 2592 / 2 = 1296 and 1936 / 2 = 968. The cut begins at
    // 648, 484, beyond the marker.
    EXPECT_EQ(entry.pixelWidth(), 1296);
    EXPECT_EQ(entry.pixelHeight(), 968);
    // The marker covered the first 324 x 242 pixels: none of it is left.
    auto cut = storedPixels(entry);
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->pixel(0, 0)[0], 120);
    controller().buttonTouched(ViewController::kRetakeTag);
    advance(ViewController::kRetakeDuration + 0.05);

    controller().cameraView()->zoomSlider()->setValue(1.0f);
    deliverStill(stillPixels(1000, 1000));
    const graphics::Size size = controller().reviewImageView()->bounds().size();
    EXPECT_EQ(size, (graphics::Size{300, 300}));
}

TEST_F(ScreenTest, RotateTurnsTheOrientationAQuarterAndRebuildsTheReview)
{
    deliverStill(stillPixels(2592, 1936));
    const std::uint32_t first = controller().imageArray().front().orientation;
    ASSERT_EQ(first, 3u);
    // The controller's values do not run in numeric order: a quarter turn leads from 3 to 1, 2, 0
    // and back to 3, so four touches close the circle.
    const std::vector<std::uint32_t> expected = {1, 2, 0, 3};
    for (std::uint32_t turned : expected) {
        // Both pointers are held across the touch, so equality below means the same objects and
        // not new ones at a reused address.
        auto pixels = controller().imageArray().front().still;
        auto copies = controller().imageArray().front().review;
        ASSERT_TRUE(copies);
        controller().buttonTouched(ViewController::kRotateTag);
        EXPECT_TRUE(controller().outputView()->subviews().empty()) << "cleared at once";
        EXPECT_EQ(controller().outputView()->superview(), &root());
        // The new review is built in this turn; up to here the output view stays in place but is
        // empty.
        turnLoop();
        advance(ViewController::kReviewSlideDuration + 0.05);
        const ImageEntry& entry = controller().imageArray().front();
        EXPECT_EQ(entry.orientation, turned);
        EXPECT_EQ(entry.still, pixels) << "the same pixels";
        EXPECT_EQ(entry.review, copies) << "the review's copies are in stored order: nothing is made again";
        EXPECT_EQ(controller().outputView()->subviews().size(), 4u);
        if (turned == 1)
            writeScreenshot("screen-review-rotated");
    }
}

TEST_F(ScreenTest, RetakeResumesAtOnceAndEmptiesTheEntryOnlyAfterTheFade)
{
    deliverStill(stillPixels(640, 480));
    ASSERT_FALSE(cameraRunning());
    controller().buttonTouched(ViewController::kRetakeTag);
    EXPECT_TRUE(cameraRunning());
    // Stops 0.1 before the end of the fade; the 0.15 that follows passes the end by 0.05. The
    // entry has to survive until then because the fading review still shows it.
    advance(ViewController::kRetakeDuration - 0.1);
    EXPECT_EQ(controller().imageArray().size(), 1u);
    EXPECT_EQ(controller().outputView()->superview(), &root());
    advance(0.15);
    EXPECT_TRUE(controller().imageArray().empty());
    EXPECT_EQ(controller().outputView()->superview(), nullptr);
    EXPECT_EQ(controller().lockView()->superview(), nullptr);
}

TEST_F(ScreenTest, AStillWithoutPixelsReturnsToTheLiveCamera)
{
    controller().cameraViewButtonTouched(cv::kShutterTag);
    // Keeps the camera from delivering a real still, so the empty report below is the one that
    // counts.
    engine().pauseCaptureSession();
    turnLoop();
    // Plays the camera's part by hand: a completed capture with neither pixels nor metadata.
    controller().captureCompleted(nullptr, nullptr);
    turnLoop();
    EXPECT_TRUE(controller().imageArray().empty());
    EXPECT_TRUE(cameraRunning());
    // The user is told, as well as being taken back to the live picture.
    EXPECT_NE(controller().messageLabel(), nullptr);
    advance(ViewController::kCurtainDuration + 0.05);
    EXPECT_EQ(controller().lockView()->superview(), nullptr);
    EXPECT_EQ(controller().outputView()->superview(), nullptr);
    EXPECT_EQ(controller().captureIndicator()->superview(), nullptr);
}

// The shutter with the real test camera: the still arrives, paused, in review.
TEST_F(ScreenTest, TheShutterTakesAStillIntoTheReview)
{
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().finderView()->layer().presentCount() > 2; }));
    writeScreenshot("screen-live");
    tap({160, 455});  // the shutter button in the tool bar
    EXPECT_EQ(controller().lockView()->superview(), &root());
    // The still comes from the camera in its own time, while the animations need advance, so the
    // condition does both.
    ASSERT_TRUE(testsupport::runUntil([&] {
        advance(0.02);
        return controller().reviewImageView() != nullptr;
    }, 10));
    advance(ViewController::kReviewSlideDuration + 0.05);
    EXPECT_FALSE(cameraRunning());
    EXPECT_EQ(controller().imageArray().front().pixelWidth(), 2592);
    EXPECT_FALSE(controller().imageArray().front().exif->empty()) << "the still's EXIF attachment";
    // The curtain stays behind the review at the strength the shutter gave it.
    EXPECT_EQ(controller().lockView()->alpha(), 0.8f);
}

// The desktop keys send the reports their buttons would, and only where
// that button could be touched.
TEST_F(ScreenTest, DesktopKeysActLikeTheirButtons)
{
    // Sends the key through the application and not to the controller, so the routing of keys is
    // tested too. The loop turn afterwards runs what the key has posted.
    auto press = [&](ui::Key key, char32_t character = 0) {
        ui::Application::shared().dispatchKey({key, true, false, 0, character, false});
        turnLoop();
    };
    // Zoom.
    press(ui::Key::Other, U'+');
    // A press changes the zoom by 0.25: two go from 1 to 1.5, and the minus key returns to 1.25.
    press(ui::Key::Other, U'+');
    EXPECT_EQ(controller().cameraView()->zoomSlider()->value(), 1.5f);
    EXPECT_NEAR(scaleOf(controller().finderView()->transform()), 1.5f, 1e-5);
    press(ui::Key::Other, U'-');
    EXPECT_EQ(controller().cameraView()->zoomSlider()->value(), 1.25f);

    // The panel opens, and Escape closes it; other keys are its own meanwhile.
    press(ui::Key::Other, U'p');
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(controller().tonalixView()->superview(), &root());
    // On the live screen this key could take a picture. With the panel open it must not, and a
    // still would have paused the camera.
    press(ui::Key::Space);
    EXPECT_TRUE(cameraRunning()) << "no shutter through the panel";
    press(ui::Key::Escape);
    advance(ViewController::kPanelDuration + 0.05);
    EXPECT_EQ(controller().tonalixView()->superview(), nullptr);

    // Flash under the curtain; keys wait until the curtain has gone.
    const std::uint32_t flash = settings().unsignedValue(settings::kFlashMode);
    press(ui::Key::Other, U'f');
    // Comes while the curtain of the first press is still up and is dropped, not stored for later;
    // the flash mode moves on by one.
    press(ui::Key::Other, U'f');
    advance(2 * ViewController::kCurtainDuration + 0.05);
    EXPECT_EQ(settings().unsignedValue(settings::kFlashMode), flash + 1) << "one change per curtain";

    // In review: Enter is Save, Escape is Retake.
    deliverStill(stillPixels(640, 480));
    // The same key that closed the panel means Retake here, because a review is on the screen.
    press(ui::Key::Escape);
    advance(ViewController::kRetakeDuration + 0.05);
    EXPECT_TRUE(controller().imageArray().empty());
    deliverStill(stillPixels(640, 480));
    press(ui::Key::Return);
    EXPECT_EQ(controller().saveView()->superview(), &root());
    // Past the fade the save is handed off; the entry goes once the picture has been rendered,
    // which is waited for below.
    advance(ViewController::kSavingFadeDuration + 0.05);
    EXPECT_TRUE(testsupport::runUntil([&] { return controller().imageArray().empty(); }, 10));
}

// The same screen with another camera source. The test compares two moments, so it needs a picture
// that does not change by itself.
class ColourBarsScreenTest : public ScreenFixture {
protected:
    const char* cameraSelection() const override { return "test-bars"; }
};

// The panel's edits reach the viewfinder through the settings tree alone:
// the next frames carry them.
TEST_F(ColourBarsScreenTest, APanelEditShowsInTheNextFrames)
{
    // Leaves the viewfinder as the content of the measured area.
    controller().cameraView()->setHidden(true);
    FinderView& finder = *controller().finderView();
    // Counts from the moment of the call, so frames presented earlier do not shorten the wait.
    auto waitForFrames = [&](std::uint64_t count) {
        const std::uint64_t target = finder.layer().presentCount() + count;
        return testsupport::runUntil([&] { return finder.layer().presentCount() >= target; });
    };
    // Averages each channel over the viewfinder's 854 pixel rows and skips every other row and
    // column, which gives 427 rows of half the width.
    auto mean = [&](const graphics::Bitmap& shot) {
        std::array<double, 3> sum{};
        for (int y = 0; y < 854; y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                for (int i = 0; i < 3; ++i)
                    sum[i] += shot.pixel(x, y)[i];
        for (double& channel : sum)
            channel /= double(427 * (shot.width() / 2));
        return sum;
    };
    ASSERT_TRUE(waitForFrames(3));
    const auto plain = mean(*screen());

    // Look 7 (the negative), touched on the panel's Filter page.
    controller().cameraViewButtonTouched(cv::kEffectPanelTag);
    advance(ViewController::kPanelDuration + 0.05);
    tap({220, 154});
    EXPECT_EQ(settings().parameters().unsignedValue(settings::kMatrixIndex), 7u);
    // The panel has to be gone before the second screenshot, or its own pixels would enter the
    // average.
    controller().tonalixViewButtonTouched(ViewController::kPanelCloseTag);
    advance(ViewController::kPanelDuration + 0.05);
    // Frames already under way may still carry the old look; several new ones make sure that the
    // picture measured has the new one.
    ASSERT_TRUE(waitForFrames(4));
    const auto negative = mean(*screen());
    // A negative turns a value v into 255 - v, and the same holds for an average: 60 becomes 195.
    // The 14 allows for rounding and conversion on the way to the screen.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(negative[i], 255 - plain[i], 14) << "channel " << i;
}

} // namespace
} // namespace screentest
