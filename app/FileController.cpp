/*
 * Connects the settings tree in memory with property lists on disk. The instance methods join a
 * file name to the stored Documents path and write there through files::replace. The two static
 * ones only read, and hand their reason back to the caller instead of logging it. Failed reads and
 * writes in the instance methods go through logOnce, whose set of past lines is mutable so that
 * const methods can add to it.
 */
#include "app/FileController.h"

#include "settings/SettingsTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyListXml.h"

#include <filesystem>

FileController::FileController() : m_documentDirectoryString(paths::documentsDirectory()) {}

void FileController::copyFromBundleToDocumentDictionary(std::string_view name, std::string_view type) const
{
    std::string fileName = std::string(name) + "." + std::string(type);
    std::string destination = paths::join(m_documentDirectoryString, fileName);
    if (files::exists(destination))
        return;
    // A resource the bundle lacks ends the copy without a log line.
    auto source = foundation::Bundle::main().pathForResource(name, type);
    if (!source)
        return;
    auto contents = files::read(*source);
    if (!contents) {
        logOnce("The default settings could not be read: " + contents.error().description);
        return;
    }
    if (auto status = files::replace(destination, contents->data(), contents->size()); !status)
        logOnce("The default settings could not be copied: " + status.error().description);
}

bool FileController::saveDictionaryToPlistFile(const SettingsTree& tree, std::string_view fileName) const
{
    auto root = tree.snapshot();
    if (!root)
        return false;
    std::string path = paths::join(m_documentDirectoryString, fileName);
    std::string why;
    auto xml = plist::serializeXml(*root, &why);
    if (!xml) {
        // The path is part of the line, so the same reason for another file is logged separately.
        logOnce("The settings could not be saved to " + path + ": " + why);
        return false;
    }
    if (auto status = files::replace(path, xml->data(), xml->size()); !status) {
        logOnce("The settings could not be saved: " + status.error().description);
        return false;
    }
    return true;
}

std::shared_ptr<plist::Dictionary> FileController::bundleDictionary(std::string_view name, std::string_view type,
                                                                    std::string* whyNot)
{
    auto path = foundation::Bundle::main().pathForResource(name, type);
    if (!path) {
        if (whyNot)
            *whyNot = std::string(name) + "." + std::string(type) + ": not in the bundle "
                + foundation::Bundle::main().resourcePath();
        return nullptr;
    }
    return plist::readFile(*path, whyNot);
}

std::optional<std::string> FileController::namedFileProblem(const std::string& path)
{
    std::error_code ec;
    // Made absolute first because a bare name has an empty parent: run in /home/u, "a.plist" gives
    // the folder /home/u.
    auto folder = std::filesystem::absolute(path, ec).parent_path();
    // With the folder missing too, this falls through and readFile supplies the reason.
    if (!files::exists(path) && std::filesystem::is_directory(folder, ec))
        return std::nullopt;
    std::string whyNot;
    if (plist::readFile(path, &whyNot))
        return std::nullopt;
    return whyNot;
}

void FileController::logOnce(const std::string& line) const
{
    {
        // The lock covers only the set and is released before logging. Lines are never removed, so
        // a failure that returns after a good save stays silent.
        std::lock_guard lock(m_loggedMutex);
        if (!m_logged.insert(line).second)
            return;
    }
    // Passed as an argument, since a path in the line may contain percent signs.
    foundation::log("%s", line.c_str());
}
