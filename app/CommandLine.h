#pragma once

// The program's command line: which command runs (the camera app, `render`,
// `look`, `snap`, `cameras`, the help or the version) and its options, read without side
// effects so that every mistake is found before anything starts. A mistake
// is a value: one sentence for the user, which main prints with the usage
// line before it exits with status 2.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app {

enum class Command { App, Render, Look, Snap, Cameras, Help, SnapHelp, Version };

// The camera app's options.
struct AppOptions {
    std::string camera;          // empty: leave the selection at "auto"
    std::string settingsPath;    // empty: the user's settings file
    std::string screenshotPath;  // write the screen here shortly after launch, then quit
    bool headless = false;       // no native window at all
    std::string fileToOpen;      // a picture to open into the review
};

// `tonalix snap`'s options.
struct SnapOptions {
    std::string camera;
    std::string settingsPath;
    std::string outputPath;  // a copy of the (single) photo
    int count = 1;
    double interval = 0;     // seconds from one shutter to the next
};

struct CommandLine {
    Command command = Command::App;
    AppOptions app;
    SnapOptions snap;
    // What follows "render" or "look", for its own parser.
    std::vector<std::string> renderArguments;
    std::vector<std::string> lookArguments;
    // Set for a command line that cannot run: what is wrong, in one sentence
    // without the program's name.
    std::optional<std::string> error;
};

// args: argv without the program name.
CommandLine parseCommandLine(std::span<const std::string> args);

// The short synopsis printed after a mistake.
const char* usageText();
// --help: every command and option with what it does, and the keys.
const char* helpText();
// `snap --help`.
const char* snapHelpText();

} // namespace app
