#pragma once

#include <string>

namespace foundation::system {

// The hardware model: the device-tree model on ARM boards, the DMI product
// name on PCs, else an empty string. ASCII, no trailing newline.
std::string hardwareModel();

// The local date and time now as EXIF writes dates, "YYYY:MM:DD HH:MM:SS".
std::string exifDateNow();

} // namespace foundation::system
