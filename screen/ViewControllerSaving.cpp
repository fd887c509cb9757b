#include "screen/ViewController.h"

#include "effects/EffectChain.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/photos/MetadataKeys.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/sensors/LocationManager.h"
#include "platform/ui/Transition.h"

#include <chrono>
#include <cmath>

// Save: the picture under review is rendered at full size through the
// effects on the main thread while the saving screen is up, its metadata is
// built, the live camera returns, and a thread of its own hands the write
// to the photo library. savingCount counts the writes until the library
// reports each one, failed or not; a failure is shown on the live screen.

namespace {

namespace keys = photos::keys;

constexpr const char* kSaveThreadName = "Photo Save";

// The EXIF orientation that tells viewers how to turn the stored pixels.
std::int64_t exifOrientation(std::uint32_t orientation)
{
    constexpr std::int64_t kExif[] = {1, 3, 8, 6, 3, 1, 8, 6};
    return orientation < std::size(kExif) ? kExif[orientation] : 1;
}

// The picture's size within what the render context can produce, in single
// precision: a wide or square picture is fitted by its width, a tall one by
// its height.
graphics::Size cappedSize(float w, float h, graphics::Size maximum)
{
    if (w > maximum.width && w >= h)
        return {maximum.width, h * maximum.width / w};
    if (h > maximum.height && w < h)
        return {w * maximum.height / h, maximum.height};
    return {w, h};
}

struct WriteJob {
    std::shared_ptr<media::PixelBuffer> finished;
    plist::Dictionary metadata;
};

} // namespace

graphics::Size ViewController::savedSize(graphics::Size picture, graphics::Size maximum)
{
    return cappedSize(picture.width, picture.height, maximum);
}

std::int64_t ViewController::savedOrientation(std::uint32_t orientation)
{
    return exifOrientation(orientation);
}

std::optional<plist::Dictionary> ViewController::gpsDictionary(std::optional<sensors::LocationCoordinate> coordinate,
                                                               bool servicesEnabled)
{
    const double latitude = coordinate ? coordinate->latitude : 0.0;
    const double longitude = coordinate ? coordinate->longitude : 0.0;
    // No services, or both within a degree of zero (which is also what no
    // fix gives): the photo gets no location at all.
    if (!servicesEnabled || (std::int64_t(latitude) == 0 && std::int64_t(longitude) == 0))
        return std::nullopt;
    plist::Dictionary gps;
    gps.set(keys::gps::kLatitude, std::fabs(latitude));
    gps.set(keys::gps::kLatitudeRef, std::string(latitude < 0 ? keys::gps::kSouth : keys::gps::kNorth));
    gps.set(keys::gps::kLongitude, std::fabs(longitude));
    gps.set(keys::gps::kLongitudeRef, std::string(longitude < 0 ? keys::gps::kWest : keys::gps::kEast));
    return gps;
}

void ViewController::save()
{
    // A Retake's fade may still be running: its teardown empties the entry.
    finishPendingTeardown();
    if (m_imageArray.empty() || m_saveView.isAttached())
        return;
    m_services.state.isSaving = true;
    m_saveView->setAlpha(0);
    m_saveView.attachTo(*view());
    m_captureIndicator.attachTo(*view());
    ui::View* saving = m_saveView.get();
    ui::transition(*view(), kSavingFadeDuration, [saving] { saving->setAlpha(1.0f); }, [this] {
        m_captureIndicator->startAnimating();
        foundation::RunLoop::main().performAfterDelay(0, [self = foundation::WeakRef(this, m_lifetime)] {
            if (ViewController* controller = self.lock())
                controller->saveToCameraRoll();
        });
    });
}

