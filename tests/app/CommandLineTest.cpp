// The real program's command line: mistakes stop it before anything starts,
// the help says what every option and key does and agrees with the manual
// page, and without a display the app points to `snap`.

#include "tests/app/ProgramRun.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/graphics/ImageLoading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

namespace {

using testsupport::ProgramHome;

// The environment of a machine with no display at all.
constexpr const char* kNoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";

TEST(CommandLine, MistakesAreUsageErrorsThatStartNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        std::string usage;
    };
    const std::string app = "usage: tonalix [--camera";
    const std::string render = "usage: tonalix render";
    // A word that looks like an option is not taken as a value, so --camera followed by --headless
    // counts as a missing value. The numeric options do take "-1" and "-2", so that the message
    // can name the bad number. Mistakes in snap show the app's usage, those in render its own.
    const Case cases[] = {
        {{"--bogus"}, "tonalix: unknown option --bogus\n", app},
        {{"--screenshot"}, "tonalix: --screenshot needs a value\n", app},
        {{"--camera"}, "tonalix: --camera needs a value\n", app},
        {{"--camera", "--headless"}, "tonalix: --camera needs a value\n", app},
        {{"--settings"}, "tonalix: --settings needs a value\n", app},
        {{"a.jpg", "b.jpg"}, "tonalix: one picture at a time: unexpected \"b.jpg\"\n", app},
        {{"snap", "--bogus"}, "tonalix: unknown option --bogus\n", app},
        {{"snap", "--count", "0"}, "tonalix: --count needs a whole number of photos, 1 or more, not \"0\"\n", app},
        {{"snap", "--count", "2.5"}, "tonalix: --count needs a whole number of photos, 1 or more, not \"2.5\"\n", app},
        {{"snap", "--interval", "soon"}, "tonalix: --interval needs a number of seconds, 0 or more, not \"soon\"\n", app},
        // Numbers are decimal, and a bad one is named, negative or not.
        {{"snap", "--count", "-1"}, "tonalix: --count needs a whole number of photos, 1 or more, not \"-1\"\n", app},
        {{"snap", "--count", "0x10"}, "tonalix: --count needs a whole number of photos, 1 or more, not \"0x10\"\n", app},
        {{"snap", "--interval", "0x10"}, "tonalix: --interval needs a number of seconds, 0 or more, not \"0x10\"\n", app},
        {{"snap", "--interval", "-2"}, "tonalix: --interval needs a number of seconds, 0 or more, not \"-2\"\n", app},
        {{"snap", "--interval", "1e3"}, "tonalix: --interval needs a number of seconds, 0 or more, not \"1e3\"\n", app},
        {{"snap", "-o", "photo.gif"},
         "tonalix: -o needs a name ending in .jpg, .jpeg or .png, or - for standard output, not \"photo.gif\"\n", app},
        {{"snap", "--interval"}, "tonalix: --interval needs a value\n", app},
        {{"snap", "-o"}, "tonalix: -o needs a value\n", app},
        {{"snap", "-o", "x.jpg", "--count", "2"}, "tonalix: -o copies one photo: leave it out with --count 2\n", app},
        {{"snap", "photo.jpg"}, "tonalix: snap takes no file: unexpected \"photo.jpg\"\n", app},
        {{"render", "--bogus"}, "tonalix render: unknown option --bogus\n", render},
        {{"render", "--settings"}, "tonalix render: --settings needs a value\n", render},
    };
    // One home serves all the cases, so the single check after the loop covers every run.
    ProgramHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto outcome = home.run(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        // Only the start is compared because the usage text follows; the newline that ends each
        // message still proves that nothing was added to that line.
        EXPECT_TRUE(outcome.err.starts_with(c.message)) << outcome.err;
        EXPECT_NE(outcome.err.find(c.usage), std::string::npos) << outcome.err;
        // Errors must stay off standard output, where a caller may be collecting a picture or a
        // list of files.
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "config" / "tonalix")) << "nothing was launched";
}

