#include "render/RenderCommand.h"

#include "settings/SettingsTree.h"
#include "effects/EffectChain.h"
#include "platform/imaging/LutFile.h"
#include "effects/WhiteBalance.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyListXml.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/imaging/RenderContext.h"
#include "platform/media/PixelBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace app {

namespace {

using foundation::printable;

namespace fs = std::filesystem;
using graphics::codec::FileFormat;

constexpr int kJpegQuality = graphics::codec::kPhotoQuality;
// The most Exif a JPEG's APP1 segment holds: its 16-bit length counts
// itself and the "Exif\0\0" header too.
constexpr std::size_t kMaxJpegExif = 65535 - 2 - 6;
constexpr const char* kUsage =
    "usage: tonalix render [--settings FILE] [--white-point X,Y] [--look FILE [--look-strength S]] [-v] [--jobs N]\n"
    "                      IN... (-o DIR | OUT)\n";
constexpr const char* kHelp =
    "usage: tonalix render [--settings FILE] [--white-point X,Y] [--look FILE [--look-strength S]] [-v] [--jobs N]\n"
    "                      IN... (-o DIR | OUT)\n"
    "\n"
    "Applies the effects of a settings file to JPEG or PNG pictures with the same\n"
    "chain as a saved photo, with no window. The stored pixels keep their order and\n"
    "the Exif orientation is carried over. An input is never overwritten.\n"
    "\n"
    "  --settings FILE  the settings whose effects to apply (by default\n"
    "                   ~/.config/tonalix/Settings.plist).\n"
    "  --white-point X,Y  make the small square around the pixel X,Y (from the\n"
    "                   top left of the stored picture) neutral grey: each\n"
    "                   picture gets the Temperature and Tint that do it, in\n"
    "                   place of the file's, and they are printed.\n"
    "  --look FILE      a colour table (.cube, or a Hald picture .png) to apply last,\n"
    "                   instead of the look file the settings name.\n"
    "  --look-strength S  how much of the table to mix in, 0 to 1 (1 by default).\n"
    "  -v               print the path of each file written.\n"
    "  -j, --jobs N     render N pictures at a time (by default as many as\n"
    "                   there are cores). On a terminal a line shows how many\n"
    "                   are done.\n"
    "  -o DIR           write each IN into DIR under its own name.\n"
    "  OUT              with one IN, the file to write; .jpg or .jpeg writes a\n"
    "                   JPEG (quality 92), .png a lossless PNG.\n"
    "  -h, --help       print this help and exit.\n"
    "\n"
    "Exit status: 0 when every picture was written, 1 when one failed, 2 for a\n"
    "wrong command line or a settings or look file that cannot be read.\n";

struct Job {
    std::string input;
    std::string output;
};

struct PixelPoint {
    int x = 0, y = 0;
};

struct Options {
    bool help = false;
    std::optional<PixelPoint> whitePoint;
    bool verbose = false;
    unsigned parallelJobs = 0;  // 0: one per core
    std::string settingsPath;
    bool settingsGiven = false;  // by --settings, rather than the user's own
    std::string lookPath;
    std::optional<float> lookStrength;
    std::vector<Job> jobs;
};

std::string lowercase(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Only the extension counts, in either case: a.JPEG is a JPEG, a.webp is Unknown. A file named
// just .png has no extension by std::filesystem's rules and is Unknown as well.
FileFormat formatForName(const std::string& path)
{
    std::string ext = lowercase(fs::path(path).extension().string());
    if (ext == ".jpg" || ext == ".jpeg")
        return FileFormat::JPEG;
    if (ext == ".png")
        return FileFormat::PNG;
    return FileFormat::Unknown;
}

constexpr unsigned kMaxParallelJobs = 256;

// A decimal count from 1 to kMaxParallelJobs; 0 for anything else.
unsigned parseJobCount(const std::string& text)
{
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c);
        }))
        return 0;
    const unsigned value = unsigned(std::stoul(text));
    return value <= kMaxParallelJobs ? value : 0;
}

