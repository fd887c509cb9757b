#include "screen/ViewController.h"

#include "effects/LookExport.h"
#include "effects/LookLibrary.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/photos/Album.h"

#include <ctime>
#include <filesystem>

// Looks as files: tables dropped onto the window join the looks folder and
// apply at once; the Export button (and the key X) write the current
// effects as one table; a table in use that vanishes or breaks is said once.

namespace {

constexpr const char* kExportFolder = "Looks";

std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace

void ViewController::startLookReports()
{
    effects::LookLibrary::shared().setProblemHandler(
        [self = foundation::WeakRef(this, m_lifetime)](const std::string& message) {
            // Met on the capture queue, a worker reading a table or the main
            // thread: said on the main one.
            foundation::RunLoop::main().post([self, message] {
                if (ViewController* controller = self.lock())
                    controller->showMessage(message);
            });
        });
}

void ViewController::stopLookReports()
{
    effects::LookLibrary::shared().setProblemHandler(nullptr);
}

void ViewController::openLookFile(const std::string& path)
{
    auto added = effects::LookLibrary::shared().add(path);
    if (added.fileName.empty()) {
        foundation::log("%s", added.error.c_str());
        showMessage(added.error);
        return;
    }
    m_services.settings.parameters().setString(settings::kLookFile, added.fileName);
    showMessage("The look \"" + added.title + "\" (" + added.fileName + ") is in your looks and in use.");
    if (TonalixView* panel = m_tonalixView.get(); panel && m_tonalixView.isAttached()) {
        panel->clearSubViews();
        panel->loadSubViews();
    }
}

std::optional<std::string> ViewController::exportLook()
{
    const std::string folder = paths::join(photos::album::directory(), kExportFolder);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "Look %Y%m%d-%H%M%S", &local);
    std::string name = std::string(stamp) + ".cube";
    for (int n = 2; files::exists(paths::join(folder, name)); ++n)
        name = std::string(stamp) + " " + std::to_string(n) + ".cube";
    const std::string path = paths::join(folder, name);

    auto exported = effects::exportLook(m_services.settings, effects::kDefaultCubeExportSize,
                                        imaging::lutfile::Format::Cube, {}, stamp);
    std::string failure = exported.error;
    if (failure.empty() && !files::createDirectories(folder))
        failure = "cannot create " + folder;
    if (failure.empty())
        if (auto status = files::replace(path, exported.bytes.data(), exported.bytes.size()); !status)
            failure = status.error().failureReason;
    if (!failure.empty()) {
        const std::string message = "The look could not be written: " + failure + ".";
        foundation::log("%s", message.c_str());
        showMessage(message);
        return std::nullopt;
    }
    showMessage("The look is written to " + fileName(path) + " in Pictures/Tonalix/Looks.");
    return path;
}
