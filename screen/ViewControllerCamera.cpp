#include "screen/ViewController.h"

void ViewController::loadVideoOrientation()
{
    if (!m_finderView)
        return;
    m_finderView->setTransform(
        m_videoProcessor->transformFromCurrentVideoOrientationToOrientation(kPortraitOrientation, 1.0f));
}

void ViewController::zoomSliderChanged(float value)
{
    // The viewfinder only grows about its centre; the camera does not zoom.
    // A still is cut by the same factor when it arrives.
    if (!m_finderView)
        return;
    m_finderView->setTransform(
        m_videoProcessor->transformFromCurrentVideoOrientationToOrientation(kPortraitOrientation, value));
}
