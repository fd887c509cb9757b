/*
 * Drives the image picker with taps, keys, drags and the wheel, and checks the outcome its
 * delegate hears, the thumbnails and marks in its grid, and its memory use. The fixture writes
 * pictures into a scratch folder, presents a picker on them and acts as its delegate, recording
 * each outcome and then dismissing. Transitions move with advance(), while thumbnails and whole
 * pictures come from worker threads and need waitFor(). The memory tests run a separate probe
 * program, so the peak they read is not mixed with this process's own.
 */
#include "UiTestSupport.h"

#include "platform/photos/LibrarySource.h"
#include "platform/photos/ThumbnailLoader.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PanRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Slider.h"
#include "tests/platform/photos/HostilePictures.h"
#include "tests/platform/photos/PictureFiles.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

namespace ui {
namespace {

using graphics::Orientation;
using graphics::Point;
using picturefiles::ScratchFolder;
using testing::UiTest;

// The fixture is itself the delegate, so events, chosen and the failure fields hold what the
// pickers told it. A test that opens a second picker clears events first, or the outcomes would
// run together.
class ImagePickerTest : public UiTest, public ImagePickerDelegate {
protected:
    // Pictures in the library folder, the first (newest) at index 0: each
    // file is a second older than the one before.
    void addPictures(int count, int orientation = 0)
    {
        auto pixels = picturefiles::marked(48, 32, {200, 40, 40});
        auto bytes = picturefiles::jpeg(*pixels, orientation);
        for (int i = 0; i < count; ++i)
            addFile("IMG_" + std::to_string(1000 + i) + ".jpg", bytes);
    }
    std::string addFile(const std::string& name, const picturefiles::Bytes& bytes)
    {
        std::string path = library() + "/" + name;
        picturefiles::write(path, bytes);
        // Stamped after the write, which would otherwise leave the current time. The counter runs
        // on across calls, so a file added after addPictures(3) gets 1,699,999,997 and lands at
        // index 3, whatever its name.
        picturefiles::setModified(path, 1'700'000'000 - m_files++);
        return path;
    }
    std::string library() const { return folder / "Pictures/Tonalix"; }

    // Presents a picker on the scratch library and lets the transition finish. The controller owns
    // the picker from then on, so the returned pointer is good only until the dismissal is
    // through.
    ImagePicker* open()
    {
        auto picker = std::make_unique<ImagePicker>();
        picker->setDelegate(this);
        picker->setSourceType(ImagePickerSourceType::PhotoLibrary);
        picker->setAllowsEditing(false);
        picker->setSource(std::make_shared<photos::LibrarySource>(photos::LibraryReader(library(), folder / "Pictures")));
        ImagePicker* raw = picker.get();
        controller->presentModal(std::move(picker), true);
        advance(Controller::kModalTransitionDuration);
        return raw;
    }
    // Runs the loop until the condition holds; thumbnails and reads arrive
    // from worker threads, in real time.
    bool waitFor(const std::function<bool()>& condition)
    {
        // Measured on the real clock, because the workers do not follow the time a test advances.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            runLoop();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A last look, for a condition that came true during the final sleep.
        return condition();
    }
    // Searches depth first, starting with the view itself; null when no view carries the tag.
    View* find(View* from, unsigned tag)
    {
        if (from->tag() == tag)
            return from;
        for (View* s : from->subviews())
            if (View* hit = find(s, tag))
                return hit;
        return nullptr;
    }
    // Null while the picture has no cell, as for those far off screen, so a test may have to
    // scroll first.
    View* cell(ImagePicker& picker, std::size_t index) { return find(picker.view(), ImagePicker::kFirstItemTag + unsigned(index)); }
    Point cellCentre(ImagePicker& picker, std::size_t index)
    {
        View* v = cell(picker, index);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; the test goes on with a zero point.
        EXPECT_TRUE(v) << "no cell " << index;
        return v ? v->convertPointTo({ImagePicker::kThumbnailSize / 2, ImagePicker::kThumbnailSize / 2}, nullptr)
                 : Point{};
    }
    // The image in the cell's first ImageView. The cell must exist, so a test calls this only for
    // pictures on screen.
    const graphics::Image& thumbnailOf(ImagePicker& picker, std::size_t index)
    {
        for (View* s : cell(picker, index)->subviews())
            if (auto* image = dynamic_cast<ImageView*>(s))
                return image->image();
        // Static so that there is something to return a reference to when the cell holds no image
        // view.
        static graphics::Image none;
        return none;
    }
    // The text on the cell's mark, empty when it shows none.
    std::string markOf(ImagePicker& picker, std::size_t index)
    {
        for (View* s : cell(picker, index)->subviews())
            if (auto* label = dynamic_cast<Label*>(s); label && !label->isHidden())
                return label->text();
        return {};
    }
    void key(Key k) { Application::shared().dispatchKey({k, true, false, 0}); }

    void didCancel(ImagePicker& picker) override
    {
        events.push_back("cancel");
        // The callback adds its entry only when the dismissal is done, so a test can tell the
        // outcome from the closing that follows it.
        picker.dismiss(true, [this] { events.push_back("dismissed"); });
    }
    void didFinishPicking(ImagePicker& picker, const ImagePickerInfo& info) override
    {
        events.push_back("picked");
        if (auto it = info.find(kOriginalImageKey); it != info.end())
            chosen = it->second;
        picker.dismiss(true, [this] { events.push_back("dismissed"); });
    }
    void didFailPicking(ImagePicker& picker, const std::string& path, const std::string& reason) override
    {
        events.push_back("failed");
        failedPath = path;
        failedReason = reason;
        picker.dismiss(true, [this] { events.push_back("dismissed"); });
    }

    ScratchFolder folder;
    std::vector<std::string> events;
    graphics::Image chosen;
    std::string failedPath, failedReason;

private:
    int m_files = 0;
};

TEST_F(ImagePickerTest, ChoosingHandsOverTheWholePictureWithItsOrientation)
{
    auto big = picturefiles::marked(900, 600, {40, 40, 200});
    addPictures(3);
    // Stored as 900 x 600 with EXIF orientation 6. The picture handed over keeps those stored
    // dimensions, unturned, and carries the turn separately as Orientation::Right.
    std::string path = addFile("IMG_0001.jpg", picturefiles::jpeg(*big, 6));
    ImagePicker* picker = open();
    ASSERT_EQ(picker->itemCount(), 4u);
    ASSERT_EQ(picker->pictures()[3].path, path);

    tap(cellCentre(*picker, 3));
    // The tap only starts the read, and nothing has run the loop since, so the picker must still
    // be busy here.
    EXPECT_TRUE(picker->isReading());
    tap(cellCentre(*picker, 0));  // a second choice while the first is read is ignored
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"picked"}));
    EXPECT_EQ(chosen.pixelWidth(), 900) << "full size, not scaled";
    EXPECT_EQ(chosen.pixelHeight(), 600);
    EXPECT_EQ(chosen.orientation(), Orientation::Right);
    EXPECT_EQ(controller->modalViewController(), picker) << "the picker does not close itself";

