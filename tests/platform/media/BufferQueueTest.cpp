/*
 * Checks that a bounded queue hands sample buffers on in arrival order, keeps one reference to
 * each while it waits, and returns an error when full. The buffers come from frame(), whose time
 * serves as the identity the order checks compare. One test runs a producer thread against a
 * consumer in the test's own thread; the last leaves the queue aside and looks at what a sample
 * buffer carries.
 */
#include "platform/media/BufferQueue.h"
#include "platform/media/ExifKeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

media::SampleBufferRef frame(double time)
{
    return media::SampleBuffer::create(media::PixelBuffer::create(4, 4), time);
}

TEST(BufferQueueTest, OneSlotRefusesASecondBufferUntilTheFirstIsTaken)
{
    auto [status, queue] = media::BufferQueue::create(1);
    ASSERT_EQ(status, media::kStatusOK);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->dequeue(), nullptr);

    auto first = frame(1);
    EXPECT_EQ(queue->enqueue(first), media::kStatusOK);
    EXPECT_EQ(queue->enqueue(frame(2)), media::kBufferQueueErrorFull);
    EXPECT_EQ(first.use_count(), 2) << "the queue keeps one reference while the buffer waits";

    // `first` and `taken` are the two references left; a queue that kept its own after dequeue
    // would make the count 3.
    auto taken = queue->dequeue();
    EXPECT_EQ(taken, first);
    EXPECT_EQ(first.use_count(), 2) << "dequeue hands the queue's reference on";
    EXPECT_TRUE(queue->isEmpty());
    EXPECT_EQ(queue->enqueue(nullptr), media::kBufferQueueErrorNoBuffer);
}

TEST(BufferQueueTest, KeepsArrivalOrderAndFailsToCreateWithoutCapacity)
{
    auto [failed, none] = media::BufferQueue::create(0);
    EXPECT_NE(failed, media::kStatusOK);
    EXPECT_EQ(none, nullptr);

    auto created = media::BufferQueue::create(3);
    for (double t : {3.0, 1.0, 2.0})
        ASSERT_EQ(created.queue->enqueue(frame(t)), media::kStatusOK);
    for (double t : {3.0, 1.0, 2.0})
        EXPECT_EQ(created.queue->dequeue()->presentationTime(), t);
}

TEST(BufferQueueTest, HandsEveryAcceptedBufferAcrossThreadsExactlyOnce)
{
    auto created = media::BufferQueue::create(1);
    auto& queue = *created.queue;
    constexpr int kFrames = 20000;
    std::atomic<bool> done{false};
    int accepted = 0;
    int taken = 0;
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i) {
            if (queue.enqueue(frame(i)) == media::kStatusOK)
                ++accepted;
        }
        done = true;
    });
    double last = -1;
    // `done` must be read before isEmpty(): it is set after the last enqueue, so once it is seen
    // an empty queue stays empty. Asked the other way round, a buffer could arrive between the two
    // checks and be left behind.
    while (!done.load() || !queue.isEmpty()) {
        if (auto buffer = queue.dequeue()) {
            // Refused frames leave gaps, so the times need only rise; a repeated or reordered
            // buffer fails here. Starting at -1 lets frame 0 pass.
            EXPECT_GT(buffer->presentationTime(), last);
            last = buffer->presentationTime();
            ++taken;
        }
    }
    producer.join();
    EXPECT_EQ(taken, accepted);
    EXPECT_GT(taken, 0);
}

TEST(SampleBufferTest, CarriesAttachmentsAndEncodedData)
{
    auto exif = plist::Dictionary::make();
    exif->set(media::exif::kFNumber, 2.8);
    auto still = media::SampleBuffer::createWithData({0xff, 0xd8}, 2592, 1936, 5.0,
                                                     {{media::exif::kDictionaryKey, exif}});
    ASSERT_TRUE(still);
    // Two bytes are no complete JPEG, yet creation succeeds: the data is carried as given, and
    // only empty data is refused below.
    EXPECT_EQ(still->imageBuffer(), nullptr);
    EXPECT_EQ(still->dataBuffer().size(), 2u);
    ASSERT_TRUE(still->attachment(media::exif::kDictionaryKey));
    EXPECT_EQ(still->attachment(media::exif::kDictionaryKey)->get(media::exif::kFNumber)->asDouble(), 2.8);
    EXPECT_EQ(still->attachment("{TIFF}"), nullptr);
    EXPECT_EQ(media::SampleBuffer::createWithData({}, 1, 1, 0), nullptr);
    EXPECT_EQ(frame(0)->attachment(media::exif::kDictionaryKey), nullptr);
}

} // namespace
