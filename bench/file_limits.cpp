// What the limits on hostile files cost: the decoder's refusal of a JPEG
// with more scans than its size may have, its decode of a many-scan file
// within the limit, and the load of a settings file with 100000 keys (a
// quadratic lookup took tens of seconds). Medians over a few runs.
//
// Prints:
//   file_limits scan_bomb_refused_ms=... many_scans_decoded_ms=... plist_100000_keys_ms=...

#include "bench/BenchSupport.h"
#include "platform/foundation/PropertyListXml.h"
#include "tests/platform/photos/HostilePictures.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

double medianMs(int runs, const std::function<bool()>& work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double start = bench::monotonicSeconds();
        if (!work())
            return -1;
        ms.push_back((bench::monotonicSeconds() - start) * 1000);
    }
    return bench::percentile(ms, 0.5);
}

} // namespace

int main()
{
    const auto bomb = hostilepictures::scanBomb(2048, 2048, 30000);
    const auto manyScans = hostilepictures::scanBomb(512, 512, 400);
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>";
    for (int i = 0; i < 100000; ++i)
        plist += "<key>Key" + std::to_string(i) + "</key><real>" + std::to_string(i) + ".5</real>";
    plist += "</dict>\n</plist>\n";

    const double refused = medianMs(5, [&] { return !graphics::codec::decode(bomb); });
    const double decoded = medianMs(5, [&] { return bool(graphics::codec::decode(manyScans)); });
    const double loaded = medianMs(5, [&] { return plist::parseXml(plist) != nullptr; });
    std::printf("file_limits scan_bomb_refused_ms=%.1f many_scans_decoded_ms=%.1f plist_100000_keys_ms=%.1f\n",
                refused, decoded, loaded);
    return refused < 0 || decoded < 0 || loaded < 0 ? 1 : 0;
}
