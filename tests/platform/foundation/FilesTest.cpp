#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TempDir {
    TempDir()
    {
        char pattern[] = "/tmp/tonalix-files-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string path;
};

int countEntries(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++n;
        closedir(d);
    }
    return n;
}

} // namespace

TEST(Paths, JoinNeverDoublesTheSeparator)
{
    EXPECT_EQ(paths::join("/home/u/.config/tonalix", "/Settings.plist"), "/home/u/.config/tonalix/Settings.plist");
    EXPECT_EQ(paths::join("/home/u/.config/tonalix", "Settings.plist"), "/home/u/.config/tonalix/Settings.plist");
    EXPECT_EQ(paths::join("/home/u/.config/tonalix/", "/Settings.plist"), "/home/u/.config/tonalix/Settings.plist");
}

TEST(Paths, DocumentsFollowXdgConfigHomeAndExist)
{
    TempDir tmp;
    std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (tmp.path + "/config").c_str(), 1);
    EXPECT_EQ(paths::documentsDirectory(), tmp.path + "/config/tonalix");
    EXPECT_TRUE(files::exists(tmp.path + "/config/tonalix"));
    // A relative value is not a valid base directory and is ignored.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    setenv("HOME", tmp.path.c_str(), 1);
    EXPECT_EQ(paths::documentsDirectory(), tmp.path + "/.config/tonalix");
    if (saved.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary)
{
    TempDir tmp;
    std::string path = tmp.path + "/Settings.plist";
    ASSERT_TRUE(files::writeAtomically(path, std::string_view("old")));
    ASSERT_TRUE(files::writeAtomically(path, std::string_view("new content")));
    EXPECT_EQ(files::readText(path), "new content");
    EXPECT_EQ(countEntries(tmp.path), 1);
    // A destination whose folder is missing fails and creates nothing.
    EXPECT_FALSE(files::writeAtomically(tmp.path + "/missing/x", std::string_view("x")));
    EXPECT_TRUE(files::exists(path));
    EXPECT_FALSE(files::exists(tmp.path + "/nothing"));
}

TEST(Files, AWriterKilledMidSaveLeavesTheOldOrTheNewFileWhole)
{
    TempDir tmp;
    std::string path = tmp.path + "/Settings.plist";
    const std::string oldText(200000, 'o');
    const std::string newText(300000, 'n');
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(files::writeAtomically(path, oldText));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                files::writeAtomically(path, newText);
        }
        usleep(useconds_t(500 + round * 700));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        auto text = files::readText(path);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == oldText || *text == newText) << "round " << round << ": " << text->size() << " bytes";
    }
}

TEST(Bundle, FindsResourcesByNameAndTypeOnly)
{
    auto& bundle = foundation::Bundle::main();
    auto settings = bundle.pathForResource("/Settings", "plist");
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, bundle.pathForResource("Settings.plist").value());
    EXPECT_FALSE(bundle.pathForResource("NoSuchImage", "png"));
    EXPECT_FALSE(bundle.pathForResource("../CMakeCache.txt"));
}
