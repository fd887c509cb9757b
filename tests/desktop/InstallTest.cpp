// The app installed into a temporary prefix the way `cmake --install` lays
// it out: the installed binary runs and renders with nothing of the build
// tree, and the desktop files pass the validators that software centres
// and menus use.

#include "settings/SettingsTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/graphics/ImageLoading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// The installed desktop files are named after this id, and the bundle identifier compiled into the
// app must equal it.
constexpr const char* kId = "io.github.tonalix.Tonalix";

struct Outcome {
    // Stays -1 when the command could not be started or was ended by a signal, so it can't be
    // confused with a real exit code.
    int status = -1;
    std::string output;  // standard output and error
};

std::string quoted(const fs::path& path)
{
    // Single quotes keep spaces and dollar signs literal in the shell. The path itself must not
    // contain a single quote.
    return "'" + path.string() + "'";
}

// Runs the line through the shell and collects everything it prints. The redirection is appended
// at the end, so it covers the last command of the line; callers pass a single command.
Outcome run(const std::string& commandLine)
{
    Outcome outcome;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe)
        return outcome;
    char chunk[4096];
    // Reads until the pipe is closed, and only then calls pclose. Closing earlier could cut off a
    // command that is still writing.
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        outcome.output.append(chunk, n);
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

bool onPath(const std::string& program)
{
    // "command -v" is part of the shell and exits with 0 only if the name can be resolved, so the
    // program itself is not started.
    return run("command -v " + program).status == 0;
}

// What an install holds below its prefix, besides the bundle's contents.
std::vector<fs::path> installedFiles()
{
    const std::string id = kId;
    return {fs::path("bin/tonalix"),
            fs::path("share/tonalix/resources/Settings.plist"),
            fs::path("share/tonalix/resources/AppIcon.png"),
            fs::path("share/tonalix/screenshots/viewfinder.png"),
            fs::path("share/applications/" + id + ".desktop"),
            fs::path("share/metainfo/" + id + ".metainfo.xml"),
            fs::path("share/icons/hicolor/scalable/apps/" + id + ".svg"),
            fs::path("share/icons/hicolor/symbolic/apps/" + id + "-symbolic.svg"),
            fs::path("share/man/man1/tonalix.1.gz"),
            fs::path("share/doc/tonalix/copyright"),
            fs::path("share/doc/tonalix/changelog.gz")};
}

class InstallTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_root = temporaryFolder();
        m_prefix = m_root;
        Outcome install = run(std::string(TONALIX_CMAKE_COMMAND) + " --install " + quoted(TONALIX_BUILD_DIR)
                              + " --prefix " + quoted(m_prefix));
        ASSERT_EQ(install.status, 0) << install.output;
    }
    void TearDown() override
    {
        if (!m_root.empty())
            fs::remove_all(m_root);
    }

    static fs::path temporaryFolder()
    {
        char pattern[] = "/tmp/tonalix-install-XXXXXX";
        return mkdtemp(pattern) ? fs::path(pattern) : fs::path();
    }

    // The installed binary, with the settings and pictures of a user of
    // its own.
    Outcome tonalix(const std::string& arguments)
    {
        // HOME and XDG_CONFIG_HOME point into the prefix, so the user's own settings are neither
        // read nor changed. The arguments go to the shell as they are; callers quote any paths in
        // them.
        return run("env XDG_CONFIG_HOME=" + quoted(m_prefix / "config") + " HOME=" + quoted(m_prefix) + " "
                   + quoted(m_prefix / "bin" / "tonalix") + " " + arguments);
    }

    // The installed binary answers --version and renders a picture with the
    // installed default settings and the negative look.
    void expectVersionAndRender()
    {
        Outcome version = tonalix("--version");
        EXPECT_EQ(version.status, 0) << version.output;
        EXPECT_EQ(version.output, std::string("tonalix ") + TONALIX_VERSION + "\n");

        // A small picture, and the installed default settings with the negative look.
        auto picture = graphics::Bitmap::make(40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                std::uint8_t* p = picture->pixel(x, y);
                p[0] = std::uint8_t(x * 6), p[1] = std::uint8_t(y * 8), p[2] = 60, p[3] = 255;
            }
        ASSERT_TRUE(graphics::writePng(*picture, (m_prefix / "in.png").string()));
        auto root = plist::readFile((m_prefix / "share/tonalix/resources/Settings.plist").string());
        ASSERT_TRUE(root) << "the bundle holds the default settings";
        SettingsTree settings(root);
        settings.parameters().setUnsigned("MatrixIndex", 7);
        ASSERT_TRUE(files::writeAtomically((m_prefix / "negative.plist").string(), *settings.serializeXml()));

        Outcome render = tonalix("render --settings " + quoted(m_prefix / "negative.plist") + " "
                                 + quoted(m_prefix / "in.png") + " " + quoted(m_prefix / "out.png"));
        ASSERT_EQ(render.status, 0) << render.output;
        auto out = graphics::loadPng((m_prefix / "out.png").string());
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width(), 40);
        ASSERT_EQ(out->height(), 30);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{39, 29}, std::pair{20, 10}})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out->pixel(x, y)[c], 255 - picture->pixel(x, y)[c], 3) << x << "," << y << " channel " << c;
    }

    fs::path m_root;    // removed at the end
    fs::path m_prefix;  // where bin/ and share/ are
};

