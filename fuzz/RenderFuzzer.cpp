// The whole `tonalix render` path on one file: the first byte picks the
// output format, the rest is the picture, rendered with the default
// settings. Files live in a private temporary folder.

#include "render/RenderCommand.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/tonalix-fuzz-render-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::string input = scratchFolder() + "/in";
    std::string output = scratchFolder() + ((data[0] & 1) ? "/out.png" : "/out.jpg");
    unlink(output.c_str());
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    static std::FILE* sink = std::fopen("/dev/null", "w");
    std::vector<std::string> args = {"--settings", TONALIX_FUZZ_SETTINGS, input, output};
    int status = app::runRenderCommand(args, sink);
    if (status == 2)
        std::abort();  // the arguments are always valid: only a picture may fail
    return 0;
}
