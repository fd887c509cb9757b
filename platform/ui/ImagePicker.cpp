#include "platform/ui/ImagePicker.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PanRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Screen.h"

#include <algorithm>

namespace ui {

namespace {

PhotoLibrarySource& librarySource()
{
    static PhotoLibrarySource* source = new PhotoLibrarySource();
    return *source;
}

} // namespace

ImagePicker::ImagePicker()
{
    if (librarySource())
        m_items = librarySource()();
}

ImagePicker::~ImagePicker() = default;

void ImagePicker::setLibrarySource(PhotoLibrarySource source) { librarySource() = std::move(source); }

std::unique_ptr<View> ImagePicker::loadView()
{
    Rect screen = Screen::main().bounds();
    auto root = std::make_unique<View>(screen);
    root->setBackgroundColor(Color::black());

    auto bar = std::make_unique<NavigationBar>(Rect{0, 0, screen.width, NavigationBar::kHeight}, "Photos");
    bar->setRightButton("Cancel", [this](Button&) { cancel(); });

    Rect area{0, NavigationBar::kHeight, screen.width, screen.height - NavigationBar::kHeight};
    auto scroll = std::make_unique<ScrollView>(area);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setShowsHorizontalScrollIndicator(false);
    auto grid = std::make_unique<View>(Rect{0, 0, area.width, area.height});

    float pitch = kThumbnailSize + kThumbnailSpacing;
    float left = (area.width - float(kColumns) * pitch + kThumbnailSpacing) / 2;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        float x = left + float(i % kColumns) * pitch;
        float y = kThumbnailSpacing + float(i / kColumns) * pitch;
        auto button = std::make_unique<Button>(Rect{x, y, kThumbnailSize, kThumbnailSize});
        button->setTag(kFirstItemTag + unsigned(i));
        button->setBackgroundColor(Color::white(0.2f, 1));
        auto thumbnail = std::make_unique<ImageView>(button->bounds());
        if (m_items[i].thumbnail)
            thumbnail->setImage(m_items[i].thumbnail());
        button->addSubview(std::move(thumbnail));
        button->onTouchUpInside([this](Button& b) { pick(b.tag() - kFirstItemTag); });
        grid->addSubview(std::move(button));
    }
    std::size_t rows = (m_items.size() + kColumns - 1) / kColumns;
    m_gridHeight = kThumbnailSpacing + float(rows) * pitch;
    grid->setFrame({0, 0, area.width, std::max(m_gridHeight, area.height)});
    scroll->setContentSize({area.width, m_gridHeight});
    if (m_items.empty()) {
        auto empty = std::make_unique<Label>(Rect{0, area.height / 2 - 15, area.width, 30});
        empty->setText("No Photos");
        empty->setFont(graphics::Font::boldSystem(16));
        empty->setTextColor(Color::white(0.6f, 1));
        empty->setTextAlignment(TextAlignment::Center);
        grid->addSubview(std::move(empty));
    }
    m_grid = grid.get();
    scroll->addSubview(std::move(grid));
    // A drag moves the grid when it is taller than the screen.
    scroll->addGestureRecognizer(std::make_unique<PanRecognizer>([this](GestureRecognizer& r) {
        auto& pan = static_cast<PanRecognizer&>(r);
        scrollBy(-pan.translation(nullptr).y);
        pan.setTranslation({0, 0}, nullptr);
    }));
    root->addSubview(std::move(scroll));
    root->addSubview(std::move(bar));
    return root;
}

void ImagePicker::scrollBy(float dy)
{
    auto* scroll = static_cast<ScrollView*>(m_grid->superview());
    float maxOffset = std::max(0.0f, m_gridHeight - scroll->bounds().height);
    float y = std::clamp(scroll->contentOffset().y + dy, 0.0f, maxOffset);
    scroll->setContentOffset({0, y});
}

void ImagePicker::pick(std::size_t index)
{
    if (index >= m_items.size() || !m_items[index].image)
        return;
    graphics::Image image = m_items[index].image();
    if (image.isNull()) {
        foundation::log("The chosen picture could not be read.");
        return;
    }
    ImagePickerInfo info{{kOriginalImageKey, std::move(image)}};
    if (m_delegate)
        m_delegate->didFinishPicking(*this, info);
    else
        dismiss(true);
}

void ImagePicker::cancel()
{
    if (m_delegate)
        m_delegate->didCancel(*this);
    else
        dismiss(true);
}

} // namespace ui
