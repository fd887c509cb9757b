// Every image the views load by name, read from their source code, is in
// the bundle at both scales: a renamed or misspelt picture fails here
// rather than showing nothing on screen.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> sourcesIn(const std::string& folder)
{
    std::vector<std::string> paths;
    std::string dir = std::string(TONALIX_SOURCE_DIR) + "/" + folder;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.ends_with(".cpp") || name.ends_with(".h"))
                paths.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return paths;
}

// The ways the views name a picture: a literal passed to the loader, a
// literal chosen in a switch, the panel's tab and page tables, the launch
// image constant, and printf-style families.
std::set<std::string> namesInCode(std::set<std::string>& formats)
{
    const std::regex patterns[] = {
        std::regex(R"re(imageNamed\("([^"]+)"\))re"),
        std::regex(R"re(name = "([A-Za-z0-9]+)";)re"),
        std::regex(R"re(\{tv::k\w+, "\w+", "(\w+)"\})re"),
        std::regex(R"re(k\w*ImageName = "(\w+)")re"),
    };
    const std::regex pageTable(R"re(kPageBackgrounds\[[^\]]*\] = \{([^}]*)\})re");
    const std::regex literal(R"re("(\w+)")re");
    const std::regex format(R"re("(\w*%d\w*)")re");
    std::set<std::string> names;
    for (const char* folder : {"overlay", "panel", "screen"}) {
        for (const auto& path : sourcesIn(folder)) {
            std::string text = files::readText(path).value_or("");
            for (const auto& pattern : patterns)
                for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
                    names.insert((*it)[1]);
            for (std::sregex_iterator it(text.begin(), text.end(), pageTable), end; it != end; ++it) {
                std::string body = (*it)[1];
                for (std::sregex_iterator l(body.begin(), body.end(), literal); l != end; ++l)
                    names.insert((*l)[1]);
            }
            for (std::sregex_iterator it(text.begin(), text.end(), format), end; it != end; ++it)
                formats.insert((*it)[1]);
        }
    }
    return names;
}

} // namespace

TEST(ImageNamesInCode, EveryPictureTheViewsNameIsInTheBundleAtBothScales)
{
    // How many members each family of names has (looks 0 to 7, the two
    // variants of look 1, the four of look 4).
    const std::map<std::string, int> families = {
        {"Matrix%d", 8}, {"Matrix%dOff", 8}, {"XProMode%d", 2}, {"BWMode%d", 4}};
    std::set<std::string> formats;
    std::set<std::string> names = namesInCode(formats);
    for (const auto& format : formats) {
        auto family = families.find(format);
        ASSERT_NE(family, families.end()) << "a new family of image names: " << format;
        for (int i = 0; i < family->second; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, format.c_str(), i);
            names.insert(name);
        }
    }
    // Guards against a pattern that silently stopped matching.
    EXPECT_GE(names.size(), 45u);
    EXPECT_TRUE(names.count("Default") && names.count("FlashAuto") && names.count("IconTemp") &&
                names.count("TonalixVignette") && names.count("Matrix7Off") && names.count("BWMode3"));

    const auto& bundle = foundation::Bundle::main();
    for (const auto& name : names) {
        EXPECT_TRUE(bundle.pathForResource(name, "png")) << name << ".png";
        EXPECT_TRUE(bundle.pathForResource(name + "@2x", "png")) << name << "@2x.png";
    }
}
