// Writes photos into an album on a small or read-only file system that the
// photo tests mount for it in a namespace of its own, and prints what
// happened, one fact a line:
//   photo_write_probe full FOLDER      fill the disk, save, free it, save
//   photo_write_probe readonly FOLDER  save into a read-only album
//   photo_write_probe loop FOLDER      save photos into FOLDER/Tonalix until
//                                      killed
//   photo_write_probe hold FOLDER PID  save one photo into FOLDER/Tonalix
//                                      from a process of that id (when the
//                                      probe may choose the next id of its
//                                      pid namespace), stopping before the
//                                      rename: FOLDER/holding then names the
//                                      temporary file, and the rename waits
//                                      for FOLDER/go

#include "tests/platform/photos/PhotoTestSupport.h"

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"

#include "platform/photos/PhotoFile.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

void report(const char* step, const photostest::WriteOutcome& outcome, const std::string& album)
{
    if (outcome.calls == 0)
        std::printf("%s: no completion\n", step);
    else if (outcome.error)
        std::printf("%s: error %s | %s\n", step, outcome.error->description.c_str(),
                    outcome.error->failureReason.c_str());
    else if (outcome.path) {
        auto file = files::readAll(*outcome.path);
        auto decoded = graphics::codec::decode(file.value_or(files::Bytes{}));
        std::printf("%s: saved %s decoded %d x %d\n", step, outcome.path->c_str(),
                    decoded ? (*decoded)->width() : 0, decoded ? (*decoded)->height() : 0);
    }
    std::printf("%s: album", step);
    for (const auto& name : photostest::entries(album))
        std::printf(" %s", name.c_str());
    std::printf("\n");
}

// Writes until the file system refuses; true if it ran out of space.
bool fill(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
}

} // namespace

// Writes one photo, held before its rename until FOLDER/go appears.
int holdOne(const std::string& folder, pid_t pid)
{
    // The next process gets this id, when the namespace is ours to steer.
    if (pid > 1)
        if (std::FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
            std::fprintf(last, "%d", int(pid - 1));
            std::fclose(last);
        }
    std::fflush(nullptr);
    pid_t writer = fork();
    if (writer != 0) {
        int status = 0;
        waitpid(writer, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    photos::PhotoFileOptions options;
    options.beforeCommit = [&](const std::string& temporary) {
        std::ofstream(folder + "/holding.part") << temporary;
        std::rename((folder + "/holding.part").c_str(), (folder + "/holding").c_str());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!files::exists(folder + "/go") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto stored = photos::storePhoto(folder + "/Tonalix", std::time(nullptr), files::Bytes{0xFF, 0xD8, 0xFF, 0xD9},
                                     options);
    if (!stored) {
        std::printf("hold: error %s\n", stored.error().description.c_str());
        _exit(1);
    }
    std::printf("hold: saved %s\n", stored->c_str());
    std::fflush(nullptr);
    _exit(0);
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
        return holdOne(argv[2], pid_t(std::atoi(argv[3])));
    if (argc != 3)
        return 2;
    std::string mode = argv[1], folder = argv[2];
    std::string album = folder + "/Tonalix";
    photos::PhotoLibrary library(album);
    // Small enough to fit the empty disk, large enough not to fit a full one.
    auto pixels = [] { return photostest::picture(160, 120, true); };
    if (mode == "full") {
        std::string filler = folder + "/filler";
        std::printf("filled: %s\n", fill(filler) ? "yes" : "no");
        report("full", photostest::writeAndWait(library, pixels()), album);
        std::remove(filler.c_str());
        report("freed", photostest::writeAndWait(library, pixels()), album);
    } else if (mode == "loop") {
        auto large = photostest::picture(1600, 1200, true);
        for (;;) {
            auto copy = media::PixelBuffer::create(large->width(), large->height());
            std::memcpy(copy->baseAddress(), large->baseAddress(), large->bytesPerRow() * std::size_t(large->height()));
            photostest::writeAndWait(library, copy);
        }
    } else if (mode == "readonly") {
        report("readonly", photostest::writeAndWait(library, pixels()), album);
    } else {
        return 2;
    }
    return 0;
}
