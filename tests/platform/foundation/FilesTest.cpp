/*
 * Exercises path joining, the settings folder lookup, atomic replacement, bounded reads and bundle
 * lookup against the real file system. Tests that write files do so inside a fresh TempDir and
 * check the outcome through entry counts, permission bits and link status taken with plain POSIX
 * calls. Forked children play the writers that die or stay alive, so those tests rely on the order
 * of fork, kill and waitpid. Error cases compare the whole description, path first and reason
 * after, so rewording a message breaks them.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Owns one directory for the length of a test; paths built from it are dead once the object leaves
// scope.
struct TempDir {
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/tonalix-files-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string path;
};

// Counts hidden names too, so a leftover dot-named temporary shows up. A folder that cannot be
// opened counts as 0.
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

// Follows links, so a link reports its target's mode. The mask drops the file type but keeps the
// setuid, setgid and sticky bits; a failed stat gives 0.
mode_t permissions(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// lstat looks at the link itself, where stat would report on the file behind it.
bool isLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A process id that belonged to a process now gone.
pid_t deadProcessId()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Until it is reaped the child remains a zombie and its id is still taken.
    waitpid(child, nullptr, 0);
    return child;
}

} // namespace

TEST(Paths, JoinNeverDoublesTheSeparator)
{
    // The slash may come from the second part, from neither or from both; the result has exactly
    // one.
    EXPECT_EQ(paths::join("/home/u/.config/tonalix", "/Settings.plist"), "/home/u/.config/tonalix/Settings.plist");
    EXPECT_EQ(paths::join("/home/u/.config/tonalix", "Settings.plist"), "/home/u/.config/tonalix/Settings.plist");
    EXPECT_EQ(paths::join("/home/u/.config/tonalix/", "/Settings.plist"), "/home/u/.config/tonalix/Settings.plist");
}

TEST(Paths, DocumentsFollowXdgConfigHomeAndExist)
{
    TempDir tmp;
    // Copied into a string because setenv may invalidate the pointer getenv returned. Unset and
    // empty both become "", and both are restored as unset.
    std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (tmp.path + "/config").c_str(), 1);
    EXPECT_EQ(paths::documentsDirectory(), tmp.path + "/config/tonalix");
    EXPECT_TRUE(files::exists(tmp.path + "/config/tonalix"));
    // A relative value is not a valid base directory and is ignored.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    // Keeps the fallback folder inside the temporary directory instead of the user's real home.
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
    // A temporary left by either write would make this 2.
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
    // The texts differ in both letter and length, so a truncated or mixed file equals neither.
    const std::string oldText(200000, 'o');
    const std::string newText(300000, 'n');
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(files::writeAtomically(path, oldText));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves without pause until killed, so the signal can land at any stage of a write,
            // and the child never returns into the test runner.
            for (;;)
                files::writeAtomically(path, newText);
        }
        // The delay grows from 500 microseconds in round 0 to 13800 in round 19, spreading the
        // kills over different moments of a save.
        usleep(useconds_t(500 + round * 700));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped nothing can alter the file while it is read back.
        waitpid(child, &status, 0);
        auto text = files::readText(path);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == oldText || *text == newText) << "round " << round << ": " << text->size() << " bytes";
    }
}

TEST(Files, ReadingRefusesAnythingButARegularFileAtOnce)
{
    TempDir tmp;
    std::string fifo = tmp.path + "/Settings.plist";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string big = tmp.path + "/big";
    ASSERT_TRUE(files::writeAtomically(big, std::string(100, 'x')));
    struct Case {
        std::string path;
        std::size_t limit;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, files::kDefaultMaxBytes, "a named pipe, not a regular file"},
        {tmp.path, files::kDefaultMaxBytes, "a folder, not a regular file"},
        {"/dev/null", files::kDefaultMaxBytes, "a character device, not a regular file"},
        {tmp.path + "/missing", files::kDefaultMaxBytes, "No such file or directory"},
        {big, 99, "larger than the limit of 99 bytes"},
    };
    for (const auto& c : cases) {
        // What the read said, as text: "" for bytes read.
        auto reading = std::async(std::launch::async, [&] {
            auto contents = files::read(c.path, c.limit);
            return contents ? std::string() : contents.error().description;
        });
        // A future from std::async waits for its thread when destroyed, so a read still stuck here
        // would hang the test even after the failure is reported.
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Give the blocked open its writer so the test can end.
            close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << c.path << ": reading blocked";
        }
        EXPECT_EQ(reading.get(), c.path + ": " + c.reason);
    }
    // The limit is inclusive: the same 100 bytes are refused at 99 and read at 100.
    EXPECT_EQ(files::read(big, 100)->size(), 100u);
}

TEST(Files, ReplacingKeepsTheFilesPermissions)
{
    TempDir tmp;
    // 0444 covers replacing a file that its own mode makes read-only.
    for (mode_t mode : {0600, 0640, 0444, 0755}) {
        // The mode is printed in decimal, so 0600 gives "file384"; each mode still gets its own
        // file.
        std::string path = tmp.path + "/file" + std::to_string(mode);
        ASSERT_TRUE(files::writeAtomically(path, std::string_view("old")));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(bool(files::replace(path, "new", 3)));
        EXPECT_EQ(permissions(path), mode) << std::oct << mode;
        EXPECT_EQ(files::readText(path), "new");
    }
    // The mask can only be read by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    files::writeAtomically(tmp.path + "/fresh", std::string_view("x"));
    // A new file has no earlier mode to keep: a mask of 022 leaves 0644, and 077 leaves 0600.
    EXPECT_EQ(permissions(tmp.path + "/fresh"), 0644 & ~mask);
}

TEST(Files, ReplacingALinkWritesItsTargetAndKeepsTheLink)
{
    TempDir tmp;
    ASSERT_TRUE(files::createDirectories(tmp.path + "/dotfiles/tonalix"));
    ASSERT_TRUE(files::createDirectories(tmp.path + "/config"));
    std::string target = tmp.path + "/dotfiles/tonalix/Settings.plist";
    ASSERT_TRUE(files::writeAtomically(target, std::string_view("old")));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    struct Case {
        std::string link, pointsTo;
    };
    // Relative targets resolve from the link's own folder, so "../dotfiles" starts at config, and
    // chained.plist reaches the target by way of absolute.plist.
    const Case cases[] = {
        {tmp.path + "/config/absolute.plist", target},
        {tmp.path + "/config/relative.plist", "../dotfiles/tonalix/Settings.plist"},
        // A link to a link, followed to the end.
        {tmp.path + "/config/chained.plist", "absolute.plist"},
    };
    for (const auto& c : cases)
        ASSERT_EQ(symlink(c.pointsTo.c_str(), c.link.c_str()), 0);
    for (const auto& c : cases) {
        // The text names the link, so a pass cannot succeed on what an earlier one wrote.
        std::string text = "through " + c.link;
        ASSERT_TRUE(bool(files::replace(c.link, text.data(), text.size()))) << c.link;
        EXPECT_TRUE(isLink(c.link));
        EXPECT_EQ(files::readText(target), text);
        EXPECT_EQ(permissions(target), 0600u);
    }
    // Only the target is here and only the three links are in config, so no temporary stayed
    // behind in either folder.
    EXPECT_EQ(countEntries(tmp.path + "/dotfiles/tonalix"), 1);
    EXPECT_EQ(countEntries(tmp.path + "/config"), 3);

    // A dangling link gets its target created; a loop of links is an error.
    std::string dangling = tmp.path + "/config/dangling.plist";
    // The folder of the target exists and only the file is missing, unlike the missing-folder
    // case, which fails.
    ASSERT_EQ(symlink("../dotfiles/new.plist", dangling.c_str()), 0);
    EXPECT_TRUE(files::writeAtomically(dangling, std::string_view("made")));
    EXPECT_TRUE(isLink(dangling));
    EXPECT_EQ(files::readText(tmp.path + "/dotfiles/new.plist"), "made");
    std::string loop = tmp.path + "/config/loop";
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    EXPECT_EQ(files::replace(loop, "x", 1).error().description, loop + ": Too many levels of symbolic links");
}

TEST(Files, ReplacingRemovesOnlyTheTemporariesNoWriterHolds)
{
    TempDir tmp;
    std::string path = tmp.path + "/Settings.plist";
    // Held by a live writer under a dead process's id (ids mean nothing
    // across pid namespaces); abandoned under a live one's.
    std::string held = ".Settings.plist.tmp-" + std::to_string(deadProcessId()) + "-00000000000000ab";
    std::string abandoned = tmp.path + "/.Settings.plist.tmp-" + std::to_string(getppid()) + "-00000000000000cd";
    // Belongs to a different destination, so replacing Settings.plist must leave it alone even
    // though its process is dead.
    std::string otherFile = tmp.path + "/.Other.plist.tmp-" + std::to_string(deadProcessId()) + "-00000000000000ef";
    for (const auto& p : {abandoned, otherFile})
        ASSERT_TRUE(files::writeAtomically(p, std::string_view("partial")));
    // The child reports through this pipe once it has tried to claim its file, so the parent's
    // write cannot run too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t live = fork();
    if (live == 0) {
        int dir = open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY);
        char made = files::createClaimedTemporary(dir, held, 0600) >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &made, 1);
        // The descriptor stays open while the child sleeps, which keeps the claim held until the
        // kill.
        pause();
        _exit(0);
    }
    char made = 0;
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    ASSERT_EQ(made, 'y');
    EXPECT_TRUE(files::writeAtomically(path, std::string_view("whole")));
    kill(live, SIGKILL);
    // Waiting for the child's end makes sure its descriptors are closed before the next replace
    // looks at the file.
    waitpid(live, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_FALSE(files::exists(abandoned));
    EXPECT_TRUE(files::exists(tmp.path + "/" + held));
    EXPECT_TRUE(files::exists(otherFile));
    // Its writer gone, the next replace removes it.
    EXPECT_TRUE(files::writeAtomically(path, std::string_view("again")));
    EXPECT_FALSE(files::exists(tmp.path + "/" + held));
}

TEST(Files, AFailedWriteSaysWhy)
{
    TempDir tmp;
    ASSERT_TRUE(files::writeAtomically(tmp.path + "/plain", std::string_view("x")));
    ASSERT_TRUE(files::createDirectories(tmp.path + "/folder"));
    const std::pair<std::string, std::string> cases[] = {
        {tmp.path + "/missing/out.jpg", "No such file or directory"},
        {tmp.path + "/plain/out.jpg", "Not a directory"},
        {tmp.path + "/folder", "a folder, not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        EXPECT_EQ(files::replace(path, "x", 1).error().description, path + ": " + reason);
        // Just "plain" and "folder": a failed write leaves no temporary.
        EXPECT_EQ(countEntries(tmp.path), 2);
    }
}

TEST(Bundle, FindsResourcesByNameAndTypeOnly)
{
    auto& bundle = foundation::Bundle::main();
    // A leading slash is dropped, and name plus type finds the same file as the joined name.
    auto settings = bundle.pathForResource("/Settings", "plist");
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, bundle.pathForResource("Settings.plist").value());
    EXPECT_FALSE(bundle.pathForResource("NoSuchImage", "png"));
    EXPECT_FALSE(bundle.pathForResource("../CMakeCache.txt"));
}
