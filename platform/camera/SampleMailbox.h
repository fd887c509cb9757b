#pragma once

// One slot for the newest GStreamer sample between an appsink's streaming
// thread and whoever takes the frames. A new sample replaces one not yet
// taken (a late frame, counted). The hand-off goes through our own lock, so
// the taker sees the frame's memory as its producer left it.

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace camera {

class SampleMailbox {
public:
    ~SampleMailbox() { clear(); }

    // Streaming thread. Takes the reference; false when it replaced a sample.
    bool put(GstSample* sample)
    {
        GstSample* replaced;
        {
            std::lock_guard lock(m_mutex);
            replaced = m_sample;
            m_sample = sample;
            if (replaced)
                ++m_replaced;
        }
        m_changed.notify_all();
        if (replaced)
            gst_sample_unref(replaced);
        return replaced == nullptr;
    }

    // The newest sample (the caller unrefs it), or null.
    GstSample* take()
    {
        std::lock_guard lock(m_mutex);
        GstSample* sample = m_sample;
        m_sample = nullptr;
        return sample;
    }

    // Waits up to the time (real time) for a sample.
    GstSample* waitAndTake(double seconds)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_sample != nullptr; });
        GstSample* sample = m_sample;
        m_sample = nullptr;
        return sample;
    }

    void clear()
    {
        if (GstSample* sample = take())
            gst_sample_unref(sample);
    }

    std::uint64_t replacedCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_replaced;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    GstSample* m_sample = nullptr;
    std::uint64_t m_replaced = 0;
};

} // namespace camera
