#include "screen/ViewController.h"

#include "effects/LookLibrary.h"
#include "platform/foundation/Log.h"
#include "platform/photos/LibraryReader.h"
#include "platform/photos/LibrarySource.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Transition.h"

#include <filesystem>

// A picture from the photo library instead of the camera: the picker is
// made anew for each press of the library button, the screen is covered
// and the camera paused while it is up, and a chosen picture enters the
// review with its own orientation, no zoom cut and no size limit. It keeps
// its file's metadata for the saved photo, and any transparency is laid
// over the review's white, in the review and the saved photo alike. The
// picture's entry and review copies (and an opened file's reading) are made
// on the photo pipeline's queue.

namespace {

std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace

void ViewController::openImagePicker()
{
    auto picker = std::make_shared<std::unique_ptr<ui::ImagePicker>>(std::make_unique<ui::ImagePicker>());
    (*picker)->setDelegate(this);
    (*picker)->setSourceType(ui::ImagePickerSourceType::PhotoLibrary);
    (*picker)->setAllowsEditing(false);
    (*picker)->setSource(std::make_shared<photos::LibrarySource>());

    startCurtain(screen::Input::Library);
    ui::View* lock = m_lockView.get();
    ui::transition(*view(), kCurtainDuration, [lock] { lock->setAlpha(kCaptureCoverAlpha); },
                   [this, picker] {
                       m_videoProcessor->pauseCaptureSession();
                       presentModal(std::move(*picker), true);
                   });
}

void ViewController::didCancel(ui::ImagePicker&)
{
    dismiss(true, [self = foundation::WeakRef(this, m_lifetime)] {
        ViewController* controller = self.lock();
        if (!controller)
            return;
        controller->m_lockView.detach();
        controller->m_videoProcessor->resumeCaptureSession();
        controller->changeScreen(screen::Input::PickerCancelled);
    });
}

void ViewController::didFinishPicking(ui::ImagePicker&, const ui::ImagePickerInfo& info)
{
    m_imageArray.clear();
    auto found = info.find(ui::kOriginalImageKey);
    graphics::Image picture = found != info.end() ? found->second : graphics::Image{};
    startCaptureIndicator();
    const bool none = picture.isNull();
    // The copies are made on the pipeline's queue while the picker slides
    // away; the review shows when both are done.
    m_picked = Picked{};
    if (!none)
        m_photoPipeline->prepareLibraryReview(std::move(picture), kReviewBox, ui::Screen::main().scale(),
                                              [self = foundation::WeakRef(this, m_lifetime)](ImageEntry entry) {
                                                  if (ViewController* controller = self.lock())
                                                      controller->pickedReviewReady(std::move(entry));
                                              });
    dismiss(true, [self = foundation::WeakRef(this, m_lifetime), none] {
        ViewController* controller = self.lock();
        if (!controller)
            return;
        if (none) {
            controller->m_picked.reset();
            controller->abandonPicture("The picker gave no picture.");
            return;
        }
        if (controller->m_picked)
            controller->m_picked->dismissed = true;
        controller->showPickedReview();
    });
}

void ViewController::pickedReviewReady(ImageEntry entry)
{
    if (!m_picked)
        return;
    m_picked->entry = std::move(entry);
    showPickedReview();
}

void ViewController::showPickedReview()
{
    if (!m_picked || !m_picked->dismissed || !m_picked->entry)
        return;
    ImageEntry entry = std::move(*m_picked->entry);
    m_picked.reset();
    if (!entry.review) {
        abandonPicture("The picture could not be shown.");
        return;
    }
    m_imageArray.clear();
    m_imageArray.push_back(std::move(entry));
    showPreview();
}

void ViewController::didFailPicking(ui::ImagePicker&, const std::string& path, const std::string& reason)
{
    const std::string message = fileName(path) + ": " + reason;
    dismiss(true, [self = foundation::WeakRef(this, m_lifetime), message] {
        if (ViewController* controller = self.lock())
            controller->abandonPicture(message);
    });
}

std::optional<std::string> ViewController::whyNotOpenNow(const std::string& path) const
{
    if (isLive())
        return std::nullopt;
    const bool reviewing =
        (m_screenState == screen::State::Reviewing || m_screenState == screen::State::Saving) && !m_imageArray.empty();
    return fileName(path) + (reviewing ? ": a picture is under review; save or retake it first"
                                       : ": the camera is busy; try again in a moment");
}

void ViewController::openPictureFile(const std::string& path)
{
    if (effects::LookLibrary::isLookFile(path)) {
        openLookFile(path);
        return;
    }
    if (auto why = whyNotOpenNow(path)) {
        showMessage(*why);
        return;
    }
    // Read and made ready for the review on the pipeline's queue, while the
    // live camera goes on.
    m_photoPipeline->prepareFileReview(
        path, kReviewBox, ui::Screen::main().scale(),
        [self = foundation::WeakRef(this, m_lifetime), path](std::optional<ImageEntry> entry, std::string failure) {
            if (ViewController* controller = self.lock())
                controller->openedReviewReady(path, std::move(entry), failure);
        });
}

void ViewController::openedReviewReady(const std::string& path, std::optional<ImageEntry> entry,
                                       const std::string& failure)
{
    std::optional<std::string> message;
    if (!entry)
        message = fileName(path) + ": " + failure;
    else if (!entry->review)
        message = fileName(path) + ": the picture could not be shown";
    if (message) {
        foundation::log("%s", message->c_str());
        showMessage(*message);
        return;
    }
    // The screen may have left the live camera while the file was read.
    if (auto why = whyNotOpenNow(path)) {
        showMessage(*why);
        return;
    }
    // The same state as a choice in the picker: covered, paused, reviewing.
    finishPendingTeardown();
    m_lockView->setAlpha(kCaptureCoverAlpha);
    m_lockView.attachTo(*view());
    m_videoProcessor->pauseCaptureSession();
    m_imageArray.clear();
    m_imageArray.push_back(std::move(*entry));
    startCaptureIndicator();
    showPreview();
}
