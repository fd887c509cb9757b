/*
 * Checks how settings are loaded, repaired and saved at launch, both through a delegate that runs
 * only the settings steps and directly on a SettingsTree. The fixture points XDG_CONFIG_HOME at a
 * temporary folder, so loadSettings and saveSettings work on a throwaway Settings.plist. Tests
 * either plant a file there before loading or let the first load create it. What they expect is
 * then read through the typed getters, or from the file's own text.
 */
#include "app/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Exposes the settings steps of launch without building the screen.
class SettingsOnlyDelegate : public AppDelegate {
public:
    using AppDelegate::loadSettings;
    using AppDelegate::saveSettings;
};

// The environment variable must be in place before a test calls loadSettings, which is why it is
// set here and not in the tests. Each test gets a new folder, so no settings carry over.
class LaunchSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array,
        // not a string literal.
        char pattern[] = "/tmp/tonalix-launch-XXXXXX";
        m_dir = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        m_settings = m_dir + "/tonalix/Settings.plist";
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the variable is cleared before its
        // folder goes; a later test would otherwise inherit a path that no longer exists.
        unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf " + m_dir).c_str());
    }

    std::string m_dir;
    std::string m_settings;
};

} // namespace

TEST_F(LaunchSettingsTest, TheDefaultFileHoldsEveryParameterAtItsNeutralValue)
{
    auto root = plist::readFile(foundation::Bundle::main().pathForResource("Settings", "plist").value());
    ASSERT_TRUE(root);
    SettingsTree tree(root);
    // HelpCamera is left out of the shipped file on purpose for this check: an absent key reads as
    // false, which is how a first run is told from one where the help was seen.
    EXPECT_FALSE(root->contains("HelpCamera"));
    EXPECT_TRUE(root->contains("CaptureMode"));
    EXPECT_TRUE(root->contains("HDVideo"));
    auto parameters = tree.parameters();
    for (const char* key : {"Saturation", "Contrast", "Brightness", "Temperature", "VignetteIntensity",
                            "VignetteRadius", "MatrixIndex", "XProIndex", "BWIndex"})
        EXPECT_TRUE(parameters.contains(key)) << key;
    EXPECT_EQ(parameters.floatValue("Saturation"), 1.0f);
    EXPECT_EQ(parameters.floatValue("Contrast"), 1.0f);
    EXPECT_EQ(parameters.floatValue("Brightness"), 0.0f);
    EXPECT_EQ(parameters.floatValue("Temperature"), 6500.0f);
    EXPECT_EQ(parameters.floatValue("VignetteIntensity"), 0.0f);
    EXPECT_EQ(parameters.unsignedValue("MatrixIndex"), 0u);
    // The neutral curve maps each input to itself. Keys count from 1, so i = 0 checks X1 and Y1
    // against 0, and i = 4 checks X5 and Y5 against 1. Quarters are exact in binary, so plain
    // equality holds.
    const float identity[] = {0, 0.25f, 0.5f, 0.75f, 1};
    for (int i = 0; i < 5; ++i) {
        std::string n = std::to_string(i + 1);
        EXPECT_EQ(tree.curve().floatValue("X" + n), identity[i]);
        EXPECT_EQ(tree.curve().floatValue("Y" + n), identity[i]);
    }
}

TEST_F(LaunchSettingsTest, LaunchResetsThePerRunKeysWhateverTheFileSays)
{
    auto root = plist::readFile(foundation::Bundle::main().pathForResource("Settings", "plist").value());
    // Every key gets a value other than its resting one, so a reset can be told from a value that
    // was merely kept. The first three must come back false, false and 0; FlashMode and HelpCamera
    // must survive.
    root->set("EXPMode", true);
    root->set("FrontCamera", true);
    root->set("TonalixIndex", 3u);
    root->set("FlashMode", 2u);
    root->set("HelpCamera", true);
    // The folder is new and empty, so the subfolder has to exist before the file can be written
    // into it.
    files::createDirectories(m_dir + "/tonalix");
    ASSERT_TRUE(files::writeAtomically(m_settings, plist::serializeXml(*root).value()));

    SettingsOnlyDelegate delegate;
    delegate.loadSettings();
    const auto& tree = delegate.settingsDictionary();
    EXPECT_FALSE(tree.boolValue("EXPMode"));
    EXPECT_FALSE(tree.boolValue("FrontCamera"));
    EXPECT_EQ(tree.unsignedValue("TonalixIndex"), 0u);
    EXPECT_EQ(tree.unsignedValue("FlashMode"), 2u);
    EXPECT_TRUE(tree.boolValue("HelpCamera"));
}

