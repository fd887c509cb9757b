#pragma once

// How the phone is held, measured from the accelerometer, since the one
// screen never rotates. Samples arrive ten times a second on a background
// operation queue; each is classified into a device orientation (with face
// up and face down) and an interface orientation, and each change is posted
// on the default notification centre from that queue's thread, after both
// values are stored. The user information of both notifications holds one
// entry, kMotionOrientationKey, whose value is the posting instance as a
// MotionOrientation* (std::any).
//
// The app uses the process-wide sharedInstance(); tests build their own with
// the accelerometer they choose. The getters may be called from any thread.

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/graphics/Geometry.h"
#include "platform/sensors/Accelerometer.h"
#include "platform/sensors/MotionManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

inline constexpr const char* kMotionOrientationChangedNotification = "MotionOrientationChangedNotification";
inline constexpr const char* kMotionOrientationInterfaceOrientationChangedNotification =
    "MotionOrientationInterfaceOrientationChangedNotification";
inline constexpr const char* kMotionOrientationKey = "kMotionOrientationKey";

enum DeviceOrientation : std::int32_t {
    DeviceOrientationUnknown = 0,
    DeviceOrientationPortrait = 1,
    DeviceOrientationPortraitUpsideDown = 2,
    // Left edge down.
    DeviceOrientationLandscapeLeft = 3,
    // Right edge down.
    DeviceOrientationLandscapeRight = 4,
    DeviceOrientationFaceUp = 5,
    DeviceOrientationFaceDown = 6,
};

// The same numbering; landscape pairs with the device orientation crossed.
enum InterfaceOrientation : std::int32_t {
    InterfaceOrientationUnknown = 0,
    InterfaceOrientationPortrait = 1,
    InterfaceOrientationPortraitUpsideDown = 2,
    InterfaceOrientationLandscapeLeft = 3,
    InterfaceOrientationLandscapeRight = 4,
};

class MotionOrientation {
public:
    static constexpr double kUpdateInterval = 0.1;

    // Created on the first call, with the machine's accelerometer, and kept
    // for the life of the process; sampling starts at creation.
    static MotionOrientation& sharedInstance();
    // Asks for the shared instance, so that sampling runs from now on.
    static void initialize();

    // An instance of its own on the given accelerometer (none: nothing is
    // ever sampled or posted). Sampling starts at once.
    explicit MotionOrientation(std::shared_ptr<sensors::AccelerometerSource> accelerometer);
    // Stops sampling and waits for the samples already queued.
    ~MotionOrientation();
    MotionOrientation(const MotionOrientation&) = delete;
    MotionOrientation& operator=(const MotionOrientation&) = delete;

    // Classifies one sample; a sample that comes with an error is ignored.
    // Runs on the operation queue; tests call it directly.
    void accelerometerUpdate(const std::optional<sensors::AccelerometerData>& data,
                             const std::optional<foundation::Error>& error);

    DeviceOrientation deviceOrientation() const { return m_deviceOrientation.load(); }
    InterfaceOrientation interfaceOrientation() const { return m_interfaceOrientation.load(); }
    // The rotation that turns portrait content to the interface orientation.
    graphics::AffineTransform affineTransform() const;

    sensors::MotionManager& motionManager() const { return *m_motionManager; }
    foundation::OperationQueue& operationQueue() const { return *m_operationQueue; }

private:
    void initializeSampling(std::shared_ptr<sensors::AccelerometerSource> accelerometer);

    std::atomic<InterfaceOrientation> m_interfaceOrientation{InterfaceOrientationUnknown};
    std::atomic<DeviceOrientation> m_deviceOrientation{DeviceOrientationUnknown};
    std::unique_ptr<sensors::MotionManager> m_motionManager;
    std::unique_ptr<foundation::OperationQueue> m_operationQueue;
};
