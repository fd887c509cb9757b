/*
 * Explains an empty camera list by looking at the system from outside: each helper inspects one
 * backend and returns a single finding with a full text and a brief one. The three run one after
 * another and share no state, so one backend's result never alters another's. They presume that
 * discovery has already come up empty, since none of them tries to stream a picture. Within a
 * helper the checks go from the most basic obstacle to the least, and the first that applies
 * becomes the answer.
 */
#include "platform/camera/CameraDiagnosis.h"

#include "platform/camera/CaptureDevice.h"

#include <gst/gst.h>

#include <linux/videodev2.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace camera {

namespace fs = std::filesystem;

namespace {

// Judges by the socket's presence alone and does not connect. So the second answer, a daemon
// without camera nodes, is inferred from the caller having found no camera, not looked up here.
BackendFinding pipeWireFinding()
{
    // Where a client looks for the daemon: $PIPEWIRE_REMOTE, else
    // pipewire-0 in the runtime folder.
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    // A variable that is set but empty counts as unset, here and for the remote's name below.
    if (!runtime || !*runtime)
        runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    // An absolute remote is the socket's path itself; a bare name is placed in the runtime folder.
    // With /run/user/1000 and the remote "pipewire-1" this gives /run/user/1000/pipewire-1.
    fs::path socket = remote && *remote && remote[0] == '/' ? fs::path(remote)
                                                             : fs::path(runtime ? runtime : "") / (remote && *remote ? remote : "pipewire-0");
    std::error_code error;
    if (!runtime || !*runtime || !fs::exists(socket, error)) {
        return {"pipewire",
                "PipeWire is not running (no socket at " + socket.string() +
                    "). Start it with: systemctl --user start pipewire wireplumber",
                "PipeWire is not running"};
    }
    return {"pipewire",
            "PipeWire is running but has no camera nodes. Check that a camera is plugged in and that the "
            "session manager runs: systemctl --user status wireplumber",
            "no camera in PipeWire"};
}

// A group id without an entry in the group database is given as its number, so the message still
// names something.
std::string groupOf(const struct stat& status)
{
    if (const struct group* g = ::getgrgid(status.st_gid))
        return g->gr_name;
    return std::to_string(status.st_gid);
}

// The processes that hold the node open, as "name (pid N)".
std::vector<std::string> holdersOf(const fs::path& node)
{
    // Can be incomplete: the fd folder of another user's process usually cannot be read without
    // privileges, and such a process is passed over. An empty result therefore means no holder was
    // seen, not that there is none.
    std::vector<std::string> holders;
    std::error_code error;
    // This process may have the node open itself, and must not be told to close itself.
    const std::string self = std::to_string(::getpid());
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self)
            continue;
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError) == node) {
                std::string name;
                std::getline(std::ifstream(process.path() / "comm"), name);
                holders.push_back((name.empty() ? "a program" : name) + " (pid " + pid + ")");
                // One entry per process, however many descriptors it has on the node.
                break;
            }
        }
    }
    return holders;
}

BackendFinding v4l2Finding()
{
    std::vector<fs::path> nodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev", error))
        if (entry.path().filename().string().starts_with("video"))
            nodes.push_back(entry.path());
    // Directory order is unspecified; sorting makes the answer repeatable. The order is by text,
    // so video10 comes before video2.
    std::sort(nodes.begin(), nodes.end());
    if (nodes.empty())
        return {"v4l2", "There are no /dev/video devices: no camera driver has a camera. Plug a camera in.",
                "no /dev/video devices"};
    for (const fs::path& node : nodes) {
        struct stat status {};
        if (::stat(node.c_str(), &status) != 0)
            continue;
        int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Refusal on the first such node ends the search, as the advice about the group is
        // something the user can act on.
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            const std::string group = groupOf(status);
            return {"v4l2",
                    node.string() + " may not be opened: permission denied. It belongs to the group \u201c" + group +
                        "\u201d: add yourself with `sudo usermod -aG " + group + " $USER` and log in again.",
                    "no permission for " + node.string()};
        }
        const std::vector<std::string> holders = holdersOf(node);
        if (fd < 0 && errno == EBUSY) {
            return {"v4l2",
                    node.string() + " is busy" + (holders.empty() ? "" : ": in use by " + holders.front()) +
                        ". Close the program that uses it.",
                    node.string() + " is busy"};
        }
        if (fd < 0)
            continue;
        // Zeroed, so that a failed query leaves no capability bits to be read below.
        v4l2_capability capability{};
        bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        ::close(fd);
        // The capabilities field covers the whole physical device, device_caps just this node. A
        // webcam's metadata node can show video capture in the first but not in the second, and
        // would pass for a camera if the first were used.
        std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                               : capability.capabilities;
        if (queried && (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
            // V4L2 lets several programs open a node at once, so a successful open does not show
            // that the camera is free; a visible holder is the likelier cause.
            if (!holders.empty())
                return {"v4l2", node.string() + " is in use by " + holders.front() + ". Close that program.",
                        node.string() + " is in use by " + holders.front()};
            return {"v4l2",
                    node.string() + " is a camera, but GStreamer's V4L2 plugin did not list it. Install "
                                    "gstreamer1.0-plugins-good.",
                    node.string() + " is not listed"};
        }
    }
    return {"v4l2", "The /dev/video devices take no pictures (metadata or output nodes only).",
            "no /dev/video camera"};
}

// Asks GStreamer's registry only whether the element exists, which requires GStreamer to be
// initialised first. No camera is probed.
BackendFinding libcameraFinding()
{
    ensureGStreamer();
    if (GstElementFactory* factory = gst_element_factory_find("libcamerasrc")) {
        // The lookup hands over a reference, which has to be released.
        gst_object_unref(factory);
        return {"libcamera", "libcamera is installed and found no camera.", "no camera in libcamera"};
    }
    return {"libcamera",
            "libcamera is not installed (GStreamer has no libcamerasrc). Phone and laptop cameras that need it: "
            "install gstreamer1.0-libcamera.",
            "libcamera is not installed"};
}

} // namespace

std::vector<BackendFinding> diagnoseMissingCameras()
{
    return {pipeWireFinding(), v4l2Finding(), libcameraFinding()};
}

// An empty list gives an empty string; the separator is added only once there is text before it.
std::string briefDiagnosis(const std::vector<BackendFinding>& findings)
{
    std::string text;
    for (const BackendFinding& finding : findings)
        text += (text.empty() ? "" : "; ") + finding.brief;
    return text;
}

} // namespace camera
