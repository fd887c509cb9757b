// Saving with the real binary, where a photo can be lost: the process
// killed at random moments while photos are being saved, a full disk, and
// a quit straight after Save. What is on disk afterwards is read back with
// the real decoder.

#include "tests/e2e/AppFixture.h"

#include "platform/graphics/ImageCodec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>

namespace e2e {
namespace {

constexpr int kStillWidth = 2592;
constexpr int kStillHeight = 1936;

std::vector<std::uint8_t> readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Why the file is not a whole photo of the still, or empty when it is.
std::string wholePhotoProblem(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = readAll(path);
    if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9)
        return "no end-of-image marker";
    graphics::codec::Decoded decoded = graphics::codec::decode(bytes);
    if (!decoded)
        return "does not decode: " + decoded.error().description;
    if ((*decoded)->width() != kStillWidth || (*decoded)->height() != kStillHeight)
        return "decodes at " + std::to_string((*decoded)->width()) + " x " +
               std::to_string((*decoded)->height());
    return {};
}

bool isHiddenTemporary(const std::string& name)
{
    return name.starts_with(".IMG_") && name.find(".tmp-") != std::string::npos;
}

class SavingTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        writeSettingsWithHelpSeen();
    }

    // Every photo in the album is whole, and nothing else is there but the
    // library's hidden temporaries.
    void expectOnlyWholePhotos(const std::string& when)
    {
        for (const fs::path& photo : photos())
            EXPECT_EQ(wholePhotoProblem(photo), "") << when << ": " << photo.filename();
        for (const std::string& name : albumEntries()) {
            const bool photo = name.starts_with("IMG_") && name.ends_with(".jpg");
            EXPECT_TRUE(photo || isHiddenTemporary(name)) << when << ": " << name << " in the album";
        }
    }
};

