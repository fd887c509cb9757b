#pragma once

// Puts the default settings file in place on first run and writes the
// settings tree back. Holds the Documents path and the reasons it has
// already logged. Main thread.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace plist {
class Dictionary;
}
class SettingsTree;

class FileController {
public:
    // Documents is looked up (and created) here.
    FileController();
    explicit FileController(std::string documentDirectory) : m_documentDirectoryString(std::move(documentDirectory)) {}

    const std::string& documentDirectoryString() const { return m_documentDirectoryString; }
    void setDocumentDirectoryString(std::string path) { m_documentDirectoryString = std::move(path); }

    // Copies the bundle resource name.type into Documents unless an entry of
    // that name is already there; an existing file is never touched.
    void copyFromBundleToDocumentDictionary(std::string_view name, std::string_view type) const;
    // Writes the tree as an XML property list to the name inside Documents,
    // atomically. An absent tree writes nothing. A tree that cannot be
    // written, or a write that fails, is logged with the reason, once per
    // distinct reason, so a failing save every few seconds does not flood
    // the log. True when the file was written.
    bool saveDictionaryToPlistFile(const SettingsTree& tree, std::string_view fileName) const;

    // The bundle's copy of name.type (the defaults every key falls back
    // to), read in memory; nothing, with the reason in whyNot, when it is
    // missing or invalid.
    static std::shared_ptr<plist::Dictionary> bundleDictionary(std::string_view name, std::string_view type,
                                                               std::string* whyNot = nullptr);

    // For a settings file named on the command line: why it cannot be used,
    // or nothing. A file that does not exist yet is fine while its folder
    // does (the run starts from the defaults).
    static std::optional<std::string> namedFileProblem(const std::string& path);

private:
    void logOnce(const std::string& line) const;

    std::string m_documentDirectoryString;
    mutable std::mutex m_loggedMutex;
    mutable std::set<std::string> m_logged;
};
