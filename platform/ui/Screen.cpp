/*
 * Keeps the one screen, made on first use, and passes its scale on to image loading.
 */
#include "platform/ui/Screen.h"

#include "platform/graphics/ImageLoading.h"

namespace ui {

Screen& Screen::main()
{
    static Screen* screen = new Screen();
    return *screen;
}

void Screen::setScale(float scale)
{
    // Written this way to catch NaN as well.
    if (!(scale > 0))
        scale = 1;
    m_scale = scale;
    graphics::setPreferredImageScale(scale);
}

} // namespace ui