TEST_F(SavingTest, KilledAtRandomMomentsLeavesOnlyWholePhotos)
{
    // Fewer in sanitizer builds, where every save is many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kSaves = 15;
#else
    constexpr int kSaves = 50;
#endif
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The kill lands anywhere from the Save key through the fade, the
    // full-size render, the encode and the write to the rename and beyond.
    std::uniform_int_distribution<int> killAfterMs(0, 900);
    std::uniform_int_distribution<int> savesPerRun(1, 3);

    int saved = 0, runs = 0, killedMidWrite = 0;
    while (saved < kSaves) {
        ASSERT_TRUE(launch()) << "run " << runs;
        ASSERT_TRUE(waitForLive()) << "run " << runs;
        ++runs;
        const int inThisRun = std::min(savesPerRun(random), kSaves - saved);
        for (int i = 0; i < inThisRun; ++i) {
            const std::size_t before = photos().size();
            ASSERT_TRUE(takePicture()) << "run " << runs << ", save " << saved;
            driver().press("Return");
            ++saved;
            if (i + 1 < inThisRun) {
                // This one is waited for; the last of the run is killed.
                ASSERT_TRUE(waitForPhotoCount(before + 1, 30));
                ASSERT_TRUE(waitForLive());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
        app().signal(SIGKILL);
        // Generous: a process killed inside a file sync ends only once the
        // disk has answered, which on a busy machine takes seconds.
        ASSERT_EQ(app().waitForExit(120), 128 + SIGKILL);
        for (const std::string& name : albumEntries())
            if (isHiddenTemporary(name))
                ++killedMidWrite;
        expectOnlyWholePhotos("after run " + std::to_string(runs));
        if (HasFailure())
            return;
    }
    const std::size_t kept = photos().size();
    std::fprintf(stderr, "%d saves in %d runs: %zu photos kept, %d temporaries left by kills mid-write\n", saved, runs,
                 kept, killedMidWrite);
    EXPECT_GE(kept, std::size_t(kSaves - runs)) << "every save that was waited for is there";
    EXPECT_LE(kept, std::size_t(kSaves));

    // The next save in a live process clears what the killed ones left.
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForLive());
    ASSERT_TRUE(takePicture());
    driver().press("Return");
    ASSERT_TRUE(waitForPhotoCount(kept + 1, 30));
    expectOnlyWholePhotos("after a save in a new run");
    for (const std::string& name : albumEntries())
        EXPECT_FALSE(isHiddenTemporary(name)) << name << " outlived the process that wrote it";
}

// The Pictures folder on a small file system of its own, filled up.
class FullDiskTest : public SavingTest {
protected:
    void SetUp() override
    {
        SavingTest::SetUp();
        if (HasFatalFailure())
            return;
        if (mount("tonalix-e2e", pictures().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
        m_mounted = true;
    }
    void TearDown() override
    {
        stopApp();
        if (m_mounted)
            umount2(pictures().c_str(), MNT_DETACH);
        SavingTest::TearDown();
    }

    // Takes all but `leave` bytes of the file system.
    bool fill(std::uintmax_t leave)
    {
        struct statvfs stats {};
        if (statvfs(pictures().c_str(), &stats) != 0)
            return false;
        const std::uintmax_t free = std::uintmax_t(stats.f_bavail) * stats.f_frsize;
        if (free <= leave)
            return true;
        int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const std::vector<char> block(64 * 1024, 'x');
        for (std::uintmax_t left = free - leave; left > 0;) {
            const std::size_t n = std::size_t(std::min<std::uintmax_t>(left, block.size()));
            ssize_t written = write(fd, block.data(), n);
            if (written <= 0)
                break;
            left -= std::uintmax_t(written);
        }
        close(fd);
        return true;
    }
    fs::path filler() const { return pictures() / "filler"; }

    bool m_mounted = false;
};

// A write that fails on a full disk leaves nothing half-written, says why,
// and keeps the photo: it comes back under review, and once there is room
// again Save writes that very photo.
TEST_F(FullDiskTest, AFailedWriteKeepsThePhotoAndASecondSaveWritesIt)
{
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForLive());
    // A first photo makes the album folder, then the disk fills to a few
    // kilobytes: the next photo's file is started and cannot be finished.
    ASSERT_TRUE(takePicture());
    driver().press("Return");
    ASSERT_TRUE(waitForPhotoCount(1, 30));
    ASSERT_TRUE(waitForLive());
    ASSERT_TRUE(fill(32 * 1024));

    ASSERT_TRUE(takePicture());
    driver().press("Return");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app().log().find("photo not saved") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_NE(app().log().find("full"), std::string::npos) << "the reason is logged:\n" << app().log();
    // Whether the review stayed or faded out and came back, the screen
    // settles on the kept photo under review.
    EXPECT_TRUE(waitForFrozenRegion(0, 0, 320, 480, 30));
    EXPECT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return saveButtonY(s).has_value(); }, 30))
        << "the photo is under review again";
    writeScreenshot("disk-full-review");
    EXPECT_EQ(photos().size(), 1u);
    expectOnlyWholePhotos("after the failed write");
    for (const std::string& name : albumEntries())
        EXPECT_FALSE(isHiddenTemporary(name)) << "the failed write left " << name;
    ASSERT_TRUE(app().isRunning());

    // Room again, and Save writes the kept photo; the camera comes back.
    fs::remove(filler());
    driver().press("Return");
    EXPECT_TRUE(waitForPhotoCount(2, 30));
    expectOnlyWholePhotos("after space was freed");
    EXPECT_TRUE(waitForLive());
    EXPECT_TRUE(viewfinderMoves());
}

// Enter while Retake's fade still runs finds no picture to save: nothing is
// saved, and no saving screen is left over the live camera.
TEST_F(SavingTest, EnterDuringRetakesFadeSavesNothingAndLeavesTheScreenLive)
{
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForLive());
    ASSERT_TRUE(takePicture());
    ASSERT_TRUE(waitForFrozenRegion(0, 0, 320, 427, 10));
    driver().press("Escape");
    driver().press("Return");
    EXPECT_TRUE(waitForLive(20)) << "the screen is live again";
    writeScreenshot("after");
    // And the next picture saves as usual. Photos are written in the order
    // they were saved: once this one is there, a photo that the Enter had
    // saved would be there too.
    ASSERT_TRUE(takePicture());
    driver().press("Return");
    EXPECT_TRUE(waitForPhotoCount(1, 30));
    EXPECT_EQ(photos().size(), 1u) << "the Enter during the fade saved nothing";
}

// The camera's own threads (the test camera's streaming threads): how often
// each has been switched to, by thread id. A thread that is switched to is
// making frames.
std::map<std::string, long> cameraThreadActivity(pid_t pid)
{
    std::map<std::string, long> activity;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("videotestsrc"))
            continue;
        std::ifstream status(task.path() / "status");
        long switches = 0;
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                switches += std::atol(line.substr(line.find(':') + 1).c_str());
        activity[task.path().filename().string()] = switches;
    }
    return activity;
}

