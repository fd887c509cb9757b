#include "platform/foundation/Bundle.h"

#include "platform/foundation/Files.h"

#include <filesystem>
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

constexpr const char* kInstalledResources = "../share/tonalix/resources";
constexpr const char* kBuildTreeResources = "../resources";
constexpr const char* kBesideResources = "resources";

bool isBinFolder(const std::string& directory)
{
    auto slash = directory.find_last_of('/');
    return std::string_view(directory).substr(slash == std::string::npos ? 0 : slash + 1) == "bin";
}

} // namespace

std::string Bundle::locateResources(const std::string& executableDirectory)
{
    // A build tree may hold a resources folder one level up from a bin
    // folder too (a prefix inside it, say); the layout of the executable's
    // own folder decides which comes first.
    const bool installed = isBinFolder(executableDirectory);
    const char* first = installed ? kInstalledResources : kBuildTreeResources;
    const char* second = installed ? kBuildTreeResources : kInstalledResources;
    // The executable's directory comes from /proc/self/exe with its links
    // resolved, so folding ".." away is safe.
    auto resolve = [&](const char* relative) {
        return std::filesystem::path(paths::join(executableDirectory, relative)).lexically_normal().string();
    };
    for (const char* relative : {first, second, kBesideResources}) {
        std::string candidate = resolve(relative);
        if (isDirectory(candidate))
            return candidate;
    }
    return resolve(first);
}

Bundle& Bundle::main()
{
    std::lock_guard lock(gBundleMutex);
    auto& slot = bundleSlot();
    if (!slot)
        slot.reset(new Bundle(locateResources(paths::executableDirectory())));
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
