#pragma once

// The application bundle: the resources folder beside the build tree's
// executable (build/resources) or of the install prefix
// (PREFIX/share/tonalix/resources).

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Bundle {
public:
    static Bundle& main();
    // Points the main bundle at a folder (tests, tools).
    static void setMainPath(std::string path);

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
