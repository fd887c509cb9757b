/*
 * Turns accelerometer samples into a device and an interface orientation and announces changes.
 * Construction starts the motion manager, which hands each sample to accelerometerUpdate on the
 * operation queue. That method compares the sample's result with the two stored atomics, stores
 * what differs and then posts. Readers on other threads, affineTransform among them, work from the
 * stored values and don't touch the sensor.
 */
#include "capture/MotionOrientation.h"

#include "platform/foundation/NotificationCenter.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// |z| above this (as a float) means the phone lies flat.
constexpr float kFlatThreshold = 0.8f;

struct Sector {
    float from, to;
    InterfaceOrientation interfaceOrientation;
    DeviceOrientation deviceOrientation;
};

// Tilt angle atan2(y, -x) in radians, ends included. The half-radian gaps
// between the sectors keep the last orientation while the phone is held
// near a diagonal.
constexpr Sector kSectors[] = {
    {-2.0f, -1.0f, InterfaceOrientationPortrait, DeviceOrientationPortrait},
    {-0.5f, 0.5f, InterfaceOrientationLandscapeRight, DeviceOrientationLandscapeLeft},
    {1.0f, 2.0f, InterfaceOrientationPortraitUpsideDown, DeviceOrientationPortraitUpsideDown},
};
// The fourth sector straddles plus and minus pi, where atan2 wraps, so it can't be one from-to
// row. It is tested as two open ends instead: 3.1 and -3.1 both belong to it.
constexpr float kLandscapeRightFrom = 2.5f;

} // namespace

MotionOrientation& MotionOrientation::sharedInstance()
{
    static std::once_flag once;
    // Never destroyed: sampling runs for the life of the process and must
    // not stop under observers during exit.
    static MotionOrientation* instance = nullptr;
    std::call_once(once, [] { instance = new MotionOrientation(sensors::chooseAccelerometer()); });
    return *instance;
}

void MotionOrientation::initialize()
{
    sharedInstance();
}

MotionOrientation::MotionOrientation(std::shared_ptr<sensors::AccelerometerSource> accelerometer)
{
    initializeSampling(std::move(accelerometer));
}

MotionOrientation::~MotionOrientation()
{
    // Stopping comes first so that the wait has an end. The queued callbacks hold a bare this, so
    // they must finish before the members go.
    m_motionManager->stopAccelerometerUpdates();
    m_operationQueue->waitUntilAllOperationsAreFinished();
}

void MotionOrientation::initializeSampling(std::shared_ptr<sensors::AccelerometerSource> accelerometer)
{
    m_operationQueue = std::make_unique<foundation::OperationQueue>("Motion Orientation Queue");
    m_motionManager = std::make_unique<sensors::MotionManager>(std::move(accelerometer));
    m_motionManager->setAccelerometerUpdateInterval(kUpdateInterval);
    // Without an accelerometer both orientations stay Unknown, but the queue and manager already
    // exist, so their accessors remain valid.
    if (!m_motionManager->isAccelerometerAvailable())
        return;
    m_motionManager->startAccelerometerUpdates(
        *m_operationQueue,
        [this](const std::optional<sensors::AccelerometerData>& data, const std::optional<foundation::Error>& error) {
            accelerometerUpdate(data, error);
        });
}

void MotionOrientation::accelerometerUpdate(const std::optional<sensors::AccelerometerData>& data,
                                            const std::optional<foundation::Error>& error)
{
    if (error || !data)
        return;
    const sensors::Acceleration& g = data->acceleration;
    // Starting from the stored values is what makes a tilt in a gap between sectors, or a flat
    // phone's interface orientation, keep its last value.
    InterfaceOrientation newInterface = m_interfaceOrientation.load();
    DeviceOrientation newDevice = m_deviceOrientation.load();

    if (std::fabs(float(g.z)) > kFlatThreshold) {
        newDevice = g.z > 0 ? DeviceOrientationFaceDown : DeviceOrientationFaceUp;
    } else {
        // Upright, gravity is about (0, -1, 0), giving atan2(-1, 0) = -1.57, which is portrait.
        // With (-1, 0, 0) the angle is 0, landscape right for the interface. At (0.7, -0.7, 0) it
        // is -2.36, between -2.5 and -2.0, so nothing changes.
        float a = float(std::atan2(double(float(g.y)), double(float(-g.x))));
        bool matched = false;
        for (const Sector& sector : kSectors) {
            if (a >= sector.from && a <= sector.to) {
                newInterface = sector.interfaceOrientation;
                newDevice = sector.deviceOrientation;
                matched = true;
                break;
            }
        }
        if (!matched && (a <= -kLandscapeRightFrom || a >= kLandscapeRightFrom)) {
            newInterface = InterfaceOrientationLandscapeLeft;
            newDevice = DeviceOrientationLandscapeRight;
        }
    }

    bool deviceChanged = false;
    if (newDevice != m_deviceOrientation.load()) {
        m_deviceOrientation = newDevice;
        deviceChanged = true;
    }
    bool interfaceChanged = false;
    if (newInterface != m_interfaceOrientation.load()) {
        m_interfaceOrientation = newInterface;
        interfaceChanged = true;
    }

    // Laying an upright phone flat posts just the device change; turning it from portrait to
    // landscape posts both, the device one first.
    auto& center = foundation::NotificationCenter::defaultCenter();
    if (deviceChanged)
        center.post(kMotionOrientationChangedNotification, nullptr, {{kMotionOrientationKey, std::any(this)}});
    if (interfaceChanged)
        center.post(kMotionOrientationInterfaceOrientationChangedNotification, nullptr,
                    {{kMotionOrientationKey, std::any(this)}});
}

graphics::AffineTransform MotionOrientation::affineTransform() const
{
    // Portrait and Unknown both keep 0 degrees, the identity rotation, so content is upright
    // before the first sample has been classified.
    int degrees = 0;
    switch (interfaceOrientation()) {
    case InterfaceOrientationPortraitUpsideDown:
        degrees = 180;
        break;
    case InterfaceOrientationLandscapeLeft:
        degrees = 270;
        break;
    case InterfaceOrientationLandscapeRight:
        degrees = 90;
        break;
    default:
        break;
    }
    double radians = degrees * std::numbers::pi / 180;
    return graphics::AffineTransform::makeRotation(float(radians));
}
