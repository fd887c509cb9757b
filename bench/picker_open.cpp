// Opens the photo picker on a library of 300 photos of 12 megapixels, each
// with the 160 x 120 Exif thumbnail cameras embed, on an offscreen window,
// and reports the time from opening the picker until the first screen of
// thumbnails is composited, until every thumbnail it asks for ahead of the
// view is made and cached (all of them while the cache holds them), and
// the process's peak resident memory (the pictures are made by a child
// process, so the figure is the picker's own). The picker is presented without its slide, so the figures are the
// picker's own work; the thumbnail cache is emptied before each round, and
// the files stay in the system's page cache (they were just written).
//
//   picker_open [--rounds N] [--count N] [--no-embedded-thumbnails] [--small]
//
// --small makes each photo 320 x 240 without an embedded thumbnail, for a
// library of tens of thousands of files. Prints the median round:
//   picker N=300 first_screen_ms=... all_ms=... peak_rss_mb=...

#include "bench/BenchSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/photos/LibrarySource.h"
#include "platform/photos/ThumbnailLoader.h"
#include "platform/ui/Controller.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/platform/photos/PictureFiles.h"

#include <GLES2/gl2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::monotonicSeconds;

int kWidth = 4000, kHeight = 3000;

// A photo-like 12 MP picture: smooth gradients with fine grain, so it
// encodes to a size a camera's file has.
std::shared_ptr<graphics::Bitmap> photoLike()
{
    auto b = graphics::Bitmap::make(kWidth, kHeight);
    std::minstd_rand noise(7);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* p = b->row(y);
        for (int x = 0; x < kWidth; ++x, p += 4) {
            int grain = int(noise() % 13) - 6;
            p[0] = std::uint8_t(std::clamp(x * 255 / kWidth + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(y * 255 / kHeight + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp((x + y) * 128 / (kWidth + kHeight) + 64 + grain, 0, 255));
            p[3] = 255;
        }
    }
    return b;
}

// The JPEG with an Exif block in an APP1 segment right after its start.
picturefiles::Bytes withExif(const picturefiles::Bytes& jpeg, const picturefiles::Bytes& exif)
{
    static constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::size_t length = 2 + sizeof kExifHeader + exif.size();
    picturefiles::Bytes out{0xFF, 0xD8, 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
    out.insert(out.end(), std::begin(kExifHeader), std::end(kExifHeader));
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

struct Round {
    double firstScreenMs = 0;
    double allMs = 0;
};

Round openOnce(ui::Controller& root, ui::Window& window, const photos::LibraryReader& library, std::size_t count)
{
    photos::ThumbnailLoader::shared().cache().clear();
    auto& loop = foundation::RunLoop::main();
    Round round;
    double start = monotonicSeconds();
    auto made = std::make_unique<ui::ImagePicker>();
    made->setSource(std::make_shared<photos::LibrarySource>(library));
    ui::ImagePicker* picker = made.get();
    root.presentModal(std::move(made), false);
    if (picker->itemCount() != count)
        std::fprintf(stderr, "picker_open: the picker lists %zu pictures, not %zu\n", picker->itemCount(), count);
    auto firstScreenLoaded = [picker] {
        auto [first, last] = picker->visibleRange();
        for (std::size_t i = first; i < last; ++i)
            if (!picker->isThumbnailLoaded(i))
                return false;
        return true;
    };
    while (!firstScreenLoaded())
        loop.runOnce(0.001);
    window.display();
    glFinish();
    round.firstScreenMs = (monotonicSeconds() - start) * 1000;
    // Every thumbnail the picker asks for ahead of the view: all of them
    // while they fit in the cache.
    while (picker->isLoadingThumbnails())
        loop.runOnce(0.001);
    round.allMs = (monotonicSeconds() - start) * 1000;
    picker->dismiss(false);
    loop.runUntilIdle();
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::size_t count = 300;
    bool embedded = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
            count = std::size_t(std::max(1, std::atoi(argv[++i])));
        else if (!std::strcmp(argv[i], "--no-embedded-thumbnails"))
            embedded = false;
        else if (!std::strcmp(argv[i], "--small")) {
            embedded = false;
            kWidth = 320;
            kHeight = 240;
        }
    }

    picturefiles::ScratchFolder folder("tonalix-picker-bench");
    std::string library = folder / "Pictures/Tonalix";
    // The pictures are made in a child, whose memory is not this process's.
    std::fflush(nullptr);
    if (pid_t child = fork(); child == 0) {
        double made = monotonicSeconds();
        auto pixels = photoLike();
        auto jpeg = *graphics::codec::encodeJpeg(*pixels, graphics::codec::kPhotoQuality);
        picturefiles::Bytes thumbnail;
        if (embedded)
            thumbnail = *graphics::codec::encodeJpeg(*picturefiles::marked(160, 120, {90, 120, 160}), 80);
        for (std::size_t i = 0; i < count; ++i) {
            std::string path = library + "/IMG_" + std::to_string(100000 + i) + ".jpg";
            // Orientations as a phone's camera roll has them.
            const int orientations[] = {1, 6, 1, 8, 3, 1};
            picturefiles::write(path, withExif(jpeg, picturefiles::exifBlock(orientations[i % 6], thumbnail)));
            picturefiles::setModified(path, 1'700'000'000 + std::int64_t(i));
        }
        std::fprintf(stderr, "picker_open: %zu photos of %d x %d (%zu KiB each) made in %.1f s\n", count, kWidth,
                     kHeight, jpeg.size() / 1024, monotonicSeconds() - made);
        std::fflush(nullptr);
        _exit(0);
    } else {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "picker_open: the pictures were not made\n");
            return 1;
        }
    }

    foundation::RunLoop::main();
    ui::Window window(ui::Screen::main().bounds());
    ui::Controller root;
    window.setRootViewController(&root);
    window.display();
    photos::LibraryReader reader(library, folder / "Pictures");

    std::vector<double> first, all;
    for (int r = 0; r < rounds; ++r) {
        Round round = openOnce(root, window, reader, count);
        std::fprintf(stderr, "picker_open: round %d first_screen_ms=%.1f all_ms=%.1f\n", r + 1, round.firstScreenMs,
                     round.allMs);
        first.push_back(round.firstScreenMs);
        all.push_back(round.allMs);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("picker N=%zu first_screen_ms=%.1f all_ms=%.1f peak_rss_mb=%.0f\n", count,
                bench::percentile(first, 0.5), bench::percentile(all, 0.5), double(usage.ru_maxrss) / 1024);
    return 0;
}
