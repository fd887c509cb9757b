/*
 * Builds immutable samples in two forms, a frame with pixels or a still with encoded bytes. The
 * factories reject missing content before they call the constructor, which checks nothing itself.
 */
#include "platform/media/SampleBuffer.h"

namespace media {

SampleBuffer::SampleBuffer(std::shared_ptr<PixelBuffer> imageBuffer, plist::Data data, int width, int height,
                           double presentationTime, Attachments attachments)
    : m_imageBuffer(std::move(imageBuffer)), m_data(std::move(data)), m_width(width), m_height(height),
      m_presentationTime(presentationTime), m_attachments(std::move(attachments))
{
}

std::shared_ptr<const SampleBuffer> SampleBuffer::create(std::shared_ptr<PixelBuffer> imageBuffer,
                                                         double presentationTime, Attachments attachments)
{
    if (!imageBuffer)
        return nullptr;
    // A frame takes its size from the pixel buffer, while createWithData stores the size its
    // caller gives.
    int width = imageBuffer->width();
    int height = imageBuffer->height();
    return std::make_shared<const SampleBuffer>(std::move(imageBuffer), plist::Data{}, width, height,
                                                presentationTime, std::move(attachments));
}

std::shared_ptr<const SampleBuffer> SampleBuffer::createWithData(plist::Data data, int width, int height,
                                                                 double presentationTime, Attachments attachments)
{
    if (data.empty())
        return nullptr;
    return std::make_shared<const SampleBuffer>(nullptr, std::move(data), width, height, presentationTime,
                                                std::move(attachments));
}

std::shared_ptr<const plist::Dictionary> SampleBuffer::attachment(std::string_view key) const
{
    // The map's transparent std::less<> lets find compare the string_view directly, without
    // building a std::string. The result shares ownership, so the dictionary may outlive the
    // sample.
    auto it = m_attachments.find(key);
    return it == m_attachments.end() ? nullptr : it->second;
}

} // namespace media