TEST_F(InstallTest, TheLayoutHasTheBinaryTheBundleAndTheDesktopFiles)
{
    const std::string id = kId;
    for (const fs::path& file : installedFiles())
        EXPECT_TRUE(fs::is_regular_file(m_prefix / file)) << file;
    EXPECT_EQ(foundation::Bundle::locateResources((m_prefix / "bin").string()),
              (m_prefix / "share/tonalix/resources").string());
    // The bundle is built inside the build tree; none of the build
    // system's own files come along.
    for (const auto& entry : fs::recursive_directory_iterator(m_prefix / "share/tonalix/resources")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name != "CMakeFiles" && !name.ends_with(".cmake") && name != "Makefile") << entry.path();
    }
    EXPECT_EQ(std::string(foundation::Bundle::kIdentifier), id);
}

TEST_F(InstallTest, TheInstalledBinaryReportsItsVersionAndRendersAPicture)
{
    expectVersionAndRender();
}

TEST_F(InstallTest, TheDesktopEntryAndTheMetainfoPassTheirValidators)
{
    ASSERT_TRUE(onPath("desktop-file-validate")) << "desktop-file-utils is not installed";
    ASSERT_TRUE(onPath("appstreamcli")) << "appstream is not installed";
    const std::string id = kId;
    Outcome entry = run("desktop-file-validate " + quoted(m_prefix / "share/applications" / (id + ".desktop")));
    EXPECT_EQ(entry.status, 0) << entry.output;
    EXPECT_EQ(entry.output.find("error"), std::string::npos) << entry.output;
    Outcome metainfo = run("appstreamcli validate --pedantic --no-net " +
                           quoted(m_prefix / "share/metainfo" / (id + ".metainfo.xml")));
    EXPECT_EQ(metainfo.status, 0) << metainfo.output;
    // The one pedantic note left is the id's capitals, which stay: the id
    // is also the desktop file's name and the name the location service
    // knows the app by.
    std::istringstream notes(metainfo.output);
    for (std::string line; std::getline(notes, line);) {
        if (line.starts_with("E:") || line.starts_with("W:") || line.starts_with("I:") || line.starts_with("P:")) {
            EXPECT_NE(line.find("cid-contains-uppercase-letter"), std::string::npos) << line;
        }
    }

    // "Open with" for photos: the entry takes a file and names both types.
    auto text = files::readText((m_prefix / "share/applications" / (id + ".desktop")).string());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=tonalix %f\n"), std::string::npos);
    EXPECT_NE(text->find("\nMimeType=image/jpeg;image/png;\n"), std::string::npos);
    EXPECT_NE(text->find("\nIcon=" + id + "\n"), std::string::npos);
}

// The Debian package `make deb` makes: the install under /usr, the shared
// libraries and run-time parts it needs, clean for lintian; unpacked into a
// folder (no root needed), its binary runs with nothing of the build tree.
class DebianPackageTest : public InstallTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onPath("cpack") || fs::exists(fs::path(TONALIX_CMAKE_COMMAND).parent_path() / "cpack"));
        ASSERT_TRUE(onPath("dpkg-deb")) << "dpkg is not installed";
        m_root = temporaryFolder();
        const fs::path cpack = fs::path(TONALIX_CMAKE_COMMAND).parent_path() / "cpack";
        Outcome made = run(quoted(cpack) + " --config " + quoted(fs::path(TONALIX_BUILD_DIR) / "CPackConfig.cmake") +
                           " -G DEB -B " + quoted(m_root / "package"));
        ASSERT_EQ(made.status, 0) << made.output;
        for (const auto& entry : fs::directory_iterator(m_root / "package"))
            if (entry.path().extension() == ".deb")
                m_package = entry.path();
        ASSERT_FALSE(m_package.empty()) << made.output;
        Outcome unpacked = run("dpkg-deb -x " + quoted(m_package) + " " + quoted(m_root / "unpacked"));
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
        m_prefix = m_root / "unpacked" / "usr";
    }

    fs::path m_package;
};

