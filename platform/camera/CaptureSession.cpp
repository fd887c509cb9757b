#include "platform/camera/CaptureSession.h"

#include "platform/camera/DeviceDiscovery.h"
#include "platform/camera/FrameMemoryOrder.h"
#include "platform/camera/LaunchCamera.h"
#include "platform/camera/SampleMailbox.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PixelBufferPool.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace camera {

namespace {

// Frames in flight: one being processed, one waiting in a preview queue,
// one being drawn, one spare for the camera.
constexpr std::size_t kPoolBuffers = 5;
// Frames that may wait when late frames are not discarded.
constexpr unsigned kQueuedFramesWhenNotDiscarding = 3;
// How long a start that took over the launch's stream waits for its first
// frame to be handed on, so the first screen drawn shows it: the stream
// runs already, and a frame is due within a frame's time or two.
constexpr double kLaunchFrameWait = 0.2;

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The queue a pipeline's frames are taken on: the video output's. A
// session without a frame consumer (stills only) still needs one; one for
// the process, never destroyed, so that no pipeline ever ends its own queue
// from inside a task.
std::shared_ptr<foundation::DispatchQueue> framesQueueFor(const VideoDataOutputRef& videoOutput)
{
    if (videoOutput)
        if (auto queue = videoOutput->sampleBufferCallbackQueue())
            return queue;
    static auto* framesQueue =
        new std::shared_ptr<foundation::DispatchQueue>(foundation::DispatchQueue::serial("camera.frames"));
    return *framesQueue;
}

} // namespace

// One run of the camera: the GStreamer pipeline and the hand-off of its
// frames to the video data output's queue. Shared with the tasks it posts,
// so it lives until the last of them has run.
class LivePipeline : public std::enable_shared_from_this<LivePipeline> {
public:
    using ErrorSink = std::function<void(const foundation::Error&)>;

    static std::shared_ptr<LivePipeline> create(const CaptureDeviceRef& device, PresetFormat format,
                                                VideoDataOutputRef videoOutput, StillImageOutputRef stillOutput,
                                                CaptureConnectionRef videoConnection, ErrorSink errorSink);
    // A pipeline of no session yet, for the launch: it may be played on any
    // thread, and keeps only its newest frame until a session adopts it.
    static std::shared_ptr<LivePipeline> createUnowned(const CaptureDeviceRef& device, PresetFormat format);
    ~LivePipeline();

    // Main thread: hands an unowned pipeline the session's outputs; false
    // (and nothing changed) when it already failed and a fresh one is due.
    bool adopt(VideoDataOutputRef videoOutput, StillImageOutputRef stillOutput, CaptureConnectionRef videoConnection,
               ErrorSink errorSink);
    bool play();
    void stop();
    // Main thread: waits, up to the time, until a frame has been handed to
    // the video output's delegate.
    void waitForFirstFrame(double seconds);
    // Whether the pipeline has already reported an error of its own.
    bool hasReportedError() const { return m_errorReported.load(); }

private:
    LivePipeline() = default;
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void postDelivery();
    void deliverNewest();
    std::shared_ptr<media::PixelBuffer> copyFrame(GstSample* sample);

    GstElement* m_pipeline = nullptr;
    VideoDataOutputRef m_videoOutput;
    StillImageOutputRef m_stillOutput;
    CaptureConnectionRef m_videoConnection;
    std::shared_ptr<foundation::DispatchQueue> m_queue;
    ErrorSink m_errorSink;
    std::shared_ptr<media::PixelBufferPool> m_pool;  // capture queue only
    SampleMailbox m_mailbox;
    std::atomic<bool> m_playing{false};
    // False while unowned: frames wait in the mailbox and errors are only
    // noted. The outputs and the sink are set before it turns true, and
    // never change after.
    std::atomic<bool> m_owned{true};
    std::mutex m_ownerMutex;  // the turn to owned, against an error on its way
    bool m_failedUnowned = false;
    std::atomic<bool> m_errorReported{false};
    std::mutex m_handedOnMutex;
    std::condition_variable m_handedOnChanged;
    bool m_handedOn = false;  // a frame has reached the delegate
    std::atomic<bool> m_firstHandedOn{false};  // the same, read without the lock
    std::atomic<bool> m_deliveryPosted{false};
    std::atomic<double> m_lastArrival{0};
};