void ViewController::saveToCameraRoll()
{
    if (m_imageArray.empty())
        return;
    const auto started = std::chrono::steady_clock::now();

    // 1 to 3. The picture, within the limit of the engine's render context.
    std::shared_ptr<const graphics::Bitmap> pixels = m_imageArray.front().picture.pixels();
    const std::uint32_t orientation = m_imageArray.front().orientation;
    std::shared_ptr<plist::Dictionary> exif = m_imageArray.front().exif;
    const graphics::Size size{float(pixels->width()), float(pixels->height())};
    const graphics::Size target = savedSize(size, m_videoProcessor->frameContext()->outputImageMaximumSize());
    if (target != size) {
        // Stretched into a bitmap of the target size, in stored order.
        auto context = graphics::DrawingContext::makeBitmap(
            {float(std::lround(target.width)), float(std::lround(target.height))}, false, 1);
        if (context) {
            context->drawPixels(*pixels, {0, 0, float(std::lround(target.width)), float(std::lround(target.height))});
            pixels = context->makeBitmapCopy();
        }
    }

    // 4, 5. The effects at full size, rendered by a context of its own.
    imaging::ImageRef effected = effects::applyEffect(imaging::Image::fromBitmap(pixels), m_services.settings);
    auto renderer = imaging::RenderContext::create();
    auto finished = media::PixelBuffer::create(int(std::lround(target.width)), int(std::lround(target.height)));
    bool rendered = finished && renderer->render(effected, *finished, {0, 0, target.width, target.height});

    // 6 to 9. The metadata of the moment of saving.
    std::optional<sensors::LocationCoordinate> coordinate;
    if (m_services.locationManager)
        if (auto location = m_services.locationManager->location())
            coordinate = location->coordinate;
    plist::Dictionary metadata;
    if (auto gps = gpsDictionary(coordinate, sensors::LocationManager::locationServicesEnabled()))
        metadata.set(keys::kGPSDictionary, std::make_shared<plist::Dictionary>(std::move(*gps)));
    metadata.set(keys::kExifDictionary, exif ? exif : std::make_shared<plist::Dictionary>());
    auto tiff = std::make_shared<plist::Dictionary>();
    tiff->set(keys::tiff::kModel, std::string(kTiffModel));
    metadata.set(keys::kTIFFDictionary, tiff);
    metadata.set(keys::kOrientation, exifOrientation(orientation));

    // 10 to 13. The review goes; the live camera returns.
    m_imageArray.clear();
    stopCaptureIndicator();
    hideSavingProgress();
    m_services.state.isSaving = false;
    m_lastSaveRenderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    if (!rendered) {
        // Nothing to write: say so rather than count a photo that never comes.
        foundation::log("The photo could not be rendered at %.0f x %.0f.", double(target.width),
                        double(target.height));
        showMessage("Photo not saved: it could not be rendered");
        if (m_photoSavedObserver)
            m_photoSavedObserver(std::nullopt, "it could not be rendered");
        return;
    }
    ++*m_services.state.savingCount;

    // 14. One thread per save hands the write to the library.
    auto job = std::make_shared<WriteJob>(WriteJob{std::move(finished), std::move(metadata)});
    foundation::thread::detach(kSaveThreadName, [job, count = m_services.state.savingCount,
                                                 self = foundation::WeakRef(this, m_lifetime),
                                                 album = m_photoAlbum] {
        saveToCameraRollStep2(job->finished, std::move(job->metadata), album, count, self);
    });
}

void ViewController::saveToCameraRollStep2(std::shared_ptr<media::PixelBuffer> finished, plist::Dictionary metadata,
                                           const std::string& album,
                                           std::shared_ptr<std::atomic<std::int32_t>> savingCount,
                                           foundation::WeakRef<ViewController> controller)
{
    photos::PhotoLibrary library = album.empty() ? photos::PhotoLibrary() : photos::PhotoLibrary(album);
    library.writeImageToSavedPhotosAlbum(
        std::move(finished), std::move(metadata),
        [savingCount, controller](std::optional<std::string> path, std::optional<foundation::Error> error) {
            // The count falls whatever became of the write; a failure is told.
            --*savingCount;
            std::optional<std::string> failure;
            if (error)
                failure = error->localizedDescription();
            foundation::RunLoop::main().post([controller, path, failure] {
                ViewController* screen = controller.lock();
                if (!screen)
                    return;
                if (failure)
                    screen->showMessage("Photo not saved: " + *failure);
                if (screen->m_photoSavedObserver)
                    screen->m_photoSavedObserver(failure ? std::nullopt : path, failure);
            });
        });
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
        saving->setAlpha(0);
        output->setAlpha(0);
        lock->setAlpha(0);
        tearDown();
        return;
    }
    m_videoProcessor->resumeCaptureSession();
    fadeOut(
        kSavingEndDuration,
        [saving, output, lock] {
            saving->setAlpha(0);
            output->setAlpha(0);
            lock->setAlpha(0);
        },
        tearDown);
}

void ViewController::finishPendingSave()
{
    // Save was touched and the quit came before the photo was handed over:
    // hand it over now, so the photo is written before the process ends.
    if (m_services.state.isSaving && !m_imageArray.empty())
        saveToCameraRoll();
}
