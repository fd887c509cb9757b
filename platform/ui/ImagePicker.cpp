/*
 * Shows the library's pictures as a grid of buttons and turns one choice into one outcome.
 * loadView lists the pictures, builds the cells and asks for thumbnails, which come back through
 * thumbnailArrived by index; m_pictures and m_cells share these indices. pick reads the full
 * picture on a worker, and pictureRead hands it to the delegate on the main thread. m_reading
 * keeps out further picks and keys during a read, while m_finished marks the outcome as settled.
 * Without a delegate the picker dismisses itself.
 */
#include "platform/ui/ImagePicker.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"

#include <algorithm>

namespace ui {

namespace {

constexpr const char* kTitle = "Photos";
constexpr const char* kEmptyText = "No Photos";
constexpr const char* kUnreadableText = "Unreadable";
const Color kCellColor = Color::white(0.2f, 1);

} // namespace

ImagePicker::ImagePicker() = default;

ImagePicker::~ImagePicker() = default;

int ImagePicker::thumbnailPixels() const { return int(kThumbnailSize * Screen::main().scale() + 0.5f); }

std::unique_ptr<View> ImagePicker::loadView()
{
    if (!m_library)
        m_library = photos::LibraryReader::standard();
    // Listed once: cell tags and thumbnail callbacks refer to pictures by their index in this
    // list, so it must not change afterwards.
    m_pictures = m_library->pictures();

    Rect screen = Screen::main().bounds();
    auto root = std::make_unique<View>(screen);
    root->setBackgroundColor(Color::black());

    auto bar = std::make_unique<NavigationBar>(Rect{0, 0, screen.width, NavigationBar::kHeight}, kTitle);
    bar->setRightButton("Cancel", [this](Button&) { cancel(); });

    Rect area{0, NavigationBar::kHeight, screen.width, screen.height - NavigationBar::kHeight};
    auto scroll = std::make_unique<ScrollView>(area);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setScrollEnabled(true);
    auto grid = std::make_unique<View>(Rect{0, 0, area.width, area.height});
    buildGrid(*grid, area.width);
    // Read after buildGrid, which may have made the grid taller than the visible area.
    scroll->setContentSize({area.width, grid->bounds().height});
    if (m_pictures.empty()) {
        auto empty = std::make_unique<Label>(Rect{0, area.height / 2 - 15, area.width, 30});
        empty->setText(kEmptyText);
        empty->setFont(graphics::Font::boldSystem(16));
        empty->setTextColor(Color::white(0.6f, 1));
        empty->setTextAlignment(TextAlignment::Center);
        grid->addSubview(std::move(empty));
    }
    scroll->addSubview(std::move(grid));
    // The root owns the scroll view; the plain pointer is for scrolling and for visibleRange,
    // which reports no cells until it is set.
    m_scroll = root->addSubview(std::move(scroll));
    m_scroll->onScroll([this](ScrollView&) { gridScrolled(); });
    root->addSubview(std::move(bar));

    auto spinner = std::make_unique<ActivityIndicator>(ActivityIndicatorStyle::LargeWhite);
    spinner->setCenter(area.center());
    m_spinner = root->addSubview(std::move(spinner));

    m_keys = Application::shared().addKeyObserver([this](const KeyEvent& event) { handleKey(event); });
    // Called by hand because nothing has scrolled yet: it hides the cells below the first screen.
    // No tickets exist at this point, so it reorders no requests.
    gridScrolled();
    requestThumbnails();
    return root;
}

void ImagePicker::buildGrid(View& grid, float width)
{
    // The last column needs no gap after it, hence the added spacing: at a width of 320, (320 -
    // 316 + 4) / 2 leaves 4 points on each side.
    float left = (width - float(kColumns) * kRowPitch + kThumbnailSpacing) / 2;
    m_cells.assign(m_pictures.size(), {});
    for (std::size_t i = 0; i < m_pictures.size(); ++i) {
        // With a left margin of 4, picture 5 is in column 1 of row 1, so x and y are both 4 + 79 =
        // 83.
        float x = left + float(i % kColumns) * kRowPitch;
        float y = kThumbnailSpacing + float(i / kColumns) * kRowPitch;
        auto button = std::make_unique<Button>(Rect{x, y, kThumbnailSize, kThumbnailSize});
        // The tag carries the index: picture 5 gets 1005, and the handler below takes 1000 off
        // again.
        button->setTag(kFirstItemTag + unsigned(i));
        button->setBackgroundColor(kCellColor);
        button->onTouchUpInside([this](Button& b) { pick(b.tag() - kFirstItemTag); });
        // The cell's pointers own nothing: the button owns its image view, and the grid owns the
        // button.
        m_cells[i].thumbnail = button->addSubview(std::make_unique<ImageView>(button->bounds()));
        m_cells[i].button = grid.addSubview(std::move(button));
    }
    // Rounds up, so a part-filled row counts: 9 pictures give (9 + 3) / 4 = 3 rows and a height of
    // 4 + 3 * 79 = 241. The grid keeps its original height if that is larger.
    std::size_t rows = (m_pictures.size() + kColumns - 1) / kColumns;
    float height = kThumbnailSpacing + float(rows) * kRowPitch;
    grid.setFrame({0, 0, width, std::max(height, grid.bounds().height)});
}

void ImagePicker::requestThumbnails()
{
    photos::ThumbnailLoader& loader = photos::ThumbnailLoader::shared();
    int side = thumbnailPixels();
    // Grid order is the order the screen fills from the top, so the first
    // screen is asked for first.
    for (std::size_t i = 0; i < m_pictures.size(); ++i) {
        // A cached thumbnail is shown at once and its cell keeps ticket 0, which gridScrolled
        // takes as having no request to move forward.
        if (auto cached = loader.cached(m_pictures[i], side)) {
            thumbnailArrived(i, std::move(*cached));
            continue;
        }
        m_cells[i].ticket = loader.request(m_lifetime, m_pictures[i], side,
                                           [this, i](graphics::Image thumbnail) { thumbnailArrived(i, std::move(thumbnail)); });
    }
}

void ImagePicker::thumbnailArrived(std::size_t index, graphics::Image thumbnail)
{
    Cell& cell = m_cells[index];
    // A second arrival is ignored, so each cell counts once in m_loadedCount. An unreadable
    // picture counts too.
    if (cell.loaded)
        return;
    cell.loaded = true;
    ++m_loadedCount;
    if (!thumbnail.isNull()) {
        cell.thumbnail->setImage(std::move(thumbnail));
        return;
    }
    auto mark = std::make_unique<Label>(cell.button->bounds());
    mark->setText(kUnreadableText);
    mark->setFont(graphics::Font::system(10));
    mark->setTextColor(Color::white(0.7f, 1));
    mark->setTextAlignment(TextAlignment::Center);
    cell.button->addSubview(std::move(mark));
}

bool ImagePicker::isThumbnailLoaded(std::size_t index) const { return index < m_cells.size() && m_cells[index].loaded; }

std::pair<std::size_t, std::size_t> ImagePicker::visibleRange() const
{
    if (!m_scroll || m_cells.empty())
        return {0, 0};
    Rect shown = m_scroll->bounds();
    // Clamped at row 0, since converting a negative row to an unsigned index would be undefined.
    auto rowAt = [](float y) { return y <= kThumbnailSpacing ? 0.0f : (y - kThumbnailSpacing) / kRowPitch; };
    auto first = std::size_t(rowAt(shown.y));
    // One past the last row, as the range is half open. With y from 100 to 500 shown, the rows are
    // 1.2 and 6.3, so first is 1 and last is 7, giving cells 4 up to but not including 28.
    auto last = std::size_t(rowAt(shown.maxY())) + 1;
    return {std::min(first * kColumns, m_cells.size()), std::min(last * kColumns, m_cells.size())};
}

void ImagePicker::gridScrolled()
{
    // Cells well off screen are hidden: the compositor then neither draws
    // them nor uploads their thumbnails.
    auto [first, last] = visibleRange();
    std::size_t margin = kColumns;
    // One extra row stays visible on each side. The index is unsigned, so the margin is taken off
    // only where it cannot go below zero.
    std::size_t from = first > margin ? first - margin : 0, to = std::min(last + margin, m_cells.size());
    for (std::size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i].button->setHidden(i < from || i >= to);

    // Requests for cells now in view that still lack a thumbnail are put forward, in grid order,
    // leaving out the margin rows.
    std::vector<photos::ThumbnailLoader::Ticket> waiting;
    for (std::size_t i = first; i < last; ++i)
        if (!m_cells[i].loaded && m_cells[i].ticket)
            waiting.push_back(m_cells[i].ticket);
    if (!waiting.empty())
        photos::ThumbnailLoader::shared().prioritize(waiting);
}

// The loaded view matters to callers too: they use m_scroll and m_spinner, which loadView sets.
bool ImagePicker::acceptsInput() const { return !m_finished && !m_reading && isViewLoaded() && window(); }

void ImagePicker::handleKey(const KeyEvent& event)
{
    // Only the picker on top, and not while something it presents is up.
    if (!event.pressed || !acceptsInput() || modalViewController())
        return;
    // A page keeps one row in common with the previous one: a view 400 points high moves by 321.
    // It is never less than a row, even in a very low view.
    float page = std::max(kRowPitch, m_scroll->bounds().height - kRowPitch);
    switch (event.key) {
    case Key::Up: m_scroll->scrollBy({0, -kRowPitch}); break;
    case Key::Down: m_scroll->scrollBy({0, kRowPitch}); break;
    case Key::PageUp: m_scroll->scrollBy({0, -page}); break;
    case Key::PageDown:
    case Key::Space: m_scroll->scrollBy({0, page}); break;
    case Key::Escape: cancel(); break;
    default: break;
    }
}

void ImagePicker::pick(std::size_t index)
{
    if (index >= m_pictures.size() || !acceptsInput())
        return;
    // Set before the work is queued, so a second tap during the read is turned away by
    // acceptsInput.
    m_reading = true;
    m_spinner->startAnimating();
    std::string path = m_pictures[index].path;
    // A full-size decode takes long enough to stall the screen: it runs on a
    // worker and the outcome comes back to the main thread.
    std::weak_ptr<void> alive = m_lifetime;
    foundation::DispatchQueue::global(foundation::DispatchQueue::Priority::High).async([this, alive, path] {
        photos::PictureRead read = photos::readPicture(path);
        // The worker uses only its copy of the path. Whether the picker still exists is tested on
        // the main thread, where it is also destroyed, so it cannot vanish between the test and
        // the call.
        foundation::RunLoop::main().post([this, alive, path, read = std::move(read)]() mutable {
            if (!alive.expired())
                pictureRead(path, std::move(read));
        });
    });
}

void ImagePicker::pictureRead(const std::string& path, photos::PictureRead read)
{
    m_reading = false;
    m_spinner->stopAnimating();
    // The picker was cancelled during the read and the delegate already has its outcome.
    if (m_finished)
        return;
    // Set before the delegate is called, since it may dismiss and release the picker; nothing
    // after the call uses a member.
    m_finished = true;
    if (!read) {
        // The delegate tells the user; without one the log is all there is.
        if (m_delegate) {
            m_delegate->didFailPicking(*this, path, read.error);
        } else {
            foundation::log("%s: %s", path.c_str(), read.error.c_str());
            dismiss(true);
        }
        return;
    }
    ImagePickerInfo info{{kOriginalImageKey, std::move(read.image)}};
    if (m_delegate)
        m_delegate->didFinishPicking(*this, info);
    else
        dismiss(true);
}

void ImagePicker::cancel()
{
    if (m_finished)
        return;
    // A cancel while a chosen picture is read wins: the read is dropped.
    m_finished = true;
    if (m_delegate)
        m_delegate->didCancel(*this);
    else
        dismiss(true);
}

} // namespace ui
