/*
 * Finds the pictures folder by scanning the user-dirs text line by line, and appends the album's
 * folder name to it. A value must come out of its quotes as an absolute path; one that does not
 * counts as absent, so an earlier usable entry stands, or else Pictures under the home directory
 * is used.
 */
#include "platform/photos/Album.h"

#include "platform/foundation/Files.h"

#include <cstdlib>

namespace photos::album {

namespace {

constexpr std::string_view kPicturesKey = "XDG_PICTURES_DIR";
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Dropping '\r' keeps the closing quote last in files with CRLF line ends, as parseValue
    // needs.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The file is shell syntax written by xdg-user-dirs-update: a double-quoted
// path that starts with $HOME/ or /, with backslash escapes.
std::optional<std::string> parseValue(std::string_view value, const std::string& home)
{
    // The length check stops a lone quote from passing as both ends.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string path;
    for (std::string_view prefix : {"$HOME", "${HOME}"}) {
        // $HOMEX/a does not match here, and its '$' makes the loop below refuse it.
        if (value.substr(0, prefix.size()) == prefix
            && (value.size() == prefix.size() || value[prefix.size()] == '/')) {
            path = home;
            value.remove_prefix(prefix.size());
            break;
        }
    }
    // Only the rest of the value is scanned; characters of the home path are kept as they are.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        else if (value[i] == '$' || value[i] == '`' || value[i] == '"')
            return std::nullopt;  // some other expansion: not a path we can trust
        path += value[i];
    }
    // Stops at one character, so "/" stays the root.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

} // namespace

std::optional<std::string> picturesEntry(std::string_view userDirs, const std::string& home)
{
    std::optional<std::string> found;
    while (!userDirs.empty()) {
        std::size_t end = userDirs.find('\n');
        std::string_view line = trim(userDirs.substr(0, end));
        // On a last line without a newline, npos + 1 would wrap to 0 and the loop would never end.
        userDirs.remove_prefix(end == std::string_view::npos ? userDirs.size() : end + 1);
        if (line.substr(0, kPicturesKey.size()) != kPicturesKey)
            continue;
        std::string_view rest = trim(line.substr(kPicturesKey.size()));
        // Also skips longer names that merely start with the key.
        if (rest.empty() || rest.front() != '=')
            continue;
        // As in the shell, the last assignment wins.
        if (auto value = parseValue(trim(rest.substr(1)), home))
            found = value;
    }
    return found;
}

std::string picturesDirectory()
{
    std::string home = paths::homeDirectory();
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = paths::join(home, ".config");
    if (auto text = files::readText(paths::join(config, "user-dirs.dirs"), kMaxUserDirsBytes))
        if (auto entry = picturesEntry(*text, home))
            return *entry;
    return paths::join(home, "Pictures");
}

std::string directory()
{
    return paths::join(picturesDirectory(), kFolderName);
}

} // namespace photos::album