std::shared_ptr<LivePipeline> LivePipeline::create(const CaptureDeviceRef& device, PresetFormat format,
                                                   VideoDataOutputRef videoOutput, StillImageOutputRef stillOutput,
                                                   CaptureConnectionRef videoConnection, ErrorSink errorSink)
{
    ensureGStreamer();
    std::shared_ptr<LivePipeline> live(new LivePipeline);
    live->m_videoOutput = std::move(videoOutput);
    live->m_stillOutput = std::move(stillOutput);
    live->m_videoConnection = std::move(videoConnection);
    live->m_errorSink = std::move(errorSink);
    live->m_queue = framesQueueFor(live->m_videoOutput);

    GstElement* source = device->createSourceElement(format.live, format.framesPerSecond);
    GstElement* pipeline = gst_pipeline_new("camera");
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!source || !pipeline || !convert || !scale || !sink) {
        foundation::log("camera: cannot make the pipeline for %s", device->localizedName().c_str());
        for (GstElement* e : {source, pipeline, convert, scale, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    g_object_set(convert, "n-threads", 2u, nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                                        format.live.width, "height", G_TYPE_INT, format.live.height, nullptr);
    bool discards = !live->m_videoOutput || live->m_videoOutput->alwaysDiscardsLateVideoFrames();
    // A bounded sink: with discarding, only the newest frame waits.
    g_object_set(sink, "caps", caps, "max-buffers", discards ? 1u : kQueuedFramesWhenNotDiscarding, "drop",
                 discards ? TRUE : FALSE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), source, convert, scale, sink, nullptr);
    if (!gst_element_link_many(source, convert, scale, sink, nullptr)) {
        foundation::log("camera: %s cannot stream %dx%d", device->localizedName().c_str(), format.live.width,
                        format.live.height);
        gst_object_unref(pipeline);
        return nullptr;
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &LivePipeline::onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, live.get(), nullptr);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &LivePipeline::onBusMessage, live.get(), nullptr);
    gst_object_unref(bus);
    live->m_pipeline = pipeline;
    return live;
}

std::shared_ptr<LivePipeline> LivePipeline::createUnowned(const CaptureDeviceRef& device, PresetFormat format)
{
    std::shared_ptr<LivePipeline> live = create(device, format, nullptr, nullptr, nullptr, nullptr);
    if (live)
        live->m_owned = false;
    return live;
}

bool LivePipeline::adopt(VideoDataOutputRef videoOutput, StillImageOutputRef stillOutput,
                         CaptureConnectionRef videoConnection, ErrorSink errorSink)
{
    foundation::assertMainThread();
    // Made for a session that discards late frames, as an unowned one is.
    if (videoOutput && !videoOutput->alwaysDiscardsLateVideoFrames())
        return false;
    std::lock_guard lock(m_ownerMutex);
    if (m_failedUnowned || !m_playing.load())
        return false;
    m_videoOutput = std::move(videoOutput);
    m_stillOutput = std::move(stillOutput);
    m_videoConnection = std::move(videoConnection);
    m_errorSink = std::move(errorSink);
    m_queue = framesQueueFor(m_videoOutput);
    m_owned = true;
    return true;
}

LivePipeline::~LivePipeline()
{
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
}

bool LivePipeline::play()
{
    const bool wasPlaying = m_playing.exchange(true);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_playing = false;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        return false;
    }
    // An adopted pipeline may hold a frame from before its session: it is
    // the newest there is, and shown at once.
    if (wasPlaying && m_owned.load())
        postDelivery();
    return true;
}

void LivePipeline::waitForFirstFrame(double seconds)
{
    std::unique_lock lock(m_handedOnMutex);
    m_handedOnChanged.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_handedOn; });
}

void LivePipeline::stop()
{
    m_playing = false;
    // Waits for the streaming thread to leave the sink; the waiting frame is
    // dropped, so no new frame is delivered after this returns.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    m_mailbox.clear();
}

GstFlowReturn LivePipeline::onNewSample(GstAppSink* sink, gpointer data)
{
    // On the streaming thread: never block it. The sample goes into the
    // one-slot mailbox (replacing a late one) and one delivery task is kept
    // on its way; it takes whatever frame is newest by then.
    auto* self = static_cast<LivePipeline*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    self->m_lastArrival = monotonicSeconds();
    self->m_mailbox.put(sample);
    // Unowned, the frame waits for its session (or the next frame).
    if (!self->m_owned.load())
        return GST_FLOW_OK;
    if (self->m_videoOutput)
        ++self->m_videoOutput->m_arrived;
    self->postDelivery();
    return GST_FLOW_OK;
}

void LivePipeline::postDelivery()
{
    if (m_deliveryPosted.exchange(true))
        return;
    m_queue->async([weak = weak_from_this()] {
        if (auto live = weak.lock())
            live->deliverNewest();
    });
}

