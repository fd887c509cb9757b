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

// Parses a whole document whose root is a dictionary. The document may be
// in UTF-8, UTF-16 (with a byte-order mark or detectable from its first
// characters) or ISO-8859-1, as its declaration says; strings come out as
// valid UTF-8. Anything else (bad XML, text that is invalid in its encoding,
// a character XML 1.0 does not allow, another root kind, an entity
// declaration, too deep, too large) gives nothing, never a partial tree, and
// sets whyNot to a sentence saying what is wrong.
std::shared_ptr<Dictionary> parseXml(std::string_view text, std::string* whyNot = nullptr);

// Reads and parses a file; a missing, unreadable or invalid file gives
// nothing, and whyNot names the file and the reason.
std::shared_ptr<Dictionary> readFile(const std::string& path, std::string* whyNot = nullptr);

// The document for a dictionary and everything in it, in UTF-8. Fails
// (nothing, whyNot saying which key and why) for a value that an XML reader
// would refuse: text that is not valid UTF-8 or holds a character XML 1.0
// does not allow, a date outside the years 1..9999, containers nested too
// deeply. So whatever it writes, parseXml reads back.
std::optional<std::string> serializeXml(const Dictionary& root, std::string* whyNot = nullptr);

} // namespace plist