// Whether the process has ended (a zombie counts).
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// However the app is told to quit, at whatever moment of a Save, the photo
// is written before the process ends of itself, and the camera, stopped
// when the quit began, never runs again meanwhile.
enum class Quit { ControlQ, WindowClose, Terminate };

class QuitDuringSaveTest : public SavingTest, public testing::WithParamInterface<Quit> {};

TEST_P(QuitDuringSaveTest, WritesThePhotoAndNeverRestartsTheCamera)
{
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A save takes a tenth of a second or so on an idle machine: the quit
    // comes within that of the Save key.
    std::uniform_int_distribution<int> quitAfterMs(0, 40);
    // What the app says once the quit has stopped the camera and waits for
    // a photo: straight from a termination, or from the background a
    // desktop quit first goes to.
    const char* const kWaiting[] = {"tonalix: quitting once", "tonalix: in the background until"};
    auto waitingSaid = [&] {
        const std::string log = app().log();
        return std::any_of(std::begin(kWaiting), std::end(kWaiting),
                           [&](const char* line) { return log.find(line) != std::string::npos; });
    };

    constexpr int kRounds = 3, kMostAttempts = 8;
    int caught = 0;
    for (int attempt = 0; attempt < kMostAttempts && caught < kRounds; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_TRUE(launch());
        ASSERT_TRUE(waitForLive());
        const std::size_t before = photos().size();
        ASSERT_TRUE(takePicture());
        driver().press("Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(quitAfterMs(random)));
        switch (GetParam()) {
        case Quit::ControlQ: driver().press("q", true); break;
        case Quit::WindowClose: driver().requestClose(); break;
        case Quit::Terminate: app().signal(SIGTERM); break;
        }

        // From the moment the quit has stopped the camera and waits for the
        // photo, no camera thread may run.
        // A stopped streaming thread may still be parking itself just after
        // the line: the count starts a moment later. A parked thread also
        // wakes once or twice more on its own (GLib lets an idle pool
        // thread go half a second later), while a camera started again
        // takes a new thread or wakes its old one for every frame: a thread
        // seen before counts as running after more wake-ups than that.
        constexpr auto kSettle = std::chrono::milliseconds(20);
        constexpr long kParkingWakeups = 2;
        const pid_t pid = app().pid();
        std::optional<std::chrono::steady_clock::time_point> saidAt;
        std::optional<std::map<std::string, long>> whenWaiting;
        std::set<std::string> ran;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!hasEnded(pid) && std::chrono::steady_clock::now() < deadline) {
            std::map<std::string, long> now = cameraThreadActivity(pid);
            if (!saidAt && waitingSaid())
                saidAt = std::chrono::steady_clock::now();
            if (!whenWaiting) {
                if (saidAt && std::chrono::steady_clock::now() - *saidAt >= kSettle)
                    whenWaiting = now;
            } else {
                for (const auto& [thread, switches] : now)
                    if (auto was = whenWaiting->find(thread);
                        was == whenWaiting->end() || switches > was->second + kParkingWakeups)
                        ran.insert(thread);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(app().waitForExit(120), 0) << app().log();
        EXPECT_TRUE(ran.empty()) << ran.size() << " camera threads ran while the quit waited for the photo";
        const std::size_t after = photos().size();
        if (waitingSaid()) {
            ++caught;
            EXPECT_EQ(after, before + 1) << "the photo the quit waited for:\n" << app().log();
        } else if (GetParam() != Quit::Terminate) {
            // Keys and window messages come in order: the save was taken, and
            // had ended by the time the quit came.
            EXPECT_EQ(after, before + 1) << app().log();
        }
        // (A signal may overtake the Save key: then no photo is due.)
        expectOnlyWholePhotos("after the quit");
        for (const std::string& name : albumEntries())
            EXPECT_FALSE(isHiddenTemporary(name)) << name;
        if (HasFailure())
            return;
    }
    // How many quits landed within a save depends on the machine's speed;
    // the photo checks above hold for every one.
    std::fprintf(stderr, "%d of the quits came while a photo was being saved\n", caught);
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitDuringSaveTest, testing::Values(Quit::ControlQ, Quit::WindowClose, Quit::Terminate),
                         [](const testing::TestParamInfo<Quit>& info) {
                             switch (info.param) {
                             case Quit::ControlQ: return "ControlQ";
                             case Quit::WindowClose: return "WindowClose";
                             case Quit::Terminate: return "Sigterm";
                             }
                             return "Unknown";
                         });

} // namespace
} // namespace e2e