    // This tap lands while the picker is closing and must not bring a second outcome. The extra
    // 0.01 carries the clock just past the end of the transition, so that the dismissal has been
    // reported.
    tap(cellCentre(*picker, 1));
    advance(Controller::kModalTransitionDuration + 0.01);
    runLoop();
    EXPECT_EQ(events, (std::vector<std::string>{"picked", "dismissed"})) << "one outcome per picker";
    EXPECT_EQ(controller->modalViewController(), nullptr);
}

TEST_F(ImagePickerTest, CancelAndEscapeTellTheDelegateOnce)
{
    addPictures(2);
    for (bool byKey : {false, true}) {
        events.clear();
        ImagePicker* picker = open();
        EXPECT_EQ(picker->itemCount(), 2u);
        if (byKey) {
            key(Key::Escape);
        } else {
            Rect bar{0, 0, 320, NavigationBar::kHeight};
            tap({bar.maxX() - 30, bar.height / 2});
            // The same spot again, 30 points from the bar's right end (x = 290), while the first
            // cancel is closing the picker: it must not be reported twice.
            tap({bar.maxX() - 30, bar.height / 2});
        }
        advance(1);
        EXPECT_EQ(events, (std::vector<std::string>{"cancel", "dismissed"})) << (byKey ? "Escape" : "Cancel");
        EXPECT_EQ(controller->modalViewController(), nullptr);
    }
}

