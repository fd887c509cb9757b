/*
 * Checks how cameras are selected, placed, configured and matched to presets, and how the
 * GStreamer source, the LED flash and the V4L2 controls behave. The tests avoid needing a real
 * camera by using test devices, made-up mode lists, /dev/null and a folder that imitates the LED
 * class. The device selection outlives the call that sets it and steers later lookups, so tests
 * that depend on it set it first and end on "auto".
 */
#include "platform/camera/CaptureDevice.h"
#include "platform/camera/DeviceDiscovery.h"
#include "platform/camera/SystemCaptureDevice.h"
#include "platform/camera/TestCaptureDevice.h"
#include "platform/camera/V4l2Controls.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace camera;

TEST(CaptureDeviceTest, TheTestSelectionOffersABackAndAFrontCamera)
{
    setDeviceSelection("test");
    auto devices = CaptureDevice::videoDevices();
    // Stops the test here on a wrong count, because the next lines index both entries.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->position(), Position::Back);
    EXPECT_EQ(devices[1]->position(), Position::Front);
    EXPECT_EQ(CaptureDevice::videoDevices()[0], devices[0]) << "the same objects on every call";
    EXPECT_TRUE(chooseVideoDevices().problem.empty());
    EXPECT_FALSE(chooseVideoDevices().testCameraInstead) << "asked for, so not instead of anything";

    // Auto falls back to the test camera on a machine without cameras.
    setDeviceSelection("auto");
    // With a video node present, "auto" may settle on a system camera, so the fallback is checked
    // only where there is none.
    if (!std::filesystem::exists("/dev/video0")) {
        DeviceChoice choice = chooseVideoDevices();
        // Equal to the list fetched under "test", so the fallback hands out the same device
        // objects and not fresh ones.
        EXPECT_EQ(choice.devices, devices);
        EXPECT_TRUE(choice.testCameraInstead);
        EXPECT_TRUE(choice.problem.empty()) << "auto asked for no camera in particular";
    }
}

