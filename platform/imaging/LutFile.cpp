/*
 * Reads colour tables from .cube text or Hald PNG pictures and writes both forms back. Bytes enter
 * through parse, which sends a PNG through a size check, chunk filtering and decoding to fromHald,
 * and unrecognised data to parseCube, where a CubeParser gathers state line by line. Both routes
 * end in ColorLut::make with red varying fastest in a Hald table and rows in file order for text.
 * A failure travels as a Result with a null table and a message, to which callers add the line
 * number or the path.
 */
#include "platform/imaging/LutFile.h"

#include "platform/foundation/Files.h"
#include "platform/graphics/ImageCodec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace imaging::lutfile {

namespace {

using Rgb = ColorLut::Rgb;

// Table values may stray this far (a fraction of the domain's span) past
// the domain, as rounding in the tools that write them leaves them; they
// are clamped to it.
constexpr double kDomainSlack = 1.0 / 4096;

Result failure(std::string error)
{
    return {nullptr, std::move(error)};
}

std::string lineError(std::size_t line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

// Runs of blanks count as one separator and a blank line gives an empty list. The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A number as the whole token, or nothing.
std::optional<double> number(std::string_view token)
{
    double value = 0;
    // from_chars ignores the locale, so the decimal point is always a dot. It stops at the first
    // character it can't use, hence the end check: "1.5x" is refused.
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

std::string shown(std::string_view token)
{
    // A long token is cut to 24 characters so it cannot swamp the error message.
    constexpr std::size_t kShown = 24;
    return "\"" + std::string(token.substr(0, kShown)) + (token.size() > kShown ? "...\"" : "\"");
}

// Three finite numbers from the tokens after the first `skip`, or why not.
std::optional<std::string> triple(const std::vector<std::string_view>& t, std::size_t skip, Rgb& out)
{
    // Callers pass at least `skip` tokens (the keyword itself for 1, none for 0), so the
    // subtraction in the message cannot wrap.
    if (t.size() != skip + 3)
        return "expected three numbers, found " + std::to_string(t.size() - skip);
    for (int c = 0; c < 3; ++c) {
        auto v = number(t[skip + c]);
        if (!v)
            return shown(t[skip + c]) + " is not a number";
        // The 1e30 limit lies well inside float's range of about 3.4e38, so the narrowing below
        // stays finite.
        if (!std::isfinite(*v) || std::abs(*v) > 1e30)
            return shown(t[skip + c]) + " is not a finite number";
        out[c] = float(*v);
    }
    return std::nullopt;
}

std::string formatted(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// What has been read so far. A size of 0 means that no size line has come yet, and `expected` is
// the row count that the size implies. Both methods return nothing on success or the reason for
// refusal, after which the parser is not used again.
struct CubeParser {
    ColorLut::Kind kind = ColorLut::Kind::ThreeD;
    int size = 0;
    std::size_t expected = 0;
    Rgb domainMin{0, 0, 0}, domainMax{1, 1, 1};
    std::string title;
    std::vector<Rgb> table;

    std::optional<std::string> keyword(const std::vector<std::string_view>& t, std::string_view line)
    {
        // Rows are checked against the size and domain as they arrive, so neither may change after
        // the first row.
        if (!table.empty())
            return std::string(t[0]) + " after the table has begun";
        const std::string_view word = t[0];
        if (word == "TITLE") {
            // The raw line is used because the tokens have lost the spacing inside the title.
            std::string_view rest = line.substr(line.find("TITLE") + 5);
            std::size_t open = rest.find('"'), close = rest.rfind('"');
            // Takes the text between the first and last quote. With no quote, or only one, where
            // both searches find the same place, the rest of the line is kept as it is.
            if (open != std::string_view::npos && close > open)
                rest = rest.substr(open + 1, close - open - 1);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
            title = std::string(rest);
            return std::nullopt;
        }
        if (word == "LUT_3D_SIZE" || word == "LUT_1D_SIZE") {
            const bool threeD = word == "LUT_3D_SIZE";
            if (size != 0)
                return "a second table size: the file may hold one table only";
            if (t.size() != 2)
                return std::string(word) + " needs one whole number";
            auto v = number(t[1]);
            // NaN fails this test because it never equals itself. "33.0" passes as a whole number,
            // and infinity passes too but is caught by the range check below.
            if (!v || *v != std::floor(*v))
                return std::string(word) + " needs a whole number, not " + shown(t[1]);
            const int maxSize = threeD ? ColorLut::kMax3DSize : ColorLut::kMax1DSize;
            // Must come before the cast to int, which is undefined for values an int can't hold.
            if (*v < ColorLut::kMinSize || *v > maxSize)
                return std::string(word) + " " + std::string(t[1]) + " is outside " + std::to_string(ColorLut::kMinSize)
                    + " to " + std::to_string(maxSize);
            size = int(*v);
            kind = threeD ? ColorLut::Kind::ThreeD : ColorLut::Kind::OneD;
            // One row per lattice point: a 3D size of 17 means 17 * 17 * 17 = 4913 rows, a 1D size
            // of 17 just 17. The first cast makes the product a size_t.
            expected = threeD ? std::size_t(size) * size * size : std::size_t(size);
            table.reserve(expected);
            return std::nullopt;
        }
        if (word == "DOMAIN_MIN" || word == "DOMAIN_MAX")
            return triple(t, 1, word == "DOMAIN_MIN" ? domainMin : domainMax);
        if (word == "LUT_1D_INPUT_RANGE" || word == "LUT_3D_INPUT_RANGE") {
            if (t.size() != 3)
                return std::string(word) + " needs two numbers";
            auto low = number(t[1]), high = number(t[2]);
            if (!low || !high || !std::isfinite(*low) || !std::isfinite(*high))
                return std::string(word) + " needs two finite numbers";
            // One pair serves all three channels: a range of 0 1 equals DOMAIN_MIN 0 0 0 with
            // DOMAIN_MAX 1 1 1.
            domainMin = {float(*low), float(*low), float(*low)};
            domainMax = {float(*high), float(*high), float(*high)};
            return std::nullopt;
        }
        return "unknown keyword " + shown(word);
    }

    std::optional<std::string> colour(const std::vector<std::string_view>& t)
    {
        if (size == 0)
            return "a colour before LUT_3D_SIZE or LUT_1D_SIZE";
        // The check waits for the first row because the two ends arrive on separate lines, in
        // either order. Equal ends are refused as well.
        if (table.empty())
            for (int c = 0; c < 3; ++c)
                if (!(domainMin[c] < domainMax[c]))
                    return "the domain is empty: DOMAIN_MIN must be below DOMAIN_MAX";
        if (table.size() == expected)
            return "more colours than the " + std::to_string(expected) + " of the table";
        Rgb rgb;
        if (auto why = triple(t, 0, rgb))
            return why;
        for (int c = 0; c < 3; ++c) {
            // For a domain of 0 to 1 the slack is about 0.000244: 1.0002 is accepted and clamped
            // to 1, while 1.001 is refused.
            const double slack = (double(domainMax[c]) - domainMin[c]) * kDomainSlack;
            if (rgb[c] < domainMin[c] - slack || rgb[c] > domainMax[c] + slack)
                return formatted(rgb[c]) + " is outside the domain " + formatted(domainMin[c]) + " to "
                    + formatted(domainMax[c]);
            rgb[c] = std::clamp(rgb[c], domainMin[c], domainMax[c]);
        }
        table.push_back(rgb);
        return std::nullopt;
    }
};

} // namespace

Result parseCube(std::string_view text)
{
    CubeParser parser;
    std::size_t lineNumber = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        // A last line without a newline ends at the end of the text; position then passes the size
        // and the loop stops.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        ++lineNumber;
        // A zero byte marks binary data, which is reported as such rather than as a bad keyword or
        // number.
        if (line.find('\0') != std::string_view::npos)
            return failure(lineError(lineNumber, "not text"));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A title may contain '#', so comments are cut from the other lines only.
        const bool isTitle = tokens(line).size() > 0 && tokens(line)[0] == "TITLE";
        if (!isTitle)
            if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
                line = line.substr(0, hash);
        auto t = tokens(line);
        if (t.empty())
            continue;
        const char first = t[0][0];
        const bool isWord = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
        // "nan" and "inf" read as numbers, and are refused as such.
        const bool isNumberLike = number(t[0]).has_value();
        // Anything that is not a word, including stray punctuation, goes to colour(), which
        // refuses it with a reason.
        auto why = isWord && !isNumberLike ? parser.keyword(t, line) : parser.colour(t);
        if (why)
            return failure(lineError(lineNumber, *why));
    }
    // Must precede the count check: with no size line both counts are 0, and an empty text would
    // pass it.
    if (parser.size == 0)
        return failure("no LUT_3D_SIZE or LUT_1D_SIZE: not a .cube table");
    // Surplus rows were already refused in colour(), so a mismatch here means too few.
    if (parser.table.size() != parser.expected)
        return failure("line " + std::to_string(lineNumber) + ": the table ends after "
                       + std::to_string(parser.table.size()) + " of its " + std::to_string(parser.expected)
                       + " colours");
    auto lut = ColorLut::make(parser.kind, parser.size, std::move(parser.table), parser.domainMin, parser.domainMax,
                              std::move(parser.title));
    if (!lut)
        return failure("the table is not usable");
    return {*lut, {}};
}

// A level L picture holds a table of L * L points per channel, so size 64 gives level 8. Returns 0
// when no level fits, which callers test for.
int haldLevelForSize(int size)
{
    for (int level = kMinHaldLevel; level <= kMaxHaldLevel; ++level)
        if (level * level == size)
            return level;
    return 0;
}

namespace {

// The side is the level cubed: 512 x 512 gives level 8, whose 262144 pixels are exactly the 64 *
// 64 * 64 table entries.
int haldLevelForSide(int width, int height)
{
    for (int level = kMinHaldLevel; level <= kMaxHaldLevel; ++level)
        if (width == level * level * level && height == width)
            return level;
    return 0;
}

// A Hald picture's samples are the table's values, not light: chunks that
// tell a decoder to convert them (a file gamma, chromaticities, a profile)
// are dropped, so the stored samples are what the table holds.
std::vector<std::uint8_t> withoutColourChunks(std::span<const std::uint8_t> data)
{
    constexpr std::size_t kSignature = 8;
    std::vector<std::uint8_t> out(data.begin(), data.begin() + std::ptrdiff_t(std::min(kSignature, data.size())));
    std::size_t i = kSignature;
    // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so 12
    // bytes surround the data.
    while (i + 12 <= data.size()) {
        const std::size_t length = std::size_t(data[i]) << 24 | std::size_t(data[i + 1]) << 16
            | std::size_t(data[i + 2]) << 8 | data[i + 3];
        // Subtracting from the size, which the loop condition keeps from wrapping, avoids adding
        // an unchecked length to i.
        if (length > data.size() - i - 12)
            break;
        const std::string_view type(reinterpret_cast<const char*>(data.data() + i + 4), 4);
        // Whole chunks are dropped. Each CRC covers only its own chunk, so the remaining ones stay
        // valid.
        if (type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "iCCP")
            out.insert(out.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + 12 + length));
        i += 12 + length;
    }
    // Whatever does not parse as chunks is left for the decoder to refuse.
    out.insert(out.end(), data.begin() + std::ptrdiff_t(std::min(i, data.size())), data.end());
    return out;
}

std::string haldSizeError(int width, int height)
{
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height)
        + " pixels, not a Hald table (a square of 8, 27, 64, ... 4096 pixels a side)";
}

} // namespace

