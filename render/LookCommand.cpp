/*
 * Parses the arguments, loads the settings and writes a single output file, in that order, so a
 * bad command line or unreadable settings end the run before the output is touched. parse()
 * reports its own errors and returns nothing, which the command turns into status 2. Size and
 * format stay unset in Options until the output name is known, because each default depends on
 * what was given. The table is built whole in memory before it is written.
 */
#include "render/LookCommand.h"

#include "effects/LookExport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"

#include <charconv>
#include <filesystem>
#include <optional>

namespace app {

namespace {

using imaging::lutfile::Format;

constexpr const char* kUsage = "usage: tonalix look export [--settings FILE] [--size N] [--format cube|hald] OUT\n";
constexpr const char* kHelp =
    "usage: tonalix look export [--settings FILE] [--size N] [--format cube|hald] OUT\n"
    "\n"
    "Writes the effects of a settings file as one colour table for other programs:\n"
    "temperature, tone curve, colour controls, look and colour table. The vignette\n"
    "is left out, as it depends on where a pixel is in the picture.\n"
    "\n"
    "  --settings FILE      the settings whose effects to write (by default\n"
    "                       ~/.config/tonalix/Settings.plist).\n"
    "  --size N             points a side: 2 to 65 for .cube (33 by default); for a\n"
    "                       Hald picture a level squared, 4 to 64 (64 by default).\n"
    "  --format cube|hald   .cube text or a Hald picture (PNG); by default from\n"
    "                       OUT's extension (.png is Hald).\n"
    "  -h, --help           print this help and exit.\n";

// What the command line said. An empty optional means the option was not given, which
// runLookCommand needs to tell apart from a chosen value.
struct Options {
    bool help = false;
    std::string settingsPath;
    std::optional<int> size;
    std::optional<Format> format;
    std::string output;
};

std::optional<Options> parse(std::span<const std::string> args, std::FILE* err)
{
    // Returns nullopt so that each error can be printed and returned from parse() in one
    // statement.
    auto usage = [&](const std::string& what) {
        std::fprintf(err, "tonalix look: %s\n%s", what.c_str(), kUsage);
        return std::nullopt;
    };
    Options options;
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        options.help = true;
        return options;
    }
    if (args.empty() || args[0] != "export")
        return usage(args.empty() ? "say what to do: export" : "unknown command \"" + args[0] + "\"");
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help wins over whatever follows it, but an error earlier in the line is reported first.
        if (a == "-h" || a == "--help") {
            options.help = true;
            return options;
        }
        if (a == "--settings" || a == "--size" || a == "--format") {
            if (i + 1 >= args.size())
                return usage(a + " needs a value");
            // The next argument is taken as the value even when it starts with a dash, and the
            // index moves past it.
            const std::string& value = args[++i];
            if (a == "--settings") {
                options.settingsPath = value;
            } else if (a == "--size") {
                int size = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
                // The whole text must be the number: "33.5" stops at the point and "abc" gives an
                // error code, so both are refused. The range is not checked here; "-5" passes as a
                // number.
                if (ec != std::errc() || end != value.data() + value.size())
                    return usage("--size needs a whole number of points, not \"" + value + "\"");
                options.size = size;
            } else if (value == "cube" || value == "hald") {
                options.format = value == "cube" ? Format::Cube : Format::Hald;
            } else {
                return usage("--format is cube or hald, not \"" + value + "\"");
            }
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is not an option; it falls through and is taken as the output name.
            return usage("unknown option " + a);
        } else if (!options.output.empty()) {
            return usage("one output file only: unexpected \"" + a + "\"");
        } else {
            options.output = a;
        }
    }
    // An empty OUT argument ends up here too, as if none had been given.
    if (options.output.empty())
        return usage("no output file");
    if (options.settingsPath.empty())
        options.settingsPath = paths::join(paths::documentsDirectory(), "Settings.plist");
    return options;
}

} // namespace

int runLookCommand(std::span<const std::string> args, std::FILE* err, std::FILE* out)
{
    auto options = parse(args, err);
    if (!options)
        return 2;
    if (options->help) {
        std::fputs(kHelp, out);
        return 0;
    }
    std::string whyNot;
    auto root = plist::readFile(options->settingsPath, &whyNot);
    if (!root) {
        std::fprintf(err, "tonalix look: cannot read the settings file %s\n", whyNot.c_str());
        return 2;
    }
    SettingsTree settings(root);
    if (auto path = foundation::Bundle::main().pathForResource("Settings", "plist"))
        settings.setDefaults(plist::readFile(*path));

    const std::filesystem::path output(options->output);
    std::string extension = output.extension().string();
    // Lower case makes OUT.PNG choose Hald as well; the unsigned char cast keeps tolower defined
    // for bytes above 127.
    for (auto& ch : extension)
        ch = char(std::tolower((unsigned char)ch));
    // --format beats the extension: "--format cube film.png" writes cube text into film.png.
    const Format format = options->format.value_or(extension == ".png" ? Format::Hald : Format::Cube);
    // The default size follows the format settled just above, so this has to come after it.
    const int size = options->size.value_or(format == Format::Hald ? effects::kDefaultHaldExportSize
                                                                   : effects::kDefaultCubeExportSize);
    // The last argument is the file name without folder or extension: "out/warm.cube" gives
    // "warm".
    auto exported = effects::exportLook(settings, size, format, {}, output.stem().string());
    if (!exported.error.empty()) {
        std::fprintf(err, "tonalix look: %s\n%s", exported.error.c_str(), kUsage);
        return 2;
    }
    if (auto status = files::replace(options->output, exported.bytes.data(), exported.bytes.size()); !status) {
        std::fprintf(err, "tonalix look: cannot write %s\n", status.error().description.c_str());
        return 1;
    }
    return 0;
}

} // namespace app
