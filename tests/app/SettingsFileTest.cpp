/*
 * Checks the settings file on disk: the first-run copy, saving, and what happens when the file
 * cannot be read or written. FileController does the copying and saving inside a temporary folder,
 * while SettingsTree wraps the dictionary that plist::readFile returns, or nothing when reading
 * fails. An absent tree must never be saved over the file it came from. Python's plistlib serves
 * as an independent reader and writer, so the format is not judged by this program's own parser
 * alone.
 */
#include "app/FileController.h"
#include "settings/SettingsTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyListXml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// FileController takes its folder as an argument, so these tests need no environment variable,
// only a fresh directory for each.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonalix-settings-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

// Runs a script and returns what it printed, with errors mixed in so that a traceback shows up in
// the failed comparison. The script is wrapped in single quotes for the shell and so must not
// contain one; its strings use double quotes. A nonzero wait status is appended as it stands: a
// script that exits with 1 adds "[exit 256]".
std::string runPython(const std::string& script)
{
    std::string command = "/usr/bin/python3 -c '" + script + "' 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        int status = pclose(p);
        if (status != 0)
            out += "[exit " + std::to_string(status) + "]";
    }
    return out;
}

} // namespace

TEST_F(SettingsFileTest, FirstRunCopiesTheResourceBytesAndLaterRunsDoNot)
{
    FileController files(m_dir);
    files.copyFromBundleToDocumentDictionary("/Settings", "plist");
    // The copy is compared byte for byte with the resource, so parsing and writing it out again
    // would not pass unless the result were identical.
    auto resource = files::readAll(foundation::Bundle::main().pathForResource("Settings", "plist").value());
    ASSERT_TRUE(resource);
    EXPECT_EQ(files::readAll(path("Settings.plist")), resource);

    // The text is not even a valid property list: the file's existence alone must stop a second
    // copy, whatever it holds.
    ASSERT_TRUE(files::writeAtomically(path("Settings.plist"), std::string_view("user's own file")));
    files.copyFromBundleToDocumentDictionary("/Settings", "plist");
    EXPECT_EQ(files::readText(path("Settings.plist")), "user's own file");

    // A missing resource copies nothing.
    files.copyFromBundleToDocumentDictionary("/NoSuchResource", "plist");
    EXPECT_FALSE(files::exists(path("NoSuchResource.plist")));
}

TEST_F(SettingsFileTest, SaveWithOrWithoutLeadingSeparatorWritesTheSameFile)
{
    FileController files(m_dir);
    auto root = plist::Dictionary::make();
    root->set("FlashMode", 1u);
    SettingsTree tree(root);
    files.saveDictionaryToPlistFile(tree, "/Settings.plist");
    auto first = files::readAll(path("Settings.plist"));
    // The value changes between the two saves, so reading 2 back proves that the name without a
    // separator reached the same file and not another one.
    tree.setUnsigned("FlashMode", 2);
    files.saveDictionaryToPlistFile(tree, "Settings.plist");
    auto loaded = plist::readFile(m_dir + "/Settings.plist");
    ASSERT_TRUE(first && loaded);
    EXPECT_EQ(loaded->get("FlashMode")->asUInt32(), 2u);
}

TEST_F(SettingsFileTest, AnAbsentTreeNeverOverwritesTheFile)
{
    ASSERT_TRUE(files::writeAtomically(path("Settings.plist"), std::string_view("<plist><corrupt")));
    FileController files(m_dir);
    // Reading the broken file yields no dictionary, and the tree built on it reports itself as not
    // present. Saving such a tree has to leave the file alone, or a user's damaged but repairable
    // settings would be lost.
    SettingsTree absent(plist::readFile(path("Settings.plist")));
    EXPECT_FALSE(absent.isPresent());
    files.saveDictionaryToPlistFile(absent, "/Settings.plist");
    EXPECT_EQ(files::readText(path("Settings.plist")), "<plist><corrupt");
}

