// The desktop finds the running window's entry (its icon in the task bar,
// its name in the switcher, the end of the launch feedback) by the class
// the window announces; the entry must name that class.

#include "tests/e2e/AppFixture.h"

namespace e2e {
namespace {

std::string entryValue(const fs::path& entry, const std::string& key)
{
    std::ifstream in(entry);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

using DesktopEntryTest = AppFixture;

TEST_F(DesktopEntryTest, TheWindowAnnouncesTheClassItsEntryNames)
{
    const fs::path entry = fs::path(TONALIX_SOURCE_DIR) / "resources/desktop/io.github.tonalix.Tonalix.desktop";
    const std::string expected = entryValue(entry, "StartupWMClass");
    ASSERT_FALSE(expected.empty()) << entry << " names no StartupWMClass";
    ASSERT_TRUE(launch());
    EXPECT_EQ(driver().windowClass(), expected);
}

} // namespace
} // namespace e2e