TEST_F(ImagePickerTest, ThumbnailsAppearAsTheyArriveAndComeFromTheCacheNextTime)
{
    addPictures(10, 8);
    // Built by hand instead of with open(), which would advance the clock before the empty grid
    // could be looked at.
    auto made = std::make_unique<ImagePicker>();
    made->setDelegate(this);
    made->setSource(std::make_shared<photos::LibrarySource>(photos::LibraryReader(library(), folder / "Pictures")));
    ImagePicker* picker = made.get();
    picker->view();
    // The grid is up with every cell before any thumbnail is in: they come
    // on later turns of the loop, each as it is made.
    ASSERT_EQ(picker->itemCount(), 10u);
    EXPECT_EQ(picker->loadedThumbnailCount(), 0u);
    controller->presentModal(std::move(made), false);
    ASSERT_TRUE(waitFor([&] { return picker->loadedThumbnailCount() == 10; }));
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_FALSE(thumbnailOf(*picker, i).isNull()) << i;
        EXPECT_EQ(thumbnailOf(*picker, i).orientation(), Orientation::Left) << i;
    }
    // Closes the first picker, so whatever the next one shows at once can only come from a cache
    // that outlived it.
    picker->cancel();
    advance(1);

    auto again = std::make_unique<ImagePicker>();
    again->setSource(std::make_shared<photos::LibrarySource>(photos::LibraryReader(library(), folder / "Pictures")));
    // The loop gets no turn between this and the check, so a thumbnail made by a worker could not
    // have arrived yet.
    again->view();
    EXPECT_EQ(again->loadedThumbnailCount(), 10u) << "cached: shown at once";
}

TEST_F(ImagePickerTest, TheBarTakesTheAppearanceSetBeforeThePickerExists)
{
    NavigationBarAppearance& look = NavigationBarAppearance::shared();
    // A copy, while look refers to the shared appearance itself. It is put back as soon as the
    // picker is open and before any assertion can leave the test, so later tests do not inherit
    // these colours.
    NavigationBarAppearance saved = look;
    look.tintColor = Color::black();
    look.titleFont = graphics::Font::named("GillSans-Bold", 18);
    look.titleColor = Color::whiteColor();
    look.titleShadowColor = Color::black();
    ImagePicker* picker = open();
    look = saved;

    NavigationBar* bar = nullptr;
    for (View* v : picker->view()->subviews())
        if (auto* b = dynamic_cast<NavigationBar*>(v))
            bar = b;
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->frame(), (Rect{0, 0, 320, NavigationBar::kHeight}));
    EXPECT_EQ(bar->backgroundColor(), Color::black());
    Label* title = bar->titleLabel();
    EXPECT_EQ(title->font(), graphics::Font::named("GillSans-Bold", 18));
    EXPECT_TRUE(title->font().bold);
    EXPECT_EQ(title->textColor(), Color::whiteColor());
    EXPECT_EQ(title->shadowColor(), Color::black());
}

TEST_F(ImagePickerTest, AnEmptyLibraryShowsALineOfText)
{
    ImagePicker* picker = open();
    EXPECT_EQ(picker->itemCount(), 0u);
    bool text = false;
    // Walks the whole tree with a stack of its own, as the label may sit at any depth.
    std::vector<View*> stack{picker->view()};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        if (auto* label = dynamic_cast<Label*>(v); label && label->text() == "No Photos")
            text = true;
        for (View* s : v->subviews())
            stack.push_back(s);
    }
    EXPECT_TRUE(text);
    picker->cancel();
    advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"cancel", "dismissed"}));
}

