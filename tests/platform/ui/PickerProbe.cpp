// Opens the photo picker on a folder in a process of its own, so a test
// can read that process's peak memory, and reports on one line:
//   picker_probe FOLDER [--scroll] [--cancel]
// It waits (a minute at most) until every thumbnail asked for has come,
// then with --scroll goes a page down and on to the bottom of the grid,
// waiting again after each.
// With --cancel it reopens the picker with an empty cache, cancels it as
// soon as a thumbnail is being made, and waits for the workers to stop.
// Prints: pictures=N cells=N loaded=N too_large=N unreadable=N (the marks
// in view at the end) settled=0|1 stopped=0|1 stop_ms=X peak_rss_mb=N

#include "platform/foundation/RunLoop.h"
#include "platform/photos/LibrarySource.h"
#include "platform/photos/ThumbnailLoader.h"
#include "platform/ui/Controller.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

bool runUntil(const std::function<bool()>& condition, double seconds = 60)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        foundation::RunLoop::main().runOnce(0.001);
    }
    return true;
}

// The marks on the cells now in view.
void countMarks(ui::View* view, int& tooLarge, int& unreadable)
{
    if (auto* label = dynamic_cast<ui::Label*>(view); label && !label->isHidden()) {
        tooLarge += label->text() == ui::ImagePicker::kTooLargeText;
        unreadable += label->text() == ui::ImagePicker::kUnreadableText;
    }
    for (ui::View* s : view->subviews())
        countMarks(s, tooLarge, unreadable);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [--scroll] [--cancel]\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    bool scroll = false, cancel = false;
    for (int i = 2; i < argc; ++i) {
        scroll |= std::strcmp(argv[i], "--scroll") == 0;
        cancel |= std::strcmp(argv[i], "--cancel") == 0;
    }
    foundation::RunLoop::main();
    ui::Window window(ui::Screen::main().bounds());
    ui::Controller root;
    window.setRootViewController(&root);
    auto& loader = photos::ThumbnailLoader::shared();

    auto open = [&] {
        auto made = std::make_unique<ui::ImagePicker>();
        made->setSource(std::make_shared<photos::LibrarySource>(photos::LibraryReader(folder, folder)));
        ui::ImagePicker* picker = made.get();
        root.presentModal(std::move(made), false);
        return picker;
    };
    ui::ImagePicker* picker = open();
    bool settled = runUntil([&] { return !picker->isLoadingThumbnails(); });
    if (settled && scroll) {
        // A page down, then all the way: the cells follow.
        picker->scrollView()->scrollBy({0, picker->scrollView()->bounds().height});
        settled = runUntil([&] { return !picker->isLoadingThumbnails(); });
        picker->scrollView()->scrollBy({0, picker->scrollView()->maximumContentOffset().y});
        settled = settled && runUntil([&] { return !picker->isLoadingThumbnails(); });
    }
    window.display();
    int tooLarge = 0, unreadable = 0;
    countMarks(picker->view(), tooLarge, unreadable);
    std::size_t pictures = picker->itemCount(), cells = picker->cellCount(), loaded = picker->loadedThumbnailCount();
    picker->dismiss(false);
    runUntil([&] { return root.modalViewController() == nullptr; });

    bool stopped = true;
    double stopMs = 0;
    if (cancel) {
        loader.cache().clear();
        picker = open();
        stopped = runUntil([&] { return loader.busyWorkerCount() > 0; }, 20);
        auto cancelled = Clock::now();
        picker->cancel();
        stopped = stopped && runUntil([&] { return loader.busyWorkerCount() == 0; }, 20);
        stopMs = std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count();
        runUntil([&] { return root.modalViewController() == nullptr; });
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("pictures=%zu cells=%zu loaded=%zu too_large=%d unreadable=%d settled=%d stopped=%d stop_ms=%.1f "
                "peak_rss_mb=%.0f\n",
                pictures, cells, loaded, tooLarge, unreadable, int(settled), int(stopped), stopMs,
                double(usage.ru_maxrss) / 1024);
    return settled && stopped ? 0 : 1;
}
