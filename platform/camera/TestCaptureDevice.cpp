#include "platform/camera/TestCaptureDevice.h"

#include "platform/camera/FrameMemoryOrder.h"
#include "platform/camera/TestScene.h"
#include "platform/media/PixelBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace camera {

namespace {

constexpr int kBlackPattern = 2;
constexpr int kSmptePattern = 0;
constexpr int kSmpte75Pattern = 13;

// Paints the scene, turned into the sensor's landscape frame, over each
// (black) frame of the source, at the process's monotonic time, so a still
// and the live frames around it agree.
GstPadProbeReturn paintScene(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    const auto& scene = *static_cast<std::shared_ptr<const TestScene>*>(data);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    // The turned frame: as many rows as the scene is wide.
    const std::size_t rowBytes = std::size_t(scene->height()) * 4;
    std::size_t offset = 0, stride = rowBytes;
    if (const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
        offset = meta->offset[0];
        stride = std::size_t(meta->stride[0]);
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const std::size_t needed = offset + stride * std::size_t(scene->width() - 1) + rowBytes;
    frameMemoryTaken(map.data);
    if (map.size >= needed && stride >= rowBytes)
        scene->drawFrameTurned(map.data + offset, stride, double(g_get_monotonic_time()) / G_TIME_SPAN_SECOND);
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

DeviceCapabilities capabilitiesAt(Position position)
{
    DeviceCapabilities caps;
    caps.exposureModes = ModeSet::of(ExposureMode::Locked, ExposureMode::ContinuousAutoExposure);
    if (position == Position::Back) {
        caps.hasFlash = true;
        caps.hasTorch = true;
        caps.flashModes = ModeSet::of(FlashMode::Off, FlashMode::On, FlashMode::Auto);
        caps.torchModes = ModeSet::of(TorchMode::Off, TorchMode::On);
        caps.focusModes = ModeSet::of(FocusMode::Locked, FocusMode::AutoFocus, FocusMode::ContinuousAutoFocus);
        caps.focusPointOfInterest = true;
    } else {
        caps.focusModes = ModeSet::of(FocusMode::Locked);
    }
    return caps;
}

} // namespace

const std::vector<CaptureDeviceRef>& TestCaptureDevice::builtInDevices()
{
    // Built on the first call and shared by the whole process, so a scene or torch mode set
    // through one caller is seen by the others.
    static const std::vector<CaptureDeviceRef> devices{create(Position::Back), create(Position::Front)};
    return devices;
}

const std::vector<CaptureDeviceRef>& TestCaptureDevice::builtInDevices(Scene scene)
{
    const auto& devices = builtInDevices();
    for (const auto& device : devices)
        static_cast<TestCaptureDevice&>(*device).setScene(scene);
    return devices;
}

std::shared_ptr<TestCaptureDevice> TestCaptureDevice::create(Position position)
{
    return std::make_shared<TestCaptureDevice>(position);
}

// The capabilities come from a free function of the position alone, because no member exists yet
// when the base class is constructed.
TestCaptureDevice::TestCaptureDevice(Position position)
    : CaptureDevice(position == Position::Front ? "test:front" : "test:back",
                    position == Position::Front ? "Test Camera (front)" : "Test Camera (back)", position,
                    capabilitiesAt(position))
{
}

TestCaptureDevice::~TestCaptureDevice()
{
    // GLib keeps the address of each GWeakRef while its element lives, so the reference must be
    // cleared before its memory is freed.
    for (void* ref : m_balanceElements) {
        g_weak_ref_clear(static_cast<GWeakRef*>(ref));
        delete static_cast<GWeakRef*>(ref);
    }
}

PresetFormat TestCaptureDevice::formatForPreset(Preset preset) const
{
    switch (preset) {
    case Preset::Photo:
        return {{640, 480}, {2592, 1936}, 30};
    case Preset::High:
        return {{1280, 720}, {1280, 720}, 30};
    case Preset::Medium:
        return {{640, 480}, {640, 480}, 30};
    case Preset::Hd1920x1080:
        return {{1920, 1080}, {1920, 1080}, 30};
    }
    // Reached only by a value outside the enumerators; it gets the same format as Medium.
    return {{640, 480}, {640, 480}, 30};
}

double TestCaptureDevice::sceneBrightness() const
{
    // Torch and flash do not add up: with both on the result is still 0.3, so a flash fired under
    // a lit torch changes nothing.
    return (torchMode() == TorchMode::On || m_flashFiring.load()) ? kLitBrightness : 0.0;
}

GstElement* TestCaptureDevice::createSourceElement(FrameSize size, int framesPerSecond)
{
    ensureGStreamer();
    // The scene is upright and portrait and arrives turned into the
    // landscape buffer, as a phone's sensor has it: the drawn scene is
    // painted turned, the bars are turned by an element.
    const FrameSize upright{size.height, size.width};
    const bool bars = scene() == Scene::ColourBars;
    std::shared_ptr<const TestScene> picture;
    if (!bars) {
        auto framing = position() == Position::Front ? TestScene::Framing::Portrait : TestScene::Framing::Landscape;
        picture = TestScene::forSize(upright.width, upright.height, framing);
        if (!picture)
            return nullptr;
    }
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* balance = gst_element_factory_make("videobalance", nullptr);
    if (!bin || !source || !filter || !balance) {
        for (GstElement* e : {bin, source, filter, balance})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    // Like a webcam: a live source, paced by the clock. The bars come in a
    // YUV format and are converted downstream; the drawn scene is painted
    // over opaque black frames in the BGRA it is drawn in, which is also
    // what the session asks for, so nothing converts it, and a trip
    // through YUV would only blur its colours.
    if (bars) {
        g_object_set(source, "is-live", TRUE, "pattern",
                     position() == Position::Front ? kSmpte75Pattern : kSmptePattern, "horizontal-speed", 4, nullptr);
    } else {
        g_object_set(source, "is-live", TRUE, "pattern", kBlackPattern, nullptr);
    }
    const FrameSize made = bars ? upright : size;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, bars ? "YUY2" : "BGRA", "width",
                                        G_TYPE_INT, made.width, "height", G_TYPE_INT, made.height, "framerate",
                                        GST_TYPE_FRACTION, framesPerSecond, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(balance, "brightness", sceneBrightness(), nullptr);
    gst_bin_add_many(GST_BIN(bin), source, filter, balance, nullptr);
    if (picture) {
        GstPad* painted = gst_element_get_static_pad(filter, "src");
        gst_pad_add_probe(painted, GST_PAD_PROBE_TYPE_BUFFER, paintScene,
                          new std::shared_ptr<const TestScene>(std::move(picture)),
                          [](gpointer data) { delete static_cast<std::shared_ptr<const TestScene>*>(data); });
        gst_object_unref(painted);
    }
    gst_element_link_many(source, filter, balance, nullptr);
    GstElement* last = bars ? appendSensorTurn(bin, balance, false) : balance;
    if (!last) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    GstPad* pad = gst_element_get_static_pad(last, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);

    std::lock_guard lock(m_elementsMutex);
    m_balanceElements.remove_if([](void* opaque) {
        auto* ref = static_cast<GWeakRef*>(opaque);
        gpointer alive = g_weak_ref_get(ref);
        if (alive) {
            g_object_unref(alive);
            return false;
        }
        g_weak_ref_clear(ref);
        delete ref;
        return true;
    });
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, balance);
    m_balanceElements.push_back(ref);
    return bin;
}

std::shared_ptr<media::PixelBuffer> TestCaptureDevice::makeStill(FrameSize size)
{
    if (scene() == Scene::ColourBars || sceneBrightness() != 0)
        return nullptr;
    // The scene is drawn upright and portrait, then turned a quarter
    // anticlockwise into the landscape buffer, as createSourceElement's
    // pipeline does (its brightness step passes the frame through when
    // nothing lights the scene).
    const FrameSize upright{size.height, size.width};
    auto framing = position() == Position::Front ? TestScene::Framing::Portrait : TestScene::Framing::Landscape;
    std::shared_ptr<const TestScene> picture = TestScene::forSize(upright.width, upright.height, framing);
    auto still = media::PixelBuffer::create(size.width, size.height);
    if (!picture || !still)
        return nullptr;
    std::vector<std::uint8_t> drawn(std::size_t(upright.width) * std::size_t(upright.height) * 4);
    picture->drawFrame(drawn.data(), std::size_t(upright.width) * 4,
                       double(g_get_monotonic_time()) / G_TIME_SPAN_SECOND);
    // Turned in tiles, so both sides stay in the caches.
    constexpr int kTile = 64;
    const auto* from = reinterpret_cast<const std::uint32_t*>(drawn.data());
    for (int ty = 0; ty < size.height; ty += kTile)
        for (int tx = 0; tx < size.width; tx += kTile)
            for (int y = ty; y < std::min(ty + kTile, size.height); ++y) {
                auto* to = reinterpret_cast<std::uint32_t*>(still->row(y));
                for (int x = tx; x < std::min(tx + kTile, size.width); ++x)
                    to[x] = from[std::size_t(x) * std::size_t(upright.width) + std::size_t(upright.width - 1 - y)];
            }
    // BGRx: the fourth byte is opaque alpha.
    for (int y = 0; y < size.height; ++y) {
        std::uint8_t* row = still->row(y);
        for (int x = 0; x < size.width; ++x)
            row[std::size_t(x) * 4 + 3] = 255;
    }
    return still;
}

void TestCaptureDevice::updateLiveBrightness()
{
    double brightness = sceneBrightness();
    std::lock_guard lock(m_elementsMutex);
    for (void* ref : m_balanceElements) {
        if (gpointer element = g_weak_ref_get(static_cast<GWeakRef*>(ref))) {
            g_object_set(element, "brightness", brightness, nullptr);
            g_object_unref(element);
        }
    }
}

void TestCaptureDevice::failStreams(const std::string& libraryText)
{
    // Holds a strong reference to each element, so none can vanish between leaving the lock and
    // posting; each is dropped after its message.
    std::vector<GstElement*> elements;
    {
        std::lock_guard lock(m_elementsMutex);
        for (void* ref : m_balanceElements)
            if (gpointer element = g_weak_ref_get(static_cast<GWeakRef*>(ref)))
                elements.push_back(GST_ELEMENT(element));
    }
    // Posted outside the lock: the bus handler runs on this thread.
    for (GstElement* element : elements) {
        GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, libraryText.c_str());
        gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "simulated failure"));
        g_error_free(error);
        gst_object_unref(element);
    }
}

