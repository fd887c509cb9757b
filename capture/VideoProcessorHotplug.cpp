/*
 * Keeps pictures coming while cameras are plugged in, pulled out or fall silent. A device monitor
 * reports the first two, and a repeating timer looks for the third. Losing the active camera
 * records it as awaited, posts an alert and moves to another camera or the test camera; plugging
 * it in again brings it back, on its former side where possible. Changes of device end in
 * installDevices(), which swaps the session's input if needed and restarts the wait for frames.
 * The shared members have no lock here, so this work belongs on the main thread.
 */
#include "capture/VideoProcessor.h"

#include "platform/camera/DeviceDiscovery.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>

namespace {

std::string quoted(const std::string& name)
{
    return "\u201c" + name + "\u201d";
}

} // namespace

bool VideoProcessor::isSystemCamera(const camera::CaptureDevice* device) const
{
    // A null device counts as no system camera, so callers may pass activeDevice() unchecked.
    return device && !device->uniqueID().starts_with(kTestCameraIdPrefix);
}

void VideoProcessor::startWatchingCameras()
{
    const std::string selection = camera::deviceSelection();
    // The two test selections involve no system camera, so there is nothing to watch. An existing
    // monitor also ends the call, which keeps a second timer from being scheduled over the id of
    // the first.
    if (selection == "test" || selection == "test-bars" || m_deviceMonitor)
        return;
    m_deviceMonitor = camera::DeviceMonitor::start(
        [self = foundation::WeakRef(this, m_lifetime)](camera::DeviceMonitor::Change change,
                                                       const camera::SystemCaptureDevice::Description& d) {
            VideoProcessor* engine = self.lock();
            if (!engine)
                return;
            if (change == camera::DeviceMonitor::Change::Added)
                engine->cameraPlugged(d);
            else
                engine->cameraUnplugged(d);
        });
    m_lastFrameTime = foundation::RunLoop::main().now();
    m_lastStallCheck = m_lastFrameTime;
    m_stallTimer = foundation::RunLoop::main().scheduleTimer(
        kStallCheckInterval, true, [self = foundation::WeakRef(this, m_lifetime)] {
            if (VideoProcessor* engine = self.lock())
                engine->checkForStall();
        });
}

void VideoProcessor::stopWatchingCameras()
{
    // 0 stands for no timer, so this may be called twice or before any start.
    if (m_stallTimer)
        foundation::RunLoop::main().cancelTimer(m_stallTimer);
    m_stallTimer = 0;
    m_deviceMonitor.reset();
}

void VideoProcessor::cameraUnplugged(const camera::SystemCaptureDevice::Description& description)
{
    foundation::assertMainThread();
    camera::CaptureDevice* active = activeDevice();
    if (active && active->uniqueID() == description.uniqueID) {
        cameraLost(LossReason::Unplugged);
        return;
    }
    // The other side's camera went: the sides are chosen again, quietly.
    bool ours = (m_frontDevice && m_frontDevice->uniqueID() == description.uniqueID) ||
                (m_backDevice && m_backDevice->uniqueID() == description.uniqueID);
    if (!ours)
        return;
    camera::DeviceChoice choice = camera::chooseVideoDevices();
    // A fresh choice can still list the camera that just went, so it is taken out by id before the
    // sides are filled.
    std::erase_if(choice.devices, [&](const auto& d) { return d->uniqueID() == description.uniqueID; });
    if (!choice.devices.empty())
        installDevices(choice.devices, choice.testCameraInstead);
}

void VideoProcessor::cameraPlugged(const camera::SystemCaptureDevice::Description& description)
{
    foundation::assertMainThread();
    // The selection stored at the loss is the lost camera's unique id. While one is awaited, a
    // different camera plugged in meets neither condition and is ignored.
    const bool awaited = m_awaitedCamera && camera::matchesSelection(description, m_awaitedCamera->selection);
    // Under "auto" a camera plugged in while the test camera stands in is
    // what the user wants to see.
    const bool replacesTestCamera = !m_awaitedCamera && m_testCameraInstead && camera::deviceSelection() == "auto";
    if (!awaited && !replacesTestCamera)
        return;
    camera::DeviceChoice choice = camera::chooseVideoDevices();
    auto found = std::find_if(choice.devices.begin(), choice.devices.end(),
                              [&](const auto& d) { return d->uniqueID() == description.uniqueID; });
    // Leaving here keeps m_awaitedCamera set, so a later plug-in can still match.
    if (found == choice.devices.end() || choice.testCameraInstead)
        return;
    camera::Position side = awaited ? m_awaitedCamera->position : camera::Position::Back;
    // Back on the side it was on, when it still takes that side.
    bool takesSide = std::any_of(choice.devices.begin(), choice.devices.end(), [&](const auto& d) {
        return d->uniqueID() == description.uniqueID && d->position() == side;
    });
    if (!takesSide)
        side = (*found)->position() == camera::Position::Front ? camera::Position::Front : camera::Position::Back;
    foundation::log("camera: %s is back", description.name.c_str());
    m_awaitedCamera.reset();
    // Written before installDevices(), which picks the active input by the side in the settings.
    m_settings.setBool(settings::kFrontCamera, side == camera::Position::Front);
    m_camerasFound = choice.camerasFound;
    m_whyNoCamera.clear();
    installDevices(choice.devices, false);
}

