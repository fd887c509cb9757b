/*
 * Feeds accelerometer samples to MotionOrientation and checks the device and interface
 * orientations it derives, the rotation it offers and the notifications it posts. The table tests
 * give the instance no source and push samples in by hand with apply, so state and posts can be
 * compared right after each step. A Recorder listens on the default notification centre and keeps,
 * for its own instance alone, each post with both orientations at that moment. With the simulated
 * accelerometer the samples arrive on another thread, so that test waits for a state or a post
 * before it compares.
 */
#include "capture/MotionOrientation.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/sensors/SimulatedAccelerometer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::NotificationCenter;

// Posts are compared in sequence, so the kind of a notification is part of what a test expects.
enum Post { DevicePost, InterfacePost };

// What an observer saw: which notification, and both values at that moment.
struct Seen {
    Post post;
    int device;
    int interface;
    // Compares post, device and interface together, which lets whole vectors of posts be compared
    // in one expectation.
    bool operator==(const Seen&) const = default;
};

// Found by GoogleTest when a comparison fails, so a mismatch prints as device(3, 4) instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << (seen.post == DevicePost ? "device" : "interface") << "(" << seen.device << ", " << seen.interface
               << ")";
}

// Records the notifications of one instance, as its observers see them.
class Recorder {
public:
    // Both callbacks capture this, so the recorder has to stay where it was built. Posts made
    // before this point are not seen, which matters for an instance that starts sampling in its
    // own constructor.
    explicit Recorder(const MotionOrientation& motion) : m_motion(motion)
    {
        auto& center = NotificationCenter::defaultCenter();
        m_device = center.addObserver(kMotionOrientationChangedNotification,
                                      [this](const foundation::Notification& n) { record(DevicePost, n); });
        m_interface = center.addObserver(kMotionOrientationInterfaceOrientationChangedNotification,
                                         [this](const foundation::Notification& n) { record(InterfacePost, n); });
    }

    // Hands over the posts gathered so far and leaves the list empty, so the next call returns
    // only what came after this one.
    std::vector<Seen> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

    // Waits (real time, the sampling runs on its own thread) for a posted
    // device orientation.
    bool waitForDevice(int device, std::chrono::seconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_mutex);
        // The predicate runs under the lock before the first wait, so a post recorded earlier
        // counts at once. Nothing is removed from the list: waiting for a value that was already
        // posted returns true without a new post. The result is false when the timeout passes
        // without a match.
        return m_changed.wait_for(lock, timeout, [&] {
            for (const auto& seen : m_seen) {
                if (seen.post == DevicePost && seen.device == device)
                    return true;
            }
            return false;
        });
    }

    std::set<std::thread::id> threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    bool allOnQueue()
    {
        std::lock_guard lock(m_mutex);
        return m_allOnQueue;
    }

private:
    // Runs on whichever thread posts the notification, hence the lock around the fields shared
    // with the test thread.
    void record(Post post, const foundation::Notification& n)
    {
        auto it = n.userInfo.find(kMotionOrientationKey);
        // The centre is shared by all instances, so posts of another one must be dropped here. The
        // cast names the exact stored type, a non-const pointer; any other type under the key
        // would throw std::bad_any_cast.
        if (it == n.userInfo.end() || std::any_cast<MotionOrientation*>(it->second) != &m_motion)
            return;
        EXPECT_EQ(n.userInfo.size(), 1u);
        // The instance travels in userInfo and not as the sender, so observers have to identify it
        // by the key.
        EXPECT_EQ(n.sender, nullptr);
        std::lock_guard lock(m_mutex);
        // Both values are read while the post is being delivered. An expected entry such as device
        // 3 with interface 4 therefore also demands that the interface orientation is already
        // updated when the device notification goes out.
        m_seen.push_back({post, m_motion.deviceOrientation(), m_motion.interfaceOrientation()});
        m_threads.insert(std::this_thread::get_id());
        // Once false it stays false, so a single post from outside the instance's queue is enough
        // to show.
        m_allOnQueue = m_allOnQueue && m_motion.operationQueue().isCurrent();
        m_changed.notify_all();
    }

    const MotionOrientation& m_motion;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    std::set<std::thread::id> m_threads;
    bool m_allOnQueue = true;
    // The subscriptions are declared last and so are destroyed first, while the mutex and the
    // lists their callbacks use still exist.
    foundation::Subscription m_device;
    foundation::Subscription m_interface;
};

struct Sample {
    double x, y, z;
    bool withError = false;
};

// One sample, the state expected after it and the exact posts it causes, in order. An empty list
// means that the sample must post nothing.
struct Step {
    Sample sample;
    int device;
    int interface;
    std::vector<Seen> posts;
};

// Steps share one instance, so each starts from the orientation the previous step left; the first
// starts from 0 and 0.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