// Every option the program knows is in its help and in the manual page, and
// every option the manual page names is one the program knows.
TEST(CommandLine, TheHelpAndTheManualPageNameTheSameOptionsAndKeys)
{
    ProgramHome home;
    std::string help;
    // The three help texts are joined, so an option counts as documented if any one of them names
    // it.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"--help"}, {"snap", "--help"},
                                               {"render", "--help"}}) {
        auto outcome = home.run(arguments);
        EXPECT_EQ(outcome.status, 0) << arguments.front();
        EXPECT_EQ(outcome.err, "");
        help += outcome.out;
    }
    auto man = files::readText(std::string(TONALIX_SOURCE_DIR) + "/resources/man/tonalix.1");
    ASSERT_TRUE(man);
    // Manual page source writes a literal hyphen as a backslash and a hyphen. Without this step
    // "\-\-count" would not be recognised as --count.
    const std::string page = std::regex_replace(*man, std::regex(R"(\\-)"), "-");

    auto options = [](const std::string& text) {
        std::set<std::string> found;
        // An option must start the text or follow white space, a bracket, a bar or a comma, so the
        // hyphen in "built-in" is not taken for one. In "[--camera" the bracket is matched by
        // group 1 and only --camera, group 2, is kept.
        std::regex option(R"((^|[\s\[(|,])(--?[a-z][a-z-]*))");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
            found.insert((*it)[2]);
        return found;
    };
    const std::set<std::string> inHelp = options(help);
    // The two comparisons below would both pass if an option were missing from the help and the
    // page alike; this fixed list catches that. A new option should be added here too.
    for (const char* known : {"--camera", "--settings", "--screenshot", "--headless", "--help", "--version", "-o",
                              "--count", "--interval", "-v", "-h"})
        EXPECT_TRUE(inHelp.count(known)) << known << " is not in the help";
    for (const std::string& option : options(page))
        EXPECT_TRUE(inHelp.count(option)) << option << " is in the manual page but not in the help";
    for (const std::string& option : inHelp)
        EXPECT_NE(page.find(option), std::string::npos) << option << " is in the help but not in the manual page";

    for (const char* key : {"Space, Enter", "Escape", "Ctrl+Q", "arrow keys", "Page Up"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
    // Single letters occur all over the text, so the key must open a line: a newline, two spaces,
    // the letter and a space. Changing the indentation of the help breaks this check.
    for (char key : std::string("RFECPLWVHZ"))
        EXPECT_NE(help.find(std::string("\n  ") + key + " "), std::string::npos) << key;
    EXPECT_NE(help.find("\n  B (held) "), std::string::npos);
    // In the page each key stands alone on a line in bold, set by the .B macro, so the search
    // includes the macro and the end of the line.
    for (const char* key : {".B R\n", ".B F\n", ".B E\n", ".B C\n", ".B P\n", ".B L\n", ".B W\n", ".B B\n", ".B V\n",
                            ".B H\n", ".B Z\n", ".B Ctrl+Q\n", ".B Escape\n"})
        EXPECT_NE(page.find(key), std::string::npos) << key << " is not in the manual page";
}

TEST(CommandLine, WithoutADisplayTheAppSaysSoAndPointsToSnap)
{
    // The second environment unsets the same variables and then sets DISPLAY to :97, so this case
    // needs a machine where no display server answers at that number.
    ProgramHome home;
    // No display named, and one named that cannot be opened.
    for (std::string environment : {std::string(kNoDisplay), std::string(kNoDisplay) + " DISPLAY=:97"}) {
        SCOPED_TRACE(environment);
        auto outcome = home.run({"--camera", "test"}, environment);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("there is no display"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("tonalix snap"), std::string::npos) << outcome.err;
    }
    // The home starts empty, so a settings file here could only come from one of the two runs.
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "config" / "tonalix" / "Settings.plist"))
        << "the app did not launch";
}

// A settings file named on the command line that does not exist yet: the
// app starts from the defaults and writes it when it quits; snap only
// reads settings, so it makes none. A missing folder is still an error.
TEST(CommandLine, ASettingsFileThatDoesNotExistYetStartsFromTheDefaults)
{
    ProgramHome home;
    const auto fresh = home.dir() / "new.plist";
    // With --screenshot the app ends by itself, which lets the test look at what it wrote on
    // quitting.
    auto app = home.run({"--camera", "test", "--settings", fresh.string(), "--screenshot",
                         (home.dir() / "shot.png").string()});
    ASSERT_EQ(app.status, 0) << app.err;
    // Read back through the property list reader, which shows that the file can be parsed and not
    // merely that it exists.
    auto written = plist::readFile(fresh.string());
    ASSERT_TRUE(written) << "written at quit";
    EXPECT_TRUE(written->dictionary("Parameters")) << "the defaults' effect parameters";

    const auto never = home.dir() / "never.plist";
    auto snap = home.run({"snap", "--camera", "test", "--settings", never.string()});
    ASSERT_EQ(snap.status, 0) << snap.err;
    EXPECT_FALSE(std::filesystem::exists(never));

    // The folder "missing" is never made. Snap refuses this path although it accepted a missing
    // file in an existing folder just above, and it ends with status 2 as for a usage mistake.
    auto nowhere = home.run({"snap", "--camera", "test", "--settings", (home.dir() / "missing/new.plist").string()});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_TRUE(nowhere.err.starts_with("tonalix snap: cannot read the settings file")) << nowhere.err;
}

