/*
 * Turns the program's arguments into a CommandLine and holds the usage and help texts. The first
 * argument picks the route: render and look have their remaining arguments copied over unparsed,
 * cameras accepts none, snap goes to parseSnap, and everything else is read by parseApp as options
 * of the windowed app. Nothing is printed here and the process is not ended: a problem is left as
 * text in line.error, which also stops the parsing loops, so the first problem found is the one
 * reported. A caller must therefore look at the error before acting on the options, some of which
 * may already be filled in.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace app {

namespace {

// The same synopsis lines stand at the top of kHelp, and snap's line also opens kSnapHelp. They
// are separate literals, so a changed option has to be edited in each.
constexpr const char* kUsage =
    "usage: tonalix [--camera auto|test|DEVICE] [--settings FILE] [--screenshot FILE] [--headless] [FILE]\n"
    "       tonalix snap [--camera auto|test|DEVICE] [--settings FILE] [-o FILE] [--count N] [--interval SECONDS]\n"
    "       tonalix render [--settings FILE] [--white-point X,Y] [--look FILE [--look-strength S]] [-v] [--jobs N] IN... (-o DIR | OUT)\n"
    "       tonalix cameras\n"
    "       tonalix look export [--settings FILE] [--size N] [--format cube|hald] OUT\n"
    "       tonalix --help | --version\n";

constexpr const char* kHelp =
    "Tonalix: a camera with live colour effects.\n"
    "\n"
    "usage: tonalix [--camera auto|test|DEVICE] [--settings FILE] [--screenshot FILE] [--headless] [FILE]\n"
    "       tonalix snap [--camera auto|test|DEVICE] [--settings FILE] [-o FILE] [--count N] [--interval SECONDS]\n"
    "       tonalix render [--settings FILE] [--white-point X,Y] [--look FILE [--look-strength S]] [-v] [--jobs N] IN... (-o DIR | OUT)\n"
    "       tonalix cameras\n"
    "       tonalix look export [--settings FILE] [--size N] [--format cube|hald] OUT\n"
    "       tonalix --help | --version\n"
    "\n"
    "Options:\n"
    "  --camera auto|test|DEVICE  which camera to use. auto (the default) takes the\n"
    "                             system's cameras and falls back to the built-in test\n"
    "                             camera when there are none; test takes the test\n"
    "                             camera; DEVICE names one camera by its node\n"
    "                             (/dev/video0) or its name.\n"
    "  --settings FILE            read and write the settings in FILE instead of\n"
    "                             ~/.config/tonalix/Settings.plist; a FILE that does\n"
    "                             not exist yet starts from the defaults. Settings\n"
    "                             are written when the app goes to the background\n"
    "                             and when it quits.\n"
    "  --screenshot FILE          write the screen to FILE as a PNG shortly after start\n"
    "                             and quit; works without a display.\n"
    "  --headless                 run with no window (the screen is drawn offscreen).\n"
    "  FILE                       open this JPEG or PNG picture into the review.\n"
    "  -h, --help                 print this help and exit.\n"
    "  --version                  print the version and exit.\n"
    "\n"
    "Commands:\n"
    "  snap     take photos with no window, as the shutter and Save do\n"
    "           (tonalix snap --help).\n"
    "  render   apply the effects of a settings file to pictures\n"
    "           (tonalix render --help).\n"
    "  cameras  list the cameras found, one a line: the backend (pipewire, v4l2,\n"
    "           libcamera), the name, what --camera takes for it and its sizes.\n"
    "           With none, says for each backend why not (PipeWire not running\n"
    "           or without camera nodes, no /dev/video devices, a device without\n"
    "           permission or in use, libcamera missing) and what to do; exits 1.\n"
    "  look     write the effects of a settings file as a colour table\n"
    "           (tonalix look --help).\n"
    "\n"
    "Keys:\n"
    "  Space, Enter      shutter; while reviewing, Enter saves the photo\n"
    "  Escape            retake while reviewing; closes the effect panel\n"
    "  Enter, Escape     close a message box; any key closes the first-run help\n"
    "  R                 rotate the photo while reviewing\n"
    "  F                 step the flash mode\n"
    "  E                 lock or unlock the exposure\n"
    "  C                 switch between the back and the front camera\n"
    "  P                 open or close the effect panel\n"
    "  L                 pick a picture from the photo library\n"
    "  W                 then a click on the viewfinder: make that spot grey (sets\n"
    "                    Temperature and Tint); Escape cancels\n"
    "  B (held)          show the picture without its effects while held (also the\n"
    "                    middle mouse button, or a long press on the review)\n"
    "  V                 split view: without the effects left of a divider you can\n"
    "                    drag, with them on the right\n"
    "  H                 show or hide the histogram over the viewfinder and review\n"
    "  Z                 stripe the viewfinder's clipped highlights (zebra)\n"
    "  + and -           zoom in and out\n"
    "  Ctrl+Q            quit\n"
    "  arrow keys        tilt the simulated device: its bottom edge points that way\n"
    "                    (Down holds it upright, Up upside down)\n"
    "  Page Up/Down      lay the simulated device face up or face down\n";

// The defaults quoted here, 1 photo and 0 seconds, are not set by parseSnap, which writes those
// fields only when the option is given. They have to agree with the initial values in SnapOptions.
constexpr const char* kSnapHelp =
    "usage: tonalix snap [--camera auto|test|DEVICE] [--settings FILE] [-o FILE] [--count N] [--interval SECONDS]\n"
    "\n"
    "Takes photos with no window through the same capture, effects, orientation\n"
    "(held upright, back camera), metadata and photo library as the shutter and\n"
    "Save, and prints the path of each saved photo. Exits with status 1 and one\n"
    "line saying why when a photo cannot be taken or saved.\n"
    "\n"
    "  --camera auto|test|DEVICE  as for the app.\n"
    "  --settings FILE            the effects to use; the file is only read (one\n"
    "                             that does not exist yet: the defaults).\n"
    "  -o FILE                    also write the photo to FILE (one photo only): a\n"
    "                             .jpg or .jpeg name gets the saved JPEG, a .png name\n"
    "                             a PNG of it; - writes the JPEG to standard output\n"
    "                             (not to a terminal), and then no path is printed.\n"
    "  --count N                  take N photos (1 by default).\n"
    "  --interval SECONDS         from one shutter to the next (0 by default: as\n"
    "                             soon as the last photo is saved).\n";

// A dash followed by a digit or a point is enough: "-5" and "-.5" count, while "-o" and a lone "-"
// do not. Whether the rest is a valid number is left to parseCount and parseSeconds.
bool looksNumeric(const std::string& text)
{
    return text.size() > 1 && text[0] == '-' && (std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.');
}

// Takes the value after option `name`, or says that it is missing. A value
// may not be empty, and only a lone "-" may look like an option; a number's
// value may be negative, so that the number itself is refused by name.
bool takeValue(std::span<const std::string> args, std::size_t& i, std::string& value, CommandLine& line,
               bool number = false)
{
    const std::string& name = args[i];
    // Refusing a dash here keeps "--camera --headless" from taking --headless as the camera's
    // name. With number set, "--count -3" gets through and parseCount turns it down, so the
    // message can quote the -3. A file whose name starts with a dash can still be given as
    // "./-name".
    if (i + 1 >= args.size() || args[i + 1].empty()
        || (args[i + 1].size() > 1 && args[i + 1][0] == '-' && !(number && looksNumeric(args[i + 1])))) {
        line.error = name + " needs a value";
        return false;
    }
    // Leaves the caller's index on the value, so that the loop's own ++i steps past both. On
    // failure the index has not moved, and line.error ends the loop.
    value = args[++i];
    return true;
}

// A lone "-" is not an option: parseSnap refuses it as an unexpected file, and parseApp takes it
// as a picture name.
bool isOption(const std::string& arg)
{
    return arg.size() > 1 && arg[0] == '-';
}

// Accepts a whole number from 1 up to the largest int and gives nullopt for the rest; the caller
// words the message.
std::optional<int> parseCount(const std::string& text)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "3x" parses as 3 with end short of
    // the text's end, and that comparison is what refuses it. A number too large for an int comes
    // back through ec.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

// Decimal digits with an optional fraction ("2", "0.5", ".5"): no sign,
// exponent, hexadecimal or infinity, which strtod would all take.
std::optional<double> parseSeconds(const std::string& text)
{
    // The loop vets the characters before any conversion: "1e3" fails at the e, "-1" at the sign
    // and "inf" at the i.
    std::size_t digits = 0, points = 0;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    // Without a digit, "." alone would pass the loop, and so would "1.2.3" without the limit on
    // points.
    if (digits == 0 || points > 1)
        return std::nullopt;
    double value = 0;
    // Unlike strtod, from_chars does not depend on the locale, so the point is the decimal
    // separator everywhere.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // Digits alone can still be too many for a double: a run of 400 nines passes the loop above
    // and is refused here.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// What -o may name: a JPEG or a PNG by its extension, or "-".
bool isSnapOutput(const std::string& path)
{
    if (path == "-")
        return true;
    std::size_t dot = path.rfind('.');
    // A slash after the last dot means that the dot belongs to a directory: "shots.jpg/one" has no
    // extension and is refused, while "shots.d/one.jpg" passes.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string ext = path.substr(dot + 1);
    // Lowered so that "PHOTO.JPG" is accepted too. The cast to unsigned char is required, since
    // tolower is undefined for other negative values.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg" || ext == "png";
}

// Reads the arguments that follow the word snap. An option given twice keeps its last value, since
// each one simply overwrites its field.
void parseSnap(std::span<const std::string> args, CommandLine& line)
{
    SnapOptions& snap = line.snap;
    for (std::size_t i = 0; i < args.size() && !line.error; ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "-h" || arg == "--help") {
            // Help wins over whatever follows it and skips the check after the loop, but an error
            // met earlier has already ended the loop: "--bogus --help" reports the unknown option.
            line.command = Command::SnapHelp;
            return;
        } else if (arg == "--camera") {
            if (takeValue(args, i, value, line))
                snap.camera = value;
        } else if (arg == "--settings") {
            if (takeValue(args, i, value, line))
                snap.settingsPath = value;
        } else if (arg == "-o") {
            if (!takeValue(args, i, value, line))
                break;
            // The name is checked while parsing, so a wrong extension is reported before any photo
            // is taken.
            if (isSnapOutput(value))
                snap.outputPath = value;
            else
                line.error = "-o needs a name ending in .jpg, .jpeg or .png, or - for standard output, not \"" + value
                    + "\"";
        } else if (arg == "--count") {
            // The last argument lets a negative number through takeValue, so that the message
            // below can name it.
            if (!takeValue(args, i, value, line, true))
                break;
            if (auto count = parseCount(value))
                snap.count = *count;
            else
                line.error = "--count needs a whole number of photos, 1 or more, not \"" + value + "\"";
        } else if (arg == "--interval") {
            if (!takeValue(args, i, value, line, true))
                break;
            if (auto seconds = parseSeconds(value))
                snap.interval = *seconds;
            else
                line.error = "--interval needs a number of seconds, 0 or more, not \"" + value + "\"";
        } else if (isOption(arg)) {
            line.error = "unknown option " + arg;
        } else {
            line.error = "snap takes no file: unexpected \"" + arg + "\"";
        }
    }
    // Checked after the loop because the two options may come in either order. "-o a.jpg --count
    // 1" is fine; with --count 2 it is refused.
    if (!line.error && !snap.outputPath.empty() && snap.count > 1)
        line.error = "-o copies one photo: leave it out with --count " + std::to_string(snap.count);
}

// Reads the windowed app's options and at most one picture. line.command is left as it was unless
// help or the version is asked for, and either of those ends parsing at once.
void parseApp(std::span<const std::string> args, CommandLine& line)
{
    AppOptions& app = line.app;
    bool positionalOnly = false;
    for (std::size_t i = 0; i < args.size() && !line.error; ++i) {
        const std::string& arg = args[i];
        std::string value;
        // Tested before the option names, so that after "--" even "--help" is a file name. An
        // empty argument is not an option either and lands here, where it gets its own message.
        if (positionalOnly || !isOption(arg)) {
            if (!app.fileToOpen.empty())
                line.error = "one picture at a time: unexpected \"" + arg + "\"";
            else if (arg.empty())
                line.error = "the picture to open has no name";
            else
                app.fileToOpen = arg;
        } else if (arg == "--") {
            // The "--" itself is dropped, and the switch cannot be undone: "-- -x.jpg" opens the
            // picture named -x.jpg.
            positionalOnly = true;
        } else if (arg == "-h" || arg == "--help") {
            line.command = Command::Help;
            return;
        } else if (arg == "--version") {
            line.command = Command::Version;
            return;
        } else if (arg == "--camera") {
            if (takeValue(args, i, value, line))
                app.camera = value;
        } else if (arg == "--settings") {
            if (takeValue(args, i, value, line))
                app.settingsPath = value;
        } else if (arg == "--screenshot") {
            if (takeValue(args, i, value, line))
                app.screenshotPath = value;
        } else if (arg == "--headless") {
            app.headless = true;
        } else {
            line.error = "unknown option " + arg;
        }
    }
}

} // namespace

// Expects the arguments without the program's name, since args[0] is compared with the command
// words.
CommandLine parseCommandLine(std::span<const std::string> args)
{
    CommandLine line;
    // A command word counts only in first place. "--headless snap" goes to parseApp, which takes
    // snap as the picture to open; a picture really named snap can be given as "./snap".
    if (!args.empty() && args[0] == "render") {
        line.command = Command::Render;
        // Copied as strings, so the result does not depend on the caller's array staying alive.
        // Mistakes in these arguments are not noticed here.
        line.renderArguments.assign(args.begin() + 1, args.end());
        return line;
    }
    if (!args.empty() && args[0] == "cameras") {
        line.command = Command::Cameras;
        // The command is set even when an error is too, so line.command alone does not tell that
        // the line was accepted.
        if (args.size() > 1)
            line.error = "cameras takes no arguments: unexpected \"" + args[1] + "\"";
        return line;
    }
    if (!args.empty() && args[0] == "look") {
        line.command = Command::Look;
        line.lookArguments.assign(args.begin() + 1, args.end());
        return line;
    }
    if (!args.empty() && args[0] == "snap") {
        line.command = Command::Snap;
        // subspan drops the word snap without copying; parseSnap copies the values it keeps.
        parseSnap(args.subspan(1), line);
        return line;
    }
    parseApp(args, line);
    return line;
}

// These three return string literals, which last for the whole run and must not be freed.
const char* usageText() { return kUsage; }
const char* helpText() { return kHelp; }
const char* snapHelpText() { return kSnapHelp; }

} // namespace app