// "X,Y" in whole pixels from 0; nothing for anything else.
std::optional<PixelPoint> parsePixelPoint(const std::string& text)
{
    const auto comma = text.find(',');
    auto number = [](const std::string& part) -> std::optional<int> {
        if (part.empty() || part.size() > 6 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        return std::stoi(part);
    };
    if (comma == std::string::npos)
        return std::nullopt;
    auto x = number(text.substr(0, comma)), y = number(text.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    return PixelPoint{*x, *y};
}

// The same file, whether or not it exists yet (symbolic links resolved).
std::string identity(const std::string& path)
{
    // Makes different spellings comparable: ./a.jpg and a.jpg give the same string. The part of
    // the path that exists is resolved and the rest only normalised, so an output not yet written
    // works too. On an error the path is compared as it was typed.
    std::error_code ec;
    auto p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : p.string();
}

std::optional<Options> parse(std::span<const std::string> args, std::FILE* err)
{
    Options options;
    std::optional<std::string> outputDirectory;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--settings" || a == "-o" || a == "-j" || a == "--jobs" || a == "--white-point" || a == "--look"
            || a == "--look-strength") {
            if (i + 1 >= args.size()) {
                std::fprintf(err, "tonalix render: %s needs a value\n%s", printable(a).c_str(), kUsage);
                return std::nullopt;
            }
            if (a == "-o") {
                outputDirectory = args[++i];
            } else if (a == "--look") {
                options.lookPath = args[++i];
            } else if (a == "--look-strength") {
                const std::string& value = args[++i];
                char* end = nullptr;
                float strength = std::strtof(value.c_str(), &end);
                if (value.empty() || end != value.c_str() + value.size() || !(strength >= 0 && strength <= 1)) {
                    std::fprintf(err, "tonalix render: --look-strength needs a number from 0 to 1, not \"%s\"\n%s",
                                 value.c_str(), kUsage);
                    return std::nullopt;
                }
                options.lookStrength = strength;
            } else if (a == "--white-point") {
                options.whitePoint = parsePixelPoint(args[++i]);
                if (!options.whitePoint) {
                    std::fprintf(err, "tonalix render: --white-point %s: give X,Y in whole pixels, such as 120,80\n%s",
                                 printable(args[i]).c_str(), kUsage);
                    return std::nullopt;
                }
            } else if (a == "-j" || a == "--jobs") {
                options.parallelJobs = parseJobCount(args[++i]);
                if (!options.parallelJobs) {
                    std::fprintf(err, "tonalix render: %s %s: give a whole number from 1 to %u\n%s", a.c_str(),
                                 printable(args[i]).c_str(), kMaxParallelJobs, kUsage);
                    return std::nullopt;
                }
            } else {
                options.settingsPath = args[++i];
            }
        } else if (a == "-h" || a == "--help") {
            options.help = true;
            return options;
        } else if (a == "-v" || a == "--verbose") {
            options.verbose = true;
        } else if (a == "--") {
            positional.insert(positional.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "tonalix render: unknown option %s\n%s", printable(a).c_str(), kUsage);
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (outputDirectory) {
        if (positional.empty()) {
            std::fprintf(err, "tonalix render: no input pictures\n%s", kUsage);
            return std::nullopt;
        }
        for (const auto& input : positional)
            options.jobs.push_back({input, (fs::path(*outputDirectory) / fs::path(input).filename()).string()});
    } else {
        if (positional.size() != 2) {
            std::fprintf(err, "tonalix render: give one input and one output, or -o DIR for several inputs\n%s",
                         kUsage);
            return std::nullopt;
        }
        options.jobs.push_back({positional[0], positional[1]});
        if (formatForName(positional[1]) == FileFormat::Unknown) {
            std::fprintf(err, "tonalix render: %s: the output name must end in .jpg, .jpeg or .png\n",
                         printable(positional[1]).c_str());
            return std::nullopt;
        }
    }
    if (options.lookStrength && options.lookPath.empty()) {
        std::fprintf(err, "tonalix render: --look-strength goes with --look FILE\n%s", kUsage);
        return std::nullopt;
    }
    if (outputDirectory && !files::createDirectories(*outputDirectory)) {
        std::fprintf(err, "tonalix render: %s: cannot create the output folder\n", printable(*outputDirectory).c_str());
        return std::nullopt;
    }
    options.settingsGiven = !options.settingsPath.empty();
    if (!options.settingsGiven)
        options.settingsPath = paths::join(paths::documentsDirectory(), "Settings.plist");
    return options;
}

// Large pictures fault their memory in at first touch; with huge pages
// that costs a few hundred faults instead of tens of thousands.
void preferHugePages(media::PixelBuffer& buffer)
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.baseAddress());
    auto end = begin + buffer.bytesPerRow() * std::size_t(buffer.height());
    // The start is rounded up and the end down to 2 MiB boundaries, so the advice covers only
    // whole huge pages inside the buffer. A buffer from 3 to 11 MiB gets advice for 4 to 10; one
    // from 1 to 3 MiB contains no whole page and is skipped. The result of madvise is ignored
    // because this is only a hint and rendering works without it.
    begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
    end &= ~(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// What a batch tells while it runs, from any of its threads: for each
// picture its notes (what was changed to fit the format) and its failure
// on `err`, with -v the path written on `out`, all in the order the
// pictures were given whichever finishes first; and on a terminal one
// progress line that the others are printed above.
class BatchReport {
public:
    struct Outcome {
        std::vector<std::string> notes;
        // What the picture was rendered with, for standard output.
        std::vector<std::string> results;
        std::optional<std::string> error;
    };

    BatchReport(const std::vector<Job>& jobs, std::FILE* err, std::FILE* out, bool verbose)
        : m_jobs(jobs), m_outcomes(jobs.size()), m_err(err), m_out(out), m_verbose(verbose),
          m_progress(jobs.size() > 1 && isatty(fileno(err)))
    {
    }

    void finished(std::size_t index, Outcome outcome)
    {
        std::lock_guard lock(m_mutex);
        ++m_done;
        m_last = fs::path(m_jobs[index].input).filename().string();
        m_outcomes[index] = std::move(outcome);
        clearProgress();
        for (; m_printed < m_jobs.size() && m_outcomes[m_printed]; ++m_printed)
            print(m_jobs[m_printed], *m_outcomes[m_printed]);
        drawProgress();
    }

    // Takes the progress line away; the number of pictures that failed.
    int finish()
    {
        std::lock_guard lock(m_mutex);
        clearProgress();
        return m_failures;
    }

private:
    void print(const Job& job, const Outcome& outcome)
    {
        // Names and reasons (which may quote a name) are printed escaped:
        // one line each, whatever a file is called.
        const std::string input = printable(job.input);
        for (const std::string& note : outcome.notes)
            std::fprintf(m_err, "tonalix render: %s: %s\n", input.c_str(), printable(note).c_str());
        if (outcome.error) {
            std::fprintf(m_err, "tonalix render: %s: %s\n", input.c_str(), printable(*outcome.error).c_str());
            ++m_failures;
            return;
        }
        for (const std::string& result : outcome.results) {
            std::fprintf(m_out, "%s: %s\n", input.c_str(), printable(result).c_str());
            std::fflush(m_out);
        }
        if (m_verbose) {
            std::fprintf(m_out, "%s\n", printable(job.output).c_str());
            std::fflush(m_out);
        }
    }
    void clearProgress()
    {
        if (m_progress && m_done > 1)
            std::fputs("\r\x1b[K", m_err);
    }
    void drawProgress()
    {
        if (!m_progress)
            return;
        std::fprintf(m_err, "[%zu/%zu] %s", m_done, m_jobs.size(), printable(m_last).c_str());
        std::fflush(m_err);
    }

    std::mutex m_mutex;
    const std::vector<Job>& m_jobs;
    std::vector<std::optional<Outcome>> m_outcomes;
    std::size_t m_printed = 0;
    std::FILE* const m_err;
    std::FILE* const m_out;
    const bool m_verbose;
    const bool m_progress;
    std::size_t m_done = 0;
    int m_failures = 0;
    std::string m_last;
};

// Pictures in parallel share a bound on their decoded pixels, so a batch of
// large photos on many cores takes turns instead of taking the machine's
// memory. A picture larger than the whole bound runs alone.
class PixelBudget {
public:
    static constexpr std::size_t kBytes = std::size_t(2) << 30;

    class Claim {
    public:
        Claim(PixelBudget& budget, std::size_t bytes) : m_budget(budget), m_bytes(bytes) {}
        ~Claim() { m_budget.release(m_bytes); }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        PixelBudget& m_budget;
        std::size_t m_bytes;
    };

    // Waits until the bytes fit beside the pictures in flight.
    [[nodiscard]] std::unique_ptr<Claim> claim(std::size_t bytes)
    {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [&] { return m_inUse == 0 || m_inUse + bytes <= kBytes; });
        m_inUse += bytes;
        return std::make_unique<Claim>(*this, bytes);
    }

private:
    void release(std::size_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_inUse -= bytes;
        }
        m_freed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::size_t m_inUse = 0;
};

// The settings with the Temperature and Tint that make the picture's square
// around the point grey, and a line saying what they are; an error sentence
// when the point or its colour cannot be used.
struct Balanced {
    std::unique_ptr<SettingsTree> settings;
    std::string values;
    std::optional<std::string> error;
};
// The effects a batch applies: the settings file's, or per picture its own
// white balance on top of them.
struct Effects {
    const SettingsTree& settings;
    std::shared_ptr<const plist::Dictionary> defaults;
    std::optional<PixelPoint> whitePoint;
    effects::EffectOptions options;  // a look file from the command line
    // The settings' effects read once, with their colour table, for
    // pictures rendered band by band.
    effects::EffectParameters parameters;
    effects::EffectOptions bandOptions;
};

// One thread's share of a picture rendered band by band on its way from
// the decoder to the encoder: a band of pixel memory and a render context
// of its own, so bands on several threads never wait for each other.
class EffectBands : public graphics::codec::BandWorker {
public:
    EffectBands(const Effects& batch, int width, int height)
        : m_batch(batch), m_width(width), m_height(height),
          m_context(imaging::RenderContext::create({.softwareRenderer = true}))
    {
    }
    ~EffectBands() override
    {
        if (m_band)
            m_band->unlockBaseAddress();
    }

    graphics::codec::PixelView memory(int width, int rows) override
    {
        m_band = media::PixelBuffer::create(width, rows);
        if (!m_band)
            return {};
        m_band->lockBaseAddress();
        return {m_band->baseAddress(), width, rows, m_band->bytesPerRow(), graphics::codec::ChannelOrder::BGRA};
    }

    void process(const graphics::codec::PixelView& band, int firstRow) override
    {
        auto image = imaging::Image::fromPixelBuffer(m_band);
        effects::EffectOptions options = m_batch.bandOptions;
        options.pictureExtent = graphics::Rect(0, -float(firstRow), float(m_width), float(m_height));
        auto effected = effects::applyEffect(image, m_batch.parameters, options);
        if (effected != image)
            m_context->render(effected, *m_band, graphics::Rect(0, 0, float(band.width), float(band.height)));
    }

private:
    const Effects& m_batch;
    const int m_width, m_height;
    std::unique_ptr<imaging::RenderContext> m_context;
    std::shared_ptr<media::PixelBuffer> m_band;
};

Balanced balanceAtWhitePoint(const media::PixelBuffer& picture, PixelPoint point, const Effects& batch)
{
    auto color = effects::greyPointColor(picture, point.x, point.y);
    if (!color)
        return {nullptr, {}, "the white point " + std::to_string(point.x) + "," + std::to_string(point.y) +
                         " lies outside the picture (" + std::to_string(picture.width()) + " x " +
                         std::to_string(picture.height()) + ")"};
    auto balance = effects::whiteBalanceForGrey(*color);
    if (!balance)
        return {nullptr, {}, "the white point is too dark or too coloured to be made grey"};
    auto tree = std::make_unique<SettingsTree>(batch.settings.snapshot());
    tree->setDefaults(batch.defaults);
    effects::storeWhiteBalance(*tree, *balance);
    char line[160];
    std::snprintf(line, sizeof line, "white point %d,%d: Temperature %.0f Tint %.1f%s", point.x, point.y,
                  double(balance->temperature), double(balance->tint),
                  balance->limited ? " (as far as the ranges go; not quite grey)" : "");
    return {std::move(tree), line, std::nullopt};
}

// What a worker keeps from one picture to the next: its render context,
// how many threads one picture may spread over, and the pixel memory of
// the last picture with its claim on the budget, reused by the next one
// of the same size (a batch of one camera's photos faults its memory in
// once, not once a picture).
struct Worker {
    std::unique_ptr<imaging::RenderContext> context;
    int threads = 1;
    std::shared_ptr<media::PixelBuffer> buffer;
    std::unique_ptr<PixelBudget::Claim> claim;
};

// Pixel memory for a picture of the size: the worker's own when it fits,
// else new memory claimed from the budget (the old claim given back first,
// so a worker never waits while it holds memory).
media::PixelBuffer* canvasFor(Worker& worker, PixelBudget& budget, int width, int height)
{
    if (worker.buffer && worker.buffer->width() == width && worker.buffer->height() == height)
        return worker.buffer.get();
    worker.buffer.reset();
    worker.claim.reset();
    worker.claim = budget.claim(std::size_t(width) * std::size_t(height) * 4);
    worker.buffer = media::PixelBuffer::create(width, height);
    if (worker.buffer)
        preferHugePages(*worker.buffer);
    return worker.buffer.get();
}

// One picture through the chain into the bytes of its output file; an
// error sentence, or nothing on success. The picture is decoded into a
// frame-like BGRA buffer and rendered there in place, so a 12-megapixel
// photo costs one picture's memory, not three.
std::optional<std::string> renderOne(const Job& job, const Effects& batch, Worker& worker, PixelBudget& budget,
                                     std::vector<std::string>& notes, std::vector<std::string>& results,
                                     graphics::codec::Bytes& encodedFile)
{
    using namespace graphics::codec;
    FileFormat outputFormat = formatForName(job.output);
    if (outputFormat == FileFormat::Unknown)
        return "the output name must end in .jpg, .jpeg or .png";
    auto contents = files::read(job.input);
    if (!contents)
        return "cannot read the file: " + contents.error().failureReason;
    // Held apart so the file's bytes can go as soon as they are decoded.
    std::optional<files::Bytes> file = std::move(contents).optional();
    Info info = readInfo(*file);
    if (!info)
        return info.error;
    // Metadata that exiv2 cannot read is not carried into a new file.
    auto exif = graphics::metadata::exifBlock(*file);
    if (exif && !graphics::metadata::isReadable(*exif))
        exif.reset();
    if (exif && outputFormat == FileFormat::JPEG && exif->size() > kMaxJpegExif) {
        std::size_t original = exif->size();
        exif = graphics::metadata::fitted(*exif, kMaxJpegExif);
        notes.push_back("the Exif data (" + std::to_string(original) + " bytes) is larger than a JPEG holds; " +
                        (exif ? "kept the orientation and the tags that fit" : "left it out"));
    }
    std::span<const std::uint8_t> exifBytes;
    if (exif)
        exifBytes = *exif;

    // A JPEG into a JPEG goes band by band, each band from the decoder
    // through the effects to the encoder while it is in the caches, unless
    // a white point needs the picture first. A file that does not stream
    // (progressive, damaged) goes the whole way below, which names damage.
    if (info.format == FileFormat::JPEG && outputFormat == FileFormat::JPEG && !batch.whitePoint) {
        auto streamed = transcodeJpeg(*file, kJpegQuality, exifBytes, ChromaSubsampling::Half, worker.threads, [&] {
            return std::make_unique<EffectBands>(batch, info.width, info.height);
        });
        if (streamed) {
            encodedFile = std::move(*streamed);
            return std::nullopt;
        }
    }

    media::PixelBuffer* buffer = canvasFor(worker, budget, info.width, info.height);
    if (!buffer)
        return "the picture has no pixels";
    buffer->lockBaseAddress();
    struct Unlock {
        media::PixelBuffer* buffer;
        ~Unlock() { buffer->unlockBaseAddress(); }
    } unlock{buffer};
    PixelView view{buffer->baseAddress(), buffer->width(), buffer->height(), buffer->bytesPerRow(),
                   ChannelOrder::BGRA};
    if (auto decoded = decodeInto(*file, view, worker.threads); !decoded)
        return decoded.error().description;
    file.reset();

    const SettingsTree* settings = &batch.settings;
    Balanced balanced;
    if (batch.whitePoint) {
        balanced = balanceAtWhitePoint(*buffer, *batch.whitePoint, batch);
        if (balanced.error)
            return balanced.error;
        settings = balanced.settings.get();
        results.push_back(balanced.values);
    }
    auto image = imaging::Image::fromPixelBuffer(worker.buffer);
    auto effected = effects::applyEffect(image, *settings, batch.options);
    if (effected != image)
        worker.context->render(effected, *buffer, image->extent());

    auto encoded = outputFormat == FileFormat::JPEG
        ? encodeJpeg(view, kJpegQuality, exifBytes, ChromaSubsampling::Half, worker.threads)
        : encodePng(view, exifBytes);
    if (!encoded)
        return "cannot encode the picture";
    encodedFile = std::move(*encoded);
    return std::nullopt;
}

std::optional<std::string> writeOut(const Job& job, const graphics::codec::Bytes& encoded)
{
    if (auto status = files::replace(job.output, encoded.data(), encoded.size()); !status)
        return "cannot write " + job.output + ": " + status.error().failureReason;
    return std::nullopt;
}

// Names each effect value of the file that is not a finite number.
void reportUnusableNumbers(const plist::Dictionary& root, std::FILE* err)
{
    auto check = [err](const std::shared_ptr<plist::Dictionary>& dict, const char* key) {
        const plist::Value* value = dict ? dict->get(key) : nullptr;
        if (value && value->isNumber() && !std::isfinite(value->asFloat()))
            std::fprintf(err, "tonalix render: %s in the settings is not a usable number (%g); using the default\n",
                         key, value->asDouble());
    };
    auto parameters = root.dictionary(settings::kParameters);
    for (const char* key : {settings::kSaturation, settings::kContrast, settings::kBrightness, settings::kTemperature,
                            settings::kTint, settings::kVignetteIntensity, settings::kVignetteRadius})
        check(parameters, key);
    auto curve = parameters ? parameters->dictionary(settings::kCurve) : nullptr;
    for (std::size_t i = 0; i < settings::kCurvePointCount; ++i) {
        check(curve, settings::kCurveX[i]);
        check(curve, settings::kCurveY[i]);
    }
}

} // namespace

