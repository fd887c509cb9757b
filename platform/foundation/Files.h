#pragma once

// Paths and whole-file operations. Every write that replaces a file is
// atomic: a crash or a full disk leaves the old file or the whole new one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paths {

// Joins a name to a directory as a path component: a leading separator in
// the name is not doubled, so join(d, "/a") == join(d, "a") == d + "/a".
std::string join(std::string_view directory, std::string_view name);

// $XDG_CONFIG_HOME/tonalix (an absolute XDG_CONFIG_HOME only), else
// ~/.config/tonalix; created if missing. Absolute, no trailing separator.
std::string documentsDirectory();

// The user's home directory ($HOME, else the password database).
std::string homeDirectory();

// The directory that holds the running executable.
std::string executableDirectory();

} // namespace paths

namespace files {

using Bytes = std::vector<std::uint8_t>;

// True for any file-system entry: file, directory or link (even a dangling one).
bool exists(const std::string& path);

// The whole file; nothing when it is missing, unreadable, not a regular
// file, or larger than maxBytes.
std::optional<Bytes> readAll(const std::string& path, std::size_t maxBytes = std::size_t(1) << 31);
std::optional<std::string> readText(const std::string& path, std::size_t maxBytes = std::size_t(1) << 31);

// Writes to a temporary file in the same directory, flushes it to disk and
// renames it over the destination. On failure the destination is untouched
// and the temporary file is removed.
bool writeAtomically(const std::string& path, const void* data, std::size_t size);
inline bool writeAtomically(const std::string& path, const Bytes& bytes)
{
    return writeAtomically(path, bytes.data(), bytes.size());
}
inline bool writeAtomically(const std::string& path, std::string_view text)
{
    return writeAtomically(path, text.data(), text.size());
}

// Creates the directory and its parents; true when it exists afterwards.
bool createDirectories(const std::string& path);

} // namespace files
