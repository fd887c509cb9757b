#include "screen/ViewController.h"

#include "capture/MotionOrientation.h"

// The camera-change reports restore the screen after a device change; with
// no control on screen yet to start one, there is nothing to restore.

void ViewController::frontDeviceChanged() {}

void ViewController::flashModeChanged() {}

void ViewController::expModeChanged() {}

void ViewController::motionOrientationChangedNotification()
{
    // Only the upright orientations: lying face up or down keeps the last one.
    std::int32_t orientation = MotionOrientation::sharedInstance().deviceOrientation();
    if (orientation >= DeviceOrientationPortrait && orientation <= DeviceOrientationLandscapeRight)
        m_deviceOrientation = orientation;
}
