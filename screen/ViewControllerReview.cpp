#include "screen/ViewController.h"

// Stills reach the screen here. Until the review exists, a still (or its
// failure) ends in the live view.

void ViewController::captureCompleted(const plist::Data&, std::shared_ptr<const plist::Dictionary>) {}

void ViewController::completeSaving() {}
