/*
 * Lists a source's pictures once, shows them in a scrolling grid through a fixed pool of reused
 * cells, and hands a chosen one to the delegate. Loading the view lists the pictures, makes the
 * cells and calls gridScrolled(), which then runs on every scroll: it binds cells to the pictures
 * near the view and asks the source for thumbnails. Arrivals find their cell by picture index,
 * since the cell may have been rebound meanwhile. A pick is read on a worker and comes back
 * through pictureRead(). m_finished lets one outcome through, and the end of m_thumbnailOwner
 * shuts off further requests.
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
constexpr const char* kNoMemoryText = "Not enough memory to list the photos";
// A chosen picture whose outcome does not fit the memory left.
constexpr const char* kNoMemoryToReadText = "there is not enough memory to read the picture";
const Color kCellColor = Color::white(0.2f, 1);

// The prefetch takes half the source's cache, so what it brings in is
// still there when it scrolls into view.
constexpr std::size_t kPrefetchShareOfCache = 2;

} // namespace

ImagePicker::ImagePicker() = default;

// Needed for a picker destroyed without a dismissal, for instance along with its presenter.
ImagePicker::~ImagePicker() { stopThumbnails(); }

// Adding 0.5 before the cut to int rounds to the nearest pixel: a scale of 1.5 gives 112.5 and so
// 113.
int ImagePicker::thumbnailPixels() const { return int(kThumbnailSize * Screen::main().scale() + 0.5f); }

// m_arrived must stay as long as m_pictures, as both are read with the same index. The second
// allocation can fail after the first has succeeded, so the failure path empties both, and
// swapping with a fresh vector also gives the memory back.
void ImagePicker::listPictures()
{
    try {
        m_pictures = m_source ? m_source->pictures() : std::vector<SourcePicture>();
        m_arrived.assign(m_pictures.size(), false);
    } catch (const std::bad_alloc&) {
        // A library too large for the memory there is: the grid says so.
        std::vector<SourcePicture>().swap(m_pictures);
        std::vector<bool>().swap(m_arrived);
        m_listingProblem = kNoMemoryText;
    }
}

std::unique_ptr<View> ImagePicker::loadView()
{
    listPictures();
    std::size_t side = std::size_t(thumbnailPixels());
    // Four bytes a pixel: at scale 2 a thumbnail is 150 pixels square, or 90,000 bytes, so a cache
    // of 16 MiB gives a prefetch of 93.
    m_prefetch = m_source ? m_source->thumbnailCacheBytes() / kPrefetchShareOfCache / (side * side * 4) : 0;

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
    // Rounds up, so 9 pictures take 3 rows and a content height of 4 + 3 * 79 = 241, raised to the
    // visible height if that is larger.
    std::size_t rows = (m_pictures.size() + kColumns - 1) / kColumns;
    float height = std::max(kThumbnailSpacing + float(rows) * kRowPitch, area.height);
    auto grid = std::make_unique<View>(Rect{0, 0, area.width, height});
    // Centres the columns; the last one has no spacing after it, hence the spacing added back. A
    // width of 320 gives (320 - 316 + 4) / 2 = 4.
    m_gridLeft = (area.width - float(kColumns) * kRowPitch + kThumbnailSpacing) / 2;
    makeCells(*grid, area.height);
    scroll->setContentSize({area.width, height});
    if (m_pictures.empty()) {
        auto empty = std::make_unique<Label>(Rect{10, area.height / 2 - 15, area.width - 20, 30});
        empty->setText(m_listingProblem.empty() ? kEmptyText : m_listingProblem);
        empty->setFont(graphics::Font::boldSystem(16));
        empty->setTextColor(Color::white(0.6f, 1));
        empty->setTextAlignment(TextAlignment::Center);
        grid->addSubview(std::move(empty));
    }
    scroll->addSubview(std::move(grid));
    m_scroll = root->addSubview(std::move(scroll));
    m_scroll->onScroll([this](ScrollView&) { gridScrolled(); });
    root->addSubview(std::move(bar));

    auto spinner = std::make_unique<ActivityIndicator>(ActivityIndicatorStyle::LargeWhite);
    spinner->setCenter(area.center());
    m_spinner = root->addSubview(std::move(spinner));

    m_keys = Application::shared().addKeyObserver([this](const KeyEvent& event) { handleKey(event); });
    // Binds the first cells. It must follow the setting of m_scroll, without which visibleRange()
    // is empty and nothing would be shown.
    gridScrolled();
    return root;
}

void ImagePicker::makeCells(View& grid, float visibleHeight)
{
    // The rows a screen can show part of, and one more either side.
    std::size_t rows = std::size_t(visibleHeight / kRowPitch) + 2 + 2;
    // A visible height of 416 covers 5 whole rows, so the pool has 9 rows, or 36 cells.
    // gridScrolled() relies on this being enough for any scroll position, because the pool does
    // not grow later.
    std::size_t count = std::min(m_pictures.size(), rows * kColumns);
    m_cells.resize(count);
    for (Cell& cell : m_cells) {
        auto button = std::make_unique<Button>(Rect{0, 0, kThumbnailSize, kThumbnailSize});
        button->setBackgroundColor(kCellColor);
        button->setHidden(true);
        // The tag is read at the touch, not captured here, so a reused cell picks the picture it
        // shows now.
        button->onTouchUpInside([this](Button& b) { pick(b.tag() - kFirstItemTag); });
        cell.thumbnail = button->addSubview(std::make_unique<ImageView>(button->bounds()));
        auto mark = std::make_unique<Label>(button->bounds());
        mark->setFont(graphics::Font::system(10));
        mark->setTextColor(Color::white(0.7f, 1));
        mark->setTextAlignment(TextAlignment::Center);
        mark->setHidden(true);
        cell.mark = button->addSubview(std::move(mark));
        cell.button = grid.addSubview(std::move(button));
    }
}

Rect ImagePicker::cellFrame(std::size_t index) const
{
    return {m_gridLeft + float(index % kColumns) * kRowPitch, kThumbnailSpacing + float(index / kColumns) * kRowPitch,
            kThumbnailSize, kThumbnailSize};
}

// Gives a cell to another picture, or takes it out of use with kNoPicture. The index is set first
// because a cached thumbnail goes through thumbnailArrived(), which looks the cell up by it.
void ImagePicker::bind(Cell& cell, std::size_t index)
{
    cell.index = index;
    // A cell out of use holds no pixels.
    cell.thumbnail->setImage({});
    cell.mark->setHidden(true);
    if (index == kNoPicture) {
        // Should a touch still come through, 0 minus kFirstItemTag wraps to a number far past the
        // list, which pick() turns away.
        cell.button->setTag(0);
        cell.button->setHidden(true);
        return;
    }
    cell.button->setTag(kFirstItemTag + unsigned(index));
    cell.button->setFrame(cellFrame(index));
    cell.button->setHidden(false);
    if (auto cached = m_source->cachedThumbnail(m_pictures[index], thumbnailPixels()))
        thumbnailArrived(index, std::move(*cached));
}

void ImagePicker::show(Cell& cell, const SourceThumbnail& thumbnail)
{
    if (!thumbnail.image.isNull()) {
        cell.thumbnail->setImage(thumbnail.image);
        return;
    }
    cell.mark->setText(thumbnail.tooLarge ? kTooLargeText : kUnreadableText);
    cell.mark->setHidden(false);
}

// Brings the requests in line with the scroll position: drops those now too far away, adds the
// wanted ones and moves those in view to the front. Does nothing once stopThumbnails() has
// released the owner.
void ImagePicker::requestThumbnails()
{
    if (!m_thumbnailOwner || m_pictures.empty())
        return;
    PictureSource& source = *m_source;
    int side = thumbnailPixels();
    auto [first, last] = visibleRange();
    // What is in view first, then the rows below it, then those above, up
    // to what the cache holds.
    std::size_t below = std::min(m_pictures.size(), first + std::max(m_prefetch, last - first));
    // With pictures 40 to 63 in view and a prefetch of 93, requests reach from 17 (40 - 93 / 4) up
    // to, but not including, 133.
    std::size_t above = first > m_prefetch / 4 ? first - m_prefetch / 4 : 0;
    std::vector<PictureSource::Ticket> dropped;
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->first < above || it->first >= below) {
            dropped.push_back(it->second);
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
    if (!dropped.empty())
        source.drop(dropped);
    std::vector<PictureSource::Ticket> visible;
    auto ask = [&](std::size_t i) {
        if (m_requests.count(i))
            return;
        bool inView = i >= first && i < last;
        // Away from the view only what has never come: the rest comes back
        // from the cache when its cell is made.
        if (!inView && m_arrived[i])
            return;
        // A picture in view is asked for again even if it arrived before, as the cache may have
        // let it go; a cell that already has pixels or a mark needs nothing.
        if (inView) {
            bool shown = std::any_of(m_cells.begin(), m_cells.end(), [i](const Cell& c) {
                return c.index == i && (c.thumbnail->image().pixels() || !c.mark->isHidden());
            });
            if (shown)
                return;
        }
        // The callback holds this bare, so the weak owner goes with the request to let the source
        // tell when the picker no longer wants the result.
        std::weak_ptr<void> owner = m_thumbnailOwner;
        auto ticket = source.requestThumbnail(owner, m_pictures[i], side, [this, i](SourceThumbnail thumbnail) {
            thumbnailArrived(i, std::move(thumbnail));
        });
        m_requests.emplace(i, ticket);
        if (inView)
            visible.push_back(ticket);
    };
    for (std::size_t i = first; i < below; ++i)
        ask(i);
    // Testing before the decrement visits first - 1 down to above and stops cleanly at 0, where an
    // unsigned index would otherwise wrap.
    for (std::size_t i = first; i-- > above;)
        ask(i);
    // Picks up requests from earlier passes that have since scrolled into view; ask() returns
    // early for those.
    for (std::size_t i = first; i < last; ++i)
        if (auto it = m_requests.find(i); it != m_requests.end())
            visible.push_back(it->second);
    if (!visible.empty())
        source.prioritize(visible);
}

// Reached both from the source's callback and from bind() with a cached thumbnail. A picture can
// arrive many times as it scrolls in and out, but counts once. If its cell has gone to another
// picture, the arrival is noted and the image is not kept here.
void ImagePicker::thumbnailArrived(std::size_t index, SourceThumbnail thumbnail)
{
    m_requests.erase(index);
    if (!m_arrived[index]) {
        m_arrived[index] = true;
        ++m_loadedCount;
    }
    for (Cell& cell : m_cells)
        if (cell.index == index)
            show(cell, thumbnail);
}

// May be called repeatedly: a later call finds no requests left and so does not touch m_source,
// which may be null.
void ImagePicker::stopThumbnails()
{
    // The owner's end stops the decodes under way; the waiting requests go.
    m_thumbnailOwner.reset();
    std::vector<PictureSource::Ticket> waiting;
    for (const auto& [index, ticket] : m_requests)
        waiting.push_back(ticket);
    m_requests.clear();
    if (!waiting.empty())
        m_source->drop(waiting);
}

// Stops the work as the slide down begins rather than when the picker is released; the cells keep
// what they already show.
void ImagePicker::dismissalWillStart() { stopThumbnails(); }

bool ImagePicker::isThumbnailLoaded(std::size_t index) const { return index < m_arrived.size() && m_arrived[index]; }

// The pair is half open, in whole rows. Scrolled to 100 with a height of 416, the edges fall in
// rows 1 and 6, so the result is 4 to 28, cut to the number of pictures. A grid pulled above its
// top counts as row 0.
std::pair<std::size_t, std::size_t> ImagePicker::visibleRange() const
{
    if (!m_scroll || m_pictures.empty())
        return {0, 0};
    Rect shown = m_scroll->bounds();
    auto rowAt = [](float y) { return y <= kThumbnailSpacing ? 0.0f : (y - kThumbnailSpacing) / kRowPitch; };
    auto first = std::size_t(std::max(0.0f, rowAt(shown.y)));
    auto last = std::size_t(std::max(0.0f, rowAt(shown.maxY()))) + 1;
    return {std::min(first * kColumns, m_pictures.size()), std::min(last * kColumns, m_pictures.size())};
}

void ImagePicker::gridScrolled()
{
    // The cells follow the view: those for pictures a row or more out of
    // it are reused for those coming in.
    auto [first, last] = visibleRange();
    std::size_t from = first > kColumns ? first - kColumns : 0;
    std::size_t to = std::min(last + kColumns, m_pictures.size());
    // The pictures lacking a cell are gathered before any cell is rebound, so that a cell already
    // showing a wanted picture keeps it and is not loaded again.
    std::vector<std::size_t> missing;
    for (std::size_t i = from; i < to; ++i)
        if (std::none_of(m_cells.begin(), m_cells.end(), [i](const Cell& c) { return c.index == i; }))
            missing.push_back(i);
    auto next = missing.begin();
    for (Cell& cell : m_cells) {
        if (cell.index != kNoPicture && cell.index >= from && cell.index < to)
            continue;
        if (next != missing.end())
            bind(cell, *next++);
        else if (cell.index != kNoPicture)
            bind(cell, kNoPicture);
    }
    // Comes after the binding, so that pictures just filled from the cache count as shown and are
    // not requested.
    requestThumbnails();
}

// window() is null once the picker is unlinked from its presenter. cancel() does not ask this, so
// the bar's button still works while a picture is being read.
bool ImagePicker::acceptsInput() const { return !m_finished && !m_reading && isViewLoaded() && window(); }

void ImagePicker::handleKey(const KeyEvent& event)
{
    // Only the picker on top, and not while something it presents is up.
    if (!event.pressed || !acceptsInput() || modalViewController())
        return;
    // One row less than the view, so a row stays in sight as a landmark: 416 high scrolls by 337.
    // A very low view still moves by a row.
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

// m_reading turns away further picks until pictureRead() clears it.
void ImagePicker::pick(std::size_t index)
{
    if (index >= m_pictures.size() || !acceptsInput())
        return;
    m_reading = true;
    m_spinner->startAnimating();
    std::string path = m_pictures[index].path;
    // A full-size decode takes long enough to stall the screen: it runs on a
    // worker and the outcome comes back to the main thread.
    std::weak_ptr<void> alive = m_lifetime;
    // The worker keeps the source alive by this share and merely carries the picker's pointer
    // along. The pointer is used on the main thread after the check of alive, and the picker is
    // released there too, so it cannot vanish between check and call.
    std::shared_ptr<const PictureSource> source = m_source;
    foundation::DispatchQueue::global(foundation::DispatchQueue::Priority::High).async([this, alive, source, path] {
        // The read catches its own failures to allocate; the copy into the
        // posted work may still fail, and then the screen hears of it.
        foundation::Expected<graphics::Image> read = foundation::Error{};
        try {
            read = source->readPicture(path);
        } catch (const std::bad_alloc&) {
            read = foundation::Error{"ui", 0, kNoMemoryToReadText, ""};
        }
        foundation::RunLoop::main().post([this, alive, path, read = std::move(read)]() mutable {
            if (!alive.expired())
                pictureRead(path, std::move(read));
        });
    });
}

void ImagePicker::pictureRead(const std::string& path, foundation::Expected<graphics::Image> read)
{
    m_reading = false;
    m_spinner->stopAnimating();
    if (m_finished)
        return;
    // Set before the delegate is called, so a cancel() made from inside the delegate reports no
    // second outcome.
    m_finished = true;
    stopThumbnails();
    if (!read) {
        // The delegate tells the user; without one the log is all there is.
        if (m_delegate) {
            m_delegate->didFailPicking(*this, path, read.error().description);
        } else {
            foundation::log("%s: %s", path.c_str(), read.error().description.c_str());
            dismiss(true);
        }
        return;
    }
    ImagePickerInfo info{{kOriginalImageKey, std::move(read).value()}};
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
    stopThumbnails();
    if (m_delegate)
        m_delegate->didCancel(*this);
    else
        dismiss(true);
}

} // namespace ui
