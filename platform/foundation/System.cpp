/*
 * Reads the machine's model from the first system file that yields any text, and formats the local
 * time.
 */
#include "platform/foundation/System.h"

#include "platform/foundation/Files.h"

#include <ctime>

namespace foundation::system {

std::string hardwareModel()
{
    for (const char* path : {"/proc/device-tree/model", "/sys/firmware/devicetree/base/model",
                             "/sys/class/dmi/id/product_name"}) {
        auto text = files::readText(path, 4096);
        if (!text)
            continue;
        std::string model;
        for (char c : *text) {
            // Device-tree strings end with a NUL and sysfs ones with a newline, so either ends the
            // model.
            if (c == '\0' || c == '\n')
                break;
            if (static_cast<unsigned char>(c) < 0x80)
                model += c;
        }
        if (!model.empty())
            return model;
    }
    return "";
}

std::string exifDateNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The result takes 19 characters and a terminator, so 32 bytes are enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

} // namespace foundation::system
