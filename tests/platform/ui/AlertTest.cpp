// An alert's title and message wrap inside its box: whatever their length,
// every line is drawn whole, the box grows to hold them and stays on the
// screen, and the button sits below the text.

#include "platform/ui/Alert.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <vector>

namespace ui::testing {

namespace {

struct AlertViews {
    View* box = nullptr;
    std::vector<Label*> texts;  // title, message
    Button* button = nullptr;
};

// Looks through the overlay's direct subviews for the alert tag and takes the first child of such
// a view as the box. Labels are gathered in subview order, so the title has to be added before the
// message. With no alert on screen the pointers stay null and texts stays empty, which the test
// also uses to see that the alert has gone.
AlertViews findAlert(Window& window)
{
    AlertViews found;
    for (View* dim : window.overlay().subviews()) {
        if (dim->tag() != Alert::kAlertViewTag || dim->subviews().empty())
            continue;
        found.box = dim->subviews().front();
        for (View* child : found.box->subviews()) {
            if (auto* label = dynamic_cast<Label*>(child))
                found.texts.push_back(label);
            if (child->tag() == Alert::kButtonTag)
                found.button = dynamic_cast<Button*>(child);
        }
    }
    return found;
}

} // namespace

TEST_F(UiTest, AlertTextsWrapInsideTheBoxAndAreNeverCut)
{
    // The path has no spaces, so in the "one unbroken word" case a line can only fit if the text
    // is broken inside the word.
    const std::string path = "/dev/v4l/by-id/usb-Some_Vendor_Integrated_Camera_0001-video-index0";
    struct Case {
        const char* name;
        std::string title;
        std::string message;
    };
    const Case cases[] = {
        {"short", "Camera", "OK."},
        {"a title wider than the box", "The camera stopped working while the picture was being taken",
         "\u201cTest Camera (back)\u201d stopped sending pictures. It is being started again."},
        {"a long message", "Camera not available",
         "There is no camera \u201c/dev/video9\u201d. Cameras found: Integrated Camera (/dev/video0), USB Camera "
         "(/dev/video2) and Document Camera (/dev/video4). Showing Integrated Camera (/dev/video0) instead."},
        {"one unbroken word", "Camera not available", "There is no camera " + path + "."},
        {"no message", "Camera not available", ""},
    };
    window->makeKeyAndVisible();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Alert is a temporary that is gone after this statement, so all that is checked below
        // has to live on in the window's overlay.
        Alert(c.title, c.message).show();
        AlertViews alert = findAlert(*window);
        ASSERT_NE(alert.box, nullptr);
        // Two labels are expected even with an empty message: texts[1] is then a label with empty
        // text.
        ASSERT_EQ(alert.texts.size(), 2u);
        ASSERT_NE(alert.button, nullptr);
        const Rect box = alert.box->frame();
        EXPECT_GE(box.y, 0);
        EXPECT_LE(box.maxY(), Screen::main().bounds().height);

        // Lower edge of the text placed so far, in the box's coordinates. Each label must start at
        // or below it, and after the loop it is the edge the button must not cross.
        float bottom = 0;
        for (Label* label : alert.texts) {
            SCOPED_TRACE(label->text());
            const Rect frame = label->frame();
            EXPECT_GE(frame.x, 0);
            EXPECT_LE(frame.maxX(), box.width);
            EXPECT_GE(frame.y, bottom) << "the texts do not overlap";
            bottom = frame.maxY();
            // Laid out in the lines the label draws, the text needs no more
            // room than the label has, and no line is cut short.
            const Size needed = graphics::DrawingContext::measureWrappedText(label->text(), label->font(),
                                                                            frame.width, label->numberOfLines());
            // A limit of 1000 lines stands for no limit. If a text needed three lines and its
            // label allowed two, needed would be one line shorter than unlimited and the
            // comparison would fail.
            const Size unlimited =
                graphics::DrawingContext::measureWrappedText(label->text(), label->font(), frame.width, 1000);
            EXPECT_LE(needed.height, frame.height);
            EXPECT_LE(needed.width, frame.width);
            EXPECT_EQ(needed.height, unlimited.height) << "every line of the text is shown";
        }
        EXPECT_EQ(alert.texts[0]->text(), c.title);
        EXPECT_EQ(alert.texts[1]->text(), c.message);
        EXPECT_GE(alert.button->frame().y, bottom);
        EXPECT_LE(alert.button->frame().maxY(), box.height);

        // The button's bounds are in its own coordinates and touches are sent in the window's,
        // hence the conversion.
        tap(alert.button->convertToWindow(alert.button->bounds().center()));
        runLoop();
        // The overlay must be empty before the next case, because findAlert would gather the
        // labels of both alerts.
        EXPECT_EQ(findAlert(*window).box, nullptr);
    }
}

} // namespace ui::testing
