#pragma once

// The localised string table of the bundle: "strings/<language>.strings"
// under the resources folder, lines of the form "Key" = "Text"; (comments
// with // or /* */). English is the fallback language.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// The text for key, or defaultValue when the table has none. Any thread.
// `table` names the file ("Localizable" is the default table, which is the
// language file itself).
std::string localizedString(std::string_view key, std::string_view defaultValue = {},
                            std::string_view table = {});

// Parses the table format; malformed lines are skipped. Exposed for tests.
std::vector<std::pair<std::string, std::string>> parseStringsFile(std::string_view text);

// Tests: forgets the loaded tables.
void reloadStringTables();

} // namespace ui
