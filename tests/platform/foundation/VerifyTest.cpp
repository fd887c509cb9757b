#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Verify.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class VerifyDeathTest : public testing::Test {
protected:
    // A fresh process per death: the main run loop belongs to the thread
    // that first asks for it, which must be the test's own.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(VerifyDeathTest, AFailedCheckNamesTheConditionAndPlaceAndStops)
{
    int frames = 2;
    TONALIX_VERIFY(frames == 2);
    EXPECT_DEATH(TONALIX_VERIFY(frames == 3), "verify failed: frames == 3 at .*VerifyTest.cpp:[0-9]+");
}

TEST_F(VerifyDeathTest, MainThreadChecksRunInEveryBuild)
{
    auto offMain = [] {
        (void)foundation::RunLoop::main();
        std::thread([] { foundation::assertMainThread(); }).join();
    };
    EXPECT_DEATH(offMain(), "main-thread-only code ran on another thread at .*VerifyTest.cpp");
    // On the main thread both pass.
    (void)foundation::RunLoop::main();
    foundation::assertMainThread();
    foundation::verifyMainThread();
}

} // namespace
