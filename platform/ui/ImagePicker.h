#pragma once

// The photo picker: a screen presented modally that shows the photo
// library's pictures as a scrolling grid of thumbnails under a navigation
// bar with Cancel. Main thread; the presenter owns it.
//
// The pictures, their thumbnails and the chosen picture come from the
// picture source the presenter hands in (PictureSource.h; the photo
// library's lists the library folder first, then the rest of the Pictures
// folder, newest first). Thumbnails are made off the main thread and each
// appears as it arrives; the grid never waits for them. A drag, the mouse wheel and the keys (arrows, page up and down,
// space) scroll it; Escape is Cancel.
//
// Memory follows the screen, not the library: there are cells only for
// the rows in view and one row either side, reused as the grid scrolls,
// and only they hold thumbnails; the rest wait in the source's bounded
// cache. Thumbnails are asked for around what is in view, as many as that
// cache holds, and requests that scroll far away are taken back. A file
// without a thumbnail is marked "Unreadable", or "Too large" when it is
// beyond the decoder's limits or the thumbnails' memory budget. Cancel and
// the dismissal stop the thumbnail work at once. Running out of memory
// while listing the library shows a line of text in the grid instead.
//
// Each picker delivers exactly one outcome to its delegate, on the main
// thread, and then ignores further input:
//   - didFinishPicking: the chosen picture, unedited and full size, with its
//     own orientation, under kOriginalImageKey;
//   - didFailPicking: the chosen file could not be read (damaged, cut
//     short, not a picture, too large, CMYK); the path and a short reason
//     let the delegate tell the user which file and why;
//   - didCancel: the user closed the picker.
// The picker never closes itself: the delegate dismisses it.

#include "platform/foundation/Expected.h"
#include "platform/foundation/Subscription.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Controller.h"
#include "platform/ui/PictureSource.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui {

class ActivityIndicator;
class Button;
class ImagePicker;
class ImageView;
class Label;
class ScrollView;
struct KeyEvent;

inline constexpr const char* kOriginalImageKey = "UIImagePickerControllerOriginalImage";
using ImagePickerInfo = std::map<std::string, graphics::Image>;

class ImagePickerDelegate {
public:
    virtual void didCancel(ImagePicker& picker) = 0;
    virtual void didFinishPicking(ImagePicker& picker, const ImagePickerInfo& info) = 0;
    virtual void didFailPicking(ImagePicker& picker, const std::string& path, const std::string& reason) = 0;

protected:
    ~ImagePickerDelegate() = default;
};

enum class ImagePickerSourceType : int { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

class ImagePicker : public Controller {
public:
    static constexpr float kThumbnailSize = 75;
    static constexpr float kThumbnailSpacing = 4;
    static constexpr unsigned kColumns = 4;
    // Tags of the grid's cells: the first picture, then one up per picture.
    static constexpr unsigned kFirstItemTag = 1000;
    // Points an arrow key scrolls: one row.
    static constexpr float kRowPitch = kThumbnailSize + kThumbnailSpacing;

    ImagePicker();
    ~ImagePicker() override;

    void setDelegate(ImagePickerDelegate* delegate) { m_delegate = delegate; }
    ImagePickerDelegate* delegate() const { return m_delegate; }
    void setSourceType(ImagePickerSourceType type) { m_sourceType = type; }
    ImagePickerSourceType sourceType() const { return m_sourceType; }
    void setAllowsEditing(bool allows) { m_allowsEditing = allows; }
    bool allowsEditing() const { return m_allowsEditing; }
    // Where the pictures come from; set before the view loads. Without a
    // source the grid is empty.
    void setSource(std::shared_ptr<PictureSource> source) { m_source = std::move(source); }

    // The pictures listed when the view loaded, in grid order.
    const std::vector<SourcePicture>& pictures() const { return m_pictures; }
    std::size_t itemCount() const { return m_pictures.size(); }
    // Whether the picture's thumbnail has arrived since the picker opened
    // (a picture, or the mark of an unreadable file), and how many have.
    bool isThumbnailLoaded(std::size_t index) const;
    std::size_t loadedThumbnailCount() const { return m_loadedCount; }
    // Whether thumbnails asked for have yet to arrive.
    bool isLoadingThumbnails() const { return !m_requests.empty(); }
    // The cells that exist now (those in view and a row either side).
    std::size_t cellCount() const { return m_cells.size(); }
    // The cells at least partly inside the grid's visible area now.
    std::pair<std::size_t, std::size_t> visibleRange() const;
    ScrollView* scrollView() const { return m_scroll; }
    // Whether a chosen picture is being read.
    bool isReading() const { return m_reading; }

    // What a cell and the Cancel button do.
    void pick(std::size_t index);
    void cancel();

    // The text shown on a cell whose picture has no thumbnail.
    static constexpr const char* kUnreadableText = "Unreadable";
    static constexpr const char* kTooLargeText = "Too large";

protected:
    std::unique_ptr<View> loadView() override;
    void dismissalWillStart() override;

private:
    static constexpr std::size_t kNoPicture = std::size_t(-1);
    struct Cell {
        Button* button = nullptr;
        ImageView* thumbnail = nullptr;
        Label* mark = nullptr;
        std::size_t index = kNoPicture;
    };
    void listPictures();
    void makeCells(View& grid, float left);
    Rect cellFrame(std::size_t index) const;
    void bind(Cell& cell, std::size_t index);
    void show(Cell& cell, const SourceThumbnail& thumbnail);
    void requestThumbnails();
    void thumbnailArrived(std::size_t index, SourceThumbnail thumbnail);
    void stopThumbnails();
    void gridScrolled();
    void handleKey(const KeyEvent& event);
    void pictureRead(const std::string& path, foundation::Expected<graphics::Image> read);
    bool acceptsInput() const;
    int thumbnailPixels() const;

    ImagePickerDelegate* m_delegate = nullptr;
    ImagePickerSourceType m_sourceType = ImagePickerSourceType::PhotoLibrary;
    bool m_allowsEditing = false;
    // Shared with the read of a chosen picture, which may outlive the picker.
    std::shared_ptr<PictureSource> m_source;
    std::vector<SourcePicture> m_pictures;
    std::string m_listingProblem;
    std::vector<Cell> m_cells;
    float m_gridLeft = 0;
    // One flag a picture: its thumbnail arrived once.
    std::vector<bool> m_arrived;
    std::size_t m_loadedCount = 0;
    // Requests under way, by picture.
    std::unordered_map<std::size_t, PictureSource::Ticket> m_requests;
    // How many thumbnails around the view are asked for: what the cache holds.
    std::size_t m_prefetch = 0;
    ScrollView* m_scroll = nullptr;
    ActivityIndicator* m_spinner = nullptr;
    bool m_reading = false;
    bool m_finished = false;
    foundation::Subscription m_keys;
    // Expires with the picker: work for it on other threads checks it.
    std::shared_ptr<char> m_lifetime = std::make_shared<char>();
    // Expires sooner, at Cancel or the dismissal: thumbnails in the making
    // stop.
    std::shared_ptr<char> m_thumbnailOwner = std::make_shared<char>();
};

} // namespace ui
