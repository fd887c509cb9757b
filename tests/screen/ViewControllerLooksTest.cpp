// Looks as files on the live screen: a dropped table joins the looks folder
// and the viewfinder shows it at once; a table in use that breaks is said
// once; Export and the key X write the current look into the library's
// Looks folder.

#include "tests/screen/ScreenFixture.h"

#include "platform/imaging/LutFile.h"

#include <filesystem>

namespace screentest {
namespace {

namespace fs = std::filesystem;

// Every colour to pure red: unmistakable in the viewfinder.
std::string allRedCube(const std::string& title)
{
    std::string text = "TITLE \"" + title + "\"\nLUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
        text += "1 0 0\n";
    return text;
}

class LooksTest : public ScreenFixture {
protected:
    void press(char32_t character)
    {
        ui::Application::shared().dispatchKey({ui::Key::Other, true, false, 0, character, false});
        ui::Application::shared().dispatchKey({ui::Key::Other, false, false, 0, character, false});
        turnLoop();
    }
    // The middle of the viewfinder in the composited screen.
    Rgb finderCentre()
    {
        const float scale = ui::Screen::main().scale();
        return pixel(*screen(), int(160 * scale), int(150 * scale));
    }
    bool finderIsRed()
    {
        Rgb c = finderCentre();
        return c[0] > 200 && c[1] < 40 && c[2] < 40;
    }
    std::string message() { return controller().messageLabel() ? controller().messageLabel()->text() : ""; }
    std::string looksFolder() const { return m_env.looks(); }
};

TEST_F(LooksTest, ADroppedTableJoinsTheLooksAndTheViewfinderShowsIt)
{
    ASSERT_TRUE(testsupport::runUntil([&] { return controller().finderView()->layer().presentCount() > 2; }));
    EXPECT_FALSE(finderIsRed());
    ASSERT_TRUE(files::createDirectories(m_env.documents()));
    const std::string dropped = m_env.documents() + "/Red Alert.cube";
    ASSERT_TRUE(files::writeAtomically(dropped, allRedCube("Red alert")));
    controller().openPictureFile(dropped);
    EXPECT_NE(message().find("Red alert"), std::string::npos) << message();
    EXPECT_NE(message().find("Red Alert.cube"), std::string::npos) << message();
    EXPECT_TRUE(fs::exists(looksFolder() + "/Red Alert.cube"));
    EXPECT_EQ(std::as_const(settings()).parameters().stringValue(settings::kLookFile), "Red Alert.cube");
    EXPECT_TRUE(controller().imageArray().empty()) << "a table is not a picture to review";
    ASSERT_TRUE(testsupport::runUntil([&] {
        turnLoop();
        return finderIsRed();
    }, 10)) << "the live frames through the table";
    writeScreenshot("screen-live-user-look");

    // At half strength the picture comes back half-way.
    settings().parameters().setFloat(settings::kLookStrength, 0.5f);
    ASSERT_TRUE(testsupport::runUntil([&] {
        turnLoop();
        Rgb c = finderCentre();
        return c[0] > 120 && c[1] > 10 && !finderIsRed();
    }, 10));
    writeScreenshot("screen-live-user-look-half");

    // A file that is not a table is named and changes nothing.
    const std::string bad = m_env.documents() + "/short.cube";
    ASSERT_TRUE(files::writeAtomically(bad, std::string("LUT_3D_SIZE 2\n1 0 0\n")));
    controller().openPictureFile(bad);
    EXPECT_NE(message().find("short.cube"), std::string::npos) << message();
    EXPECT_NE(message().find("line 2: the table ends after 1 of its 8 colours"), std::string::npos) << message();
    EXPECT_FALSE(fs::exists(looksFolder() + "/short.cube"));
    EXPECT_EQ(std::as_const(settings()).parameters().stringValue(settings::kLookFile), "Red Alert.cube");
}

TEST_F(LooksTest, ALookThatBreaksIsLeftOffAndSaidOnce)
{
    ASSERT_TRUE(files::createDirectories(looksFolder()));
    ASSERT_TRUE(files::writeAtomically(looksFolder() + "/fading.cube", std::string("LUT_3D_SIZE 3\n0 0 0\n")));
    settings().parameters().setString(settings::kLookFile, "fading.cube");
    ASSERT_TRUE(testsupport::runUntil([&] {
        turnLoop();
        return message().find("fading.cube") != std::string::npos;
    }, 10));
    EXPECT_NE(message().find("left off"), std::string::npos) << message();
    advance(ViewController::kMessageDuration + 1);
    ASSERT_EQ(controller().messageLabel(), nullptr);
    // Frames go on through the chain without the table, and without saying it again.
    const auto presented = controller().finderView()->layer().presentCount();
    ASSERT_TRUE(testsupport::runUntil([&] {
        turnLoop();
        return controller().finderView()->layer().presentCount() > presented + 5;
    }, 10));
    EXPECT_EQ(controller().messageLabel(), nullptr);
    EXPECT_FALSE(finderIsRed());
}

TEST_F(LooksTest, ExportAndTheKeyXWriteTheLookIntoTheLibrarysLooksFolder)
{
    settings().parameters().setFloat(settings::kTemperature, 4000);
    settings().parameters().setUnsigned(settings::kMatrixIndex, 3);
    press(U'x');  // nothing on the live screen
    EXPECT_FALSE(fs::exists(album() + "/Looks"));

    press(U'p');
    advance(ViewController::kPanelDuration + 0.05);
    ASSERT_EQ(controller().tonalixView()->superview(), &root());
    press(U'x');
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(album() + "/Looks"))
        written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].extension(), ".cube");
    EXPECT_NE(message().find(written[0].filename().string()), std::string::npos) << message();
    auto lut = imaging::lutfile::readFile(written[0].string());
    ASSERT_TRUE(lut) << lut.error;
    EXPECT_EQ(lut.lut->size(), 33);
    // Warmer than neutral: white comes out with more red than blue.
    auto white = lut.lut->evaluate(1, 1, 1);
    EXPECT_GT(white[0], white[2]);

    // The Export button does the same: a second file beside the first.
    controller().tonalixViewButtonTouched(tonalixview::kLookExportTag);
    EXPECT_EQ(std::distance(fs::directory_iterator(album() + "/Looks"), fs::directory_iterator()), 2);
}

} // namespace
} // namespace screentest
