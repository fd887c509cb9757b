#include "platform/graphics/Font.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace graphics {

namespace {

constexpr const char* kSystemFontDir = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kFontFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

FcConfig* g_config = nullptr;

bool loadFonts()
{
    FcConfig* config = FcConfigCreate();
    int loaded = 0;
    for (const char* file : kFontFiles) {
        // A copy in the bundle wins over the system's, so an installed app
        // carries its own faces.
        std::string path = foundation::Bundle::main().resourcePath() + "/fonts/" + file;
        if (!files::exists(path))
            path = std::string(kSystemFontDir) + file;
        if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())))
            ++loaded;
    }
    if (loaded == 0) {
        foundation::log("No bundled font could be loaded; text uses the system's fonts.");
        FcConfigDestroy(config);
        return false;
    }
    // The private configuration holds only our faces, so every lookup ends in
    // one of them, whatever else the machine has installed.
    g_config = config;
    return true;
}

} // namespace

Font Font::named(std::string_view name, float size)
{
    bool bold = name.ends_with("-Bold") || name.ends_with("Bold");
    return Font{"DejaVu Sans", size, bold};
}

namespace fonts {

bool ensureLoaded()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = loadFonts(); });
    return ok;
}

FcConfig* configuration()
{
    ensureLoaded();
    return g_config;
}

} // namespace fonts

} // namespace graphics