int runRenderCommand(std::span<const std::string> args, std::FILE* err, std::FILE* out)
{
    auto options = parse(args, err);
    if (!options)
        return 2;
    if (options->help) {
        std::fputs(kHelp, out);
        return 0;
    }
    std::string whyNot;
    auto root = plist::readFile(options->settingsPath, &whyNot);
    if (!root) {
        // Rendering without the effects asked for would only re-encode the
        // pictures, so a missing file is an error that says what to give.
        if (!files::exists(options->settingsPath))
            std::fprintf(err,
                         "tonalix render: there is no settings file %s%s; name the settings whose effects to apply "
                         "with --settings FILE\n",
                         printable(options->settingsPath).c_str(),
                         options->settingsGiven ? "" : " (the app makes it when it first runs)");
        else
            std::fprintf(err, "tonalix render: cannot read the settings file %s\n", printable(whyNot).c_str());
        return 2;
    }
    SettingsTree settings(root);
    // A number that is not finite renders as the default file's value, and
    // the command says which.
    std::shared_ptr<plist::Dictionary> defaults;
    if (auto path = foundation::Bundle::main().pathForResource("Settings", "plist"))
        defaults = plist::readFile(*path);
    settings.setDefaults(defaults);
    reportUnusableNumbers(*root, err);

    // Which output each job may write is settled before any starts, in the
    // order given, so the answer does not depend on which finishes first.
    std::set<std::string> inputs;
    for (const auto& job : options->jobs)
        inputs.insert(identity(job.input));
    std::vector<std::optional<std::string>> refusals(options->jobs.size());
    std::set<std::string> claimed;
    for (std::size_t i = 0; i < options->jobs.size(); ++i) {
        const Job& job = options->jobs[i];
        const std::string target = identity(job.output);
        if (inputs.count(target))
            refusals[i] = "the output " + job.output + " would overwrite an input";
        else if (!claimed.insert(target).second)
            refusals[i] = "the output " + job.output + " was already written from another input";
    }

    effects::EffectOptions effectOptions;
    if (!options->lookPath.empty()) {
        auto look = imaging::lutfile::readFile(options->lookPath);
        if (!look) {
            std::fprintf(err, "tonalix render: cannot use the look %s\n", look.error.c_str());
            return 2;
        }
        effectOptions.look = effects::UserLook{look.lut, options->lookStrength.value_or(settings::kFullLookStrength)};
    }
    Effects batch{settings, defaults, options->whitePoint, effectOptions, effects::EffectParameters::fromSettings(settings),
                  effectOptions};
    if (!batch.bandOptions.look)
        batch.bandOptions.look = effects::parametersLook(batch.parameters);
    // Read once: bands without a table do not look for it again.
    batch.parameters.lookFile.clear();
    BatchReport report(options->jobs, err, out, options->verbose);
    PixelBudget budget;
    const int cores = foundation::thread::usableCores();
    unsigned parallel = options->parallelJobs ? options->parallelJobs : unsigned(cores);
    parallel = unsigned(std::min<std::size_t>(parallel, options->jobs.size()));
    // Pictures side by side on every core each run on their own thread;
    // fewer pictures than cores spread each one's decode, effects and
    // encode over the cores left, so that threads never outnumber cores.
    const int threadsPerPicture = std::max(1, cores / int(parallel));
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
        Worker worker;
        worker.threads = threadsPerPicture;
        worker.context = imaging::RenderContext::create({.softwareRenderer = threadsPerPicture == 1});
        // A picture's file is written while the next one renders; its
        // outcome is told once it is written.
        std::future<void> writing;
        for (std::size_t i; (i = next.fetch_add(1)) < options->jobs.size();) {
            BatchReport::Outcome outcome;
            graphics::codec::Bytes encoded;
            outcome.error = refusals[i] ? refusals[i]
                                        : renderOne(options->jobs[i], batch, worker, budget, outcome.notes,
                                                    outcome.results, encoded);
            if (writing.valid())
                writing.get();
            if (outcome.error) {
                report.finished(i, std::move(outcome));
                continue;
            }
            writing = std::async(std::launch::async, [&, i, outcome = std::move(outcome), encoded = std::move(encoded)]() mutable {
                outcome.error = writeOut(options->jobs[i], encoded);
                report.finished(i, std::move(outcome));
            });
        }
        if (writing.valid())
            writing.get();
    };
    std::vector<std::thread> workers;
    for (unsigned n = 1; n < parallel; ++n)
        workers.emplace_back(work);
    work();
    for (std::thread& thread : workers)
        thread.join();
    const int failures = report.finish();
    return failures ? 1 : 0;
}

} // namespace app
