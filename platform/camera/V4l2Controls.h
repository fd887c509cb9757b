#pragma once

// The controls of a V4L2 video node that the device modes use: flash LED
// mode and strobe, auto exposure, autofocus. Opened beside the streaming
// source (V4L2 allows several opens of a node for controls). Main thread.

#include <optional>
#include <string>

namespace camera {

class V4l2Controls {
public:
    // Opens the node; an unopenable node gives controls that support nothing.
    explicit V4l2Controls(std::string devicePath);
    ~V4l2Controls();
    V4l2Controls(const V4l2Controls&) = delete;
    V4l2Controls& operator=(const V4l2Controls&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const std::string& devicePath() const { return m_devicePath; }

    // A control's (min, max) when the node has it and it is not disabled.
    struct Range {
        int minimum = 0;
        int maximum = 0;
    };
    std::optional<Range> query(unsigned id) const;
    // For a menu control: whether the menu holds the entry.
    bool hasMenuEntry(unsigned id, int index) const;
    std::optional<int> get(unsigned id) const;
    bool set(unsigned id, int value);

    bool hasFlash() const;
    bool hasTorch() const;
    bool setTorch(bool on);
    bool strobeFlash();
    bool hasExposureLock() const;
    bool setExposureLocked(bool locked);
    bool hasContinuousAutofocus() const;
    bool setContinuousAutofocus(bool on);
    // Exposure time in seconds, as far as the driver reports it.
    std::optional<double> exposureTime() const;

private:
    std::string m_devicePath;
    int m_fd = -1;
};

// A flash LED of the LED class (/sys/class/leds/NAME): brightness for the
// torch, and flash_strobe where the LED is a flash LED.
class LedFlash {
public:
    // The LED in the folder; nullopt when it has no brightness control.
    static std::optional<LedFlash> open(std::string folder);
    // The first LED under root whose name says flash or torch.
    static std::optional<LedFlash> find(const std::string& root = "/sys/class/leds");

    const std::string& folder() const { return m_folder; }
    bool canStrobe() const { return m_canStrobe; }
    bool setTorch(bool on);
    // Fires the flash (strobe when possible, else full brightness until
    // setTorch(false)).
    bool fire();

private:
    explicit LedFlash(std::string folder, int maxBrightness, bool canStrobe)
        : m_folder(std::move(folder)), m_maxBrightness(maxBrightness), m_canStrobe(canStrobe) {}
    bool write(const char* file, int value) const;

    std::string m_folder;
    int m_maxBrightness;
    bool m_canStrobe;
};

} // namespace camera
