#include "render/RenderCommand.h"

#include "settings/SettingsTree.h"
#include "effects/EffectChain.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/imaging/RenderContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;
using graphics::codec::Bytes;

const std::string kPicture = std::string(TONALIX_TESTDATA_DIR) + "/exif-orientation/Landscape_6.jpg";

std::shared_ptr<plist::Dictionary> defaultSettings()
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    EXPECT_TRUE(root);
    return root;
}

class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonalix-render-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
        m_err = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(m_err);
        fs::remove_all(m_dir);
    }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // A settings file with every step of the chain active.
    std::string writeSettings(bool active)
    {
        SettingsTree tree(defaultSettings());
        if (active) {
            auto p = tree.parameters();
            p.setFloat("Temperature", 4000);
            p.setFloat("VignetteIntensity", 1);
            p.setFloat("VignetteRadius", 1.5f);
            p.setFloat("Saturation", 1.2f);
            p.setUnsigned("MatrixIndex", 3);
            tree.curve().setFloat("Y2", 0.3f);
        }
        std::string file = path(active ? "active.plist" : "neutral.plist");
        EXPECT_TRUE(files::writeAtomically(file, *tree.serializeXml()));
        return file;
    }

    int run(std::vector<std::string> args)
    {
        std::rewind(m_err);
        return runRenderCommand(args, m_err);
    }

    std::string errors()
    {
        std::fflush(m_err);
        long size = std::ftell(m_err);
        std::string text(std::size_t(size), '\0');
        std::rewind(m_err);
        if (size > 0 && std::fread(text.data(), 1, text.size(), m_err) != text.size())
            return {};
        return text;
    }

    std::string m_dir;
    std::FILE* m_err = nullptr;
};

// What the chain makes of the picture in this process.
std::shared_ptr<graphics::Bitmap> expected(const std::string& settingsFile, const graphics::Bitmap& picture)
{
    SettingsTree tree(plist::readFile(settingsFile));
    auto input = std::make_shared<graphics::Bitmap>(picture);
    auto image = effects::applyEffect(imaging::Image::fromBitmap(input), tree);
    return imaging::RenderContext::create({.softwareRenderer = true})->createImage(image, image->extent());
}

TEST_F(RenderCommand, AppliesTheChainAndKeepsOrientationInBothFormats)
{
    std::string settings = writeSettings(true);
    Bytes original = *files::readAll(kPicture);
    auto source = graphics::codec::decode(original);
    ASSERT_TRUE(source);
    auto want = expected(settings, *source.bitmap);

    ASSERT_EQ(run({"--settings", settings, kPicture, path("out.png")}), 0) << errors();
    ASSERT_EQ(run({"--settings", settings, kPicture, path("out.JPG")}), 0) << errors();

    for (const char* name : {"out.png", "out.JPG"}) {
        Bytes file = *files::readAll(path(name));
        auto exif = graphics::metadata::exifBlock(file);
        ASSERT_TRUE(exif) << name;
        EXPECT_EQ(graphics::metadata::exifOrientation(*exif), 6) << name;
        auto got = graphics::codec::decode(file);
        ASSERT_TRUE(got) << name;
        // Stored pixel order: the picture is not turned upright.
        ASSERT_EQ(got.bitmap->width(), source.bitmap->width());
        ASSERT_EQ(got.bitmap->height(), source.bitmap->height());
    }
    auto png = graphics::codec::decode(*files::readAll(path("out.png")));
    for (int y = 0; y < png.bitmap->height(); ++y)
        ASSERT_EQ(0, std::memcmp(png.bitmap->row(y), want->row(y), want->bytesPerRow())) << "row " << y;
    EXPECT_EQ(graphics::codec::sniff(*files::readAll(path("out.JPG"))), graphics::codec::FileFormat::JPEG);
}

TEST_F(RenderCommand, NeutralSettingsKeepThePixels)
{
    std::string settings = writeSettings(false);
    ASSERT_EQ(run({"--settings", settings, kPicture, path("same.png")}), 0) << errors();
    auto source = graphics::codec::decode(*files::readAll(kPicture));
    auto got = graphics::codec::decode(*files::readAll(path("same.png")));
    ASSERT_TRUE(got);
    for (int y = 0; y < got.bitmap->height(); ++y)
        ASSERT_EQ(0, std::memcmp(got.bitmap->row(y), source.bitmap->row(y), source.bitmap->bytesPerRow()));
}

TEST_F(RenderCommand, ReportsBadInputsAndStillRendersTheRest)
{
    std::string settings = writeSettings(true);
    ASSERT_TRUE(files::writeAtomically(path("notes.jpg"), std::string_view("not a picture")));
    std::string missing = path("missing.jpg");
    int status = run({"--settings", settings, missing, path("notes.jpg"), kPicture, "-o", path("out")});
    EXPECT_EQ(status, 1);
    std::string text = errors();
    EXPECT_NE(text.find(missing + ": cannot read"), std::string::npos) << text;
    EXPECT_NE(text.find(path("notes.jpg") + ": not a JPEG or PNG"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_TRUE(files::exists(path("out/Landscape_6.jpg")));
}

TEST_F(RenderCommand, NeverOverwritesAnInput)
{
    std::string settings = writeSettings(true);
    fs::copy_file(kPicture, path("in.jpg"));
    Bytes before = *files::readAll(path("in.jpg"));
    fs::create_symlink(path("in.jpg"), path("link.jpg"));

    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), path("in.jpg")}), 1);
    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), path("link.jpg")}), 1);
    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), "-o", m_dir}), 1);
    EXPECT_NE(errors().find("would overwrite an input"), std::string::npos);
    EXPECT_EQ(*files::readAll(path("in.jpg")), before);

    // Two inputs of the same name into one folder: the second is refused
    // rather than replacing the first one's result.
    fs::create_directory(path("a"));
    fs::copy_file(kPicture, path("a/in.jpg"));
    EXPECT_EQ(run({"--settings", settings, path("in.jpg"), path("a/in.jpg"), "-o", path("out")}), 1);
    EXPECT_NE(errors().find("already written"), std::string::npos);
}

TEST_F(RenderCommand, UsageErrors)
{
    std::string settings = writeSettings(true);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--settings", settings},
        {"--settings", settings, kPicture},
        {"--settings", settings, kPicture, path("out.tiff")},
        {"--settings", settings, kPicture, path("a.jpg"), path("b.jpg")},
        {"--settings", path("none.plist"), kPicture, path("out.jpg")},
        {"--bogus", kPicture, path("out.jpg")},
        {"--settings"},
    };
    for (const auto& args : cases)
        EXPECT_EQ(run(args), 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(files::exists(path("out.jpg")));
}

} // namespace
} // namespace app
