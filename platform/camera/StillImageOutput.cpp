/*
 * Answers each request for a still along one of two paths. When the format's still and live sizes
 * match, the request waits in m_liveRequests until a live frame is offered; otherwise it waits in
 * m_ownRequests while a queue job gets the picture from the device or from a short-lived GStreamer
 * pipeline. Taking a request out of its list under m_mutex gives the right to complete it, so a
 * frame, a timeout and a stop may race and only one of them answers. Device calls and completions
 * are made outside that lock.
 */
#include "platform/camera/StillImageOutput.h"

#include "platform/camera/CaptureSession.h"
#include "platform/camera/SampleMailbox.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/System.h"
#include "platform/media/ExifKeys.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace camera {

namespace {

foundation::Error stillError(long code, std::string description, std::string reason = {})
{
    return {"camera.still", code, std::move(description), std::move(reason)};
}

// 1 is refused before a request is queued, 2 belongs to stoppedError(), 3 is a live request whose
// frame never came, and 4 is a still at its own size that gave no picture.
constexpr long kErrorNotRunning = 1;
constexpr long kErrorStopped = 2;
constexpr long kErrorTimedOut = 3;
constexpr long kErrorCapture = 4;

// Threads that convert a still's frame: it is several times a live frame.
constexpr unsigned kConvertThreads = 4;

// Exposure values that are zero or negative leave their key out, so the file never records a
// made-up zero.
std::shared_ptr<plist::Dictionary> exifFor(const StillExposure& exposure, int width, int height, bool flashFired,
                                           FlashMode flashMode)
{
    namespace keys = media::exif;
    auto exif = plist::Dictionary::make();
    if (exposure.exposureTime > 0)
        exif->set(keys::kExposureTime, exposure.exposureTime);
    if (exposure.fNumber > 0)
        exif->set(keys::kFNumber, exposure.fNumber);
    if (exposure.iso > 0) {
        // EXIF defines the ISO speed as a list of numbers, hence an array even for one value.
        auto iso = plist::Array::make();
        iso->append(exposure.iso);
        exif->set(keys::kISOSpeedRatings, iso);
    }
    // Read once, so that both dates agree even when the second changes in between.
    std::string date = foundation::system::exifDateNow();
    exif->set(keys::kDateTimeOriginal, date);
    exif->set(keys::kDateTimeDigitized, date);
    exif->set(keys::kPixelXDimension, width);
    exif->set(keys::kPixelYDimension, height);
    // EXIF flash bits: fired (0x1), mode compulsory on (0x8), off (0x10), auto (0x18).
    int flash = flashFired ? 0x1 : 0x0;
    switch (flashMode) {
    case FlashMode::On: flash |= 0x8; break;
    case FlashMode::Off: flash |= 0x10; break;
    case FlashMode::Auto: flash |= 0x18; break;
    }
    // A flash that fired in Auto gives 0x1 | 0x18 = 0x19; one held back in Auto gives 0x18, and
    // Off without a flash gives 0x10.
    exif->set(keys::kFlash, flash);
    return exif;
}

// One row of four-byte pixels; `opaque` sets the fourth byte (BGRx's
// padding) to an alpha of 255.
void copyRow(std::uint8_t* to, const std::uint8_t* from, int width, bool opaque)
{
    std::memcpy(to, from, std::size_t(width) * 4);
    // The padding byte of BGRx has no defined value, and a reader of BGRA would take it for
    // transparency. For x = 2 the byte set is 2 * 4 + 3 = 11.
    if (opaque)
        for (int x = 0; x < width; ++x)
            to[std::size_t(x) * 4 + 3] = 255;
}

// Runs the camera once at the still size and hands one frame (or null) to
// `deliver`; for cameras whose stills are larger than their live frames.
// The camera stops producing after that frame, and the pipeline is torn
// down only once the frame has been delivered: the still does not wait for
// the teardown.
void captureWithOwnPipeline(CaptureDevice& device, FrameSize size, int rate,
                            const std::function<void(std::shared_ptr<media::PixelBuffer>)>& deliver)
{
    // Every way out of this function calls `deliver` once, with null when there is no picture: the
    // caller ends the device's still and answers the request from there.
    GstElement* source = device.createSourceElement(size, rate);
    if (!source) {
        deliver(nullptr);
        return;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !convert || !scale || !sink) {
        // Elements fresh from the factory carry a floating reference. Sinking it first makes it an
        // ordinary one, which the unref then drops, freeing the element.
        for (GstElement* e : {source, pipeline, convert, scale, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        deliver(nullptr);
        return;
    }
    g_object_set(convert, "n-threads", kConvertThreads, nullptr);
    g_object_set(scale, "n-threads", kConvertThreads, nullptr);
    // BGRx as well: a camera that gives it needs no conversion (a pass over
    // the whole still and buffers of its size to fill), only the opaque
    // alpha set while the frame is copied out.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width, "height", G_TYPE_INT,
                                        size.height, nullptr);
    // Two accepted formats need a list value in the caps. Appending copies `format`, so one GValue
    // serves both names, and the caps copy the list, so both values are unset here.
    GValue formats = G_VALUE_INIT, format = G_VALUE_INIT;
    gst_value_list_init(&formats, 2);
    g_value_init(&format, G_TYPE_STRING);
    for (const char* name : {"BGRA", "BGRx"}) {
        g_value_set_string(&format, name);
        gst_value_list_append_value(&formats, &format);
    }
    g_value_unset(&format);
    gst_caps_set_value(caps, "format", &formats);
    g_value_unset(&formats);
    // With sync off the frame is handed over as soon as it arrives instead of waiting for its time
    // on the pipeline's clock.
    g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    // From here the pipeline owns the four elements, and dropping the pipeline frees them.
    gst_bin_add_many(GST_BIN(pipeline), source, convert, scale, sink, nullptr);
    // The streaming thread writes here through a bare pointer, so the pipeline has to be stopped
    // before this function returns.
    SampleMailbox mailbox;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
        if (GstSample* sample = gst_app_sink_pull_sample(appsink))
            static_cast<SampleMailbox*>(data)->put(sample);
        // One frame is all a still needs: the end of the stream stops the
        // camera from drawing and converting more while it is copied.
        return GST_FLOW_EOS;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &mailbox, nullptr);
    std::shared_ptr<media::PixelBuffer> pixels;
    // Only an outright refusal to start is caught here, since starting may go on in the
    // background. A camera that starts but sends nothing ends in a null sample after
    // kTimeoutSeconds.
    if (gst_element_link_many(source, convert, scale, sink, nullptr) &&
        gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        if (GstSample* sample = mailbox.waitAndTake(StillImageOutput::kTimeoutSeconds)) {
            GstVideoInfo info;
            GstVideoFrame frame;
            if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
                gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
                pixels = media::PixelBuffer::create(GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame));
                auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
                auto stride = std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
                const bool opaque = GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_BGRx;
                // Copied row by row because the stride may exceed width * 4 bytes. The test of
                // `pixels` covers a buffer that could not be made, which is then delivered as
                // null.
                for (int y = 0; pixels && y < pixels->height(); ++y)
                    copyRow(pixels->row(y), src + y * stride, pixels->width(), opaque);
                gst_video_frame_unmap(&frame);
            }
            gst_sample_unref(sample);
        }
    }
    deliver(std::move(pixels));
    // Going to NULL ends the streaming thread, and with it the last use of `mailbox`; GStreamer
    // also requires this state before the last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace

// Turns false once the request has left its list, which is shortly before its completion runs on
// the main thread.
bool StillImageOutput::isCapturingStillImage() const
{
    std::lock_guard lock(m_mutex);
    return !m_liveRequests.empty() || !m_ownRequests.empty();
}

// Requests at a size of their own are not counted, as no live frame can serve them.
bool StillImageOutput::hasPendingFromLive() const
{
    std::lock_guard lock(m_mutex);
    return !m_liveRequests.empty();
}

void StillImageOutput::complete(Completion completion, media::SampleBufferRef sampleBuffer,
                                std::optional<foundation::Error> error)
{
    // Posted even when already on the main thread, so that a refusal in captureStillAsync also
    // reaches the caller only after that call has returned.
    foundation::DispatchQueue::main().async(
        [completion = std::move(completion), sampleBuffer = std::move(sampleBuffer), error = std::move(error)] {
            if (completion)
                completion(sampleBuffer, error);
        });
}

// The still comes from the session's active device, whatever connection is given.
void StillImageOutput::captureStillAsync(CaptureConnectionRef, Completion completion)
{
    CaptureSession* session = m_session.load();
    CaptureDeviceRef device = session ? session->activeDevice() : nullptr;
    if (!session || !session->isRunning() || !device) {
        complete(std::move(completion), nullptr,
                 stillError(kErrorNotRunning, "The still could not be taken.", "The camera is not running."));
        return;
    }
    // Read once, so the choice of path and the size asked for stay the same if the session's
    // format changes later.
    PresetFormat format = session->activeFormat();
    Request request{0, std::move(completion), device};
    // The flash result and the skip count are stored before the request is queued: the capture
    // thread may pick it up as soon as the lock is released.
    request.flashFired = device->beginStill();
    request.framesToSkip = device->framesToSkipForFlash();
    std::uint64_t id;
    // With live and still both 640x480 a live frame will do; with a still of 1920x1080 over the
    // same live stream the camera has to run for it separately.
    bool fromLive = format.still == format.live;
    {
        std::lock_guard lock(m_mutex);
        // The id is kept in a local as well, because the request is moved into the list on the
        // next line.
        id = request.id = m_nextId++;
        (fromLive ? m_liveRequests : m_ownRequests).push_back(std::move(request));
    }
    std::weak_ptr<StillImageOutput> weakSelf = weak_from_this();
    if (fromLive) {
        // The next live frame becomes the still; give up if none comes.
        foundation::DispatchQueue::global(foundation::DispatchQueue::Priority::Default).async([weakSelf, id] {
            // Sleeps the full time even if the still is long done. fail() then finds no request
            // with this id and does nothing, as ids are not reused.
            std::this_thread::sleep_for(std::chrono::duration<double>(kTimeoutSeconds));
            if (auto self = weakSelf.lock())
                self->fail(id, stillError(kErrorTimedOut, "The still could not be taken.", "The camera sent no picture."));
        });
        return;
    }
    foundation::DispatchQueue::global(foundation::DispatchQueue::Priority::High)
        .async([weakSelf, id, device, format] {
            // Captures by reference, which holds because both users below call it before the job
            // ends.
            auto deliver = [&](std::shared_ptr<media::PixelBuffer> pixels) {
                // Comes before the checks that may return early, so the device leaves its still
                // state even when the output is gone or the request was already answered.
                device->endStill();
                auto self = weakSelf.lock();
                if (!self)
                    return;
                // Empty when failAll() answered the request while the picture was being made; the
                // picture is then dropped.
                std::optional<Request> request = self->take(id);
                if (!request)
                    return;
                if (!pixels) {
                    complete(std::move(request->completion), nullptr,
                             stillError(kErrorCapture, "The still could not be taken.",
                                        "The camera sent no picture."));
                    return;
                }
                self->finish(std::move(*request), std::move(pixels));
            };
            // A device that makes no still itself returns null here, and the pipeline takes over.
            if (auto made = device->makeStill(format.still))
                deliver(std::move(made));
            else
                captureWithOwnPipeline(*device, format.still, format.framesPerSecond, deliver);
        });
}