GstBusSyncReply LivePipeline::onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return GST_BUS_PASS;
    auto* self = static_cast<LivePipeline*>(data);
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    // The library's own words are for the log; the user is told in plain
    // words by whoever handles the report.
    foundation::Error reported{"camera", error ? error->code : 0, "The camera stopped working.", ""};
    foundation::log("camera: %s (%s)", error && error->message ? error->message : "", debug ? debug : "");
    g_clear_error(&error);
    g_free(debug);
    if (!self->m_owned.load()) {
        std::lock_guard lock(self->m_ownerMutex);
        if (!self->m_owned.load()) {
            // Nobody to tell yet: a session will not take it, but starts
            // a fresh one that reports its own failures.
            self->m_failedUnowned = true;
            return GST_BUS_DROP;
        }
    }
    // One report per run: a failing camera tends to post a cascade.
    if (self->m_playing.load() && self->m_errorSink && !self->m_errorReported.exchange(true))
        self->m_errorSink(reported);
    return GST_BUS_DROP;
}

std::shared_ptr<media::PixelBuffer> LivePipeline::copyFrame(GstSample* sample)
{
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return nullptr;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return nullptr;
    int width = GST_VIDEO_FRAME_WIDTH(&frame);
    int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    if (!m_pool || m_pool->width() != width || m_pool->height() != height)
        m_pool = media::PixelBufferPool::create(width, height, kPoolBuffers);
    std::shared_ptr<media::PixelBuffer> buffer = m_pool ? m_pool->createPixelBuffer() : nullptr;
    if (buffer) {
        auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        auto stride = std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        if (stride == buffer->bytesPerRow()) {
            std::memcpy(buffer->baseAddress(), src, stride * std::size_t(height));
        } else {
            for (int y = 0; y < height; ++y)
                std::memcpy(buffer->row(y), src + std::size_t(y) * stride, std::size_t(width) * 4);
        }
    }
    frameMemoryRead(frame.map[0].data);
    gst_video_frame_unmap(&frame);
    return buffer;
}

void LivePipeline::deliverNewest()
{
    // Cleared before pulling, so a frame that lands meanwhile posts again.
    m_deliveryPosted = false;
    double arrival = m_lastArrival.load();
    GstSample* sample = m_mailbox.take();
    if (!sample)
        return;
    std::shared_ptr<media::PixelBuffer> buffer = m_playing.load() ? copyFrame(sample) : nullptr;
    gst_sample_unref(sample);
    if (!buffer)
        return;
    if (m_stillOutput && m_stillOutput->hasPendingFromLive())
        m_stillOutput->offerLiveFrame(*buffer);
    VideoDataOutputDelegate* delegate = m_videoOutput ? m_videoOutput->sampleBufferDelegate() : nullptr;
    if (!delegate || !m_playing.load())
        return;
    ++m_videoOutput->m_delivered;
    delegate->captureOutput(*m_videoOutput, media::SampleBuffer::create(std::move(buffer), arrival),
                            m_videoConnection.get());
    if (!m_firstHandedOn.load()) {
        {
            std::lock_guard lock(m_handedOnMutex);
            m_handedOn = true;
        }
        m_firstHandedOn = true;
        m_handedOnChanged.notify_all();
    }
}

// --- The launch's camera.

namespace {

// What the launch started: filled in once by its thread, then taken piece
// by piece on the main thread.
struct Launch {
    std::mutex mutex;
    std::condition_variable finished;
    std::thread thread;
    bool started = false;
    bool done = false;
    std::string selection;
    std::optional<DeviceChoice> choice;
    CaptureDeviceRef device;
    PresetFormat format;
    std::shared_ptr<LivePipeline> pipeline;
};

Launch& launch()
{
    static auto* state = new Launch;
    return *state;
}

// Main thread: waits for the launch's thread to be done, if it ever ran.
std::unique_lock<std::mutex> finishedLaunch()
{
    Launch& l = launch();
    std::unique_lock lock(l.mutex);
    l.finished.wait(lock, [&] { return !l.started || l.done; });
    return lock;
}

// Main thread: the launch's stream when it is of this camera at this
// format, else null. Taken once either way: a stream that does not fit is
// stopped here.
std::shared_ptr<LivePipeline> takeLaunchPipeline(const CaptureDeviceRef& device, const PresetFormat& format)
{
    std::shared_ptr<LivePipeline> pipeline;
    {
        auto lock = finishedLaunch();
        Launch& l = launch();
        pipeline = std::move(l.pipeline);
        if (pipeline && (l.device != device || !(l.format == format)))
            pipeline.reset();
        l.device = nullptr;
    }
    return pipeline;
}

} // namespace

