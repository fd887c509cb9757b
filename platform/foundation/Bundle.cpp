#include "platform/foundation/Bundle.h"

#include "platform/foundation/Files.h"

#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace foundation {

namespace {

std::mutex gBundleMutex;
std::unique_ptr<Bundle>& bundleSlot()
{
    static std::unique_ptr<Bundle> slot;
    return slot;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string findResources()
{
    std::string exe = paths::executableDirectory();
    for (const char* relative : {"../resources", "resources", "../share/tonalix/resources"}) {
        std::string candidate = paths::join(exe, relative);
        if (isDirectory(candidate))
            return candidate;
    }
    return paths::join(exe, "../resources");
}

} // namespace


Bundle& Bundle::main()
{
    std::lock_guard lock(gBundleMutex);
    auto& slot = bundleSlot();
    if (!slot)
        slot.reset(new Bundle(findResources()));
    return *slot;
}

void Bundle::setMainPath(std::string path)
{
    std::lock_guard lock(gBundleMutex);
    auto& slot = bundleSlot();
    if (slot)
        slot->m_path = std::move(path);
    else
        slot.reset(new Bundle(std::move(path)));
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const
{
    std::string fileName(name);
    if (!type.empty()) {
        fileName += '.';
        fileName += type;
    }
    return pathForResource(fileName);
}

std::optional<std::string> Bundle::pathForResource(std::string_view fileName) const
{
    // Resource names never climb out of the bundle.
    if (fileName.find("..") != std::string_view::npos)
        return std::nullopt;
    std::string path = paths::join(m_path, fileName);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return path;
}

} // namespace foundation