TEST_F(DebianPackageTest, HoldsTheInstallUnderUsrAndItsBinaryRuns)
{
    EXPECT_EQ(m_package.filename().string().rfind(std::string("tonalix_") + TONALIX_VERSION + "_", 0), 0u) << m_package;
    Outcome listing = run("dpkg-deb -c " + quoted(m_package));
    ASSERT_EQ(listing.status, 0) << listing.output;
    for (const fs::path& file : installedFiles())
        EXPECT_NE(listing.output.find(" ./usr/" + file.string() + "\n"), std::string::npos) << file;
    EXPECT_EQ(listing.output.find("CMakeFiles"), std::string::npos);

    // Linked libraries from the shared-library scan, and what is only
    // loaded by name at run time.
    Outcome depends = run("dpkg-deb -f " + quoted(m_package) + " Depends");
    for (const char* package : {"libc6", "libgstreamer1.0-0", "libturbojpeg0", "libexiv2-27", "libsdl2-2.0-0",
                                "gstreamer1.0-plugins-good", "libgl1-mesa-dri"})
        EXPECT_NE(depends.output.find(package), std::string::npos) << package << " in " << depends.output;

    expectVersionAndRender();
    Outcome snap = tonalix("snap --camera test -o " + quoted(m_root / "snap.jpg"));
    EXPECT_EQ(snap.status, 0) << snap.output;
    auto photo = files::readAll((m_root / "snap.jpg").string());
    ASSERT_TRUE(photo) << snap.output;
    ASSERT_GT(photo->size(), 2u);
    EXPECT_EQ((*photo)[0], 0xFF);
    EXPECT_EQ((*photo)[1], 0xD8);

    // Errors and warnings would keep it out of an archive; the remaining
    // notes are of the kind explained where the package is made.
    if (onPath("lintian")) {
        Outcome lint = run("lintian --suppress-tags spelling-error-in-binary " + quoted(m_package));
        std::istringstream lines(lint.output);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:")) << line;
        }
    }
}

// The metainfo's screenshot is the one the build made and the install
// provides, at the size it declares; its newest release is this version.
TEST_F(InstallTest, TheMetainfoShowsTheInstalledScreenshotAndThisRelease)
{
    auto metainfo = files::readText((m_prefix / "share/metainfo" / (std::string(kId) + ".metainfo.xml")).string());
    ASSERT_TRUE(metainfo);
    auto attribute = [&](const std::string& element, const std::string& name) -> std::string {
        const std::size_t start = metainfo->find("<" + element + " ");
        if (start == std::string::npos)
            return {};
        const std::size_t end = metainfo->find('>', start);
        const std::size_t at = metainfo->find(" " + name + "=\"", start);
        if (at == std::string::npos || at > end)
            return {};
        const std::size_t value = at + name.size() + 3;
        return metainfo->substr(value, metainfo->find('"', value) - value);
    };
    EXPECT_EQ(attribute("release", "version"), TONALIX_VERSION);

    const std::size_t image = metainfo->find("<image ");
    ASSERT_NE(image, std::string::npos) << "no screenshot";
    const std::size_t open = metainfo->find('>', image) + 1;
    const std::string url = metainfo->substr(open, metainfo->find('<', open) - open);
    const fs::path installed = m_prefix / "share/tonalix/screenshots" / fs::path(url).filename();
    ASSERT_TRUE(fs::is_regular_file(installed)) << installed << " for " << url;
    auto picture = graphics::loadPng(installed.string());
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::to_string(picture->width()), attribute("image", "width"));
    EXPECT_EQ(std::to_string(picture->height()), attribute("image", "height"));
    // The app's screen, not a blank one: the camera's picture through a look.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < picture->height(); y += 7)
        for (int x = 0; x < picture->width(); x += 7) {
            const std::uint8_t* p = picture->pixel(x, y);
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    EXPECT_GT(colours.size(), 1000u);
}

TEST(BundleLocation, TheInstalledBundleBesideABinFolderElseTheBuildTrees)
{
    char pattern[] = "/tmp/tonalix-bundle-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path root = pattern;
    // usr/resources is there as a rival: usr/bin must still choose the share folder. Nothing is
    // created beside bare/bin or lone/app.
    for (const char* folder : {"usr/bin", "usr/share/tonalix/resources", "usr/resources", "build/app", "build/resources",
                               "build/tools", "bare/bin", "lone/app"})
        fs::create_directories(root / folder);
    struct Case {
        const char* executableIn;
        const char* bundle;
    };
    // A bin folder leads to share/tonalix/resources beside it, other folders to a resources folder
    // beside them. The bare and lone cases show that a path is returned even when that folder does
    // not exist.
    for (Case c : {Case{"usr/bin", "usr/share/tonalix/resources"}, Case{"build/app", "build/resources"},
                   Case{"build/tools", "build/resources"}, Case{"bare/bin", "bare/share/tonalix/resources"},
                   Case{"lone/app", "lone/resources"}}) {
        SCOPED_TRACE(c.executableIn);
        EXPECT_EQ(foundation::Bundle::locateResources((root / c.executableIn).string()),
                  (root / c.bundle).lexically_normal().string());
    }
    fs::remove_all(root);
}

} // namespace