void apply(MotionOrientation& motion, const Sample& s)
{
    std::optional<foundation::Error> error;
    // The coordinates are passed along with the error. A test can thus use a sample that would
    // change the orientation and see that the error alone stops it.
    if (s.withError)
        error = foundation::Error::fromStatus(-1);
    motion.accelerometerUpdate(sensors::AccelerometerData{{s.x, s.y, s.z}, 0}, error);
}

// The angles named in this table fit atan2(y, -x): upright is -pi/2, upside down pi/2, left edge
// down 0 and right edge down pi.
constexpr Sample kUpright{0, -1, 0};
constexpr Sample kUpsideDown{0, 1, 0};
constexpr Sample kLeftEdgeDown{-1, 0, 0};
constexpr Sample kRightEdgeDown{1, 0, 0};
constexpr Sample kFaceUp{0, 0, -1};
// Tilt angle -0.75: between portrait and landscape.
constexpr Sample kDiagonal{-0.7317, -0.6816, 0};

// Device 3 pairs with interface 4 and device 4 with interface 3; the device post comes before the
// interface post. Flat positions, 5 and 6, change only the device value: 0.81 on z counts as flat,
// 0.8 does not. In the last scenario the interface stays 4 while the device goes 3, 5, 3, so the
// return from flat posts once, and only the turn to the right edge posts both.
const std::vector<Scenario> kScenarios = {
    {"upright", {{kUpright, 1, 1, {{DevicePost, 1, 1}, {InterfacePost, 1, 1}}}}},
    {"upside down", {{kUpsideDown, 2, 2, {{DevicePost, 2, 2}, {InterfacePost, 2, 2}}}}},
    {"left edge down pairs with interface 4", {{kLeftEdgeDown, 3, 4, {{DevicePost, 3, 4}, {InterfacePost, 3, 4}}}}},
    {"right edge down, angle pi", {{kRightEdgeDown, 4, 3, {{DevicePost, 4, 3}, {InterfacePost, 4, 3}}}}},
    {"face up first changes only the device", {{kFaceUp, 5, 0, {{DevicePost, 5, 0}}}}},
    {"face down keeps the interface",
     {{kUpright, 1, 1, {{DevicePost, 1, 1}, {InterfacePost, 1, 1}}}, {{0, 0, 0.81}, 6, 1, {{DevicePost, 6, 1}}}}},
    {"|z| exactly 0.8 is decided by the tilt",
     {{{0, -0.6, 0.8}, 1, 1, {{DevicePost, 1, 1}, {InterfacePost, 1, 1}}},
      {{-0.6, 0, -0.8}, 3, 4, {{DevicePost, 3, 4}, {InterfacePost, 3, 4}}}}},
    {"a diagonal keeps the last orientation",
     {{kDiagonal, 0, 0, {}}, {kUpright, 1, 1, {{DevicePost, 1, 1}, {InterfacePost, 1, 1}}}, {kDiagonal, 1, 1, {}}}},
    {"the gap beside upside down", {{kUpsideDown, 2, 2, {{DevicePost, 2, 2}, {InterfacePost, 2, 2}}},
                                    {{std::cos(2.2), -std::sin(2.2), 0}, 2, 2, {}}}},
    {"a repeat posts nothing",
     {{kUpright, 1, 1, {{DevicePost, 1, 1}, {InterfacePost, 1, 1}}}, {{0.05, -0.99, 0.1}, 1, 1, {}}}},
    {"a sample with an error is ignored",
     {{{1, 0, 0, true}, 0, 0, {}}, {kUpright, 1, 1, {{DevicePost, 1, 1}, {InterfacePost, 1, 1}}},
      {{1, 0, 0, true}, 1, 1, {}}}},
    {"back from flat posts only what changed",
     {{kLeftEdgeDown, 3, 4, {{DevicePost, 3, 4}, {InterfacePost, 3, 4}}},
      {kFaceUp, 5, 4, {{DevicePost, 5, 4}}},
      {kLeftEdgeDown, 3, 4, {{DevicePost, 3, 4}}},
      {kRightEdgeDown, 4, 3, {{DevicePost, 4, 3}, {InterfacePost, 4, 3}}}}},
};

TEST(MotionOrientationTest, ClassifiesSamplesAndPostsChanges)
{
    for (const auto& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        // Without a source nothing is sampled, so the steps below are the only input.
        MotionOrientation motion(nullptr);
        Recorder recorder(motion);
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = scenario.steps[i];
            apply(motion, step.sample);
            EXPECT_EQ(motion.deviceOrientation(), step.device);
            EXPECT_EQ(motion.interfaceOrientation(), step.interface);
            // Emptying the recorder at each step ties the posts to the sample that caused them.
            EXPECT_EQ(recorder.take(), step.posts);
        }
    }
}

TEST(MotionOrientationTest, MissingSampleIsIgnored)
{
    MotionOrientation motion(nullptr);
    Recorder recorder(motion);
    // Neither a sample nor an error is given; the state must stay at its initial 0 without a post.
    motion.accelerometerUpdate(std::nullopt, std::nullopt);
    EXPECT_EQ(motion.deviceOrientation(), 0);
    EXPECT_TRUE(recorder.take().empty());
}

