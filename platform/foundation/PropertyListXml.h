#pragma once

// The XML property-list format, version 1.0: the settings file's form.
// Numbers go through std::to_chars / std::from_chars, so the C locale's
// decimal separator never leaks into the file.

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plist {

// Files or texts larger than this are refused unread.
inline constexpr std::size_t kMaxXmlBytes = 16 * 1024 * 1024;
// Containers nested deeper than this are refused.
inline constexpr int kMaxNesting = 64;

// Parses a whole document whose root is a dictionary. Anything else (bad
// XML, another root kind, an entity declaration, too deep, too large) gives
// nothing, never a partial tree.
std::shared_ptr<Dictionary> parseXml(std::string_view text);

// Reads and parses a file; a missing or unreadable file gives nothing.
std::shared_ptr<Dictionary> readFile(const std::string& path);

// The document for a dictionary and everything in it. Fails (nothing) for a
// value that XML cannot carry, such as a string with control characters.
std::optional<std::string> serializeXml(const Dictionary& root);

} // namespace plist