void StillImageOutput::offerLiveFrame(const media::PixelBuffer& frame)
{
    std::optional<Request> request;
    {
        std::lock_guard lock(m_mutex);
        if (m_liveRequests.empty())
            return;
        Request& oldest = m_liveRequests.front();
        // Only the oldest request counts down. With a skip of 2, two frames pass and the third
        // becomes the still; a request behind it starts counting with the frame after that.
        if (oldest.framesToSkip > 0) {
            --oldest.framesToSkip;
            return;
        }
        request = std::move(oldest);
        // Removed under the lock, so a timeout firing during the copy finds nothing to fail. One
        // frame serves one request.
        m_liveRequests.pop_front();
    }
    // Copied on the capture thread, which then goes on with the frame; the
    // still needs nothing more but its EXIF, so it completes from here.
    auto pixels = media::PixelBuffer::create(frame.width(), frame.height());
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(pixels->row(y), frame.row(y), std::size_t(frame.width()) * 4);
    request->device->endStill();
    finish(std::move(*request), std::move(pixels));
}

void StillImageOutput::finish(Request request, std::shared_ptr<media::PixelBuffer> pixels)
{
    // Built before the pixels are moved into the sample, as it needs their size.
    auto exif = exifFor(request.device->stillExposure(), pixels->width(), pixels->height(), request.flashFired,
                        request.device->flashMode());
    // Seconds on the steady clock, good for order and distance between samples but not a date; the
    // date is in the EXIF.
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    auto sample = media::SampleBuffer::create(std::move(pixels), now, {{media::exif::kDictionaryKey, exif}});
    complete(std::move(request.completion), std::move(sample), std::nullopt);
}

std::optional<StillImageOutput::Request> StillImageOutput::take(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    // Both lists are searched because they share one run of ids, so the caller need not know which
    // path the request took.
    for (auto* list : {&m_liveRequests, &m_ownRequests}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->id == id) {
                Request request = std::move(*it);
                list->erase(it);
                return request;
            }
        }
    }
    return std::nullopt;
}

// Does nothing when the still was delivered or failed before.
void StillImageOutput::fail(std::uint64_t id, const foundation::Error& error)
{
    if (std::optional<Request> request = take(id)) {
        request->device->endStill();
        complete(std::move(request->completion), nullptr, error);
    }
}

void StillImageOutput::failAll(const foundation::Error& error)
{
    std::list<Request> failed;
    {
        std::lock_guard lock(m_mutex);
        // Both lists are emptied in one locked step without copying a request. One queued
        // afterwards is left alone, and the device is called only after the lock is released.
        failed.splice(failed.end(), m_liveRequests);
        failed.splice(failed.end(), m_ownRequests);
    }
    for (auto& request : failed) {
        request.device->endStill();
        complete(std::move(request.completion), nullptr, error);
    }
}

foundation::Error StillImageOutput::stoppedError()
{
    return stillError(kErrorStopped, "The still could not be taken.", "The camera stopped before the picture was taken.");
}

} // namespace camera