TEST(MotionOrientationTest, TransformFollowsInterfaceOrientation)
{
    // Only a and b are listed because the checks expect a pure rotation, with c equal to -b and d
    // equal to a. Interface 3 has a 0 and b -1, a turn by -pi/2.
    struct Row {
        std::optional<Sample> sample;
        int interface;
        float a, b;
    };
    const Row rows[] = {
        {std::nullopt, 0, 1, 0}, {kUpright, 1, 1, 0},       {kUpsideDown, 2, -1, 0},
        {kRightEdgeDown, 3, 0, -1}, {kLeftEdgeDown, 4, 0, 1},
    };
    for (const auto& row : rows) {
        MotionOrientation motion(nullptr);
        if (row.sample)
            apply(motion, *row.sample);
        // Stops here if the sample led to another orientation, since the matrix would then be
        // compared with the wrong row.
        ASSERT_EQ(motion.interfaceOrientation(), row.interface);
        auto t = motion.affineTransform();
        SCOPED_TRACE(row.interface);
        EXPECT_NEAR(t.a, row.a, 1e-6);
        EXPECT_NEAR(t.b, row.b, 1e-6);
        EXPECT_NEAR(t.c, -row.b, 1e-6);
        EXPECT_NEAR(t.d, row.a, 1e-6);
        EXPECT_EQ(t.tx, 0);
        EXPECT_EQ(t.ty, 0);
    }
}

TEST(MotionOrientationTest, WithoutAccelerometerNothingIsSampled)
{
    auto unavailable = std::make_shared<sensors::SimulatedAccelerometer>(
        sensors::SimulatedAccelerometer::Availability::Unavailable);
    // A null source and one that reports itself unavailable must behave alike: the manager exists
    // and has its interval, but never becomes active.
    for (std::shared_ptr<sensors::AccelerometerSource> source : {std::shared_ptr<sensors::AccelerometerSource>(),
                                                                 std::shared_ptr<sensors::AccelerometerSource>(unavailable)}) {
        MotionOrientation motion(source);
        Recorder recorder(motion);
        EXPECT_FALSE(motion.motionManager().isAccelerometerAvailable());
        EXPECT_FALSE(motion.motionManager().isAccelerometerActive());
        EXPECT_DOUBLE_EQ(motion.motionManager().accelerometerUpdateInterval(), 0.1);
        // Lets anything already queued finish first, so that the zeros below are not merely read
        // too early.
        motion.operationQueue().waitUntilAllOperationsAreFinished();
        EXPECT_EQ(motion.deviceOrientation(), 0);
        EXPECT_EQ(motion.interfaceOrientation(), 0);
        EXPECT_TRUE(recorder.take().empty());
    }
}

TEST(MotionOrientationTest, SimulatedAccelerometerDrivesItFromTheQueue)
{
    auto simulated = std::make_shared<sensors::SimulatedAccelerometer>();
    MotionOrientation motion(simulated);
    Recorder recorder(motion);
    EXPECT_TRUE(motion.motionManager().isAccelerometerActive());

    // Starts held upright. Sampling begins in the constructor, so the first
    // post may come before the recorder listens: read the state instead.
    for (int i = 0; i < 500 && motion.deviceOrientation() != DeviceOrientationPortrait; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 500 rounds of 10 ms, about 5 seconds; the assertion tells a
    // timeout from success.
    ASSERT_EQ(motion.deviceOrientation(), DeviceOrientationPortrait);
    EXPECT_EQ(motion.interfaceOrientation(), InterfaceOrientationPortrait);

    // The bottom edge to the right: the left edge is down.
    simulated->handleKey(sensors::SimulatedKey::Right);
    // The interface orientation is set before the device post goes out, so it can be read as soon
    // as this wait returns.
    ASSERT_TRUE(recorder.waitForDevice(DeviceOrientationLandscapeLeft));
    EXPECT_EQ(motion.interfaceOrientation(), InterfaceOrientationLandscapeRight);

    // Face down is a flat position, so the interface orientation must keep its landscape value
    // from the step before.
    simulated->handleKey(sensors::SimulatedKey::PageDown);
    ASSERT_TRUE(recorder.waitForDevice(DeviceOrientationFaceDown));
    EXPECT_EQ(motion.interfaceOrientation(), InterfaceOrientationLandscapeRight);

    EXPECT_TRUE(recorder.allOnQueue());
    EXPECT_FALSE(recorder.threads().contains(std::this_thread::get_id()));
}

TEST(MotionOrientationTest, SharedInstanceIsMadeOnce)
{
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // reallocates under the references.
    std::vector<MotionOrientation*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &MotionOrientation::sharedInstance(); });
    for (auto& t : threads)
        t.join();
    // An explicit initialize after the first use must not replace the instance that the threads
    // already hold.
    MotionOrientation::initialize();
    for (auto* instance : seen)
        EXPECT_EQ(instance, &MotionOrientation::sharedInstance());
}

} // namespace
