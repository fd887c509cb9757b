/*
 * Looks up interface text by key in per-language files that are read on first use and then kept in
 * memory. localizedString takes the lock, tries the user's language and then English, and gets
 * each file's entries from table(), which parses the file with parseStringsFile if the cache lacks
 * it. The cache is shared by all threads and guarded by one mutex. reloadStringTables empties it,
 * so the next lookup reads from disk again.
 */
#include "platform/ui/Strings.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace ui {

namespace {

constexpr const char* kFallbackLanguage = "en";

// byFile maps a file name to that file's entries. The mutex guards it, but table() takes no lock
// itself, so its caller must already hold it.
struct Tables {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::string>> byFile;
};

Tables& tables()
{
    // Created once and never deleted, so a lookup made while static objects are being destroyed at
    // exit still finds a live mutex and map.
    static Tables* t = new Tables();
    return *t;
}

// The user's language from the locale variables ("de_DE.UTF-8" gives "de").
std::string userLanguage()
{
    // The first variable that is set and not empty decides alone. With LC_ALL=C and
    // LANG=de_DE.UTF-8 the result is "en", as LANG is never reached.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value)
            continue;
        std::string lang(value);
        lang = lang.substr(0, lang.find_first_of("_.@"));
        if (lang == "C" || lang == "POSIX")
            return kFallbackLanguage;
        // Only plain language codes name a file.
        for (char c : lang) {
            // The code becomes part of a file name, so anything outside a to z falls back: "de-DE"
            // has no cut character, keeps its '-' and gives "en".
            if (c < 'a' || c > 'z')
                return kFallbackLanguage;
        }
        return lang.empty() ? kFallbackLanguage : lang;
    }
    return kFallbackLanguage;
}

// Call with the mutex held. The returned reference survives later insertions, because map nodes do
// not move, but not a clear by reloadStringTables.
const std::map<std::string, std::string>& table(const std::string& fileName)
{
    auto& t = tables();
    auto it = t.byFile.find(fileName);
    if (it != t.byFile.end())
        return it->second;
    std::map<std::string, std::string> entries;
    std::string path = foundation::Bundle::main().resourcePath() + "/strings/" + fileName;
    // A file that cannot be read leaves the entries empty, and the empty table is cached as well,
    // so a missing language is tried on disk only once.
    if (auto bytes = files::readAll(path)) {
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // When a key occurs twice in the file, the later text wins.
        for (auto& [key, value] : parseStringsFile(text))
            entries[key] = value;
    }
    return t.byFile.emplace(fileName, std::move(entries)).first->second;
}

bool isValidTableName(std::string_view name)
{
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::vector<std::pair<std::string, std::string>> parseStringsFile(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0, n = text.size();
    auto skipSpaceAndComments = [&] {
        for (;;) {
            while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
                ++i;
            if (i + 1 < n && text[i] == '/' && text[i + 1] == '/') {
                while (i < n && text[i] != '\n')
                    ++i;
            } else if (i + 1 < n && text[i] == '/' && text[i + 1] == '*') {
                std::size_t end = text.find("*/", i + 2);
                // An unclosed block comment swallows the rest of the text.
                i = end == std::string_view::npos ? n : end + 2;
            } else {
                return;
            }
        }
    };
    // Appends the unescaped text to s and leaves i just past the closing quote. Returns false when
    // there is no opening quote or the text ends before the closing one.
    auto readQuoted = [&](std::string& s) {
        if (i >= n || text[i] != '"')
            return false;
        ++i;
        while (i < n && text[i] != '"') {
            char c = text[i++];
            if (c == '\\' && i < n) {
                char e = text[i++];
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            s += c;
        }
        if (i >= n)
            return false;
        ++i;
        return true;
    };
    // Resumes after the next semicolon or line end, whichever comes first. It moves at least one
    // character unless the text is used up, so a malformed entry cannot stall the main loop.
    auto skipToNextEntry = [&] {
        while (i < n && text[i] != ';' && text[i] != '\n')
            ++i;
        if (i < n)
            ++i;
    };
    while (true) {
        skipSpaceAndComments();
        if (i >= n)
            break;
        std::string key, value;
        if (!readQuoted(key)) {
            skipToNextEntry();
            continue;
        }
        skipSpaceAndComments();
        if (i >= n || text[i] != '=') {
            skipToNextEntry();
            continue;
        }
        ++i;
        skipSpaceAndComments();
        if (!readQuoted(value)) {
            skipToNextEntry();
            continue;
        }
        skipSpaceAndComments();
        // The closing semicolon is optional.
        if (i < n && text[i] == ';')
            ++i;
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

std::string localizedString(std::string_view key, std::string_view defaultValue, std::string_view tableName)
{
    std::string prefix;
    if (!tableName.empty() && tableName != "Localizable") {
        // A table name is a file name part, never a path.
        if (!isValidTableName(tableName))
            return std::string(defaultValue.empty() ? key : defaultValue);
        prefix = std::string(tableName) + ".";
    }
    std::lock_guard lock(tables().mutex);
    for (const std::string& language : {userLanguage(), std::string(kFallbackLanguage)}) {
        // The default table gives "de.strings"; a table named Errors gives "Errors.de.strings".
        const auto& entries = table(prefix + language + ".strings");
        auto it = entries.find(std::string(key));
        if (it != entries.end())
            return it->second;
    }
    return std::string(defaultValue.empty() ? key : defaultValue);
}

void reloadStringTables()
{
    std::lock_guard lock(tables().mutex);
    tables().byFile.clear();
}

} // namespace ui
