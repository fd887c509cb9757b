#pragma once

// Where the saved-photos album lives: the folder "Tonalix" in the user's
// pictures folder, found the way `xdg-user-dir PICTURES` finds it. Reads
// the environment and the user-dirs file on each call, so a change made
// while the app runs is honoured by the next save. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace photos::album {

inline constexpr const char* kFolderName = "Tonalix";

// XDG_PICTURES_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when
// unset or relative), with $HOME expanded; ~/Pictures when the file or the
// entry is missing or not absolute.
std::string picturesDirectory();

// The album folder: picturesDirectory()/Tonalix. Not created here.
std::string directory();

// The value of XDG_PICTURES_DIR in the text of a user-dirs file, expanded
// against `home`; nothing when there is no usable entry.
std::optional<std::string> picturesEntry(std::string_view userDirs, const std::string& home);

} // namespace photos::album