TEST_F(SettingsFileTest, SavedFileReadsInPlistlibWithTheRightKinds)
{
    auto tree = plist::readFile(foundation::Bundle::main().pathForResource("Settings", "plist").value());
    ASSERT_TRUE(tree);
    SettingsTree settings(tree);
    settings.setBool("HelpCamera", true);
    settings.setUnsigned("FlashMode", 3);
    // 0.295 has no exact binary form, so it tests whether the written decimal text leads back to
    // the same float.
    settings.curve().setFloat("X2", 0.295f);
    FileController(m_dir).saveDictionaryToPlistFile(settings, "/Settings.plist");

    // The kinds matter as much as the values: plistlib returns bool, int or float according to the
    // XML element, so a whole number stored as a real must still load as float. X2 is compared
    // after packing both sides to single precision, because Python's 0.295 is a double and need
    // not equal the saved float digit for digit.
    std::string out = runPython(
        "import plistlib,struct\n"
        "d=plistlib.load(open(\"" + path("Settings.plist") + "\",\"rb\"))\n"
        "p=d[\"Parameters\"];c=p[\"Curve\"]\n"
        "assert d[\"HelpCamera\"] is True and d[\"HDVideo\"] is False\n"
        "assert type(d[\"FlashMode\"]) is int and d[\"FlashMode\"]==3\n"
        "assert type(p[\"MatrixIndex\"]) is int\n"
        "assert all(type(p[k]) is float for k in (\"Saturation\",\"Contrast\",\"Brightness\",\"Temperature\",\"VignetteIntensity\",\"VignetteRadius\"))\n"
        "assert all(type(c[k]) is float for k in c)\n"
        "assert struct.unpack(\"f\",struct.pack(\"f\",c[\"X2\"]))[0]==struct.unpack(\"f\",struct.pack(\"f\",0.295))[0]\n"
        "print(\"ok\")\n");
    EXPECT_EQ(out, "ok\n");
}

TEST_F(SettingsFileTest, APlistWrittenByPlistlibLoads)
{
    // Temperature is written as an integer but read with floatValue below, so the getter has to
    // convert. The name with an ampersand, the binary data and the mixed list are there to show
    // that other content does not stop the file from loading.
    std::string out = runPython(
        "import plistlib\n"
        "d={\"FlashMode\":2,\"EXPMode\":True,\"Parameters\":{\"Temperature\":6500,\"Saturation\":0.5,"
        "\"Curve\":{\"X2\":0.295}},\"Name\":\"a & b\",\"Blob\":b\"\\x00\\x01\",\"List\":[1,2.5,\"x\"]}\n"
        "plistlib.dump(d,open(\"" + path("Settings.plist") + "\",\"wb\"))\n"
        "print(\"ok\")\n");
    ASSERT_EQ(out, "ok\n");
    SettingsTree tree(plist::readFile(path("Settings.plist")));
    ASSERT_TRUE(tree.isPresent());
    EXPECT_EQ(tree.unsignedValue("FlashMode"), 2u);
    EXPECT_TRUE(tree.boolValue("EXPMode"));
    EXPECT_EQ(tree.parameters().floatValue("Temperature"), 6500.0f);
    EXPECT_EQ(tree.parameters().floatValue("Saturation"), 0.5f);
    EXPECT_EQ(tree.curve().floatValue("X2"), 0.295f);
}

// Recreates a setup where the settings file is a link into a folder of dotfiles. A save that
// simply renamed a new file over the path would replace the link and leave the target stale.
TEST_F(SettingsFileTest, SavingKeepsTheUsersModeAndLink)
{
    auto root = FileController::bundleDictionary("Settings", "plist");
    ASSERT_TRUE(root);
    SettingsTree tree(root);
    FileController files(m_dir);
    std::string dotfiles = m_dir + "/dotfiles";
    ASSERT_TRUE(files::createDirectories(dotfiles));
    ASSERT_TRUE(files.saveDictionaryToPlistFile(tree, "/Settings.plist"));
    ASSERT_EQ(rename(path("Settings.plist").c_str(), (dotfiles + "/Settings.plist").c_str()), 0);
    ASSERT_EQ(chmod((dotfiles + "/Settings.plist").c_str(), 0600), 0);
    // A relative link target is resolved from the link's own folder, so this points to the file
    // just moved into dotfiles.
    ASSERT_EQ(symlink("dotfiles/Settings.plist", path("Settings.plist").c_str()), 0);

    tree.setUnsigned("FlashMode", 2);
    ASSERT_TRUE(files.saveDictionaryToPlistFile(tree, "/Settings.plist"));
    struct stat link, target;
    // lstat looks at the link itself and stat at the file behind it; using stat for both would
    // hide a replaced link.
    ASSERT_EQ(lstat(path("Settings.plist").c_str(), &link), 0);
    ASSERT_EQ(stat((dotfiles + "/Settings.plist").c_str(), &target), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // The mask drops the file type bits and keeps the permissions, so only the mode set by chmod
    // is compared.
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    auto saved = plist::readFile(dotfiles + "/Settings.plist");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->get("FlashMode")->asUInt32(), 2u);
}

