// The looks folder: the sixth step of the chain from LookFile and
// LookStrength, tables read again when their file changes (on a worker for
// the live frames, which never wait), problems said once, and files copied
// in.

#include "effects/EffectChain.h"
#include "effects/LookLibrary.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace effects {
namespace {

namespace fs = std::filesystem;

// Whether `condition` comes true within a generous deadline.
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string identityCube(const std::string& title = {}, float red = 1)
{
    std::string text = title.empty() ? "" : "TITLE \"" + title + "\"\n";
    text += "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
        text += std::to_string((i & 1) * red) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string((i >> 2) & 1)
            + "\n";
    return text;
}

class LookLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonalix-looks-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_home = pattern;
        if (const char* previous = std::getenv("XDG_DATA_HOME"))
            m_previous = previous;
        setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        ASSERT_TRUE(files::createDirectories(LookLibrary::directory()));
        LookLibrary::shared().setProblemHandler([this](const std::string& message) {
            std::lock_guard lock(m_mutex);
            m_problems.push_back(message);
        });
    }
    void TearDown() override
    {
        LookLibrary::shared().waitForReads();
        LookLibrary::shared().setProblemHandler(nullptr);
        if (m_previous)
            setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(m_home);
    }

    void writeLook(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(files::writeAtomically(paths::join(LookLibrary::directory(), name), text));
    }
    std::vector<std::string> problems()
    {
        std::lock_guard lock(m_mutex);
        return m_problems;
    }

    // The chain's last step when it is a table step.
    const imaging::LutStep* lutStep(const imaging::ImageRef& image)
    {
        return image && image->step() ? std::get_if<imaging::LutStep>(image->step()) : nullptr;
    }

    std::string m_home;
    std::optional<std::string> m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_problems;
    SettingsTree settings{plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist")};
    imaging::ImageRef input = imaging::Image::fromBitmap(graphics::Bitmap::make(4, 4));
};

TEST_F(LookLibraryTest, LookFileAndStrengthMakeTheSixthStep)
{
    writeLook("warm.cube", identityCube("Warm", 0.5f));
    auto p = settings.parameters();
    EXPECT_EQ(applyEffect(input, settings), input);  // no LookFile: as before
    p.setString(settings::kLookFile, "");
    EXPECT_EQ(applyEffect(input, settings), input);

    p.setString(settings::kLookFile, "warm.cube");
    // The recipe owns its steps: keep it while the step is read.
    const imaging::ImageRef effected = applyEffect(input, settings);
    const imaging::LutStep* step = lutStep(effected);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->strength, 1.0f);  // no LookStrength reads as 1
    EXPECT_EQ(step->lut->title(), "Warm");
    LiveParameters liveParameters(settings);
    auto live = liveEffect(input, liveRendering(liveParameters, 1.0f), Lifecycle::Active);
    ASSERT_TRUE(lutStep(live));
    EXPECT_EQ(lutStep(live)->lut, step->lut);  // read once

    // After the colour-matrix look.
    p.setUnsigned(settings::kMatrixIndex, 2);
    auto withLook = applyEffect(input, settings);
    ASSERT_TRUE(lutStep(withLook));
    EXPECT_TRUE(std::holds_alternative<imaging::ColorMatrixStep>(*withLook->input()->step()));
    p.setUnsigned(settings::kMatrixIndex, 0);

    struct Case {
        const char* file;
        float strength;
        bool applies;
        float applied;
    };
    const Case cases[] = {
        {"warm.cube", 0.4f, true, 0.4f},  {"warm.cube", 0.0f, false, 0},   {"warm.cube", -1.0f, false, 0},
        {"warm.cube", 3.0f, true, 1.0f},  {"../looks/warm.cube", 1, false, 0}, {".hidden.cube", 1, false, 0},
        {"warm.txt", 1, false, 0},        {"missing.cube", 1, false, 0},
    };
    for (const auto& c : cases) {
        p.setString(settings::kLookFile, c.file);
        p.setFloat(settings::kLookStrength, c.strength);
        auto image = applyEffect(input, settings);
        if (!c.applies) {
            EXPECT_EQ(image, input) << c.file << " " << c.strength;
            continue;
        }
        ASSERT_TRUE(lutStep(image)) << c.file;
        EXPECT_EQ(lutStep(image)->strength, c.applied) << c.file << " " << c.strength;
    }
}