TEST_F(ImagePickerTest, ABadFileIsMarkedInTheGridAndItsChoiceFails)
{
    addPictures(1);
    auto good = picturefiles::jpeg(*picturefiles::marked(200, 100, {40, 200, 40}));
    const char* text = "not a picture at all";
    // Files added later are older, so the good picture is at index 0, the cut one at 1 and the
    // junk at 2.
    std::string cut = addFile("IMG_0002.jpg", picturefiles::truncated(good, good.size() / 2));
    std::string junk = addFile("IMG_0001.jpg", picturefiles::Bytes(text, text + std::strlen(text)));
    ImagePicker* picker = open();
    ASSERT_EQ(picker->itemCount(), 3u);
    // The count takes in files whose thumbnail failed: it reaches 3 although the junk file has no
    // image.
    ASSERT_TRUE(waitFor([&] { return picker->loadedThumbnailCount() == 3; }));
    EXPECT_TRUE(thumbnailOf(*picker, 2).isNull()) << "the junk file has no thumbnail";

    tap(cellCentre(*picker, 1));
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(failedPath, cut);
    EXPECT_FALSE(failedReason.empty());
    advance(1);
    EXPECT_EQ(controller->modalViewController(), nullptr);

    events.clear();
    // The first picker is gone after its dismissal, so the pointer is replaced. This time the
    // choice is made without waiting for the thumbnails, and it must fail just the same.
    picker = open();
    tap(cellCentre(*picker, 2));
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(failedPath, junk);
}

TEST_F(ImagePickerTest, APictureBeyondTheLimitsIsMarkedTooLarge)
{
    addPictures(1);
    // 16384 x 16384 in half a megabyte, as render refuses it; and a photo
    // whose embedded thumbnail claims 32768 x 8192 falls back to the photo.
    addFile("IMG_0002.jpg", hostilepictures::scanBomb(16384, 16384, 0));
    addFile("IMG_0001.jpg", hostilepictures::forgedThumbnailJpeg());
    ImagePicker* picker = open();
    ASSERT_EQ(picker->itemCount(), 3u);
    // A refused picture counts as loaded too, so all three are settled before the marks are read.
    ASSERT_TRUE(waitFor([&] { return picker->loadedThumbnailCount() == 3; }));
    EXPECT_EQ(markOf(*picker, 0), "");
    EXPECT_EQ(markOf(*picker, 1), ImagePicker::kTooLargeText);
    EXPECT_TRUE(thumbnailOf(*picker, 1).isNull());
    EXPECT_EQ(markOf(*picker, 2), "") << "the photo itself makes the thumbnail";
    EXPECT_FALSE(thumbnailOf(*picker, 2).isNull());
}

// The picker's memory bound as the probe's peak resident set, in megabytes.
// Under the thread sanitizer every byte the process touches carries about
// four more of shadow, so the same bound is scaled by that. Under the
// address sanitizer freed blocks wait in a quarantine of 256 MB before they
// are reused, and every block carries redzones and an eighth of shadow: the
// bound doubles there.
double residentBoundMb()
{
    // In megabytes this comes to 400 in a plain build, 2000 under the thread sanitizer (each byte
    // and its four of shadow) and 800 under the address sanitizer.
    constexpr double kBound = 400;
#if defined(__SANITIZE_THREAD__)
    return kBound * 5;
#elif defined(__SANITIZE_ADDRESS__)
    return kBound * 2;
#else
    return kBound;
#endif
}

// Runs the picker in a process of its own on `folder`: its report's fields.
std::map<std::string, std::string> probe(const std::string& folder, const std::string& options)
{
    std::map<std::string, std::string> fields;
    // The command goes through the shell with the folder in single quotes, so the folder's name
    // must not contain one.
    std::string command = std::string(PICKER_PROBE) + " '" + folder + "' " + options;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return fields;
    char line[1024] = {};
    std::string text;
    // A line longer than the buffer comes in pieces, which joining puts together again.
    while (std::fgets(line, sizeof line, out))
        text += line;
    // Closed only after all output is read. This is the wait status and not the bare exit code: 0
    // means a normal exit with code 0, while exit code 1 shows up as 256 on Linux.
    fields["status"] = std::to_string(pclose(out));
    std::istringstream words(text);
    // A word such as "loaded=21" becomes the field loaded with the value 21; words without an
    // equals sign are skipped.
    for (std::string word; words >> word;)
        if (auto eq = word.find('='); eq != std::string::npos)
            fields[word.substr(0, eq)] = word.substr(eq + 1);
    return fields;
}

