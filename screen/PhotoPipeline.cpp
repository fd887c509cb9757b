/*
 * Runs reviews and saves as tasks on one serial queue and posts their outcomes to the main run
 * loop. The review methods differ in the maker they give prepare(), which builds the entry and its
 * review copy on the queue. save() registers an id; its task then renders, builds the metadata and
 * hands the write to the photo library, whose completion ends the save. The render context is
 * touched only by queue tasks and needs no lock, while the stages are used from several threads
 * and sit in Shared under its mutex.
 */
#include "screen/PhotoPipeline.h"

#include "effects/EffectChain.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/PixelBuffer.h"
#include "platform/graphics/MetadataKeys.h"
#include "platform/photos/LibraryReader.h"
#include "platform/photos/PhotoLibrary.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

namespace keys = graphics::metadata::keys;

constexpr const char* kQueueName = "Photo Pipeline";
constexpr const char* kRenderFailure = "it could not be rendered";

// The picture's size within what the render context can produce, in single
// precision: a wide or square picture is fitted by its width, a tall one by
// its height.
graphics::Size cappedSize(float w, float h, graphics::Size maximum)
{
    // 4000 x 3000 within 2048 x 2048 becomes 2048 x 1536. A square picture can only take this
    // branch, since the other needs w < h.
    if (w > maximum.width && w >= h)
        return {maximum.width, h * maximum.width / w};
    if (h > maximum.height && w < h)
        return {w * maximum.height / h, maximum.height};
    return {w, h};
}

// The picture at full size (within the limit) through the effects, or null.
std::shared_ptr<media::PixelBuffer> renderFullSize(const PhotoPipeline::Request& request,
                                                   const SettingsTree& settings, imaging::RenderContext& renderer)
{
    if (request.entry.isEmpty())
        return nullptr;
    // A still's cut becomes a bitmap here, long after its review has shown:
    // the chain renders from it faster than from the camera's buffer, and
    // sees the cut as the whole picture (the vignette centres on it).
    std::shared_ptr<const graphics::Bitmap> pixels =
        request.entry.still ? storedPixels(request.entry) : request.entry.picture.pixels();
    if (!pixels)
        return nullptr;
    const graphics::Size size{float(pixels->width()), float(pixels->height())};
    const graphics::Size target = PhotoPipeline::savedSize(size, request.maximumSize);
    // Bitmaps and buffers need whole pixels, while target keeps its fraction: 3000 x 2001 within
    // 2048 x 2048 gives a target of 2048 x 1366.016 and a buffer of 2048 x 1366.
    const graphics::Rect whole{0, 0, float(std::lround(target.width)), float(std::lround(target.height))};
    if (target != size) {
        // Stretched into a bitmap of the target size, in stored order.
        auto context = graphics::DrawingContext::makeBitmap(whole.size(), false, 1);
        if (context) {
            context->drawPixels(*pixels, whole);
            pixels = context->makeBitmapCopy();
        }
    }
    imaging::ImageRef effected = effects::applyEffect(imaging::Image::fromBitmap(pixels), settings);
    auto finished = media::PixelBuffer::create(int(whole.size().width), int(whole.size().height));
    if (!finished || !renderer.render(effected, *finished, {0, 0, target.width, target.height})) {
        foundation::log("The photo could not be rendered at %.0f x %.0f.", double(target.width),
                        double(target.height));
        return nullptr;
    }
    return finished;
}

} // namespace

// Held by shared_ptr in the queue tasks and write completions, so a write that ends after the
// pipeline has gone can still be accounted for. The count changes under the same lock as the map,
// which keeps the two in step.
struct PhotoPipeline::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<SaveId, Stage> stages;  // the saves that have not ended
    std::shared_ptr<std::atomic<std::int32_t>> savingCount;

    // Inserts as well as overwrites, so it must not run after end() for the same id: the save
    // would count as unfinished again, with nothing left to erase it.
    void set(SaveId id, Stage stage)
    {
        std::lock_guard lock(mutex);
        stages[id] = stage;
    }
    // To be called once for each accepted save: the count drops even when the id is not in the
    // map.
    void end(SaveId id)
    {
        {
            std::lock_guard lock(mutex);
            stages.erase(id);
            --*savingCount;
        }
        ended.notify_all();
    }
};

PhotoPipeline::PhotoPipeline(const SettingsTree& settings, std::shared_ptr<std::atomic<std::int32_t>> savingCount)
    : m_settings(settings), m_shared(std::make_shared<Shared>()), m_queue(foundation::DispatchQueue::serial(kQueueName))
{
    m_shared->savingCount = std::move(savingCount);
}

// Queue tasks hold m_settings and m_renderer by reference, so the queue must be emptied while
// those members still exist. Writes may go on afterwards: their completions own what they use, and
// their reports are dropped because the weak reference no longer locks.
PhotoPipeline::~PhotoPipeline()
{
    // Renders already accepted finish (and hand their writes over) first.
    m_queue.reset();
}

