// Feeds arbitrary bytes to the property-list reader. Whatever it accepts,
// the writer must write and the reader must read back to the same tree.

#include "platform/foundation/PropertyListXml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto tree = plist::parseXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!tree)
        return 0;
    std::string why;
    auto xml = plist::serializeXml(*tree, &why);
    if (!xml) {
        // Only what XML cannot carry may fail, and the reader refused all of that.
        std::fprintf(stderr, "an accepted tree could not be written: %s\n", why.c_str());
        std::abort();
    }
    auto back = plist::parseXml(*xml, &why);
    if (!back) {
        std::fprintf(stderr, "the written document does not read back: %s\n", why.c_str());
        std::abort();
    }
    // NaN never equals itself, so compare the written forms.
    if (plist::serializeXml(*back) != xml) {
        std::fprintf(stderr, "the tree changed on the way through the file\n");
        std::abort();
    }
    return 0;
}