void startLaunchCamera(Preset preset)
{
    foundation::assertMainThread();
    Launch& l = launch();
    std::lock_guard lock(l.mutex);
    if (l.started || l.thread.joinable())
        return;
    l.started = true;
    l.selection = deviceSelection();
    l.thread = std::thread([preset, &l] {
        pthread_setname_np(pthread_self(), "camera launch");
        ensureGStreamer();
        DeviceChoice choice = probeVideoDevices();
        // The session starts on the back camera, as every launch does.
        CaptureDeviceRef device;
        for (const CaptureDeviceRef& candidate : choice.devices)
            if (candidate->position() == Position::Back) {
                device = candidate;
                break;
            }
        PresetFormat format;
        std::shared_ptr<LivePipeline> pipeline;
        if (device) {
            format = device->formatForPreset(preset);
            pipeline = LivePipeline::createUnowned(device, format);
            if (pipeline && !pipeline->play())
                pipeline.reset();
        }
        std::lock_guard done(l.mutex);
        l.choice = std::move(choice);
        l.device = std::move(device);
        l.format = format;
        l.pipeline = std::move(pipeline);
        l.done = true;
        l.finished.notify_all();
    });
}

std::optional<DeviceChoice> takeLaunchChoice()
{
    auto lock = finishedLaunch();
    Launch& l = launch();
    std::optional<DeviceChoice> choice = std::move(l.choice);
    l.choice.reset();
    // A selection changed since is chosen afresh.
    if (choice && l.selection != deviceSelection())
        choice.reset();
    return choice;
}

void endLaunchCamera()
{
    foundation::assertMainThread();
    std::shared_ptr<LivePipeline> unused;
    {
        auto lock = finishedLaunch();
        Launch& l = launch();
        unused = std::move(l.pipeline);
        l.choice.reset();
        l.device = nullptr;
    }
    // Outside the lock: stopping waits for its streaming thread.
    unused.reset();
    Launch& l = launch();
    if (l.thread.joinable())
        l.thread.join();
    std::lock_guard lock(l.mutex);
    l.started = l.done = false;
}

// --- The session.

CaptureSession::CaptureSession()
{
    ensureGStreamer();
}

CaptureSession::~CaptureSession()
{
    stopRunning();
    finishStart();
    m_pipeline.reset();
    if (m_stillOutput)
        m_stillOutput->m_session = nullptr;
}

void CaptureSession::setSessionPreset(Preset preset)
{
    if (preset == m_preset)
        return;
    m_preset = preset;
    markDirty();
}

CaptureDeviceRef CaptureSession::activeDevice() const
{
    return m_inputs.empty() ? nullptr : m_inputs.front()->device();
}

PresetFormat CaptureSession::activeFormat() const
{
    CaptureDeviceRef device = activeDevice();
    return device ? device->formatForPreset(m_preset) : PresetFormat{};
}

bool CaptureSession::canAddInput(const DeviceInputRef& input) const
{
    return input && m_inputs.empty();
}

void CaptureSession::addInput(const DeviceInputRef& input)
{
    if (!canAddInput(input))
        return;
    m_inputs.push_back(input);
    rebuildConnections();
    markDirty();
}

void CaptureSession::removeInput(const DeviceInputRef& input)
{
    auto it = std::find(m_inputs.begin(), m_inputs.end(), input);
    if (!input || it == m_inputs.end())
        return;
    m_inputs.erase(it);
    rebuildConnections();
    markDirty();
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const
{
    if (!output)
        return false;
    if (dynamic_cast<VideoDataOutput*>(output.get()))
        return !m_videoOutput;
    if (dynamic_cast<StillImageOutput*>(output.get()))
        return !m_stillOutput;
    return false;
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output)
{
    if (!canAddOutput(output))
        return;
    if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output))
        m_videoOutput = video;
    else if (auto still = std::dynamic_pointer_cast<StillImageOutput>(output)) {
        m_stillOutput = still;
        still->m_session = this;
    }
    rebuildConnections(output.get());
    markDirty();
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output)
{
    if (!output)
        return;
    if (output == m_videoOutput) {
        m_videoOutput->setConnections({});
        m_videoOutput.reset();
    } else if (output == m_stillOutput) {
        m_stillOutput->failAll(StillImageOutput::stoppedError());
        m_stillOutput->setConnections({});
        m_stillOutput->m_session = nullptr;
        m_stillOutput.reset();
    } else {
        return;
    }
    markDirty();
}

