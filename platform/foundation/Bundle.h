#pragma once

// The application bundle: the resources folder of the install prefix
// (PREFIX/share/tonalix/resources for PREFIX/bin/tonalix), or the build
// tree's (build/resources for build/app/tonalix, build/tools/..., ...).

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Bundle {
public:
    // The app's reverse-DNS name: its desktop id, the name of its icons and
    // metainfo, the window's class and what the location service knows it by.
    static constexpr const char* kIdentifier = "io.github.tonalix.Tonalix";

    static Bundle& main();
    // Points the main bundle at a folder (tests, tools).
    static void setMainPath(std::string path);
    // The resources folder for an executable in that directory: the
    // installed one when the executable sits in a bin folder that has it,
    // else the build tree's; the build tree's path when neither exists.
    static std::string locateResources(const std::string& executableDirectory);

    const std::string& resourcePath() const { return m_path; }

    // The resource name.type; a leading separator in name is allowed
    // ("/Settings" with "plist"). Nothing when the file is missing.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;
    // The resource with exactly this file name.
    std::optional<std::string> pathForResource(std::string_view fileName) const;

private:
    explicit Bundle(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

} // namespace foundation