void VideoProcessor::checkForStall()
{
    const double now = foundation::RunLoop::main().now();
    camera::CaptureDevice* device = activeDevice();
    // Only a running system camera that is expected to send frames is
    // watched; a pause (review, background) starts the wait afresh.
    bool watched = m_captureSession && m_captureSession->isRunning() && m_state.isActive.load() &&
                   isSystemCamera(device) && !m_capturing && m_outstandingStill == 0;
    // Frames reach the screen through this thread: a check that comes late
    // finds the main thread (or the whole process, stopped or starved on a
    // busy machine) held up, and the frames sent meanwhile still waiting
    // behind it. That is no stall of the camera's, so the wait starts afresh.
    const bool late = now - m_lastStallCheck > kStallSeconds / 2;
    m_lastStallCheck = now;
    // Checks are due every 0.25 s, and one more than 1.5 s after the last is late. With the last
    // frame at 10.0 and punctual checks, the loss is reported at about 13.0; if a check at 11.0 is
    // followed by one at 12.6, the wait restarts at 12.6 and ends at 15.6 at the earliest.
    if (!watched || late) {
        m_lastFrameTime = now;
        return;
    }
    if (now - m_lastFrameTime >= kStallSeconds)
        cameraLost(LossReason::Stalled);
}

void VideoProcessor::cameraLost(LossReason reason)
{
    camera::CaptureDevice* device = activeDevice();
    // The test camera and a missing device cannot be lost; returning here leaves an awaited camera
    // as it was.
    if (!isSystemCamera(device))
        return;
    const std::string name = device->localizedName();
    const std::string lostID = device->uniqueID();
    // One camera is awaited at a time: if A is lost and then its replacement B, B takes A's place
    // here.
    m_awaitedCamera = AwaitedCamera{lostID, name, isFrontDevice() ? camera::Position::Front : camera::Position::Back};

    camera::DeviceChoice choice = camera::chooseVideoDevices();
    // The probe may still list a camera that is going, and a stalled one is
    // still there: neither is the one to move to.
    std::erase_if(choice.devices, [&](const auto& d) { return d->uniqueID() == lostID; });
    bool testInstead = choice.testCameraInstead || choice.devices.empty();
    if (testInstead)
        choice.devices = camera::testCameraDevices();
    // The same lookup as in installDevices(), so the alert can name the camera about to be shown.
    // The reference is bound to a returned temporary, which therefore lives until the end of the
    // function.
    const camera::CaptureDeviceRef& next =
        videoDeviceWithPosition(isFrontDevice() ? camera::Position::Front : camera::Position::Back, choice.devices);
    const std::string instead = testInstead || !next ? "the built-in test camera" : quoted(next->localizedName());
    const std::string title = reason == LossReason::Unplugged
                                  ? "The camera " + quoted(name) + " was disconnected"
                                  : "The camera " + quoted(name) + " stopped sending pictures";
    foundation::log("camera: %s; showing %s", title.c_str(), instead.c_str());
    showError({"camera", 0, title, "Showing " + instead + " until it is back."});
    installDevices(choice.devices, testInstead);
}

void VideoProcessor::installDevices(const std::vector<camera::CaptureDeviceRef>& devices, bool testCameraInstead)
{
    foundation::assertMainThread();
    camera::CaptureDeviceRef front = videoDeviceWithPosition(camera::Position::Front, devices);
    camera::CaptureDeviceRef back = videoDeviceWithPosition(camera::Position::Back, devices);
    const bool onFront = isFrontDevice();
    const camera::CaptureDeviceRef& newActive = onFront ? front : back;
    const camera::DeviceInputRef current =
        m_captureSession && !m_captureSession->inputs().empty() ? m_captureSession->inputs().front() : nullptr;
    const bool keepsActive = current && current->device() == newActive;
    // The inputs are removed while the members still refer to them; after the replacement below,
    // these calls would miss the old ones.
    if (m_captureSession && !keepsActive) {
        m_captureSession->removeInput(m_videoInFront);
        m_captureSession->removeInput(m_videoInBack);
    }
    // An unchanged device keeps its input object, so the running input stays valid when
    // keepsActive is true.
    if (front != m_frontDevice)
        m_videoInFront = camera::DeviceInput::create(front);
    if (back != m_backDevice)
        m_videoInBack = camera::DeviceInput::create(back);
    m_frontDevice = front;
    m_backDevice = back;
    if (m_captureSession && !keepsActive) {
        const camera::DeviceInputRef& input = onFront ? m_videoInFront : m_videoInBack;
        if (m_captureSession->canAddInput(input))
            m_captureSession->addInput(input);
        // Frames are accepted only from the new input's connection.
        m_videoConnection = m_videoOut ? m_videoOut->connection(camera::MediaType::Video) : nullptr;
        m_frameConnection = m_videoConnection.get();
        m_framesFromCamera = 0;
        m_restartedCamera = false;
    }
    // Gives the camera a full kStallSeconds to send its first frame; otherwise the silence of the
    // one before could count against it at the next check.
    m_lastFrameTime = foundation::RunLoop::main().now();
    m_testCameraInstead = testCameraInstead;
    if (m_delegate)
        m_delegate->camerasChanged();
}
