#include "screen/ViewController.h"

// The camera-change reports restore the screen after a device change; with
// no control on screen yet to start one, there is nothing to restore.

void ViewController::frontDeviceChanged() {}

void ViewController::flashModeChanged() {}

void ViewController::expModeChanged() {}
