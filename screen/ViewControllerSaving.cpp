#include "screen/ViewController.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/sensors/LocationManager.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Transition.h"

#include <chrono>

// Save: the picture under review goes to the photo pipeline at the touch,
// which renders it at full size through the effects, builds its metadata
// and writes it, all off the main thread. The saving screen stays up until
// the render is done; then the live camera returns while the write goes
// on. savingCount counts each save from the touch until it has ended; a
// failed save brings its picture back under review with the reason, so it
// can be saved again.

namespace {

constexpr const char* kNotSaved = "Photo not saved: ";
constexpr const char* kTryAgain = ". Touch Save to try again.";

double millisecondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

void ViewController::save()
{
    if (m_imageArray.empty())
        return;
    changeScreen(screen::Input::Save);
    m_services.state.isSaving = true;
    saveToCameraRoll();
    m_saveView->setAlpha(0);
    m_saveView.attachTo(*view());
    m_captureIndicator.attachTo(*view());
    ui::View* saving = m_saveView.get();
    ui::transition(*view(), kSavingFadeDuration, [saving] { saving->setAlpha(1.0f); }, [this] {
        m_captureIndicator->startAnimating();
        if (m_saving) {
            m_saving->screenUp = true;
            handOffIfReady();
        }
    });
}

void ViewController::saveToCameraRoll()
{
    if (m_imageArray.empty())
        return;
    // The size limit and the location are those of the moment of the touch.
    PhotoPipeline::Request request;
    request.entry = m_imageArray.front();
    request.maximumSize = m_videoProcessor->frameContext()->outputImageMaximumSize();
    if (m_services.locationManager)
        if (auto location = m_services.locationManager->location())
            request.location = location->coordinate;
    request.locationServicesEnabled = sensors::LocationManager::locationServicesEnabled();
    request.album = m_photoAlbum;
    const auto started = std::chrono::steady_clock::now();
    m_saving = Saving{m_photoPipeline->save(std::move(request))};
    m_lastSaveRenderMs = millisecondsSince(started);
}

void ViewController::handOffIfReady()
{
    if (!m_saving || !m_saving->screenUp || !m_saving->rendered)
        return;
    const auto started = std::chrono::steady_clock::now();
    m_saving.reset();
    // The review goes; the live camera returns.
    m_imageArray.clear();
    stopCaptureIndicator();
    hideSavingProgress();
    m_services.state.isSaving = false;
    m_lastSaveRenderMs += millisecondsSince(started);
}

void ViewController::photoPipelineReported(const PhotoPipeline::Report& report)
{
    using Kind = PhotoPipeline::Report::Kind;
    const bool onSavingScreen = m_saving && m_saving->id == report.id;
    switch (report.kind) {
    case Kind::Rendered:
        if (onSavingScreen) {
            m_saving->rendered = true;
            handOffIfReady();
        }
        return;
    case Kind::Saved:
        if (report.path)
            showSavedConfirmation(*report.path);
        break;
    case Kind::Failed: {
        const std::string failure = report.failure.value_or("it could not be written");
        if (onSavingScreen) {
            // Still under review: the saving screen goes and the review stays.
            m_saving.reset();
            m_services.state.isSaving = false;
            stopCaptureIndicator();
            m_saveView.detach();
            changeScreen(screen::Input::SaveFailed);
            showMessage(kNotSaved + failure + kTryAgain);
        } else if (report.kept) {
            m_keptPhotos.push_back({*report.kept, failure});
            offerKeptPhoto();
        } else {
            showMessage(kNotSaved + failure);
        }
        break;
    }
    }
    if (m_photoSavedObserver)
        m_photoSavedObserver(report.path, report.failure);
}

void ViewController::scheduleKeptPhotoOffer()
{
    if (m_keptPhotoOfferScheduled)
        return;
    m_keptPhotoOfferScheduled = true;
    foundation::RunLoop::main().performAfterDelay(kKeptPhotoRetry, [self = foundation::WeakRef(this, m_lifetime)] {
        if (ViewController* controller = self.lock()) {
            controller->m_keptPhotoOfferScheduled = false;
            controller->offerKeptPhoto();
        }
    });
}

bool ViewController::canOfferKeptPhoto() const
{
    return isLive() && ui::Application::shared().state() == ui::ApplicationState::Active &&
           !m_videoProcessor->isDrained();
}

void ViewController::offerKeptPhoto()
{
    if (m_keptPhotos.empty() || m_keptPhotoPreparing)
        return;
    if (!canOfferKeptPhoto()) {
        // Under another review, the panel or the picker: it waits its turn.
        scheduleKeptPhotoOffer();
        return;
    }
    // Its review copies are made anew on the pipeline's queue (the effects
    // may have changed since); it stays kept until it is under review, so a
    // quit meanwhile still names it.
    ImageEntry entry = m_keptPhotos.front().entry;
    entry.review.reset();
    m_keptPhotoPreparing = true;
    m_photoPipeline->prepareReview(std::move(entry), kReviewBox, ui::Screen::main().scale(),
                                   [self = foundation::WeakRef(this, m_lifetime)](ImageEntry ready) {
                                       if (ViewController* controller = self.lock())
                                           controller->keptPhotoReady(std::move(ready));
                                   });
}

void ViewController::keptPhotoReady(ImageEntry ready)
{
    m_keptPhotoPreparing = false;
    if (m_keptPhotos.empty())
        return;
    if (!ready.review || !canOfferKeptPhoto()) {
        // The screen is busy again (or the copies failed): it waits its turn.
        scheduleKeptPhotoOffer();
        return;
    }
    KeptPhoto kept = std::move(m_keptPhotos.front());
    m_keptPhotos.pop_front();
    kept.entry.review = ready.review;
    // Back under review as after the shutter: covered, the camera paused.
    finishPendingTeardown();
    m_lockView->setAlpha(kCaptureCoverAlpha);
    m_lockView.attachTo(*view());
    m_videoProcessor->pauseCaptureSession();
    m_imageArray.clear();
    m_imageArray.push_back(std::move(kept.entry));
    startCaptureIndicator();
    showPreview();
    showMessage(kNotSaved + kept.failure + kTryAgain);
}

std::vector<std::string> ViewController::waitForSaves(std::chrono::steady_clock::duration timeout)
{
    std::vector<std::string> lost;
    for (const PhotoPipeline::Pending& pending : m_photoPipeline->flush(timeout))
        lost.push_back(std::string("a photo was not saved: the quit could not wait for it any longer (") +
                       (pending.stage == PhotoPipeline::Stage::Writing ? "being written" : "being rendered") + ")");
    for (const KeptPhoto& kept : m_keptPhotos)
        lost.push_back("a photo was not saved (" + kept.failure + ") and the app quit before it could be saved again");
    return lost;
}

void ViewController::hideSavingProgress()
{
    foundation::DispatchQueue::main().sync([this] { completeSavingProgress(); });
}

void ViewController::completeSavingProgress()
{
    ui::View* saving = m_saveView.get();
    ui::View* output = m_outputView.get();
    ui::View* lock = m_lockView.get();
    auto tearDown = [this] {
        clearOutputView();
        m_saveView.detach();
        m_outputView.detach();
        m_lockView.detach();
        m_imageArray.clear();
    };
    const ui::ApplicationState appState = ui::Application::shared().state();
    if (appState == ui::ApplicationState::Inactive || appState == ui::ApplicationState::Background) {
        // No animation and no camera: it resumes when the app is active again.
        finishPendingTeardown();
        saving->setAlpha(0);
        output->setAlpha(0);
        lock->setAlpha(0);
        tearDown();
        changeScreen(screen::Input::Rendered);
        return;
    }
    m_videoProcessor->resumeCaptureSession();
    changeScreen(
        screen::Input::Rendered, kSavingEndDuration,
        [saving, output, lock] {
            saving->setAlpha(0);
            output->setAlpha(0);
            lock->setAlpha(0);
        },
        tearDown);
}
