// `tonalix snap` and `tonalix cameras` against real PipeWire cameras: a
// private session with virtual camera nodes, the real program, and the
// photos it saves, whose colours say which camera took them.

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/e2e/PipeWireSession.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

#include <sstream>

namespace {

namespace fs = std::filesystem;

using e2e::VirtualCameraSpec;

const VirtualCameraSpec kBenchCam{"Bench Cam", 0xe000e0, 0xe0e000, ""};  // magenta | yellow
const VirtualCameraSpec kDeskCam{"Desk Cam", 0x00d0d0, 0x2020e0, ""};    // cyan | blue

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::string readText(const fs::path& path)
{
    auto bytes = files::readAll(path.string());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class PipeWireSnapTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonalix-pipewire-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_root = pattern;
        TONALIX_START_PIPEWIRE(m_session, m_root);
    }

    void TearDown() override
    {
        if (HasFailure() && m_session)
            std::fprintf(stderr, "%s", m_session->logs().c_str());
        m_session.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path album() const { return m_root / "home" / "Pictures" / "Tonalix"; }

    // The real program in the session's environment, its output and errors
    // apart.
    Outcome run(const std::vector<std::string>& arguments)
    {
        std::string command = "exec '" + std::string(TONALIX_BINARY) + "'";
        for (const std::string& argument : arguments) {
            std::string quoted = "'";
            for (char c : argument)
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += " " + quoted + "'";
        }
        const fs::path out = m_root / "out.txt", err = m_root / "err.txt";
        command += " 2>'" + err.string() + "'";
        e2e::ProcessOptions options;
        options.arguments = {"/bin/sh", "-c", command};
        options.environment = m_session->environment();
        // A sanitizer build's settings (suppressions, options) reach the program.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                (*options.environment)[name] = value;
        options.logPath = out.string();
        std::error_code ignored;
        fs::remove(out, ignored);
        auto process = e2e::ChildProcess::start(options);
        Outcome outcome;
        if (!process)
            return outcome;
        outcome.status = process->waitForExit(120).value_or(-1);
        outcome.out = readText(out);
        outcome.err = readText(err);
        return outcome;
    }

    // The photo's left and right halves as it is shown upright: held
    // upright with the back camera, it is stored as the sensor gives it,
    // turned a quarter, so the scene's left is the stored picture's bottom.
    void expectPhotoOf(const std::string& path, const VirtualCameraSpec& camera)
    {
        SCOPED_TRACE(path + " from " + camera.name);
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        auto orientation = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        ASSERT_NE(orientation, image->exifData().end());
        ASSERT_EQ(orientation->toString(), "6");
        auto bytes = files::readAll(path);
        ASSERT_TRUE(bytes);
        auto decoded = graphics::codec::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().description;
        const graphics::Bitmap& photo = **decoded;
        auto share = [&](int y0, int y1, std::uint32_t colour) {
            int hits = 0, count = 0;
            for (int y = y0; y < y1; y += 4)
                for (int x = 0; x < photo.width(); x += 4, ++count)
                    hits += e2e::showsColour(photo.pixel(x, y), colour);
            return double(hits) / count;
        };
        const int h = photo.height();
        // The white band covers a tenth; the rest is the camera's colours.
        EXPECT_GT(share(h / 2, h, camera.left), 0.6) << "the scene's left half";
        EXPECT_GT(share(0, h / 2, camera.right), 0.6) << "the scene's right half";
    }

    fs::path m_root;
    std::unique_ptr<e2e::PipeWireSession> m_session;
};

TEST_F(PipeWireSnapTest, EachCameraIsFoundByNameNodeAndAutoAndPhotographedInItsColours)
{
    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(m_session->plug(kDeskCam));
    struct Case {
        std::string selection;
        const VirtualCameraSpec& camera;
    };
    // "auto" starts on the back camera: of two that report no side, the
    // first by their ids.
    const Case cases[] = {
        {"Bench Cam", kBenchCam},
        {"Desk Cam", kDeskCam},
        {"tonalix-virtual-camera.Desk-Cam", kDeskCam},
        {"auto", kBenchCam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        Outcome outcome = run({"snap", "--camera", c.selection});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const auto paths = lines(outcome.out);
        ASSERT_EQ(paths.size(), 1u) << outcome.out;
        expectPhotoOf(paths.front(), c.camera);
    }
}

TEST_F(PipeWireSnapTest, TenSnapsInARowFromOneCameraEachTakeAPhoto)
{
    // Each snap opens the camera anew and closes it: the node must serve
    // every one of them.
    ASSERT_TRUE(m_session->plug(kBenchCam));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("snap " + std::to_string(i + 1));
        Outcome outcome = run({"snap", "--camera", "Bench Cam"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        ASSERT_EQ(lines(outcome.out).size(), 1u) << outcome.out;
    }
    Outcome outcome = run({"snap", "--camera", "Bench Cam", "--count", "10"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto paths = lines(outcome.out);
    ASSERT_EQ(paths.size(), 10u) << outcome.out;
    expectPhotoOf(paths.back(), kBenchCam);
}

TEST_F(PipeWireSnapTest, CamerasListsEachCameraOrSaysForEachBackendWhyThereIsNone)
{
    ASSERT_TRUE(m_session->plug(kBenchCam));
    ASSERT_TRUE(m_session->plug(kDeskCam));
    Outcome listed = run({"cameras"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "pipewire\tBench Cam\t--camera \"Bench Cam\"\t1280x720, 640x480\n"
                          "pipewire\tDesk Cam\t--camera \"Desk Cam\"\t1280x720, 640x480\n");

    m_session->unplug(kBenchCam.name);
    m_session->unplug(kDeskCam.name);
    Outcome empty = run({"cameras"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("pipewire: PipeWire is running but has no camera nodes"), std::string::npos) << empty.err;

    m_session->stopPipeWire();
    Outcome stopped = run({"cameras"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.err.find("pipewire: PipeWire is not running (no socket at " +
                               (m_session->runtimeDir() / "pipewire-0").string()),
              std::string::npos)
        << stopped.err;
    // Every backend has its line, whatever this machine has.
    for (const char* backend : {"\n  v4l2: ", "\n  libcamera: "})
        EXPECT_NE(stopped.err.find(backend), std::string::npos) << backend << stopped.err;
    std::fprintf(stderr, "--- tonalix cameras, two cameras ---\n%s--- with PipeWire stopped ---\n%s",
                 listed.out.c_str(), stopped.err.c_str());
}

} // namespace
