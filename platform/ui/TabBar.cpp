/*
 * Draws a row of equal slots and turns a press and release on the same enabled item into a
 * selection. slotRect is the one source of slot geometry, used both for drawing and, through
 * itemAt, for touches. touchBegan only remembers the item; touchEnded compares, selects and then
 * calls the delegate. The selected and pressed items are plain pointers into the owned list, so
 * they must be cleared whenever that list is replaced.
 */
#include "platform/ui/TabBar.h"

#include "platform/graphics/DrawingContext.h"
#include "platform/ui/ViewInternals.h"

#include <algorithm>
#include <utility>

namespace ui {

void TabBarItem::setEnabled(bool enabled)
{
    m_enabled = enabled;
    // An item has no bar until setItems adopts it, and then there is nothing to redraw.
    if (m_bar)
        m_bar->setNeedsDisplay();
}

TabBar::TabBar(Rect frame) : View(frame)
{
    // Without this, a bar built inside a transition body would fade its background in instead of
    // starting with it.
    animation::Suspended still;
    setBackgroundColor(Color{0.08f, 0.08f, 0.08f, 1});
}

std::vector<TabBarItem*> TabBar::setItems(std::vector<std::unique_ptr<TabBarItem>> items)
{
    // Both pointers are cleared first, since the assignment below destroys the items they may
    // point to.
    m_selected = nullptr;
    m_pressed = nullptr;
    m_items = std::move(items);
    // Null entries go now, because the loop below and draw() dereference each item unchecked.
    std::erase(m_items, nullptr);
    for (auto& item : m_items)
        item->m_bar = this;
    setNeedsDisplay();
    return this->items();
}

std::vector<TabBarItem*> TabBar::items() const
{
    std::vector<TabBarItem*> list;
    for (const auto& item : m_items)
        list.push_back(item.get());
    return list;
}

void TabBar::setSelectedItem(TabBarItem* item)
{
    // An item of another bar counts as none, so m_selected only ever points into m_items.
    if (item && item->m_bar != this)
        item = nullptr;
    m_selected = item;
    setNeedsDisplay();
}

Rect TabBar::slotRect(std::size_t index) const
{
    if (m_items.empty())
        return {};
    // A 320 point bar with four items has slots 80 wide, and slot 2 starts at x = 160.
    float w = bounds().width / float(m_items.size());
    return {w * float(index), 0, w, bounds().height};
}

TabBarItem* TabBar::itemAt(graphics::Point windowPoint) const
{
    auto p = convertFromWindow(windowPoint);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (slotRect(i).contains(p))
            return m_items[i].get();
    }
    return nullptr;
}

void TabBar::draw(graphics::DrawingContext& context, Rect)
{
    graphics::Font titleFont = graphics::Font::boldSystem(kTitleFontSize);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const TabBarItem& item = *m_items[i];
        Rect slot = slotRect(i);
        bool selected = &item == m_selected;
        if (selected)
            context.fillRect({slot.x + 2, slot.y + 2, slot.width - 4, slot.height - 4}, Color{1, 1, 1, 0.15f});
        float alpha = item.isEnabled() ? 1.0f : 0.35f;
        if (!item.image().isNull()) {
            // Centred across the slot: in an 80 point slot at x = 0 the 30 point image starts at
            // 25.
            Rect imageRect{slot.x + (slot.width - kImageSize) / 2, slot.y + 4, kImageSize, kImageSize};
            context.saveState();
            context.drawPixels(*item.image().pixels(), imageRect);
            context.restoreState();
        }
        Color titleColor = selected ? Color{1, 1, 1, alpha} : Color{0.6f, 0.6f, 0.6f, alpha};
        context.drawText(item.title(), {slot.x, slot.maxY() - 16, slot.width, 14}, titleFont, titleColor,
                         graphics::TextAlignment::Center);
    }
}

void TabBar::touchBegan(const Touch& touch)
{
    m_pressed = itemAt(touch.location);
}

void TabBar::touchEnded(const Touch& touch)
{
    TabBarItem* item = itemAt(touch.location);
    // Cleared before the delegate runs, as the bar may be gone afterwards.
    TabBarItem* pressed = std::exchange(m_pressed, nullptr);
    // Sliding to another item or off the bar before letting go selects nothing. Tapping the item
    // already selected does pass and tells the delegate again.
    if (!item || item != pressed || !item->isEnabled())
        return;
    m_selected = item;
    setNeedsDisplay();
    // Last: the delegate may rebuild and release this bar.
    if (m_delegate)
        m_delegate->didSelectItem(*this, *item);
}

void TabBar::touchCancelled(const Touch&) { m_pressed = nullptr; }

} // namespace ui
