#pragma once

// The way of a photo from the still to its file, off the main thread. One
// serial queue ("Photo Pipeline") makes a still's review copies at the
// scale they are shown, and, from the Save touch on, renders the picture
// under review at full size through the effects and builds its metadata;
// the photo library then encodes and stores it on its own thread. The main
// thread only starts work and hears of it: a review is handed back ready to
// show, and every save is told on the main thread, first when its render
// is done (the review may go), then exactly once that it is saved or that
// it failed. A failed save hands its picture
// back, so nothing is dropped without a word.
//
// A save counts from the moment it is accepted: flush() waits for every
// save accepted so far, so a quit right after the touch still finds its
// photo on disk.
//
// States of one save:
//
//   Accepted ──> Rendering ──> Writing ──> Saved
//       │            │            │
//       └────────────┴────────────┴──────> Failed (the picture comes back)
//
// Main thread, except flush() (any thread but the pipeline's and the
// library's) and inFlight() (any thread).

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/WeakRef.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/sensors/LocationManager.h"
#include "screen/ImageEntry.h"
#include "settings/SettingsTree.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace imaging {
class RenderContext;
}

class PhotoPipeline {
public:
    enum class Stage { Accepted, Rendering, Writing, Saved, Failed };
    using SaveId = std::uint64_t;

    // What a save is told, on the main thread.
    struct Report {
        SaveId id = 0;
        // Rendering ended (the review may go; a failed render reports Failed
        // instead), then Saved or Failed.
        enum class Kind { Rendered, Saved, Failed } kind = Kind::Rendered;
        std::optional<std::string> path;     // Saved: the photo's file
        std::optional<std::string> failure;  // Failed: why, in words for the user
        std::optional<ImageEntry> kept;      // Failed: the picture, to be saved again
    };
    using Observer = std::function<void(const Report&)>;

    // What a save needs from the main thread, read at the touch.
    struct Request {
        ImageEntry entry;
        graphics::Size maximumSize;  // the largest picture the render limit allows
        std::optional<sensors::LocationCoordinate> location;
        bool locationServicesEnabled = false;
        std::string album;  // empty: the user's album
    };

    // The camera model every saved photo names.
    static constexpr const char* kTiffModel = "Tonalix!";

    // `settings` (the effects, read at render time) and `savingCount` (raised
    // from acceptance until the save has ended) outlive the pipeline.
    PhotoPipeline(const SettingsTree& settings, std::shared_ptr<std::atomic<std::int32_t>> savingCount);
    ~PhotoPipeline();
    PhotoPipeline(const PhotoPipeline&) = delete;
    PhotoPipeline& operator=(const PhotoPipeline&) = delete;

    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // Makes the entry's review copies (ReviewCopy, in the entry's `review`;
    // null when none could be made) on the queue and hands the entry back on
    // the main thread, unless the pipeline has gone by then.
    void prepareReview(ImageEntry entry, float box, float scale, std::function<void(ImageEntry)> ready);
    // The same for a picture from the library: its entry is made on the
    // queue too (ImageEntry::fromLibrary lays any transparency over white).
    void prepareLibraryReview(graphics::Image picture, float box, float scale,
                              std::function<void(ImageEntry)> ready);
    // The same for a picture file, read on the queue: the entry, or none and
    // why the file could not be read, in words for the user.
    using FileReviewReady = std::function<void(std::optional<ImageEntry> entry, std::string failure)>;
    void prepareFileReview(std::string path, float box, float scale, FileReviewReady ready);

    // Accepts a save and returns at once.
    SaveId save(Request request);

    // Waits until every save accepted so far has been saved or has failed,
    // or the time is up; the saves that had not ended (their stage and the
    // photo's intended name), oldest first.
    struct Pending {
        SaveId id;
        Stage stage;
    };
    std::vector<Pending> flush(std::chrono::steady_clock::duration timeout);

    // Saves accepted and not yet ended. Any thread.
    int inFlight() const;
    // The stage of a save, Saved once it is forgotten. Any thread.
    Stage stage(SaveId id) const;

    // Milliseconds the main thread spent in the last save() call.
    double lastAcceptMs() const { return m_lastAcceptMs; }

    // The parts of a save, as values.
    // The size a picture is saved at within the render context's limit.
    static graphics::Size savedSize(graphics::Size picture, graphics::Size maximum);
    // The EXIF orientation of a picture orientation 0 to 7 (1 for others).
    static std::int64_t savedOrientation(std::uint32_t orientation);
    // The GPS dictionary of a fix, or none when the services are off or the
    // fix lies within a degree of (0, 0).
    static std::optional<plist::Dictionary> gpsDictionary(std::optional<sensors::LocationCoordinate> coordinate,
                                                          bool servicesEnabled);
    // The saved photo's metadata dictionary.
    static plist::Dictionary metadata(const Request& request);

    struct Shared;

private:
    // Makes an entry on the queue (false, with the failure, when it
    // cannot), then its review copies, and hands it to `ready` on the main
    // thread.
    using MakeEntry = std::function<bool(ImageEntry& entry, std::string& failure)>;
    using Prepared = std::function<void(ImageEntry entry, bool made, std::string failure)>;
    void prepare(MakeEntry make, float box, float scale, Prepared ready);
    void report(Report report);

    const SettingsTree& m_settings;
    std::shared_ptr<Shared> m_shared;
    // Made and used on the queue only, at its first render; it outlives the queue.
    std::unique_ptr<imaging::RenderContext> m_renderer;
    std::shared_ptr<foundation::DispatchQueue> m_queue;
    Observer m_observer;
    SaveId m_lastId = 0;
    double m_lastAcceptMs = 0;
    foundation::Lifetime m_lifetime;
};
