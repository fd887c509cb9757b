/*
 * Checks that a pool with a fixed limit lends out pixel buffers as shared pointers and takes each
 * one back when its last reference goes. At the limit it returns null, so callers have to test
 * what they get. The cases cover reuse of one address, release after the pool is gone, and release
 * from several threads at once.
 */
#include "platform/media/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(PixelBufferPoolTest, RecyclesABufferOnlyAfterItsLastReferenceIsGone)
{
    auto pool = media::PixelBufferPool::create(640, 480, 2);
    ASSERT_TRUE(pool);
    auto first = pool->createPixelBuffer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 640);
    EXPECT_EQ(first->bytesPerRow() % media::PixelBuffer::kRowAlignment, 0u);
    // Kept only to compare addresses; it holds no reference and is not dereferenced.
    media::PixelBuffer* firstAddress = first.get();

    // A second holder (the preview queue, say) keeps the buffer out of the pool.
    auto held = first;
    first.reset();
    auto second = pool->createPixelBuffer();
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), firstAddress);
    EXPECT_EQ(pool->createPixelBuffer(), nullptr) << "both buffers are referenced";

    held.reset();
    auto third = pool->createPixelBuffer();
    EXPECT_EQ(third.get(), firstAddress);
    EXPECT_EQ(pool->allocatedCount(), 2u);
}

TEST(PixelBufferPoolTest, RefusesBadSizesAndOutlivesNothing)
{
    EXPECT_EQ(media::PixelBufferPool::create(0, 480, 2), nullptr);
    EXPECT_EQ(media::PixelBufferPool::create(640, 480, 0), nullptr);

    // A buffer released after its pool is gone is freed, not returned.
    auto pool = media::PixelBufferPool::create(8, 8, 1);
    auto buffer = pool->createPixelBuffer();
    // The pool has to go first, while `buffer` is still held; the reverse order would only repeat
    // the ordinary return.
    pool.reset();
    buffer.reset();
}

TEST(PixelBufferPoolTest, ReleasesFromOtherThreadsReturnEveryBuffer)
{
    auto pool = media::PixelBufferPool::create(64, 64, 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([pool] {
            for (int i = 0; i < 2000; ++i) {
                if (auto buffer = pool->createPixelBuffer())
                    buffer->row(0)[0] = std::uint8_t(i);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Holding all four at once forces four separate buffers; one lost by a thread would leave a
    // null here.
    std::vector<std::shared_ptr<media::PixelBuffer>> all;
    for (int i = 0; i < 4; ++i)
        all.push_back(pool->createPixelBuffer());
    for (auto& buffer : all)
        EXPECT_TRUE(buffer);
    EXPECT_LE(pool->allocatedCount(), 4u);
}

} // namespace
