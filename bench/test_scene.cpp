// The built-in test camera's cost per frame: copying the drawn background
// and laying the clouds and the crown over it, at the live size and at the
// still's, against the 33 ms a frame has at 30 frames a second. Medians of
// 60 frames.
//
// Prints:
//   test_scene live_640x480_ms=... still_2592x1936_ms=...

#include "bench/BenchSupport.h"
#include "platform/camera/TestScene.h"

#include <cstdio>
#include <vector>

namespace {

double frameMs(int width, int height)
{
    auto scene = camera::TestScene::forSize(width, height, camera::TestScene::Framing::Landscape);
    if (!scene)
        return -1;
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) {
        const double start = bench::monotonicSeconds();
        scene->drawFrame(pixels.data(), std::size_t(width) * 4, i / 30.0);
        ms.push_back((bench::monotonicSeconds() - start) * 1000);
    }
    return bench::percentile(ms, 0.5);
}

} // namespace

int main()
{
    // Upright, as the scene is drawn for the sensor's landscape frames.
    const double live = frameMs(480, 640), still = frameMs(1936, 2592);
    std::printf("test_scene live_640x480_ms=%.3f still_2592x1936_ms=%.2f\n", live, still);
    return live < 0 || still < 0 ? 1 : 0;
}
