#include "app/FileController.h"
#include "app/SettingsTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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
    auto resource = files::readAll(foundation::Bundle::main().pathForResource("Settings", "plist").value());
    ASSERT_TRUE(resource);
    EXPECT_EQ(files::readAll(path("Settings.plist")), resource);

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
    settings.curve().setFloat("X2", 0.295f);
    FileController(m_dir).saveDictionaryToPlistFile(settings, "/Settings.plist");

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
