/*
 * Prints one tab-separated line for each camera the system reports: backend, name, the --camera
 * argument that picks it, and its sizes. The list is fetched once and handed whole to
 * selectionFor, which needs the other entries to tell whether a name is shared. With an empty
 * list, the findings for each backend go to the error stream and the result is 1.
 */
#include "app/CamerasCommand.h"

#include "platform/camera/CameraDiagnosis.h"
#include "platform/camera/DeviceDiscovery.h"

#include <algorithm>
#include <string>

namespace app {

namespace {

std::string sizeText(camera::FrameSize size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The sizes a camera offers, largest first; sizes sent only as JPEG say so.
std::string resolutions(const camera::SystemCaptureDevice::Description& d)
{
    std::vector<camera::FrameSize> sizes;
    for (const auto& mode : d.rawModes)
        sizes.push_back(mode.live);
    std::sort(sizes.begin(), sizes.end(), [](camera::FrameSize a, camera::FrameSize b) {
        // The cast on the first factor makes the multiplication itself run in long. By area,
        // 1280x720 (921600) comes before 640x480 (307200).
        return long(a.width) * a.height > long(b.width) * b.height;
    });
    std::string text;
    for (camera::FrameSize size : sizes) {
        bool jpeg = std::find(d.jpegOnlySizes.begin(), d.jpegOnlySizes.end(), size) != d.jpegOnlySizes.end();
        text += (text.empty() ? "" : ", ") + sizeText(size) + (jpeg ? " (JPEG)" : "");
    }
    return text.empty() ? "no fixed sizes" : text;
}

// What --camera takes for it: its name, unless another camera shares it.
std::string selectionFor(const camera::SystemCaptureDevice::Description& d,
                         const std::vector<camera::SystemCaptureDevice::Description>& all)
{
    // The list includes d itself, so a count of 1 means no other camera has this name. Two cameras
    // of one name are each given by uniqueID.
    bool unique = std::count_if(all.begin(), all.end(), [&](const auto& other) { return other.name == d.name; }) == 1;
    const std::string& value = unique ? d.name : d.uniqueID;
    // A value with any other character, such as a space, is quoted so that a shell passes it on as
    // one argument; /dev/video0 stays bare.
    bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string("/._:-").find(c) != std::string::npos;
    });
    return "--camera " + (plain ? value : "\"" + value + "\"");
}

} // namespace

int runCamerasCommand(std::FILE* out, std::FILE* err)
{
    const auto cameras = camera::systemCameras();
    for (const auto& d : cameras)
        std::fprintf(out, "%s\t%s\t%s\t%s\n", camera::backendName(d.backend).c_str(), d.name.c_str(),
                     selectionFor(d, cameras).c_str(), resolutions(d).c_str());
    if (!cameras.empty())
        return 0;
    std::fprintf(err, "tonalix cameras: no camera was found.\n");
    for (const camera::BackendFinding& finding : camera::diagnoseMissingCameras())
        std::fprintf(err, "  %s: %s\n", finding.backend.c_str(), finding.detail.c_str());
    std::fprintf(err, "The built-in test camera is always there: --camera test\n");
    return 1;
}

} // namespace app