// Calls make on the queue and ready on the main thread. When make returns false no review copy is
// rendered, and ready gets the failure text with made set to false.
void PhotoPipeline::prepare(MakeEntry make, float box, float scale, Prepared ready)
{
    m_queue->async([self = foundation::WeakRef(this, m_lifetime), &settings = m_settings, &renderer = m_renderer,
                    make = std::move(make), box, scale, ready = std::move(ready)]() mutable {
        ImageEntry entry;
        std::string failure;
        const bool made = make(entry, failure);
        // What the entry was made from goes here, off the main thread.
        make = nullptr;
        if (made) {
            if (!renderer)
                renderer = imaging::RenderContext::create();
            entry.review = makeReviewCopy(entry, box, scale, settings, *renderer);
        }
        foundation::RunLoop::main().post([self, entry = std::move(entry), made, failure = std::move(failure),
                                          ready = std::move(ready)]() mutable {
            if (self.lock())
                ready(std::move(entry), made, std::move(failure));
        });
    });
}

void PhotoPipeline::prepareReview(ImageEntry entry, float box, float scale, std::function<void(ImageEntry)> ready)
{
    prepare(
        [entry = std::move(entry)](ImageEntry& made, std::string&) mutable {
            // Moving the entry out of the closure is allowed because prepare() calls make only
            // once.
            made = std::move(entry);
            return true;
        },
        box, scale, [ready = std::move(ready)](ImageEntry made, bool, std::string) { ready(std::move(made)); });
}

void PhotoPipeline::prepareLibraryReview(graphics::Image picture, float box, float scale,
                                         std::function<void(ImageEntry)> ready)
{
    prepare(
        [picture = std::move(picture)](ImageEntry& made, std::string&) {
            made = ImageEntry::fromLibrary(picture);
            return true;
        },
        box, scale, [ready = std::move(ready)](ImageEntry made, bool, std::string) { ready(std::move(made)); });
}

void PhotoPipeline::prepareFileReview(std::string path, float box, float scale, FileReviewReady ready)
{
    prepare(
        [path = std::move(path)](ImageEntry& made, std::string& failure) {
            photos::PictureRead read = photos::readPicture(path);
            if (!read) {
                failure = read.error().description;
                return false;
            }
            made = ImageEntry::fromLibrary(*read);
            return true;
        },
        box, scale, [ready = std::move(ready)](ImageEntry made, bool wasMade, std::string failure) {
            if (wasMade)
                ready(std::move(made), std::string());
            else
                ready(std::nullopt, std::move(failure));
        });
}

PhotoPipeline::SaveId PhotoPipeline::save(Request request)
{
    const auto started = std::chrono::steady_clock::now();
    // Ids start at 1 and only rise, so the map's key order is the order of acceptance, which gives
    // flush() its oldest-first list.
    const SaveId id = ++m_lastId;
    {
        // Registered before the task is queued, so a flush() right after the touch finds the save
        // even while the queue is busy with earlier work.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stages[id] = Stage::Accepted;
        ++*m_shared->savingCount;
    }
    auto post = [self = foundation::WeakRef(this, m_lifetime)](Report report) {
        foundation::RunLoop::main().post([self, report = std::move(report)]() mutable {
            if (PhotoPipeline* pipeline = self.lock())
                pipeline->report(std::move(report));
        });
    };
    m_queue->async([shared = m_shared, &settings = m_settings, &renderer = m_renderer, request = std::move(request), id,
                    post]() mutable {
        shared->set(id, Stage::Rendering);
        if (!renderer)
            renderer = imaging::RenderContext::create();
        std::shared_ptr<media::PixelBuffer> finished = renderFullSize(request, settings, *renderer);
        if (!finished) {
            shared->end(id);
            // Rendering only read the request, so the entry is still whole and can travel back in
            // the report for another try.
            post({id, Report::Kind::Failed, std::nullopt, std::string(kRenderFailure), std::move(request.entry)});
            return;
        }
        // Built before the entry is moved into kept, because it reads the entry's EXIF and
        // orientation.
        plist::Dictionary metadata = PhotoPipeline::metadata(request);
        // Must come before the write is handed over: the completion may run on another thread at
        // once, and a stage set after its end() would bring the save back and hold flush() until
        // its timeout.
        shared->set(id, Stage::Writing);
        post({id, Report::Kind::Rendered, std::nullopt, std::nullopt, std::nullopt});

        // The picture stays until the write has ended: a failed one comes back.
        auto kept = std::make_shared<ImageEntry>(std::move(request.entry));
        // A copy, since kept must stay complete in case the write fails.
        auto sourceExif = kept->sourceExif;
        photos::PhotoLibrary library =
            request.album.empty() ? photos::PhotoLibrary() : photos::PhotoLibrary(request.album);
        library.writeImageToSavedPhotosAlbum(
            std::move(finished), std::move(metadata),
            [shared, id, post, kept](std::optional<std::string> path, std::optional<foundation::Error> error) mutable {
                // Ended before it is told: whoever hears of it finds it ended.
                shared->end(id);
                if (error)
                    post({id, Report::Kind::Failed, std::nullopt, error->localizedDescription(), std::move(*kept)});
                else
                    post({id, Report::Kind::Saved, std::move(path), std::nullopt, std::nullopt});
                // Gives up this callback's hold on the picture now, however long the library keeps
                // the callback itself.
                kept.reset();
            },
            std::move(sourceExif));
    });
    m_lastAcceptMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return id;
}

