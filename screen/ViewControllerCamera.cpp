#include "screen/ViewController.h"

#include "platform/ui/Application.h"

void ViewController::loadVideoOrientation()
{
    if (!m_finderView)
        return;
    m_finderView->setTransform(
        m_videoProcessor->transformFromCurrentVideoOrientationToOrientation(kPortraitOrientation, 1.0f));
}

void ViewController::pixelBufferReadyForDisplay(const std::shared_ptr<media::PixelBuffer>& pixelBuffer)
{
    // A frame that was on its way when the app went to the background is not
    // drawn; the session is not even looked at.
    if (ui::Application::shared().state() == ui::ApplicationState::Background)
        return;
    camera::CaptureSession* session = m_videoProcessor ? m_videoProcessor->captureSession() : nullptr;
    if (!session || !session->isRunning())
        return;
    if (m_finderView && pixelBuffer)
        m_finderView->displayPixelBuffer(*pixelBuffer);
}
