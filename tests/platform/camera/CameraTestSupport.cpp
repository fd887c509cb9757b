/*
 * Gives the camera tests a delegate that reduces a delivered frame to a few numbers, and waits
 * that give up after a time limit. Frames are recorded on whichever thread delivers them and read
 * from the test thread, so one mutex guards the list and a condition variable wakes a waiting
 * reader. The main loop wait keeps turning the loop while it waits, so work posted there can run.
 */
#include "CameraTestSupport.h"

#include "platform/foundation/Dispatch.h"

// Under the thread sanitizer: GLib and GStreamer are not instrumented, and
// their own locking (futexes, atomics) is invisible to it, so reports whose
// stacks run through them are noise. Races in our own threads stay visible.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgstreamer-1.0.so\n"
           "race:libgstbase-1.0.so\n"
           "race:libgstvideo-1.0.so\n"
           "race:libgstapp-1.0.so\n"
           "race:liborc-0.4.so\n"
           "race:libgstvideotestsrc.so\n"
           "race:libgstvideoconvertscale.so\n"
           "race:libgstvideofilter.so\n"
           "race:libgstcoreelements.so\n";
}

namespace cameratest {

// Samples every eighth pixel of every eighth row: 80 x 60 = 4800 reads for a 640 x 480 buffer. The
// bytes are weighted as blue, green, red and the weights add up to 1, so the result stays within 0
// to 255.
double meanLuma(const media::PixelBuffer& buffer)
{
    double sum = 0;
    int samples = 0;
    for (int y = 0; y < buffer.height(); y += 8) {
        const std::uint8_t* row = buffer.row(y);
        for (int x = 0; x < buffer.width(); x += 8) {
            const std::uint8_t* p = row + x * 4;
            sum += 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
            ++samples;
        }
    }
    return samples ? sum / samples : 0;
}

void FrameRecorder::captureOutput(camera::VideoDataOutput&, const media::SampleBufferRef& sample,
                                  const camera::CaptureConnection* connection)
{
    const auto& buffer = sample->imageBuffer();
    buffer->lockBaseAddress();
    // The mean is worked out under the buffer's lock but before m_mutex is taken, so readers of
    // the list never wait for pixel work.
    Frame frame{buffer->width(), buffer->height(), meanLuma(*buffer), foundation::thread::currentName(), connection};
    buffer->unlockBaseAddress();
    std::lock_guard lock(m_mutex);
    m_frames.push_back(frame);
    m_changed.notify_all();
}

std::size_t FrameRecorder::count() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

std::vector<FrameRecorder::Frame> FrameRecorder::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void FrameRecorder::clear()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
}

bool FrameRecorder::waitForFrames(std::size_t n, double seconds) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_frames.size() >= n; });
}

bool runMainUntil(const std::function<bool()>& condition, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto& loop = foundation::RunLoop::main();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds gives true even with
        // a limit of zero.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop.runOnce(0.01);
    }
    return true;
}

} // namespace cameratest