void TestCaptureDevice::failNextStart()
{
    std::vector<GstElement*> bins;
    {
        std::lock_guard lock(m_elementsMutex);
        for (void* ref : m_balanceElements)
            if (gpointer element = g_weak_ref_get(static_cast<GWeakRef*>(ref))) {
                if (GstObject* bin = gst_object_get_parent(GST_OBJECT(element)))
                    bins.push_back(GST_ELEMENT(bin));
                gst_object_unref(element);
            }
    }
    // A source of a file that is not there, beside the scene: the stream's
    // next start cannot open it, fails and says so on the bus.
    for (GstElement* bin : bins) {
        if (GstElement* missing = gst_element_factory_make("filesrc", nullptr)) {
            g_object_set(missing, "location", "/nonexistent/tonalix-test-camera", nullptr);
            gst_bin_add(GST_BIN(bin), missing);
        }
        gst_object_unref(bin);
    }
}

// The argument is ignored because sceneBrightness reads torchMode(), so the new mode must already
// be stored when this is called.
void TestCaptureDevice::applyTorchMode(TorchMode)
{
    updateLiveBrightness();
}

bool TestCaptureDevice::beginStill()
{
    // The test scene always counts as dim, so automatic fires like on.
    bool fires = hasFlash() && flashMode() != FlashMode::Off;
    if (fires) {
        // The flag must be set before updateLiveBrightness, which works out the brightness from
        // it.
        m_flashFiring = true;
        ++m_flashesFired;
        updateLiveBrightness();
    }
    return fires;
}

void TestCaptureDevice::endStill()
{
    // The exchange makes a call without a fired flash, or a second call, do nothing. With the
    // torch on, the brightness stays at its lit value.
    if (m_flashFiring.exchange(false))
        updateLiveBrightness();
}

int TestCaptureDevice::framesToSkipForFlash() const
{
    // The brightness element applies a change from the next frame on.
    return m_flashFiring.load() ? 2 : 0;
}

StillExposure TestCaptureDevice::stillExposure() const
{
    // The torch counts as light too: the back camera gives {1/60, 2.4, 80} with either one on and
    // {1/30, 2.4, 200} with both off.
    bool lit = sceneBrightness() > 0;
    return {lit ? 1.0 / 60 : 1.0 / 30, position() == Position::Front ? 2.8 : 2.4, lit ? 80 : 200};
}

} // namespace camera
