#pragma once

// Fonts by the names the screens ask for. The app's display face has no
// Linux counterpart, so every name maps to a face that ships with the
// bundle's fonts (DejaVu Sans), loaded into a private fontconfig
// configuration so text lays out the same on every machine. Sizes are in
// points, and one point is one drawing unit.

#include <string>
#include <string_view>

struct _FcConfig;

namespace graphics {

struct Font {
    std::string family = "DejaVu Sans";
    float size = 17;
    bool bold = false;

    // "GillSans-Bold" and any other "...-Bold" name give the bold face; any
    // other name the regular one.
    static Font named(std::string_view name, float size);
    static Font system(float size) { return Font{"DejaVu Sans", size, false}; }
    static Font boldSystem(float size) { return Font{"DejaVu Sans", size, true}; }

    bool operator==(const Font&) const = default;
};

namespace fonts {
// Any thread, idempotent: loads the private font configuration on first use.
// False when no font file could be loaded (text then falls back to whatever
// fontconfig's default configuration offers).
bool ensureLoaded();
// The private configuration (an FcConfig), or null when it could not be
// made. The process's default configuration is left alone.
struct _FcConfig* configuration();
} // namespace fonts

} // namespace graphics
