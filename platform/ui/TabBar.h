#pragma once

// A row of items in equal slots, left to right. The user selecting an
// enabled item selects it and tells the delegate; selecting from code does
// not. The delegate may rebuild (and release) the bar from inside its call.

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

class TabBar;

class TabBarItem {
public:
    TabBarItem(std::string title, graphics::Image image, unsigned tag)
        : m_title(std::move(title)), m_image(std::move(image)), m_tag(tag) {}

    const std::string& title() const { return m_title; }
    const graphics::Image& image() const { return m_image; }
    unsigned tag() const { return m_tag; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

private:
    friend class TabBar;
    std::string m_title;
    graphics::Image m_image;
    unsigned m_tag;
    bool m_enabled = true;
    TabBar* m_bar = nullptr;
};

class TabBarDelegate {
public:
    virtual void didSelectItem(TabBar& tabBar, TabBarItem& item) = 0;

protected:
    ~TabBarDelegate() = default;
};

class TabBar : public View {
public:
    static constexpr float kImageSize = 30;
    static constexpr float kTitleFontSize = 10;

    explicit TabBar(Rect frame = {});

    void setDelegate(TabBarDelegate* delegate) { m_delegate = delegate; }
    TabBarDelegate* delegate() const { return m_delegate; }

    // The bar owns its items; the returned pointers stay valid until the
    // next setItems or the bar's end.
    std::vector<TabBarItem*> setItems(std::vector<std::unique_ptr<TabBarItem>> items);
    std::vector<TabBarItem*> items() const;
    // Selects without telling the delegate; nothing or an item of another
    // bar clears the selection.
    void setSelectedItem(TabBarItem* item);
    TabBarItem* selectedItem() const { return m_selected; }

    // The slot of item i in the bar's coordinates.
    Rect slotRect(std::size_t index) const;

    bool drawsContent() const override { return true; }
    void draw(graphics::DrawingContext& context, Rect rect) override;

    void touchBegan(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;

private:
    friend class TabBarItem;
    TabBarItem* itemAt(graphics::Point windowPoint) const;

    std::vector<std::unique_ptr<TabBarItem>> m_items;
    TabBarItem* m_selected = nullptr;
    TabBarItem* m_pressed = nullptr;
    TabBarDelegate* m_delegate = nullptr;
};

} // namespace ui
