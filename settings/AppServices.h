#pragma once

// What the application shell hands down to the objects it makes: the
// settings tree, what is known of the device, the run's shared state and
// the location service. AppDelegate owns all of it for the whole run and
// gives each object the part it reads when the object is made; nothing
// below the shell looks the application up.

#include "settings/SettingsTree.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace sensors {
class LocationManager;
}

// Fixed for the run.
struct DeviceProfile {
    // One of the slow hardware models: live frames of the back camera are
    // processed at a reduced size.
    bool isSlowDevice = false;
};

// Where the application is in its lifecycle, as its delegate last heard.
enum class Lifecycle : std::uint8_t { Active, Inactive, Background };

// Single values written on the main thread (savingCount also on the photo
// library's completion thread) and read from the capture queue and save
// threads; each reader needs only the latest value of one of them.
struct ApplicationState {
    // True while the application is in the foreground and active: the capture
    // engine processes frames and takes stills only then.
    std::atomic<bool> isActive{false};
    std::atomic<Lifecycle> lifecycle{Lifecycle::Inactive};
    // From the Save touch until the save has been handed to its thread.
    std::atomic<bool> isSaving{false};
    // Photo writes handed to their thread and not yet reported finished.
    // Shared with the library's completions, which may outlive the state's
    // owner when a quit stops waiting for them.
    std::shared_ptr<std::atomic<std::int32_t>> savingCount = std::make_shared<std::atomic<std::int32_t>>(0);
};

struct AppServices {
    SettingsTree& settings;
    const DeviceProfile& device;
    ApplicationState& state;
    // Null when the run has no location service.
    sensors::LocationManager* locationManager = nullptr;
};
