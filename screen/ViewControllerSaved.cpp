/*
 * Puts up a small button over the main view once a photo has been written, and takes it away again
 * after a timer and a fade. The view, the timer and the fade are members shared from one call to
 * the next, so each new confirmation first clears what the last one left. The thumbnail arrives
 * later from a background queue, and a click goes through the run loop to the folder opener. Work
 * that may outlast its target holds a weak reference and does nothing once that target is gone.
 */
#include "screen/ViewController.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Subprocess.h"
#include "platform/graphics/Font.h"
#include "platform/photos/LibraryReader.h"
#include "platform/ui/Transition.h"

#include <cstdlib>
#include <filesystem>

// After a Save: a short confirmation naming the folder, with the photo's
// thumbnail; clicking it opens the folder in the desktop's file manager.

namespace {

constexpr ui::Rect kConfirmationFrame{20, 340, 280, 56};
constexpr ui::Rect kThumbnailFrame{6, 6, 44, 44};
constexpr ui::Rect kConfirmationTextFrame{58, 4, 216, 48};
// Twice the 44 of kThumbnailFrame's side; change the two together.
constexpr float kThumbnailPixels = 88;
constexpr float kConfirmationFontSize = 12;
constexpr float kConfirmationAlpha = 0.85f;
constexpr double kConfirmationFadeDuration = 0.3;
constexpr const char* kFolderOpener = "xdg-open";

// The folder as a person reads it: under the home folder with a "~".
std::string shownFolder(const std::string& folder)
{
    const char* home = std::getenv("HOME");
    if (home && *home) {
        // The closing slash keeps the match to whole folder names: with HOME as /home/me,
        // /home/me/Pictures becomes ~/Pictures, while /home/me2/Pictures stays as it is.
        const std::string prefix = std::string(home) + "/";
        if (folder.rfind(prefix, 0) == 0)
            return "~/" + folder.substr(prefix.size());
    }
    return folder;
}

} // namespace

void ViewController::showSavedConfirmation(const std::string& path)
{
    if (m_savedConfirmation)
        m_savedConfirmation->removeFromSuperview();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    auto button = std::make_unique<ui::Button>(kConfirmationFrame);
    button->setBackgroundColor(graphics::Color::white(0, kConfirmationAlpha));
    button->onTouchUpInside([this, folder](ui::Button&) {
        // Deferred: the answer may replace this very button.
        foundation::RunLoop::main().post([self = foundation::WeakRef(this, m_lifetime), folder] {
            if (ViewController* controller = self.lock())
                controller->openSavedFolder(folder);
        });
    });
    auto thumbnail = std::make_unique<ui::ImageView>(kThumbnailFrame);
    // The thumbnail and the label take no touches, so a click on either counts as one on the
    // button.
    thumbnail->setUserInteractionEnabled(false);
    ui::ImageView* thumbnailView = button->addSubview(std::move(thumbnail));
    auto label = std::make_unique<ui::Label>(kConfirmationTextFrame);
    label->setBackgroundColor(graphics::Color::clear());
    label->setTextColor(graphics::Color::whiteColor());
    label->setFont(graphics::Font::boldSystem(kConfirmationFontSize));
    label->setNumberOfLines(2);
    label->setText("Saved in " + shownFolder(folder) + "\nClick to open the folder");
    label->setUserInteractionEnabled(false);
    button->addSubview(std::move(label));
    m_savedConfirmation = view()->addSubview(std::move(button));

    // The thumbnail is read from the photo as written, off the main thread;
    // it lands only while its confirmation's view lives.
    foundation::DispatchQueue::global(foundation::DispatchQueue::Priority::Default)
        .async([thumbnail = foundation::WeakRef(thumbnailView, thumbnailView->lifetime()), path] {
            photos::PictureRead read = photos::readThumbnail(path, int(kThumbnailPixels));
            // A failed read only leaves the thumbnail's place empty; the text and the click still
            // work.
            if (!read)
                return;
            foundation::RunLoop::main().post([thumbnail, image = *read] {
                if (ui::ImageView* shown = thumbnail.lock())
                    shown->setImage(image);
            });
        });

    // A newer confirmation stops the older one's timer and fade.
    foundation::RunLoop& loop = foundation::RunLoop::main();
    // Zero means no timer is waiting. Left running, the old timer would fade the new confirmation
    // too early, since its callback reads whatever m_savedConfirmation holds by then.
    if (m_savedConfirmationTimer)
        loop.cancelTimer(std::exchange(m_savedConfirmationTimer, 0));
    m_savedConfirmationFade.cancel();
    m_savedConfirmationTimer = loop.scheduleTimer(kSavedConfirmationDuration, false, [this] {
        m_savedConfirmationTimer = 0;
        if (!m_savedConfirmation)
            return;
        ui::View* shown = m_savedConfirmation;
        m_savedConfirmationFade =
            ui::transition(*view(), kConfirmationFadeDuration, [shown] { shown->setAlpha(0); }, [this] {
                if (m_savedConfirmation)
                    m_savedConfirmation->removeFromSuperview();
                // Cleared along with the removal, so the next confirmation does not try to remove
                // a view that has already gone.
                m_savedConfirmation = nullptr;
            });
    });
}

void ViewController::openSavedFolder(const std::string& folder)
{
    std::error_code error;
    // With the error code passed in, a path that cannot be examined gives false instead of
    // throwing, and gets the same message as a missing folder.
    if (!std::filesystem::is_directory(folder, error)) {
        showMessage("The folder " + shownFolder(folder) + " is not there any more.");
        return;
    }
    foundation::runProgram({kFolderOpener, folder},
                           [self = foundation::WeakRef(this, m_lifetime), folder](std::optional<std::string> failure) {
                               ViewController* controller = self.lock();
                               // A failure is the only outcome reported; without one the callback
                               // stays silent.
                               if (controller && failure)
                                   controller->showMessage("Cannot open " + shownFolder(folder) + ": " + *failure);
                           });
}
