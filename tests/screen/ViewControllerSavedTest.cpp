#include "tests/screen/ScreenFixture.h"

#include "platform/foundation/Files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace screentest {
namespace {

namespace fs = std::filesystem;

// PATH for the length of a test: the desktop's opener is a stand-in that
// writes down its arguments (this machine has no file manager), or is not
// there at all.
class PathForTest {
public:
    explicit PathForTest(const std::string& path)
    {
        if (const char* old = std::getenv("PATH"))
            m_old = old;
        setenv("PATH", path.c_str(), 1);
    }
    ~PathForTest() { setenv("PATH", m_old.c_str(), 1); }
    PathForTest(const PathForTest&) = delete;
    PathForTest& operator=(const PathForTest&) = delete;

private:
    std::string m_old;
};

class SavedTest : public ScreenFixture {
protected:
    // A stand-in opener that records how many arguments it got and each one
    // on a line of `log`, then exits with `status`.
    std::string fakeOpener(const std::string& log, int status)
    {
        const std::string bin = m_albumRoot + "-bin";
        fs::create_directories(bin);
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + log + "'\nexit " +
                                   std::to_string(status) + "\n";
        EXPECT_TRUE(files::writeAtomically(bin + "/xdg-open", std::string_view(script)));
        chmod((bin + "/xdg-open").c_str(), 0755);
        return bin;
    }

    std::string saveAStill()
    {
        std::optional<std::string> saved;
        controller().setPhotoSavedObserver(
            [&](std::optional<std::string> path, std::optional<std::string>) { saved = path; });
        deliverStill(stillPixels(640, 480));
        controller().buttonTouched(ViewController::kSaveTag);
        advance(ViewController::kSavingEndDuration + 0.05);
        EXPECT_TRUE(testsupport::runUntil([&] { return saved.has_value(); }, 10));
        return saved.value_or("");
    }

    void tapConfirmation()
    {
        ui::Button* confirmation = controller().savedConfirmation();
        ASSERT_NE(confirmation, nullptr);
        tap(confirmation->convertToWindow(confirmation->bounds().center()));
        turnLoop();
    }

    std::string message()
    {
        return controller().messageLabel() ? controller().messageLabel()->text() : std::string();
    }

    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The confirmation names the folder and shows the photo's thumbnail; a
// click hands the folder to the opener as one argument, however odd its
// name, with no shell to read it.
TEST_F(SavedTest, TheConfirmationShowsTheThumbnailAndOpensTheFolderAsOneArgument)
{
    const std::string folder = m_albumRoot + "/Photos $(touch pwned) 'and' \"more\"";
    controller().setPhotoAlbum(folder);
    const std::string log = m_albumRoot + "-opened.txt";
    PathForTest path(fakeOpener(log, 0));

    const std::string photo = saveAStill();
    ASSERT_EQ(fs::path(photo).parent_path().string(), folder);
    ui::Button* confirmation = controller().savedConfirmation();
    ASSERT_NE(confirmation, nullptr);
    const auto* label = dynamic_cast<ui::Label*>(confirmation->subviews().at(1));
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label->text().find("and"), std::string::npos) << label->text();
    auto* thumbnail = dynamic_cast<ui::ImageView*>(confirmation->subviews().at(0));
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_TRUE(testsupport::runUntil([&] { return !thumbnail->image().isNull(); })) << "no thumbnail";
    writeScreenshot("saved-confirmation");

    tapConfirmation();
    ASSERT_TRUE(testsupport::runUntil([&] { return readAll(log).size() > 2; })) << "the opener was not run";
    EXPECT_EQ(readAll(log), "1\n" + folder + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(message(), "");

    // It goes by itself.
    advance(ViewController::kSavedConfirmationDuration + 0.5);
    EXPECT_EQ(controller().savedConfirmation(), nullptr);
}

// What stands in the way is said: no opener, one that fails, a folder gone.
TEST_F(SavedTest, AFolderThatCannotBeOpenedSaysWhy)
{
    const std::string log = m_albumRoot + "-opened.txt";
    saveAStill();
    {
        PathForTest path(m_albumRoot + "-nowhere");
        tapConfirmation();
        EXPECT_TRUE(testsupport::runUntil([&] { return message().find("not installed") != std::string::npos; }))
            << message();
    }
    {
        PathForTest path(fakeOpener(log, 3));
        tapConfirmation();
        EXPECT_TRUE(testsupport::runUntil([&] { return message().find("exit status 3") != std::string::npos; }))
            << message();
    }
    fs::remove_all(album());
    tapConfirmation();
    EXPECT_NE(message().find("not there any more"), std::string::npos) << message();
}

} // namespace
} // namespace screentest