TEST_F(ImagePickerTest, HostileFilesStayWithinTheMemoryBoundAndCancelStopsTheirWork)
{
    // Forged thumbnails, flat progressive squares, a scan bomb and huge PNGs:
    // together they once took the picker past 15 GB.
    std::string hostile = folder / "hostile";
    // An outside program writes the files; anything but a clean exit ends the test here, before
    // the probe could run on a partial set.
    ASSERT_EQ(std::system((std::string(HOSTILE_PICTURES) + " '" + hostile + "'").c_str()), 0);
    auto report = probe(hostile, "--cancel");
    ASSERT_EQ(report["status"], "0") << "every thumbnail came, and the cancel stopped the workers";
    EXPECT_EQ(report["pictures"], "21");
    EXPECT_EQ(report["loaded"], "21");
    EXPECT_EQ(report["too_large"], "9") << "the flat squares and the scan bomb";
    EXPECT_EQ(report["stopped"], "1");
    EXPECT_LT(std::stod(report["peak_rss_mb"]), residentBoundMb());
}

TEST_F(ImagePickerTest, TwentyThousandPicturesCostTheCellsOnScreenNotOneEach)
{
    std::string many = folder / "many";
    std::string first = many + "/IMG_00000.jpg";
    picturefiles::write(first, picturefiles::jpeg(*picturefiles::marked(64, 48, {40, 120, 200})));
    // The other 19,999 names are hard links to the first file, so the folder lists 20,000 pictures
    // while the disk holds the data of one.
    for (int i = 1; i < 20000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%05d.jpg", i);
        ASSERT_EQ(link(first.c_str(), (many + name).c_str()), 0) << name;
    }
    auto report = probe(many, "--scroll");
    // Asserted first because a field missing from the report reads as an empty string, on which
    // std::stoul and std::stod throw.
    ASSERT_EQ(report["status"], "0");
    EXPECT_EQ(report["pictures"], "20000");
    EXPECT_LT(std::stoul(report["cells"]), 100u) << "cells for the screen, not for the library";
    // More thumbnails than there are cells shows that the probe really scrolled and that cells
    // were used again for other pictures.
    EXPECT_GT(std::stoul(report["loaded"]), 100u);
    EXPECT_LT(std::stod(report["peak_rss_mb"]), residentBoundMb());
}

TEST_F(ImagePickerTest, DragWheelAndKeysScrollWithinTheGrid)
{
    // Thirty pictures in four columns: eight rows, taller than the screen.
    addPictures(30);
    ImagePicker* picker = open();
    ScrollView* scroll = picker->scrollView();
    float bottom = scroll->maximumContentOffset().y;
    ASSERT_GT(bottom, 100);
    EXPECT_EQ(cell(*picker, 29), nullptr) << "far off screen: no cell";

    // With four columns, index 4 is the first cell of the second row. Dragging up by 100 moves the
    // cell and the content with it.
    Point first = cellCentre(*picker, 4);
    drag(first, {first.x, first.y - 100}, 5);
    EXPECT_TRUE(events.empty()) << "a drag is not a choice";
    EXPECT_NEAR(cellCentre(*picker, 4).y, first.y - 100, 1e-3);
    // A drag down by 250 from an offset of 100 would end at -150, so the offset is held at 0.
    drag({first.x, 150}, {first.x, 400}, 5);
    EXPECT_EQ(scroll->contentOffset().y, 0) << "it stops at the top";

    struct Step {
        const char* what;
        std::function<void()> act;
        float offset;
    };
    // A page is one row less than the visible height, so one row stays in view from page to page.
    const float page = scroll->bounds().height - ImagePicker::kRowPitch;
    // The steps run in this order and each offset builds on the one before: 40 down, then 400 up
    // stops at 0, then one row down, and so on. The last step expects no change, as a wheel turn
    // over the bar does not scroll the grid.
    const Step steps[] = {
        {"wheel down", [&] { window->sendScrollWheel({160, 300}, {0, 40}); }, 40},
        {"wheel up past the top", [&] { window->sendScrollWheel({160, 300}, {0, -400}); }, 0},
        {"down arrow", [&] { key(Key::Down); }, ImagePicker::kRowPitch},
        {"page down", [&] { key(Key::PageDown); }, std::min(bottom, ImagePicker::kRowPitch + page)},
        {"space to the bottom", [&] { key(Key::Space); key(Key::Space); }, bottom},
        {"up arrow", [&] { key(Key::Up); }, bottom - ImagePicker::kRowPitch},
        {"wheel over the bar", [&] { window->sendScrollWheel({160, 20}, {0, -40}); }, bottom - ImagePicker::kRowPitch},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_NEAR(scroll->contentOffset().y, step.offset, 1e-3) << step.what;
    }
    ASSERT_NE(cell(*picker, 29), nullptr) << "scrolled into view";
    EXPECT_FALSE(cell(*picker, 29)->isHidden());

    // Index 24 starts the seventh of eight rows, in view now that the grid stands one row above
    // the bottom. The tap shows that a scrolled cell can still be chosen.
    tap(cellCentre(*picker, 24));
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"picked"}));
}

