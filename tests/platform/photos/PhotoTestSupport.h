#pragma once

// Pictures, folders and waiting for the photo tests and their probe.

#include "platform/media/PixelBuffer.h"
#include "platform/photos/PhotoLibrary.h"

#include <unistd.h>

#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

namespace photostest {

// A BGRA picture: smooth gradients, plus noise when asked (noise makes the
// JPEG large, for filling a disk).
inline std::shared_ptr<media::PixelBuffer> picture(int width, int height, bool noise = false)
{
    auto pixels = media::PixelBuffer::create(width, height);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels->row(y) + std::size_t(x) * 4;
            p[0] = std::uint8_t(x * 255 / width);
            p[1] = std::uint8_t(y * 255 / height);
            p[2] = noise ? std::uint8_t(random()) : std::uint8_t((x + y) / 8);
            p[3] = 255;
        }
    return pixels;
}

// A fresh empty folder, removed with everything in it at the end.
struct ScratchFolder {
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tonalix-photos-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

inline std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct WriteOutcome {
    std::optional<std::string> path;
    std::optional<foundation::Error> error;
    std::thread::id thread;
    int calls = 0;
};

// Writes one photo and waits for its completion (up to 20 s).
inline WriteOutcome writeAndWait(const photos::PhotoLibrary& library, std::shared_ptr<media::PixelBuffer> pixels,
                                 plist::Dictionary metadata = {})
{
    auto done = std::make_shared<std::promise<WriteOutcome>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    library.writeImageToSavedPhotosAlbum(std::move(pixels), std::move(metadata),
                                         [done, calls](std::optional<std::string> path,
                                                       std::optional<foundation::Error> error) {
                                             if (calls->fetch_add(1) == 0)
                                                 done->set_value({path, error, std::this_thread::get_id(), 1});
                                         });
    auto future = done->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return {};
    WriteOutcome outcome = future.get();
    outcome.calls = calls->load();
    return outcome;
}

} // namespace photostest