TEST_F(LookLibraryTest, ADamagedOrVanishedLookIsLeftOffAndSaidOnce)
{
    settings.parameters().setString(settings::kLookFile, "fade.cube");
    writeLook("fade.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(applyEffect(input, settings), input);
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_NE(problems()[0].find("fade.cube"), std::string::npos) << problems()[0];
    EXPECT_NE(problems()[0].find("the table ends after 1 of its 8 colours"), std::string::npos) << problems()[0];

    // Mended: read again and applied.
    writeLook("fade.cube", identityCube());
    ASSERT_TRUE(lutStep(applyEffect(input, settings)));
    EXPECT_EQ(problems().size(), 1u);

    fs::remove(paths::join(LookLibrary::directory(), "fade.cube"));
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(applyEffect(input, settings), input);
    ASSERT_EQ(problems().size(), 2u);
    EXPECT_NE(problems()[1].find("fade.cube is not in the looks folder"), std::string::npos) << problems()[1];
}

TEST_F(LookLibraryTest, LiveFramesGoOnWhileATableIsReadAndStillsWaitForIt)
{
    auto live = [&] {
        LiveParameters liveParameters(settings);
        return liveEffect(input, liveRendering(liveParameters, 1.0f), Lifecycle::Active);
    };
    auto p = settings.parameters();
    writeLook("live.cube", identityCube("Live", 0.5f));
    p.setString(settings::kLookFile, "live.cube");
    // The first frame asks for the table and goes on without it ...
    EXPECT_EQ(live(), input);
    // ... and a later one has it, once read.
    imaging::ColorLutRef first;
    ASSERT_TRUE(eventually([&] {
        auto image = live();
        first = lutStep(image) ? lutStep(image)->lut : nullptr;
        return first != nullptr;
    }));
    EXPECT_EQ(first->title(), "Live");

    // A changed file: the frames keep the table they had until the new one is read.
    writeLook("live.cube", identityCube("Live again", 0.25f));
    auto during = live();
    ASSERT_TRUE(lutStep(during));
    EXPECT_EQ(lutStep(during)->lut, first);
    ASSERT_TRUE(eventually([&] {
        auto image = live();
        return lutStep(image) && lutStep(image)->lut->title() == "Live again";
    }));

    // A still waits for a table not yet read, even while a live frame's read is under way.
    writeLook("still.cube", identityCube("Still", 0.5f));
    p.setString(settings::kLookFile, "still.cube");
    EXPECT_EQ(live(), input);
    const imaging::ImageRef still = applyEffect(input, settings);
    ASSERT_TRUE(lutStep(still));
    EXPECT_EQ(lutStep(still)->lut->title(), "Still");

    // A damaged file read for the live frames is said once, from the worker.
    writeLook("broken.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    p.setString(settings::kLookFile, "broken.cube");
    EXPECT_EQ(live(), input);
    ASSERT_TRUE(eventually([&] { return !problems().empty(); }));
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(live(), input);
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_NE(problems()[0].find("broken.cube cannot be used"), std::string::npos) << problems()[0];
}

TEST_F(LookLibraryTest, FilesAreCopiedInWholeAndListedByName)
{
    const std::string outside = m_home + "/Film Look.cube";
    ASSERT_TRUE(files::writeAtomically(outside, identityCube()));
    auto added = LookLibrary::shared().add(outside);
    EXPECT_EQ(added.fileName, "Film Look.cube") << added.error;
    EXPECT_EQ(added.title, "Film Look");  // no TITLE: the file's name
    // The same file again is the same look; another under the name gets a number.
    EXPECT_EQ(LookLibrary::shared().add(outside).fileName, "Film Look.cube");
    ASSERT_TRUE(files::writeAtomically(outside, identityCube("Second")));
    added = LookLibrary::shared().add(outside);
    EXPECT_EQ(added.fileName, "Film Look 2.cube") << added.error;

    ASSERT_TRUE(files::writeAtomically(m_home + "/bad.cube", std::string("LUT_3D_SIZE 70\n")));
    added = LookLibrary::shared().add(m_home + "/bad.cube");
    EXPECT_TRUE(added.fileName.empty());
    EXPECT_NE(added.error.find("LUT_3D_SIZE 70 is outside 2 to 65"), std::string::npos) << added.error;
    EXPECT_FALSE(files::exists(paths::join(LookLibrary::directory(), "bad.cube")));
    EXPECT_FALSE(LookLibrary::shared().add(m_home + "/notes.txt").error.empty());

    writeLook("damaged.cube", "LUT_3D_SIZE 2\n");
    auto entries = LookLibrary::shared().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].fileName, "Film Look 2.cube");
    EXPECT_EQ(entries[0].title, "Second");
    EXPECT_EQ(entries[1].fileName, "Film Look.cube");
}

} // namespace
} // namespace effects
