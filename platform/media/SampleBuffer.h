#pragma once

// One captured sample: a frame's pixel buffer or a still's encoded bytes,
// its presentation time and its attachments (the EXIF dictionary of a
// still). Immutable once made, so it crosses threads as
// std::shared_ptr<const SampleBuffer>; the pixel buffer inside stays
// writable (the frame pipeline renders into it in place).

#include "platform/foundation/PropertyList.h"
#include "platform/media/PixelBuffer.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace media {

class SampleBuffer {
public:
    using Attachments = std::map<std::string, std::shared_ptr<const plist::Dictionary>, std::less<>>;

    // A video frame. nullptr when there is no pixel buffer.
    static std::shared_ptr<const SampleBuffer> create(std::shared_ptr<PixelBuffer> imageBuffer,
                                                      double presentationTime, Attachments attachments = {});
    // An encoded still. nullptr when the data is empty.
    static std::shared_ptr<const SampleBuffer> createWithData(plist::Data data, int width, int height,
                                                              double presentationTime,
                                                              Attachments attachments = {});

    // The frame's pixels; nullptr for encoded data.
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return m_imageBuffer; }
    // The encoded bytes; empty for a frame.
    const plist::Data& dataBuffer() const { return m_data; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Seconds on the capture clock.
    double presentationTime() const { return m_presentationTime; }

    // The attachment under the key, or nullptr when there is none.
    std::shared_ptr<const plist::Dictionary> attachment(std::string_view key) const;
    const Attachments& attachments() const { return m_attachments; }

    SampleBuffer(std::shared_ptr<PixelBuffer> imageBuffer, plist::Data data, int width, int height,
                 double presentationTime, Attachments attachments);

private:
    std::shared_ptr<PixelBuffer> m_imageBuffer;
    plist::Data m_data;
    int m_width;
    int m_height;
    double m_presentationTime;
    Attachments m_attachments;
};

using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

} // namespace media