// A named camera that cannot be used is said in words that name it and the
// cameras found; the selection then still gives cameras, never nothing.
TEST(CaptureDeviceTest, ANamedCameraThatCannotBeUsedIsExplainedAndReplaced)
{
    // The expected texts below end in "Cameras found: none.", which also holds only on a machine
    // without cameras.
    if (std::filesystem::exists("/dev/video0"))
        GTEST_SKIP() << "the replacement is a system camera on this machine";
    struct Case {
        const char* selection;
        const char* problem;
    };
    const Case cases[] = {
        {"/dev/video9", "There is no camera \u201c/dev/video9\u201d. Cameras found: none."},
        {"/nonexistent/video0", "There is no camera \u201c/nonexistent/video0\u201d. Cameras found: none."},
        {"Nonsense Cam", "There is no camera \u201cNonsense Cam\u201d. Cameras found: none."},
        // A character device, but not a video one: it is not even opened.
        {"/dev/null", "\u201c/dev/null\u201d is not a camera. Cameras found: none."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        setDeviceSelection(c.selection);
        DeviceChoice choice = chooseVideoDevices();
        EXPECT_EQ(choice.problem, c.problem);
        EXPECT_EQ(choice.instead, "Showing the built-in test camera instead.");
        EXPECT_TRUE(choice.testCameraInstead);
        EXPECT_EQ(choice.devices, TestCaptureDevice::builtInDevices());
        // The plain device list must agree with the explained choice, since callers may use either
        // one.
        EXPECT_EQ(CaptureDevice::videoDevices(), choice.devices);
    }
    // Leaves the selection at "auto", so the last bad name does not carry over into later tests in
    // this process.
    setDeviceSelection("auto");
    EXPECT_EQ(listOfNames({"A", "B", "C"}), "A, B and C");
    EXPECT_EQ(listOfNames({"A"}), "A");
}

TEST(CaptureDeviceTest, ASideWithoutACameraBorrowsTheFirstOne)
{
    using P = Position;
    struct Case {
        const char* name;
        std::vector<P> reported;
        std::vector<CameraPlacement> expected;
    };
    // A placement is an index into the reported list and the side that camera serves. Cameras with
    // a known side keep it, unknown ones fill a free side, and a side still empty borrows index 0
    // at the end of the list. So two fronts give 0 as front, 1 as front, then 0 again as back,
    // while a front and an unknown give 1 as back with nothing borrowed. An empty report stays
    // empty.
    const Case cases[] = {
        {"a sole front camera", {P::Front}, {{0, P::Front}, {0, P::Back}}},
        {"a sole back camera", {P::Back}, {{0, P::Back}, {0, P::Front}}},
        {"a sole webcam", {P::Unspecified}, {{0, P::Back}, {0, P::Front}}},
        {"two that do not know", {P::Unspecified, P::Unspecified}, {{0, P::Back}, {1, P::Front}}},
        {"a front and an unknown", {P::Front, P::Unspecified}, {{0, P::Front}, {1, P::Back}}},
        {"two fronts", {P::Front, P::Front}, {{0, P::Front}, {1, P::Front}, {0, P::Back}}},
        {"none", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeCameras(c.reported), c.expected) << c.name;
}

TEST(CaptureDeviceTest, ModesChangeOnlyUnderTheLockAndOnlyWhenSupported)
{
    auto back = TestCaptureDevice::create(Position::Back);
    auto front = TestCaptureDevice::create(Position::Front);
    EXPECT_TRUE(back->hasFlash() && back->hasTorch());
    EXPECT_FALSE(front->hasFlash() || front->hasTorch());
    EXPECT_TRUE(back->isFocusModeSupported(FocusMode::ContinuousAutoFocus));
    EXPECT_FALSE(front->isFocusModeSupported(FocusMode::ContinuousAutoFocus));
    EXPECT_TRUE(front->isExposureModeSupported(ExposureMode::Locked));

    // A setter called without the configuration lock is ignored silently, so the mode read back is
    // still the initial one.
    back->setExposureMode(ExposureMode::Locked);
    EXPECT_EQ(back->exposureMode(), ExposureMode::ContinuousAutoExposure) << "no change without the lock";

    ASSERT_TRUE(back->lockForConfiguration());
    EXPECT_FALSE(back->lockForConfiguration()) << "one configuring client at a time";
    back->setExposureMode(ExposureMode::Locked);
    back->setFlashMode(FlashMode::Auto);
    back->setFocusPointOfInterest({0.25f, 0.75f});
    back->setFocusMode(FocusMode::ContinuousAutoFocus);
    // 1.5 lies outside the range, so this call must leave the point set two lines earlier in
    // place. That is why 0.25, 0.75 is expected below.
    back->setFocusPointOfInterest({1.5f, 0.5f});
    back->unlockForConfiguration();
    EXPECT_EQ(back->exposureMode(), ExposureMode::Locked);
    EXPECT_EQ(back->flashMode(), FlashMode::Auto);
    EXPECT_EQ(back->focusMode(), FocusMode::ContinuousAutoFocus);
    EXPECT_EQ(back->focusPointOfInterest(), (graphics::Point{0.25f, 0.75f})) << "outside 0…1 is refused";

    ASSERT_TRUE(front->lockForConfiguration());
    // Holding the lock is not enough. This camera has no flash, torch or continuous autofocus, so
    // all three calls must leave the initial modes standing.
    front->setTorchMode(TorchMode::On);
    front->setFlashMode(FlashMode::On);
    front->setFocusMode(FocusMode::ContinuousAutoFocus);
    front->unlockForConfiguration();
    EXPECT_EQ(front->torchMode(), TorchMode::Off);
    EXPECT_EQ(front->flashMode(), FlashMode::Off);
    EXPECT_EQ(front->focusMode(), FocusMode::Locked);
}

TEST(CaptureDeviceTest, RealCamerasChooseTheirModeForEachPreset)
{
    // The list is not sorted by size, and its still sizes are left empty. Photo must pick 2592 x
    // 1944 although 3264 x 2448 is larger, and High must pick 1280 x 720 although 1920 x 1080 is
    // on offer, so the largest size does not simply win. The chosen format comes back with its
    // still size filled in from the live one.
    std::vector<PresetFormat> modes{
        {{640, 480}, {}, 30}, {{1280, 720}, {}, 30}, {{1920, 1080}, {}, 30}, {{2592, 1944}, {}, 15},
        {{3264, 2448}, {}, 7}, {{1600, 1200}, {}, 20},
    };
    struct Case {
        Preset preset;
        FrameSize expected;
    };
    for (Case c : {Case{Preset::Photo, {2592, 1944}}, Case{Preset::High, {1280, 720}},
                   Case{Preset::Medium, {640, 480}}, Case{Preset::Hd1920x1080, {1920, 1080}}}) {
        PresetFormat chosen = SystemCaptureDevice::chooseFormat(modes, c.preset);
        EXPECT_EQ(chosen.live, c.expected) << int(c.preset);
        EXPECT_EQ(chosen.still, chosen.live);
    }
    // A camera without a 4:3 mode still gets a photo mode.
    EXPECT_EQ(SystemCaptureDevice::chooseFormat({{{1280, 720}, {}, 30}}, Preset::Photo).live, (FrameSize{1280, 720}));
}

TEST(CaptureDeviceTest, SizesOfferedOnlyAsJpegAreDecodedInTheSource)
{
    SystemCaptureDevice::Description description;
    description.uniqueID = "v4l2:/dev/null";
    description.name = "webcam";
    description.devicePath = "/dev/null";
    // Both sizes are listed as modes, but only 1280 x 720 is also marked as JPEG only. The decoder
    // may therefore appear for that size and not for 640 x 480.
    description.rawModes = {{{640, 480}, {640, 480}, 30}, {{1280, 720}, {1280, 720}, 30}};
    description.jpegOnlySizes = {{1280, 720}};
    SystemCaptureDevice device(nullptr, description, Position::Back);
    // Builds the source for one size and looks through the bin for an element made by the jpegdec
    // factory. The bin is only inspected and never set playing, so /dev/null does as the device
    // path.
    auto hasDecoder = [&](FrameSize size) {
        GstElement* bin = device.createSourceElement(size, 30);
        EXPECT_TRUE(bin);
        bool found = false;
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            found |= std::string(GST_OBJECT_NAME(gst_element_get_factory(element))) == "jpegdec";
            // The iterator puts a reference to the element into the value. Resetting it drops that
            // reference and readies the value for the next round.
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        // A newly made element normally carries a floating reference. Sinking it first turns it
        // into an ordinary one, which the unref then releases together with the bin.
        gst_object_unref(gst_object_ref_sink(bin));
        return found;
    };
    EXPECT_TRUE(hasDecoder({1280, 720}));
    EXPECT_FALSE(hasDecoder({640, 480}));
}

TEST(CaptureDeviceTest, LedClassFlashDrivesBrightnessAndStrobe)
{
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's files.
    auto root = std::filesystem::temp_directory_path() / ("leds-" + std::to_string(::getpid()));
    auto led = root / "white:flash";
    std::filesystem::create_directories(led);
    // The temporary stream closes at the end of the statement, so the value is in the file before
    // the folder is searched.
    std::ofstream(led / "max_brightness") << "255\n";
    std::ofstream(led / "brightness") << "0\n";
    // A second LED that is no flash, which the search must pass over.
    std::filesystem::create_directories(root / "input0::capslock");

    auto found = LedFlash::find(root.string());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder(), led.string());
    EXPECT_FALSE(found->canStrobe());
    auto read = [&](const char* file) {
        std::ifstream in(led / file);
        // Stays -1 if the file cannot be opened, a value that none of the checks expect.
        int v = -1;
        in >> v;
        return v;
    };
    EXPECT_TRUE(found->setTorch(true));
    // Switching on writes the number held in max_brightness, here 255, and not just 1.
    EXPECT_EQ(read("brightness"), 255);
    EXPECT_TRUE(found->setTorch(false));
    EXPECT_EQ(read("brightness"), 0);

    // The strobe file is added only now and the folder opened again, so the same LED is seen first
    // without and then with the ability to strobe.
    std::ofstream(led / "flash_strobe") << "0\n";
    auto strobing = LedFlash::open(led.string());
    ASSERT_TRUE(strobing && strobing->canStrobe());
    EXPECT_TRUE(strobing->fire());
    EXPECT_EQ(read("flash_strobe"), 1);

    EXPECT_FALSE(LedFlash::find((root / "none").string()));
    std::filesystem::remove_all(root);
}

TEST(CaptureDeviceTest, AMissingNodeSupportsNoControl)
{
    V4l2Controls controls("/nonexistent/video7");
    EXPECT_FALSE(controls.isOpen());
    EXPECT_FALSE(controls.hasFlash() || controls.hasTorch() || controls.hasExposureLock() ||
                 controls.hasContinuousAutofocus());
    // Setting a control on a node that did not open reports failure through the result.
    EXPECT_FALSE(controls.set(0, 1));
    // Not a character device: not opened at all.
    EXPECT_FALSE(V4l2Controls("/dev/null/..").isOpen());
}

} // namespace
