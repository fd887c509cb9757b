#include "UiTestSupport.h"

#include "platform/ui/ImagePicker.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PanRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Slider.h"

namespace ui {
namespace {

using graphics::Point;
using testing::UiTest;

std::shared_ptr<graphics::Bitmap> solid(int w, int h)
{
    auto b = graphics::Bitmap::make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->pixel(x, y)[3] = 255;
    return b;
}

class ImagePickerTest : public UiTest, public ImagePickerDelegate {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        for (int i = 0; i < 30; ++i)
            pictures.push_back(graphics::Image(solid(40 + i, 30), 1, graphics::Orientation(i % 8)));
        ImagePicker::setLibrarySource([this] {
            std::vector<PhotoLibraryItem> items;
            for (const auto& picture : pictures)
                items.push_back({[picture] { return picture; }, [picture] { return picture; }});
            return items;
        });
    }
    void TearDown() override
    {
        ImagePicker::setLibrarySource({});
        UiTest::TearDown();
    }
    ImagePicker* open()
    {
        auto picker = std::make_unique<ImagePicker>();
        picker->setDelegate(this);
        picker->setSourceType(ImagePickerSourceType::PhotoLibrary);
        picker->setAllowsEditing(false);
        ImagePicker* raw = picker.get();
        controller->presentModal(std::move(picker), true);
        advance(Controller::kModalTransitionDuration);
        return raw;
    }
    Point itemCentre(ImagePicker& picker, std::size_t index)
    {
        std::vector<View*> stack{picker.view()};
        while (!stack.empty()) {
            View* v = stack.back();
            stack.pop_back();
            if (v->tag() == ImagePicker::kFirstItemTag + index)
                return v->convertPointTo({ImagePicker::kThumbnailSize / 2, ImagePicker::kThumbnailSize / 2}, nullptr);
            for (View* s : v->subviews())
                stack.push_back(s);
        }
        ADD_FAILURE() << "no item " << index;
        return {};
    }

    void didCancel(ImagePicker& picker) override
    {
        events.push_back("cancel");
        picker.dismiss(true, [this] { events.push_back("dismissed"); });
    }
    void didFinishPicking(ImagePicker& picker, const ImagePickerInfo& info) override
    {
        events.push_back("picked");
        auto it = info.find(kOriginalImageKey);
        if (it != info.end())
            chosen = it->second;
        picker.dismiss(true, [this] { events.push_back("dismissed"); });
    }

    std::vector<graphics::Image> pictures;
    std::vector<std::string> events;
    graphics::Image chosen;
};

TEST_F(ImagePickerTest, ChoosingHandsOverTheUneditedPicture)
{
    ImagePicker* picker = open();
    EXPECT_EQ(picker->itemCount(), pictures.size());
    tap(itemCentre(*picker, 3));
    EXPECT_EQ(events, (std::vector<std::string>{"picked"}));
    EXPECT_EQ(chosen.pixels(), pictures[3].pixels()) << "the very pixels, not a copy";
    EXPECT_EQ(chosen.orientation(), graphics::Orientation::Right);
    EXPECT_EQ(controller->modalViewController(), picker) << "the picker does not close itself";
    advance(Controller::kModalTransitionDuration + 0.01);
    EXPECT_EQ(events, (std::vector<std::string>{"picked", "dismissed"}));
    EXPECT_EQ(controller->modalViewController(), nullptr);
}

TEST_F(ImagePickerTest, CancelTellsTheDelegate)
{
    ImagePicker* picker = open();
    Rect bar{0, 0, 320, NavigationBar::kHeight};
    tap({bar.maxX() - 30, bar.height / 2});
    (void)picker;
    advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"cancel", "dismissed"}));
    EXPECT_EQ(controller->modalViewController(), nullptr);
}

TEST_F(ImagePickerTest, DraggingOverThePicturesScrollsInsteadOfChoosing)
{
    ImagePicker* picker = open();
    // Thirty pictures in four columns: eight rows, taller than the screen.
    Point first = itemCentre(*picker, 4);
    drag(first, {first.x, first.y - 100}, 5);
    EXPECT_TRUE(events.empty());
    EXPECT_NEAR(itemCentre(*picker, 4).y, first.y - 100, 1e-3);
    // It stops at the top.
    drag({first.x, 150}, {first.x, 400}, 5);
    EXPECT_NEAR(itemCentre(*picker, 4).y, first.y, 1e-3);
    tap(itemCentre(*picker, 4));
    EXPECT_EQ(events, (std::vector<std::string>{"picked"}));
    EXPECT_EQ(chosen.pixels(), pictures[4].pixels());
}

TEST_F(UiTest, APanAroundASliderLeavesItsDrag)
{
    View* page = add(std::make_unique<View>(Rect{0, 0, 320, 427}));
    int pans = 0;
    page->addGestureRecognizer(std::make_unique<PanRecognizer>([&](GestureRecognizer&) { ++pans; }));
    Slider* slider = add(std::make_unique<Slider>(Rect{20, 100, 223, 30}), page);
    slider->setMaximumValue(200);
    drag({31.5f, 115}, {131.5f, 115}, 4);
    EXPECT_EQ(pans, 0);
    EXPECT_NEAR(slider->value(), 100, 0.01);
}

} // namespace
} // namespace ui