void PhotoPipeline::report(Report report)
{
    if (m_observer)
        m_observer(report);
}

std::vector<PhotoPipeline::Pending> PhotoPipeline::flush(std::chrono::steady_clock::duration timeout)
{
    std::unique_lock lock(m_shared->mutex);
    // Waiting releases the mutex, which lets end() erase entries; with nothing in flight it
    // returns at once. Called on the pipeline's own queue, it would block the very renders it
    // waits for.
    m_shared->ended.wait_for(lock, timeout, [this] { return m_shared->stages.empty(); });
    std::vector<Pending> pending;
    for (const auto& [id, stage] : m_shared->stages)
        pending.push_back({id, stage});
    return pending;
}

int PhotoPipeline::inFlight() const
{
    std::lock_guard lock(m_shared->mutex);
    return int(m_shared->stages.size());
}

PhotoPipeline::Stage PhotoPipeline::stage(SaveId id) const
{
    std::lock_guard lock(m_shared->mutex);
    // The map holds only saves still under way, so an id that is not found reads as Saved.
    auto found = m_shared->stages.find(id);
    return found == m_shared->stages.end() ? Stage::Saved : found->second;
}

graphics::Size PhotoPipeline::savedSize(graphics::Size picture, graphics::Size maximum)
{
    return cappedSize(picture.width, picture.height, maximum);
}

std::int64_t PhotoPipeline::savedOrientation(std::uint32_t orientation)
{
    // The EXIF orientation that tells viewers how to turn the stored pixels.
    constexpr std::int64_t kExif[] = {1, 3, 8, 6, 3, 1, 8, 6};
    // Orientation 3 gives 6, which viewers show turned a quarter clockwise; 8 and above lie
    // outside the table and give 1, upright.
    return orientation < std::size(kExif) ? kExif[orientation] : 1;
}

std::optional<plist::Dictionary> PhotoPipeline::gpsDictionary(std::optional<sensors::LocationCoordinate> coordinate,
                                                              bool servicesEnabled)
{
    // A missing fix becomes (0, 0), so the one test below drops it too. The casts cut towards
    // zero: (0.9, -0.9) is dropped, while (0.5, 30.2) is kept.
    const double latitude = coordinate ? coordinate->latitude : 0.0;
    const double longitude = coordinate ? coordinate->longitude : 0.0;
    // No services, or both within a degree of zero (which is also what no
    // fix gives): the photo gets no location at all.
    if (!servicesEnabled || (std::int64_t(latitude) == 0 && std::int64_t(longitude) == 0))
        return std::nullopt;
    plist::Dictionary gps;
    // The sign moves into the reference and the number stays positive: -33.9 is stored as 33.9
    // with south. Exactly zero counts as north or east.
    gps.set(keys::gps::kLatitude, std::fabs(latitude));
    gps.set(keys::gps::kLatitudeRef, std::string(latitude < 0 ? keys::gps::kSouth : keys::gps::kNorth));
    gps.set(keys::gps::kLongitude, std::fabs(longitude));
    gps.set(keys::gps::kLongitudeRef, std::string(longitude < 0 ? keys::gps::kWest : keys::gps::kEast));
    return gps;
}

plist::Dictionary PhotoPipeline::metadata(const Request& request)
{
    plist::Dictionary metadata;
    if (auto gps = gpsDictionary(request.location, request.locationServicesEnabled))
        metadata.set(keys::kGPSDictionary, std::make_shared<plist::Dictionary>(std::move(*gps)));
    const auto& exif = request.entry.exif;
    // The EXIF key is set even when the entry has none, with an empty dictionary, whereas the GPS
    // key is left out when there is no location.
    metadata.set(keys::kExifDictionary, exif ? exif : std::make_shared<plist::Dictionary>());
    auto tiff = std::make_shared<plist::Dictionary>();
    tiff->set(keys::tiff::kModel, std::string(kTiffModel));
    metadata.set(keys::kTIFFDictionary, tiff);
    metadata.set(keys::kOrientation, savedOrientation(request.entry.orientation));
    return metadata;
}
