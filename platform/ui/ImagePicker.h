#pragma once

// The photo picker: a screen presented modally that shows the photo
// library's pictures as a grid under a navigation bar with Cancel. Choosing
// a picture hands the delegate the unedited picture (full size, with its own
// orientation) under kOriginalImageKey; Cancel tells the delegate. The
// picker never closes itself: the delegate dismisses it. Main thread.
//
// The pictures come from the library source the photo library installs
// (setLibrarySource); without one the picker shows an empty library.

#include "platform/graphics/Image.h"
#include "platform/ui/Controller.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ui {

class ImagePicker;

inline constexpr const char* kOriginalImageKey = "UIImagePickerControllerOriginalImage";
using ImagePickerInfo = std::map<std::string, graphics::Image>;

class ImagePickerDelegate {
public:
    virtual void didCancel(ImagePicker& picker) = 0;
    virtual void didFinishPicking(ImagePicker& picker, const ImagePickerInfo& info) = 0;

protected:
    ~ImagePickerDelegate() = default;
};

enum class ImagePickerSourceType : int { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// One picture of the library: a small picture for the grid and the picture
// itself, both made when asked (a null image when it cannot be read).
struct PhotoLibraryItem {
    std::function<graphics::Image()> thumbnail;
    std::function<graphics::Image()> image;
};
using PhotoLibrarySource = std::function<std::vector<PhotoLibraryItem>()>;

class ImagePicker : public Controller {
public:
    static constexpr float kThumbnailSize = 75;
    static constexpr float kThumbnailSpacing = 4;
    static constexpr unsigned kColumns = 4;
    // Tags of the grid's buttons: the first picture, then one up per picture.
    static constexpr unsigned kFirstItemTag = 1000;

    ImagePicker();
    ~ImagePicker() override;

    // Main thread; replaces the source for pickers made afterwards.
    static void setLibrarySource(PhotoLibrarySource source);

    void setDelegate(ImagePickerDelegate* delegate) { m_delegate = delegate; }
    ImagePickerDelegate* delegate() const { return m_delegate; }
    void setSourceType(ImagePickerSourceType type) { m_sourceType = type; }
    ImagePickerSourceType sourceType() const { return m_sourceType; }
    void setAllowsEditing(bool allows) { m_allowsEditing = allows; }
    bool allowsEditing() const { return m_allowsEditing; }

    std::size_t itemCount() const { return m_items.size(); }
    // What the grid and the Cancel button do; exposed for keyboard use.
    void pick(std::size_t index);
    void cancel();

protected:
    std::unique_ptr<View> loadView() override;

private:
    void scrollBy(float dy);

    ImagePickerDelegate* m_delegate = nullptr;
    ImagePickerSourceType m_sourceType = ImagePickerSourceType::PhotoLibrary;
    bool m_allowsEditing = false;
    std::vector<PhotoLibraryItem> m_items;
    View* m_grid = nullptr;
    float m_gridHeight = 0;
};

} // namespace ui