TEST_F(ImagePickerTest, ClosingWhileThumbnailsLoadDropsThem)
{
    // Large enough that reading them takes the workers a while.
    const auto bytes = picturefiles::jpeg(*picturefiles::marked(2400, 1800, {200, 40, 40}), 0);
    for (int i = 0; i < 40; ++i)
        addFile("IMG_" + std::to_string(1000 + i) + ".jpg", bytes);
    const photos::LibraryReader reader(library(), folder / "Pictures");
    photos::ThumbnailLoader& loader = photos::ThumbnailLoader::shared();
    // The cache is asked by picture and side in device pixels: points times the screen's scale,
    // with 0.5 added so that the cast rounds to the nearest.
    const int side = int(ImagePicker::kThumbnailSize * Screen::main().scale() + 0.5f);
    auto cachedCount = [&] {
        std::size_t cached = 0;
        for (const photos::LibraryPicture& picture : reader.pictures())
            cached += loader.cached(picture, side).has_value();
        return cached;
    };
    std::size_t cachedAtClose = 0;
    {
        auto picker = std::make_unique<ImagePicker>();
        picker->setSource(std::make_shared<photos::LibrarySource>(reader));
        picker->view();
        // The test says something only if work is still under way when the picker goes.
        ASSERT_TRUE(picker->isLoadingThumbnails());
        // Counted as the last thing in the block, whose end destroys the picker without a cancel.
        cachedAtClose = cachedCount();
    }
    // Whatever the workers finish now is for a picker that is gone: the
    // requests still waiting are never read, so at most one more picture
    // per worker (those being read as it went) makes it into the cache.
    ASSERT_TRUE(waitFor([&] { return loader.busyWorkerCount() == 0; }));
    // Lets results already queued for the main loop come through with no picker left to take them.
    runLoop();
    EXPECT_LE(cachedCount(), cachedAtClose + loader.workerCount());
    // Keeps the bound above from holding trivially. With 3 cached at the close and 8 workers, say,
    // at most 11 of the 40 may end up cached; if the sum reached 40, loading everything would pass
    // too.
    EXPECT_LT(cachedAtClose + loader.workerCount(), 40u) << "too few pictures to tell";
}

TEST_F(UiTest, APanAroundASliderLeavesItsDrag)
{
    View* page = add(std::make_unique<View>(Rect{0, 0, 320, 427}));
    int pans = 0;
    // Sits on the page around the slider, so it would count the drag if the slider did not keep it
    // to itself.
    page->addGestureRecognizer(std::make_unique<PanRecognizer>([&](GestureRecognizer&) { ++pans; }));
    Slider* slider = add(std::make_unique<Slider>(Rect{20, 100, 223, 30}), page);
    slider->setMaximumValue(200);
    // The drag ends at x = 131.5, the middle of the slider (20 + 223 / 2), which is half of the
    // maximum of 200.
    drag({31.5f, 115}, {131.5f, 115}, 4);
    EXPECT_EQ(pans, 0);
    EXPECT_NEAR(slider->value(), 100, 0.01);
}

} // namespace
} // namespace ui