// Render applies the effects of a settings file: without one it renders
// nothing and says which file is missing and how to name another.
TEST(CommandLine, RenderWithoutASettingsFileSaysWhichIsMissing)
{
    ProgramHome home;
    // A picture from the test data, so that the settings file is the one input that is missing.
    const std::string picture = std::string(TONALIX_TESTDATA_DIR) + "/exif-orientation/Landscape_6.jpg";
    const auto output = home.dir() / "out.jpg";
    // Where the program looks when no --settings is given, inside this run's own home; the full
    // path is part of the expected message.
    const auto own = home.dir() / "config" / "tonalix" / "Settings.plist";
    const auto named = home.dir() / "typo.plist";
    struct Case {
        std::vector<std::string> settings;
        std::string message;
    } cases[] = {
        {{}, "tonalix render: there is no settings file " + own.string()
                 + " (the app makes it when it first runs); name the settings whose effects to apply with "
                   "--settings FILE\n"},
        {{"--settings", named.string()}, "tonalix render: there is no settings file " + named.string()
                                             + "; name the settings whose effects to apply with --settings FILE\n"},
    };
    for (const auto& c : cases) {
        // Put together in the order render, then the settings option if the case has one, then the
        // input and the output.
        std::vector<std::string> arguments = {"render"};
        arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
        arguments.insert(arguments.end(), {picture, output.string()});
        auto outcome = home.run(arguments);
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        // Compared whole, unlike the usage mistakes above: no usage text or further line may
        // follow.
        EXPECT_EQ(outcome.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_FALSE(std::filesystem::exists(own)) << "render makes no settings file";
    }
}

// A name with control characters reaches the terminal escaped, on one line.
TEST(CommandLine, NamesArePrintedWithTheirControlCharactersEscaped)
{
    ProgramHome home;
    // The name holds the terminal sequence that sets a window title (escape, "]0;", text, bell)
    // and a line break. Printed raw, it would act on the terminal and split the message in two.
    const std::string evil = (home.dir() / "evil\x1b]0;owned\x07\nname.jpg").string();
    // The file has to exist and be unreadable as a picture, so that render gets as far as opening
    // it and then reports its name.
    ASSERT_TRUE(files::writeAtomically(evil, std::string_view("not a picture")));
    const std::string settings = std::string(TONALIX_BUNDLE_DIR) + "/Settings.plist";
    auto render = home.run({"render", "--settings", settings, evil, (home.dir() / "out.jpg").string()});
    // Status 1 marks work that failed, as against 2 for a command line that could not be accepted.
    EXPECT_EQ(render.status, 1);
    // The doubled backslashes stand for single ones in the output: the escape byte appears as the
    // four characters \x1b and the line break as \n.
    EXPECT_NE(render.err.find("evil\\x1b]0;owned\\x07\\nname.jpg: "), std::string::npos) << render.err;
    auto snap = home.run({"snap", "--camera", "/dev/vid\x1b[2Jeo\n9"});
    EXPECT_EQ(snap.status, 1);
    EXPECT_NE(snap.err.find("/dev/vid\\x1b[2Jeo\\n9"), std::string::npos) << snap.err;
    for (const auto* err : {&render.err, &snap.err}) {
        EXPECT_EQ(err->find_first_of("\x1b\x07"), std::string::npos) << *err;
        // The one newline allowed is the end of the message itself, so a raw line break from the
        // name would make the count 2.
        EXPECT_EQ(std::count(err->begin(), err->end(), '\n'), 1) << *err;
    }
}

TEST(CommandLine, RenderVerbosePrintsEachFileWritten)
{
    ProgramHome home;
    auto picture = graphics::Bitmap::make(8, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = picture->pixel(x, y);
            // Each pixel differs from its neighbours, and the products stay within a byte: at most
            // 7 * 30 = 210 and 5 * 40 = 200.
            p[0] = std::uint8_t(x * 30), p[1] = std::uint8_t(y * 40), p[2] = 90, p[3] = 255;
        }
    const auto a = home.dir() / "a.png", b = home.dir() / "b.png", out = home.dir() / "out";
    ASSERT_TRUE(graphics::writePng(*picture, a.string()));
    ASSERT_TRUE(graphics::writePng(*picture, b.string()));
    const std::string settings = std::string(TONALIX_BUNDLE_DIR) + "/Settings.plist";

    // The control run: the same kind of job without -v must print nothing, so the lines checked
    // below come from the option.
    auto quiet = home.run({"render", "--settings", settings, a.string(), (home.dir() / "quiet.jpg").string()});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");

    // Two inputs with -o naming a folder that does not exist yet: render makes it and keeps each
    // picture's file name inside it.
    auto verbose = home.run({"render", "-v", "--settings", settings, a.string(), b.string(), "-o", out.string()});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // Compared whole, which fixes the order to that of the arguments and allows one path per line
    // and nothing else.
    EXPECT_EQ(verbose.out, (out / "a.png").string() + "\n" + (out / "b.png").string() + "\n");
    // Looks at the last file named, so that a printed path is backed by a file on disk.
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "b.png"));
}

} // namespace