TEST_F(LaunchSettingsTest, FirstRunCopiesThenHelpSeenSurvivesASave)
{
    {
        // The inner scope destroys this delegate before the second one loads, so the flag can
        // reach the second only through the file on disk.
        SettingsOnlyDelegate first;
        first.loadSettings();
        EXPECT_TRUE(files::exists(m_settings));
        EXPECT_FALSE(first.settingsDictionary().boolValue("HelpCamera"));
        first.settingsDictionary().setBool("HelpCamera", true);
        first.saveSettings();
    }
    SettingsOnlyDelegate second;
    second.loadSettings();
    EXPECT_TRUE(second.settingsDictionary().boolValue("HelpCamera"));
}

// An unreadable file is never replaced or saved over; the run works on the
// bundle's defaults in memory instead of a flat grey camera.
TEST_F(LaunchSettingsTest, AnUnreadableFileStaysUntouchedAndTheRunUsesTheDefaults)
{
    files::createDirectories(m_dir + "/tonalix");
    // The XML breaks off after a key, with no value and no closing tags, so it cannot be parsed.
    const std::string corrupt = "<?xml version=\"1.0\"?><plist><dict><key>A</key>";
    ASSERT_TRUE(files::writeAtomically(m_settings, corrupt));
    SettingsOnlyDelegate delegate;
    // Capturing must start before the load, since the warning is printed during it.
    testing::internal::CaptureStderr();
    delegate.loadSettings();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("changes will not be kept"), std::string::npos) << told;
    SettingsTree& tree = delegate.settingsDictionary();
    EXPECT_EQ(tree.parameters().floatValue(settings::kSaturation), 1.0f);
    EXPECT_EQ(tree.parameters().floatValue(settings::kTemperature), 6500.0f);
    // A value is changed before saving so that the save has something new to write; the file must
    // still keep its corrupt text.
    tree.parameters().setFloat(settings::kContrast, 1.2f);
    EXPECT_EQ(tree.parameters().floatValue(settings::kContrast), 1.2f) << "changes live for the run";
    delegate.saveSettings();
    EXPECT_EQ(files::readText(m_settings), corrupt);
}

// One bad number in a hand-edited file: that key reads as the default (and
// is saved so), the others keep their values.
TEST_F(LaunchSettingsTest, ANumberThatIsNotFiniteReadsAsItsDefault)
{
    auto path = foundation::Bundle::main().pathForResource("Settings", "plist");
    ASSERT_TRUE(path);
    auto root = plist::readFile(*path);
    ASSERT_TRUE(root);
    // Three ways to end up without a finite float: NaN, a double too large for float (1e39 against
    // a maximum near 3.4e38), and minus infinity. The radius of 2.5 is the control, finite and
    // different from what is being repaired.
    root->dictionary(settings::kParameters)->set(settings::kContrast, std::numeric_limits<double>::quiet_NaN());
    root->dictionary(settings::kParameters)->set(settings::kSaturation, 1e39);
    root->dictionary(settings::kParameters)->set(settings::kBrightness, -std::numeric_limits<double>::infinity());
    root->dictionary(settings::kParameters)->set(settings::kVignetteRadius, 2.5);
    SettingsTree tree(root);
    // The defaults come from a second read of the file, so the bad numbers set in the first
    // dictionary are not in them.
    tree.setDefaults(plist::readFile(*path));
    testing::internal::CaptureStderr();
    // Three rounds over three bad keys make nine faulty reads, yet only three lines may be
    // printed. A warning on every read would give nine.
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(tree.parameters().floatValue(settings::kContrast), 1.0f);
        EXPECT_EQ(tree.parameters().floatValue(settings::kSaturation), 1.0f);
        EXPECT_EQ(tree.parameters().floatValue(settings::kBrightness), 0.0f);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 3) << "once per key: " << told;
    EXPECT_EQ(tree.parameters().floatValue(settings::kVignetteRadius), 2.5f);
    // Neither word may appear anywhere in the saved text, which shows that the bad numbers were
    // not written back.
    const std::string saved = *tree.serializeXml();
    EXPECT_EQ(saved.find("nan"), std::string::npos);
    EXPECT_EQ(saved.find("inf"), std::string::npos);
}

// The match is on the whole string: a neighbouring number, an empty model, a lower-case p or a
// trailing space each make it fail.
TEST_F(LaunchSettingsTest, SlowModelsAreExactlyTheThreeStrings)
{
    struct Case {
        const char* model;
        bool slow;
    };
    for (auto [model, slow] : {Case{"iPhone3,1", true}, Case{"iPhone3,2", true}, Case{"iPhone3,3", true},
                               Case{"iPhone3,4", false}, Case{"iPhone4,1", false}, Case{"", false},
                               Case{"iphone3,1", false}, Case{"iPhone3,1 ", false}})
        EXPECT_EQ(AppDelegate::isSlowModel(model), slow) << '"' << model << '"';
}
