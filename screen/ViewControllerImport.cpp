#include "screen/ViewController.h"

#include "effects/LookLibrary.h"
#include "platform/foundation/Log.h"
#include "platform/photos/LibraryReader.h"
#include "platform/photos/LibrarySource.h"
#include "platform/ui/Transition.h"

#include <filesystem>

// A picture from the photo library instead of the camera: the picker is
// made anew for each press of the library button, the screen is covered
// and the camera paused while it is up, and a chosen picture enters the
// review with its own orientation, no zoom cut and no size limit. It keeps
// its file's metadata for the saved photo, and any transparency is laid
// over the review's white, in the review and the saved photo alike.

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
    if (!picture.isNull())
        m_imageArray.push_back(ImageEntry::fromLibrary(picture));
    startCaptureIndicator();
    dismiss(true, [self = foundation::WeakRef(this, m_lifetime)] {
        ViewController* controller = self.lock();
        if (!controller)
            return;
        if (controller->m_imageArray.empty())
            controller->abandonPicture("The picker gave no picture.");
        else
            controller->showPreview();
    });
}

void ViewController::didFailPicking(ui::ImagePicker&, const std::string& path, const std::string& reason)
{
    const std::string message = fileName(path) + ": " + reason;
    dismiss(true, [self = foundation::WeakRef(this, m_lifetime), message] {
        if (ViewController* controller = self.lock())
            controller->abandonPicture(message);
    });
}

void ViewController::openPictureFile(const std::string& path)
{
    if (effects::LookLibrary::isLookFile(path)) {
        openLookFile(path);
        return;
    }
    if (!isLive()) {
        const bool reviewing = (m_screenState == screen::State::Reviewing || m_screenState == screen::State::Saving) &&
                               !m_imageArray.empty();
        showMessage(fileName(path) + (reviewing ? ": a picture is under review; save or retake it first"
                                                : ": the camera is busy; try again in a moment"));
        return;
    }
    photos::PictureRead read = photos::readPicture(path);
    if (!read) {
        const std::string message = fileName(path) + ": " + read.error().description;
        foundation::log("%s", message.c_str());
        showMessage(message);
        return;
    }
    // The same state as a choice in the picker: covered, paused, reviewing.
    finishPendingTeardown();
    m_lockView->setAlpha(kCaptureCoverAlpha);
    m_lockView.attachTo(*view());
    m_videoProcessor->pauseCaptureSession();
    reviewLibraryPicture(*read);
}

void ViewController::reviewLibraryPicture(graphics::Image picture)
{
    m_imageArray.clear();
    m_imageArray.push_back(ImageEntry::fromLibrary(picture));
    startCaptureIndicator();
    showPreview();
}