void CaptureSession::rebuildConnections(CaptureOutput* only)
{
    // New connection objects for every change of input, so that holders of
    // the old ones see that their frames are no longer current.
    for (CaptureOutput* output : {static_cast<CaptureOutput*>(m_videoOutput.get()),
                                  static_cast<CaptureOutput*>(m_stillOutput.get())}) {
        if (!output || (only && output != only))
            continue;
        std::vector<CaptureConnectionRef> connections;
        for (const auto& input : m_inputs)
            connections.push_back(
                std::make_shared<CaptureConnection>(input->ports(), input->device()->videoOrientation()));
        output->setConnections(std::move(connections));
    }
}

void CaptureSession::markDirty()
{
    m_dirty = true;
    if (!isRunning())
        return;
    // A change while running takes effect at once.
    finishStart();
    if (m_pipeline)
        m_pipeline->stop();
    buildPipeline();
    m_launchFrameDue = false;
    playPipeline();
}

void CaptureSession::buildPipeline()
{
    finishStart();
    m_pipeline.reset();
    m_dirty = false;
    CaptureDeviceRef device = activeDevice();
    if (!device || (!m_videoOutput && !m_stillOutput))
        return;
    // The pipeline reports from its own threads; the session is checked,
    // and used, on the main thread, where it is destroyed.
    auto errorSink = [self = foundation::WeakRef(this, m_lifetime)](const foundation::Error& error) {
        foundation::DispatchQueue::main().async([self, error] {
            if (CaptureSession* session = self.lock())
                session->reportRuntimeError(error);
        });
    };
    CaptureConnectionRef connection = m_videoOutput ? m_videoOutput->connection(MediaType::Video) : nullptr;
    // The stream the launch started, when it is this camera's at this
    // format, is taken over rather than started again.
    if (auto launched = takeLaunchPipeline(device, activeFormat());
        launched && launched->adopt(m_videoOutput, m_stillOutput, connection, errorSink)) {
        m_pipeline = std::move(launched);
        m_launchFrameDue = true;
        return;
    }
    m_pipeline = LivePipeline::create(device, activeFormat(), m_videoOutput, m_stillOutput, connection, errorSink);
}

void CaptureSession::startRunning()
{
    foundation::assertMainThread();
    if (isRunning())
        return;
    if (m_dirty || !m_pipeline)
        buildPipeline();
    m_running = true;
    if (m_pipeline && std::exchange(m_launchFrameDue, false)) {
        // The launch's stream plays already. Once it has handed on a frame,
        // the screen's first drawing shows the camera, rather than the
        // drawing after it.
        if (!m_pipeline->play() && !m_pipeline->hasReportedError()) {
            foundation::log("camera: the camera could not be started");
            reportRuntimeError({"camera", 0, "The camera could not be started.", ""});
            return;
        }
        m_pipeline->waitForFirstFrame(kLaunchFrameWait);
        return;
    }
    playPipeline();
}

void CaptureSession::playPipeline()
{
    if (!m_pipeline)
        return;
    if (!m_startQueue)
        m_startQueue = foundation::DispatchQueue::serial("camera start");
    m_startOnItsWay = true;
    m_startQueue->async([live = m_pipeline, self = foundation::WeakRef(this, m_lifetime)] {
        // A pipeline that failed by itself has told its error already.
        if (live->play() || live->hasReportedError())
            return;
        foundation::log("camera: the camera could not be started");
        foundation::DispatchQueue::main().async([self, failed = std::weak_ptr<LivePipeline>(live)] {
            CaptureSession* session = self.lock();
            // A pipeline replaced since has gone with its failure.
            if (session && session->m_pipeline && session->m_pipeline == failed.lock())
                session->reportRuntimeError({"camera", 0, "The camera could not be started.", ""});
        });
    });
}

void CaptureSession::finishStart()
{
    if (std::exchange(m_startOnItsWay, false))
        m_startQueue->sync([] {});
}

void CaptureSession::stopRunning()
{
    foundation::assertMainThread();
    if (!isRunning())
        return;
    m_running = false;
    finishStart();
    if (m_pipeline)
        m_pipeline->stop();
    if (m_stillOutput)
        m_stillOutput->failAll(StillImageOutput::stoppedError());
}

void CaptureSession::setRuntimeErrorHandler(std::function<void(const foundation::Error&)> handler)
{
    m_errorHandler = handler ? std::make_shared<std::function<void(const foundation::Error&)>>(std::move(handler))
                             : nullptr;
}

void CaptureSession::reportRuntimeError(const foundation::Error& error)
{
    // A pipeline that failed is not started again: the next start builds a
    // fresh one, which reports its own failures.
    m_dirty = true;
    if (m_errorHandler)
        (*m_errorHandler)(error);
}

} // namespace camera