Result fromHald(const graphics::Bitmap& picture, std::string title)
{
    const int level = haldLevelForSide(picture.width(), picture.height());
    if (level == 0)
        return failure(haldSizeError(picture.width(), picture.height()));
    const int size = level * level;
    // Entry i is the i-th pixel, counted along the rows: in a picture 512 wide, entry 513 is at x
    // 1, y 1. Alpha is ignored.
    auto colourAt = [&](std::size_t i) {
        const std::uint8_t* p = picture.pixel(int(i % std::size_t(picture.width())), int(i / std::size_t(picture.width())));
        return Rgb{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    };
    // A table larger than ColorLut accepts is resampled to the largest permitted size instead of
    // being refused.
    const int kept = std::min(size, ColorLut::kMax3DSize);
    std::vector<Rgb> table(std::size_t(kept) * kept * kept);
    for (int b = 0; b < kept; ++b)
        for (int g = 0; g < kept; ++g)
            for (int r = 0; r < kept; ++r) {
                // Red varies fastest, then green, then blue. The picture uses the same order, so
                // an unreduced table is copied index for index.
                const std::size_t i = r + std::size_t(kept) * (g + std::size_t(kept) * b);
                if (kept == size) {
                    table[i] = colourAt(i);
                } else {
                    // Dividing by kept - 1 puts the first point at 0 and the last at 1, so the
                    // reduced lattice spans the same range as the full one.
                    auto v = ColorLut::tetrahedral(size, {r / (kept - 1.0), g / (kept - 1.0), b / (kept - 1.0)},
                                                   colourAt);
                    table[i] = {float(v[0]), float(v[1]), float(v[2])};
                }
            }
    auto lut = ColorLut::make(ColorLut::Kind::ThreeD, kept, std::move(table), {0, 0, 0}, {1, 1, 1}, std::move(title));
    if (!lut)
        return failure("the table is not usable");
    return {*lut, {}};
}

// `title` names a Hald table outright, but a .cube table only when the text gives no title of its
// own.
Result parse(std::span<const std::uint8_t> data, std::string title)
{
    using namespace graphics::codec;
    if (sniff(data) == FileFormat::PNG) {
        // The side is checked from the header, before any pixel is decoded.
        Info info = readInfo(data);
        if (!info)
            return failure(info.error);
        if (haldLevelForSide(info.width, info.height) == 0)
            return failure(haldSizeError(info.width, info.height));
        Decoded decoded = decode(withoutColourChunks(data));
        if (!decoded)
            return failure(decoded.error().description);
        return fromHald(**decoded, std::move(title));
    }
    // Other recognised picture formats stop here, so they get this message instead of a text
    // parsing error.
    if (sniff(data) != FileFormat::Unknown)
        return failure("a picture that is not a PNG: a Hald table must be a PNG");
    Result result = parseCube({reinterpret_cast<const char*>(data.data()), data.size()});
    if (result && result.lut->title().empty() && !title.empty()) {
        // The table is held as const, so adding a title means building a copy. If that fails, the
        // untitled table is still returned.
        const ColorLut& l = *result.lut;
        auto titled = ColorLut::make(l.kind(), l.size(), l.table(), l.domainMin(), l.domainMax(), std::move(title));
        result.lut = titled ? *titled : result.lut;
    }
    return result;
}

Result readFile(const std::string& path)
{
    auto contents = files::read(path, kMaxFileBytes);
    if (!contents)
        return failure(contents.error().description);
    // The file name without its extension is the fallback title: "looks/warm.cube" gives "warm".
    Result result = parse(*contents, std::filesystem::path(path).stem().string());
    if (!result)
        result.error = path + ": " + result.error;
    return result;
}

// Writes what parseCube reads: size and domain come before the rows, because keywords are refused
// once the table has begun. Every line of `comment` gets its own '#', so none can be taken for
// data.
std::string cubeText(const ColorLut& lut, std::string_view comment)
{
    std::string out;
    std::size_t position = 0;
    while (position < comment.size()) {
        std::size_t end = comment.find('\n', position);
        if (end == std::string_view::npos)
            end = comment.size();
        out += "# ";
        out += comment.substr(position, end - position);
        out += '\n';
        position = end + 1;
    }
    if (!lut.title().empty()) {
        std::string title = lut.title();
        // A quote or newline inside the title would break the quoted, single-line form.
        std::erase(title, '"');
        std::erase(title, '\n');
        out += "TITLE \"" + title + "\"\n";
    }
    out += (lut.kind() == ColorLut::Kind::ThreeD ? "LUT_3D_SIZE " : "LUT_1D_SIZE ") + std::to_string(lut.size()) + "\n";
    char line[96];
    auto triple = [&](const char* key, const Rgb& v) {
        // Nine significant digits are enough to restore any float exactly, so the domain survives
        // a round trip.
        std::snprintf(line, sizeof line, "%s %.9g %.9g %.9g\n", key, v[0], v[1], v[2]);
        out += line;
    };
    triple("DOMAIN_MIN", lut.domainMin());
    triple("DOMAIN_MAX", lut.domainMax());
    for (const Rgb& v : lut.table()) {
        // Seven decimals can shift a value by up to 0.00000005, so table entries may come back
        // slightly changed.
        std::snprintf(line, sizeof line, "%.7f %.7f %.7f\n", v[0], v[1], v[2]);
        out += line;
    }
    return out;
}

// Returns nothing for a 1D table, a size that is not a level squared, any domain other than 0 to
// 1, or a failed encoding.
std::optional<std::vector<std::uint8_t>> haldPng(const ColorLut& lut)
{
    // A Hald picture's lattice spans 0..1 on every channel.
    const int level = haldLevelForSize(lut.size());
    if (lut.kind() != ColorLut::Kind::ThreeD || level == 0 || lut.domainMin() != ColorLut::Rgb{0, 0, 0}
        || lut.domainMax() != ColorLut::Rgb{1, 1, 1})
        return std::nullopt;
    // The side squared equals the size cubed, so the entries fill the picture exactly: size 16 is
    // level 4, side 64, and 4096 pixels.
    const int side = level * level * level;
    auto bitmap = graphics::Bitmap::make(side, side);
    const auto& table = lut.table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::uint8_t* p = bitmap->pixel(int(i % std::size_t(side)), int(i / std::size_t(side)));
        // Rounds to the nearest of 256 steps, halves upwards: 0.5 becomes 127.5 and is stored as
        // 128, which fromHald reads back as about 0.502.
        for (int c = 0; c < 3; ++c)
            p[c] = std::uint8_t(std::lround(std::clamp(double(table[i][c]), 0.0, 1.0) * 255));
        p[3] = 255;
    }
    return graphics::codec::encodePng(*bitmap).optional();
}

} // namespace imaging::lutfile
