#include "app/FileController.h"

#include "app/SettingsTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

FileController::FileController() : m_documentDirectoryString(paths::documentsDirectory()) {}

void FileController::copyFromBundleToDocumentDictionary(std::string_view name, std::string_view type) const
{
    std::string fileName = std::string(name) + "." + std::string(type);
    std::string destination = paths::join(m_documentDirectoryString, fileName);
    if (files::exists(destination))
        return;
    auto source = foundation::Bundle::main().pathForResource(name, type);
    if (!source)
        return;
    auto bytes = files::readAll(*source);
    if (!bytes)
        return;
    files::writeAtomically(destination, *bytes);
}

void FileController::saveDictionaryToPlistFile(const SettingsTree& tree, std::string_view fileName) const
{
    auto xml = tree.serializeXml();
    if (!xml)
        return;
    files::writeAtomically(paths::join(m_documentDirectoryString, fileName), *xml);
}
