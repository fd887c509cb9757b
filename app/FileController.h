#pragma once

// Puts the default settings file in place on first run and writes the
// settings tree back. Holds nothing but the Documents path. Main thread.

#include <string>
#include <string_view>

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
    // atomically. An absent tree writes nothing.
    void saveDictionaryToPlistFile(const SettingsTree& tree, std::string_view fileName) const;

private:
    std::string m_documentDirectoryString;
};
