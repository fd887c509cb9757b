// Saving a photo with the real app objects on an offscreen window, every
// effect on, for the built-in test camera's 2592 x 1936 still (the shutter)
// and a 4032 x 3024 picture (opened from a file, as an import): the main
// thread's time spent on the save (handing it over, and tearing the review
// down once the picture is rendered), and the time from the Save touch until the photo's file
// is renamed into place in the album (the 0.15 s fade included), medians
// over the saves, and the process's peak resident memory. Each size runs in
// a process of its own, so its peak is its own. The resident memory once
// the app has settled after its first photo and after its 50th shows
// whether a photo's buffers are given back.
//
//   save_photo [--saves N]
//
// Prints one line per size:
//   save WxH main_thread_ms=... touch_to_file_ms=... peak_rss_mb=... rss_after_1_mb=... rss_after_50_mb=...

#include "bench/BenchApp.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

using bench::monotonicSeconds;
using bench::percentile;

enum class Source { CameraStill, PictureFile };

constexpr int kPictureWidth = 4032, kPictureHeight = 3024;
constexpr int kMemorySaves = 50;

// The resident memory now, in megabytes.
double residentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// A photo-like picture: gradients with grain, so it encodes to a camera's size.
bool writePictureFile(const std::string& path)
{
    graphics::Bitmap bitmap(kPictureWidth, kPictureHeight);
    std::minstd_rand noise(11);
    for (int y = 0; y < kPictureHeight; ++y) {
        std::uint8_t* p = bitmap.row(y);
        for (int x = 0; x < kPictureWidth; ++x, p += 4) {
            const int grain = int(noise() % 11) - 5;
            p[0] = std::uint8_t(std::clamp(x * 255 / kPictureWidth + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(y * 255 / kPictureHeight + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(128 + grain, 0, 255));
            p[3] = 255;
        }
    }
    auto jpeg = graphics::codec::encodeJpeg(bitmap, graphics::codec::kPhotoQuality);
    if (!jpeg)
        return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    return true;
}

// A file renamed into the album under a photo's name since the last call.
class AlbumWatch {
public:
    explicit AlbumWatch(const std::string& album)
    {
        std::filesystem::create_directories(album);
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, album.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~AlbumWatch() { close(m_fd); }
    bool photoArrived()
    {
        alignas(inotify_event) char buffer[4096];
        bool arrived = false;
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len && std::strncmp(event->name, "IMG_", 4) == 0)
                    arrived = true;
                p += sizeof(inotify_event) + event->len;
            }
        return arrived;
    }

private:
    int m_fd = -1;
};

int runCase(Source source, int saves)
{
    auto app = bench::BenchApp::launch("save_photo");
    if (!app)
        return 1;
    ViewController& controller = app->controller();
    const std::string picture = app->scratch() + "/picture.jpg";
    if (source == Source::PictureFile && !writePictureFile(picture))
        return 1;
    AlbumWatch watch(app->album());

    std::vector<double> mainThreadMs, touchToFileMs;
    int width = 0, height = 0;
    double rssAfter1 = 0, rssAfter50 = 0;
    constexpr int kWarmUp = 1;
    const int rounds = std::max(saves + kWarmUp, kMemorySaves);
    for (int i = 0; i < rounds; ++i) {
        if (source == Source::CameraStill)
            controller.cameraViewButtonTouched(cameraview::kShutterTag);
        else
            controller.openPictureFile(picture);
        if (!app->runUntil([&] { return controller.reviewImageView() && !controller.imageArray().empty(); }, 20)) {
            std::fprintf(stderr, "save_photo: no review\n");
            return 1;
        }
        app->runFor(ViewController::kReviewSlideDuration + 0.05);
        width = controller.imageArray().front().pixelWidth();
        height = controller.imageArray().front().pixelHeight();

        watch.photoArrived();
        const double touched = monotonicSeconds();
        controller.buttonTouched(ViewController::kSaveTag);
        if (!app->runUntil([&] { return watch.photoArrived(); }, 30)) {
            std::fprintf(stderr, "save_photo: no photo\n");
            return 1;
        }
        const double filed = monotonicSeconds();
        app->runUntil([&] { return controller.savingCount() == 0; }, 30);
        app->runFor(ViewController::kSavingEndDuration + 0.3);
        // Read once the review has gone: the hand-off may come after the file.
        if (i >= kWarmUp && i < saves + kWarmUp) {
            mainThreadMs.push_back(controller.lastSaveRenderMs());
            touchToFileMs.push_back((filed - touched) * 1000);
        }
        if (i == 0)
            rssAfter1 = residentMb();
        if (i + 1 == kMemorySaves)
            rssAfter50 = residentMb();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("save %dx%d main_thread_ms=%.1f touch_to_file_ms=%.1f peak_rss_mb=%.0f rss_after_1_mb=%.0f "
                "rss_after_50_mb=%.0f\n",
                width, height, percentile(mainThreadMs, 0.5), percentile(touchToFileMs, 0.5),
                double(usage.ru_maxrss) / 1024, rssAfter1, rssAfter50);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int saves = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--saves") == 0)
            saves = std::max(1, std::atoi(argv[i + 1]));

    int status = 0;
    for (Source source : {Source::CameraStill, Source::PictureFile}) {
        // Forked before any thread starts: the child has the whole process to itself.
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0)
            _exit(runCase(source, saves));
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
            status = 1;
    }
    return status;
}
