/*
 * Reaches camera hardware two ways: V4l2Controls issues control ioctls on a video node's
 * descriptor, while LedFlash reads and writes attribute files in an LED's folder. The capability
 * checks combine query() and hasMenuEntry(), and the setters go through set(), which reports a
 * refusal as false. A node that did not open leaves the descriptor at -1; the ioctl wrappers test
 * for that first, so callers get "unsupported" rather than an error. A LedFlash comes from open()
 * or find(), which look at the folder's files before making one.
 */
#include "platform/camera/V4l2Controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

namespace camera {

namespace {

// Repeats the call when a signal interrupts it, so EINTR does not reach callers as a refused
// control; other errors come back at once.
int ioctlRetry(int fd, unsigned long request, void* arg)
{
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Gives nothing both when the file can't be opened and when it doesn't start with an integer; text
// after the number is ignored.
std::optional<int> readNumber(const std::string& path)
{
    std::ifstream in(path);
    int value = 0;
    if (!(in >> value))
        return std::nullopt;
    return value;
}

} // namespace

V4l2Controls::V4l2Controls(std::string devicePath) : m_devicePath(std::move(devicePath))
{
    // Only a character device: a path from the command line must not make
    // us open (and block on) a fifo or a regular file.
    std::error_code error;
    if (std::filesystem::is_character_file(m_devicePath, error))
        m_fd = ::open(m_devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

V4l2Controls::~V4l2Controls()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<V4l2Controls::Range> V4l2Controls::query(unsigned id) const
{
    if (m_fd < 0)
        return std::nullopt;
    v4l2_queryctrl control{};
    control.id = id;
    if (ioctlRetry(m_fd, VIDIOC_QUERYCTRL, &control) < 0 || (control.flags & V4L2_CTRL_FLAG_DISABLED))
        return std::nullopt;
    return Range{control.minimum, control.maximum};
}

// A menu may have gaps, so an index inside query()'s range can still be missing; the driver is
// asked for the entry itself.
bool V4l2Controls::hasMenuEntry(unsigned id, int index) const
{
    if (m_fd < 0)
        return false;
    v4l2_querymenu menu{};
    menu.id = id;
    menu.index = std::uint32_t(index);
    return ioctlRetry(m_fd, VIDIOC_QUERYMENU, &menu) == 0;
}

std::optional<int> V4l2Controls::get(unsigned id) const
{
    if (m_fd < 0)
        return std::nullopt;
    v4l2_control control{};
    control.id = id;
    if (ioctlRetry(m_fd, VIDIOC_G_CTRL, &control) < 0)
        return std::nullopt;
    return control.value;
}

bool V4l2Controls::set(unsigned id, int value)
{
    if (m_fd < 0)
        return false;
    v4l2_control control{};
    control.id = id;
    control.value = value;
    return ioctlRetry(m_fd, VIDIOC_S_CTRL, &control) == 0;
}

bool V4l2Controls::hasFlash() const
{
    // The strobe control must exist as well as the mode, because strobeFlash() sets both.
    return query(V4L2_CID_FLASH_LED_MODE) && hasMenuEntry(V4L2_CID_FLASH_LED_MODE, V4L2_FLASH_LED_MODE_FLASH) &&
           query(V4L2_CID_FLASH_STROBE);
}

bool V4l2Controls::hasTorch() const
{
    return query(V4L2_CID_FLASH_LED_MODE) && hasMenuEntry(V4L2_CID_FLASH_LED_MODE, V4L2_FLASH_LED_MODE_TORCH);
}

bool V4l2Controls::setTorch(bool on)
{
    return set(V4L2_CID_FLASH_LED_MODE, on ? V4L2_FLASH_LED_MODE_TORCH : V4L2_FLASH_LED_MODE_NONE);
}

bool V4l2Controls::strobeFlash()
{
    // The mode goes first, and a refused mode skips the strobe. The LED stays in flash mode
    // afterwards until setTorch() changes it.
    return set(V4L2_CID_FLASH_LED_MODE, V4L2_FLASH_LED_MODE_FLASH) && set(V4L2_CID_FLASH_STROBE, 1);
}

bool V4l2Controls::hasExposureLock() const
{
    return query(V4L2_CID_EXPOSURE_AUTO) && hasMenuEntry(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL) &&
           query(V4L2_CID_EXPOSURE_ABSOLUTE);
}

bool V4l2Controls::setExposureLocked(bool locked)
{
    if (!locked) {
        // Webcams often offer aperture priority rather than full auto.
        return set(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO) ||
               set(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY);
    }
    // Locked means manual at the value automatic exposure reached.
    std::optional<int> current = get(V4L2_CID_EXPOSURE_ABSOLUTE);
    // The exposure was read before this switch, since manual mode may bring in a different value.
    if (!set(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL))
        return false;
    // Without a reading, or if this write is refused, the result is still true: exposure is
    // manual, at the value the driver holds.
    if (current)
        set(V4L2_CID_EXPOSURE_ABSOLUTE, *current);
    return true;
}

bool V4l2Controls::hasContinuousAutofocus() const
{
    return query(V4L2_CID_FOCUS_AUTO).has_value();
}

bool V4l2Controls::setContinuousAutofocus(bool on)
{
    return set(V4L2_CID_FOCUS_AUTO, on ? 1 : 0);
}

std::optional<double> V4l2Controls::exposureTime() const
{
    // V4L2 counts absolute exposure in units of 100 µs.
    std::optional<int> value = get(V4L2_CID_EXPOSURE_ABSOLUTE);
    // Zero or less counts as not reported. A reading of 156 gives 156 / 10000.0 = 0.0156 s.
    if (!value || *value <= 0)
        return std::nullopt;
    return *value / 10000.0;
}

std::optional<LedFlash> LedFlash::open(std::string folder)
{
    std::optional<int> max = readNumber(folder + "/max_brightness");
    // The maximum is what setTorch(true) writes, so with a maximum of 0 on and off would be the
    // same.
    if (!max || *max <= 0 || !std::filesystem::exists(folder + "/brightness"))
        return std::nullopt;
    bool canStrobe = std::filesystem::exists(folder + "/flash_strobe");
    return LedFlash(std::move(folder), *max, canStrobe);
}

std::optional<LedFlash> LedFlash::find(const std::string& root)
{
    std::error_code error;
    std::vector<std::string> candidates;
    // Passing the error code makes a missing root an empty listing instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        std::string name = entry.path().filename().string();
        if (name.find("flash") != std::string::npos || name.find("torch") != std::string::npos)
            candidates.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes the choice repeatable when several LEDs match.
    std::sort(candidates.begin(), candidates.end());
    for (auto& folder : candidates) {
        if (auto led = open(folder))
            return led;
    }
    return std::nullopt;
}

bool LedFlash::write(const char* file, int value) const
{
    std::ofstream out(m_folder + "/" + file);
    out << value << '\n';
    // The stream buffers its output, so a write the kernel rejects shows in the stream's state
    // only after this flush.
    out.flush();
    return bool(out);
}

bool LedFlash::setTorch(bool on)
{
    return write("brightness", on ? m_maxBrightness : 0);
}

bool LedFlash::fire()
{
    if (m_canStrobe)
        return write("flash_strobe", 1);
    return write("brightness", m_maxBrightness);
}

} // namespace camera
