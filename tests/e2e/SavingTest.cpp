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
        return "does not decode: " + decoded.error;
    if (decoded.bitmap->width() != kStillWidth || decoded.bitmap->height() != kStillHeight)
        return "decodes at " + std::to_string(decoded.bitmap->width()) + " x " +
               std::to_string(decoded.bitmap->height());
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

TEST_F(FullDiskTest, AFailedWriteLeavesNothingSaysSoAndTheNextSaveWorks)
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
    EXPECT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return messageIsShown(s); }, 30))
        << "the message on the live screen";
    writeScreenshot("disk-full-message");
    EXPECT_NE(app().log().find("full"), std::string::npos) << "the reason is logged:\n" << app().log();
    EXPECT_EQ(photos().size(), 1u);
    expectOnlyWholePhotos("after the failed write");
    for (const std::string& name : albumEntries())
        EXPECT_FALSE(isHiddenTemporary(name)) << "the failed write left " << name;
    ASSERT_TRUE(app().isRunning());

    // Space again, and the camera saves as before.
    fs::remove(filler());
    ASSERT_TRUE(waitForLive());
    EXPECT_TRUE(viewfinderMoves());
    ASSERT_TRUE(takePicture());
    driver().press("Return");
    EXPECT_TRUE(waitForPhotoCount(2, 30));
    expectOnlyWholePhotos("after space was freed");
}

// Enter while Retake's fade still runs finds no picture to save: nothing is
// saved, and no saving screen is left over the live camera.
TEST_F(SavingTest, EnterDuringRetakesFadeSavesNothingAndLeavesTheScreenLive)
{
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForLive());
    ASSERT_TRUE(takePicture());
    ASSERT_TRUE(waitForStillRegion(0, 0, 320, 427, 10));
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

// However the app is told to quit right after Save, the photo is written
// before the process ends, and the process ends of itself.
enum class Quit { ControlQ, WindowClose, Terminate };

class QuitAfterSaveTest : public SavingTest, public testing::WithParamInterface<Quit> {};

TEST_P(QuitAfterSaveTest, WritesThePhotoBeforeExiting)
{
    ASSERT_TRUE(launch());
    ASSERT_TRUE(waitForLive());
    ASSERT_TRUE(takePicture());
    driver().press("Return");
    // The saving screen starts to cover the review: Save has been taken
    // (the server may hand a window message over before queued key input).
    ASSERT_TRUE(waitForScreen([this](const graphics::Bitmap& s) { return !saveButtonY(s); }, 10));
    switch (GetParam()) {
    case Quit::ControlQ: driver().press("q", true); break;
    case Quit::WindowClose: driver().requestClose(); break;
    case Quit::Terminate: app().signal(SIGTERM); break;
    }
    EXPECT_EQ(app().waitForExit(120), 0) << app().log();
    ASSERT_EQ(photos().size(), 1u) << app().log();
    EXPECT_EQ(wholePhotoProblem(photos().front()), "");
    for (const std::string& name : albumEntries())
        EXPECT_FALSE(isHiddenTemporary(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitAfterSaveTest, testing::Values(Quit::ControlQ, Quit::WindowClose, Quit::Terminate),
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
