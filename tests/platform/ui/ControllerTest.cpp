/*
 * Covers the root view's place in the window, the showing and dismissing of a modal controller,
 * and the lookup and parsing of localized strings. The controller tests work on the window, root
 * view and controller of the UiTest fixture and let transitions finish with advance() or
 * runLoop(). The string tests need no window.
 */
#include "UiTestSupport.h"

#include "platform/ui/Strings.h"

namespace ui {
namespace {

using testing::UiTest;

TEST_F(UiTest, TheRootViewFillsTheWindow)
{
    EXPECT_EQ(root->frame(), (Rect{0, 0, 320, 480}));
    EXPECT_EQ(root->window(), window.get());
    EXPECT_EQ(window->layers().front(), root);
}

TEST_F(UiTest, ModalPresentationAndAnimatedDismissal)
{
    auto picker = std::make_unique<Controller>();
    Controller* presented = picker.get();
    // Expires when the picker's view is destroyed, which is how the test sees that the dismissal
    // let go of the picker. The raw pointer presented must not be followed after that.
    std::weak_ptr<void> pickerView = presented->view()->lifetime();
    controller->presentModal(std::move(picker), true);
    EXPECT_EQ(controller->modalViewController(), presented);
    EXPECT_EQ(presented->presentingViewController(), controller.get());
    EXPECT_EQ(presented->view()->window(), window.get());
    // It covers the screen and takes its touches once it is in.
    advance(Controller::kModalTransitionDuration);
    EXPECT_EQ(window->hitTest({160, 240}), presented->view());

    int completions = 0;
    // Starts out non-null, so the nullptr found later must come from the completion. It shows that
    // the modal controller is already cleared when the completion runs.
    Controller* modalAtCompletion = presented;
    // The presented controller asks for its own dismissal, as a picker's
    // delegate does from the picker's callback.
    presented->dismiss(true, [&] {
        ++completions;
        modalAtCompletion = controller->modalViewController();
    });
    EXPECT_EQ(controller->modalViewController(), presented) << "until the dismissal has finished";
    advance(Controller::kModalTransitionDuration / 2);
    EXPECT_EQ(completions, 0);
    // One and a half durations have now passed in all, and the counter shows that the completion
    // ran once and not again.
    advance(Controller::kModalTransitionDuration);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(modalAtCompletion, nullptr);
    EXPECT_EQ(controller->modalViewController(), nullptr);
    EXPECT_TRUE(pickerView.expired());
    EXPECT_EQ(window->hitTest({160, 240}), root);
}

TEST_F(UiTest, UnanimatedDismissalCompletesOnALaterTurn)
{
    controller->presentModal(std::make_unique<Controller>(), false);
    bool done = false;
    controller->dismiss(false, [&] { done = true; });
    // Even without animation the completion does not run inside dismiss(), so the caller's next
    // statements come first.
    EXPECT_FALSE(done);
    runLoop();
    EXPECT_TRUE(done);
    EXPECT_EQ(controller->modalViewController(), nullptr);
}

TEST(Strings, TheBundleTableHasThePanelTitles)
{
    reloadStringTables();
    for (const char* key : {"FilterTitle", "CurveTitle", "AdjustTitle", "VignetteTitle", "TempTitle"}) {
        SCOPED_TRACE(key);
        // With an empty fallback a missing key comes back as the key itself, as "NoSuchKey" does
        // below. A test for empty text alone would therefore miss a lost title, so the text is
        // also compared with the key.
        std::string text = localizedString(key, "");
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, key);
    }
    EXPECT_EQ(localizedString("NoSuchKey", "fallback"), "fallback");
    EXPECT_EQ(localizedString("NoSuchKey", ""), "NoSuchKey");
    // A table name can never step out of the strings folder.
    EXPECT_EQ(localizedString("FilterTitle", "x", "../strings/en"), "x");
}

TEST(Strings, ParsesTheTableFormat)
{
    // The line with the unclosed quote is dropped without harming the entry after it. Escapes are
    // decoded, spaces inside the quotes are kept, and the entries come back in the order of the
    // text.
    auto entries = parseStringsFile(R"(/* a comment */
"A" = "Alpha";
// another
"Quote" = "say \"hi\"\n";
"Broken = "x";
"Spaced"   =   "  kept  " ;
)");
    std::vector<std::pair<std::string, std::string>> expected{
        {"A", "Alpha"}, {"Quote", "say \"hi\"\n"}, {"Spaced", "  kept  "}};
    EXPECT_EQ(entries, expected);
}

} // namespace
} // namespace ui
