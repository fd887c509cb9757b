#include "platform/ui/RetainedView.h"

#include <gtest/gtest.h>

#include <memory>

namespace ui {
namespace {

class Panel : public View {
public:
    using View::View;
};

TEST(RetainedView, KeepsTheViewAcrossAttachAndDetachAndOwnsItOnlyWhileDetached)
{
    View first, second;
    foundation::WeakRef<Panel> watch;
    {
        RetainedView<Panel> held(std::make_unique<Panel>(Rect{0, 0, 10, 10}));
        Panel* panel = held.get();
        watch = foundation::WeakRef(*panel);
        EXPECT_FALSE(held.isAttached());

        for (View* parent : {&first, &second, &first}) {
            held.attachTo(*parent);
            EXPECT_EQ(held.get(), panel);
            EXPECT_EQ(panel->superview(), parent);
            EXPECT_TRUE(held.isAttached());
            held.detach();
            held.detach();  // a second detach does nothing
            EXPECT_EQ(held.get(), panel);
            EXPECT_FALSE(held.isAttached());
        }
        // Attached elsewhere, attaching moves it on top of the new parent.
        held.attachTo(first);
        first.addSubview(std::make_unique<View>());
        held.attachTo(second);
        EXPECT_EQ(panel->superview(), &second);
        held.attachTo(second);
        EXPECT_EQ(second.subviews().back(), panel);
    }
    // The holder went while the view was attached: the parent keeps it.
    ASSERT_NE(watch.lock(), nullptr);
    EXPECT_EQ(watch.lock()->superview(), &second);

    {
        RetainedView<Panel> held(std::make_unique<Panel>());
        watch = foundation::WeakRef(*held.get());
    }
    EXPECT_TRUE(watch.expired()) << "a detached view dies with its holder";
}

TEST(RetainedView, AViewThatDiedElsewhereReadsAsGone)
{
    RetainedView<Panel> dropped(std::make_unique<Panel>());
    RetainedView<Panel> orphaned(std::make_unique<Panel>());
    View keeper;
    dropped.attachTo(keeper);
    dropped->removeFromSuperview();  // the result is dropped, so is the view
    EXPECT_EQ(dropped.get(), nullptr);
    EXPECT_FALSE(dropped);
    dropped.detach();

    {
        View parent;
        orphaned.attachTo(parent);
    }
    EXPECT_EQ(orphaned.get(), nullptr);
    EXPECT_FALSE(orphaned.isAttached());
    orphaned.detach();

    // A view detached by someone who keeps it stays theirs.
    RetainedView<Panel> taken(std::make_unique<Panel>());
    taken.attachTo(keeper);
    std::unique_ptr<View> theirs = taken->removeFromSuperview();
    taken.detach();
    EXPECT_EQ(taken.get(), theirs.get());
    EXPECT_FALSE(taken.isAttached());
}

} // namespace
} // namespace ui