TEST_F(SettingsFileTest, AValueThatCannotBeWrittenIsLoggedOnceWithItsReason)
{
    std::vector<std::string> lines;
    // The sink holds a reference to the local vector, so it must be reset before the test returns.
    // The checks up to that point are EXPECTs, which carry on after a failure and still reach the
    // reset.
    foundation::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto root = plist::Dictionary::make();
    root->set("Name", std::string("bell\x07"));
    SettingsTree tree(root);
    FileController files(m_dir);
    EXPECT_FALSE(files.saveDictionaryToPlistFile(tree, "/Settings.plist"));
    // The same failure a second time must return false again but add no line.
    EXPECT_FALSE(files.saveDictionaryToPlistFile(tree, "/Settings.plist"));
    // A write that fails says why.
    FileController nowhere(m_dir + "/missing");
    // A number replaces the unwritable string, leaving the missing folder as the sole cause of the
    // next failure.
    tree.setUnsigned("Name", 1);
    EXPECT_FALSE(nowhere.saveDictionaryToPlistFile(tree, "/Settings.plist"));
    foundation::resetLogSink();
    // Three failed saves give two lines: one for the bad value, none for its repeat, one for the
    // missing folder.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The settings could not be saved to " + path("Settings.plist")
                            + ": the value at \"Name\" cannot be written: the string it holds the character U+0007, "
                              "which XML does not allow");
    EXPECT_EQ(lines[1], "The settings could not be saved: " + m_dir + "/missing/Settings.plist: No such file or directory");
    EXPECT_FALSE(files::exists(path("Settings.plist")));
}

TEST_F(SettingsFileTest, FilesInOtherEncodingsOrWithBadCharactersEitherSaveCleanlyOrStayUntouched)
{
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Byte E9 is a complete letter in ISO-8859-1, but in UTF-8 it opens a three-byte sequence, and
    // the "<" after it cannot continue one. In the last case the file is plain ASCII, yet the
    // reference stands for a character that XML 1.0 forbids.
    const Case cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>Caf\xE9</key>"
                       "<string>na\xEFve</string></dict></plist>", true},
        {"bytes that are not UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><dict><key>Caf\xE9</key>"
                                     "<string>x</string></dict></plist>", false},
        {"a control character", "<?xml version=\"1.0\"?><plist><dict><key>A</key><string>&#7;</string></dict></plist>",
         false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(files::writeAtomically(path("Settings.plist"), c.text));
        std::string why;
        SettingsTree tree(plist::readFile(path("Settings.plist"), &why));
        EXPECT_EQ(tree.isPresent(), c.readable) << c.name << ": " << why;
        // Saving succeeds exactly when reading did, since an absent tree is refused. The
        // unreadable files must then still hold their original text.
        EXPECT_EQ(FileController(m_dir).saveDictionaryToPlistFile(tree, "/Settings.plist"), c.readable) << c.name;
        if (!c.readable) {
            EXPECT_EQ(files::readText(path("Settings.plist")), c.text) << c.name;
            continue;
        }
        // The doubled backslashes hand Python the escapes themselves, which keeps the script in
        // ASCII. Matching the whole dictionary shows that the accented letters were converted and
        // not just copied as bytes.
        std::string out = runPython("import plistlib\n"
                                    "d=plistlib.load(open(\"" + path("Settings.plist") + "\",\"rb\"))\n"
                                    "assert d=={\"Caf\\u00e9\":\"na\\u00efve\"}, d\n"
                                    "print(\"ok\")\n");
        EXPECT_EQ(out, "ok\n") << c.name;
    }
}

TEST_F(SettingsFileTest, ANamedPipeWhereTheFileShouldBeIsRefusedAtOnceAndLeftAlone)
{
    // Opening a pipe normally waits for the other end, and nothing here ever opens it. Copying,
    // reading or saving without checking the file type first could therefore hang the test instead
    // of failing it.
    ASSERT_EQ(mkfifo(path("Settings.plist").c_str(), 0600), 0);
    FileController files(m_dir);
    files.copyFromBundleToDocumentDictionary("/Settings", "plist");
    std::string why;
    SettingsTree tree(plist::readFile(path("Settings.plist"), &why));
    EXPECT_FALSE(tree.isPresent());
    EXPECT_EQ(why, path("Settings.plist") + ": a named pipe, not a regular file");
    files.saveDictionaryToPlistFile(tree, "/Settings.plist");
    struct stat st;
    // Checked last, after copy, read and save have all had the chance to replace the pipe with a
    // regular file.
    ASSERT_EQ(lstat(path("Settings.plist").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
