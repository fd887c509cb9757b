/*
 * Converts property-list XML to a tree of Dictionary, Array and scalar values, and back. Reading
 * runs in a fixed order: the size limit, conversion to UTF-8, a check of every character, the
 * pugixml parse, document type and root checks, then a recursive walk in which parseDict and
 * parseNode call each other. Each stage relies on the ones before it, and a failure at any point
 * drops the whole tree. Writing is the mirror image: a Writer walks the tree, appends text to one
 * buffer, and on the first value it can't express records a reason with the key path. Both
 * directions count depth from 1 at the root dictionary and share the same nesting limit.
 */
#include "platform/foundation/PropertyListXml.h"

#include "platform/foundation/Files.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <cmath>
#include <cstring>
#include <ctime>

namespace plist {

namespace {

// Strips only the four XML whitespace characters, whatever the locale. The result is a view into
// the caller's storage, so it must not outlive it.
std::string_view trim(std::string_view s)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// False for empty text, so a lone sign or an empty element is not taken for a number.
bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A hand-edited number too large for its kind reads as the nearest value the
// kind holds rather than spoiling the whole file.
std::optional<Value> parseInteger(std::string_view text)
{
    text = trim(text);
    // std::from_chars accepts a leading minus but not a plus, so the plus has to go first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    bool negative = !text.empty() && text.front() == '-';
    // Everything after the sign must be a digit. This is what lets the out-of-range branches below
    // clamp without looking at where from_chars stopped: "99999999999999999999x" has already been
    // refused here.
    if (!allDigits(negative ? text.substr(1) : text))
        return std::nullopt;
    const char* end = text.data() + text.size();
    if (negative) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), end, v);
        // Only a negative number gets here, so out of range can only mean below the minimum:
        // "-9223372036854775809" reads as -9223372036854775808.
        if (ec == std::errc::result_out_of_range)
            return Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min()));
        if (ec != std::errc() || p != end)
            return std::nullopt;
        return Value(static_cast<long long>(v));
    }
    // Non-negative numbers are read unsigned so that the upper half of the 64-bit range survives.
    // "18446744073709551616", one past the maximum, clamps to 18446744073709551615.
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec == std::errc::result_out_of_range)
        return Value(static_cast<unsigned long long>(std::numeric_limits<std::uint64_t>::max()));
    if (ec != std::errc() || p != end)
        return std::nullopt;
    // Anything that fits is stored signed, and the unsigned kind is kept for values above
    // INT64_MAX. So 9223372036854775807 is signed and 9223372036854775808 is unsigned.
    if (v <= std::uint64_t(INT64_MAX))
        return Value(static_cast<long long>(v));
    return Value(static_cast<unsigned long long>(v));
}

// Whether a decimal number that from_chars found out of range is too large
// (rather than too small) for a double: the position of its first nonzero
// digit plus its exponent says which.
bool overflows(std::string_view text)
{
    // magnitude ends up as the power of ten just above the first nonzero digit. "1e400" gives 1 +
    // 400 = 401, too large; "0.001e-400" gives -2 - 400 = -402, too small.
    std::size_t i = 0;
    long long magnitude = 0;
    bool seenNonzero = false, afterPoint = false;
    for (; i < text.size() && (isDigit(text[i]) || text[i] == '.'); ++i) {
        if (text[i] == '.') {
            afterPoint = true;
        } else if (!seenNonzero) {
            if (text[i] != '0')
                seenNonzero = true;
            else if (afterPoint)
                --magnitude;
            // The first nonzero digit counts as an integer digit itself when it stands before the
            // point; later ones are counted by the branch below.
            if (seenNonzero && !afterPoint)
                ++magnitude;
        } else if (!afterPoint) {
            ++magnitude;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        long long exponent = 0;
        // The exponent is capped at 1000000 on each step, so a long run of digits cannot overflow
        // it, and the cap is still far beyond what a double can hold.
        for (; i < text.size() && isDigit(text[i]); ++i)
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1000000);
        magnitude += negativeExponent ? -exponent : exponent;
    }
    return magnitude > 0;
}

// Reads the magnitude without its sign and applies the sign at the end. That lets "+infinity",
// "-infinity" and "nan", the forms formatReal writes, go through from_chars as well, since it
// knows "infinity" and "nan" but no plus sign.
std::optional<Value> parseReal(std::string_view text)
{
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
        // from_chars takes its own minus sign; a second sign is malformed.
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    double v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    // from_chars leaves v untouched when the number is out of range, so the clamped value is
    // chosen here: the largest double or zero. The p == end test still refuses trailing text, as
    // in "1e400x".
    if (ec == std::errc::result_out_of_range && p == end)
        v = overflows(text) ? std::numeric_limits<double>::max() : 0.0;
    else if (ec != std::errc() || p != end)
        return std::nullopt;
    return Value(negative ? -v : v);
}

// The 6-bit value of a base64 character, or -1 for any other, including '=' and whitespace, which
// decodeBase64 handles before calling this.
int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Collects 6 bits per character and emits a byte whenever 8 are ready. "TWE=" goes T=19, W=22: 12
// bits, 1238, emit 1238 >> 4 = 77 and keep 6; E=4: 10 bits, 388, emit 388 >> 2 = 97. The bits left
// over at the end are dropped. Empty text gives empty data.
std::optional<Data> decodeBase64(std::string_view text)
{
    Data out;
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int d = base64Digit(c);
        // Once a '=' has been seen, only whitespace and further '=' may follow; a digit after
        // padding is refused.
        if (d < 0 || padding)
            return std::nullopt;
        acc = (acc << 6) | std::uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
            // Clears the bits already emitted, so acc never holds more than the few still pending
            // and the next shift cannot overflow it.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string encodeBase64(const Data& data)
{
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because the unsigned subtraction would
    // wrap for data shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One byte left: its 8 bits fill two digits, the second padded with zero bits. The single byte
    // 77 gives 19 and 16, so "TQ==".
    if (i + 1 == data.size()) {
        std::uint32_t v = data[i] << 16;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        // Two bytes left: 16 bits fill three digits, the last padded with two zero bits, and one
        // '=' completes the group.
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Seconds between 1970-01-01 and the format's reference date 2001-01-01.
constexpr double kReferenceOffset = 978307200.0;

// Reads the UTC form formatDate writes, such as 2001-01-01T00:00:00Z, which gives 0 seconds since
// the reference date.
std::optional<Date> parseDate(std::string_view text)
{
    text = trim(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string s(text);
    char z = 0;
    // All seven conversions must succeed; the seventh is the character after the seconds, which
    // proves that the text goes on to a zone letter and that it is Z.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &z) != 7
        || z != 'Z')
        return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the result does not depend on the machine's time zone as
    // mktime's would.
    return Date{double(timegm(&tm)) - kReferenceOffset};
}

// The years a date may have in the file: four digits, as readers expect.
constexpr double kFirstWritableSecond = -62135596800.0;  // 0001-01-01T00:00:00Z
constexpr double kLastWritableSecond = 253402300799.0;   // 9999-12-31T23:59:59Z

// Writes whole seconds only, so a fraction is lost on the way through a file. Gives nothing for a
// date that doesn't fit a four-digit year.
std::optional<std::string> formatDate(const Date& date)
{
    // Rounds down rather than towards zero, so times before 1970 also land on the second they fall
    // in: -0.5 becomes -1, not 0.
    double unixSeconds = std::floor(date.secondsSinceReference + kReferenceOffset);
    // Phrased as a negated range so that NaN, which fails every comparison, is refused too. It
    // must precede the cast to time_t, which is undefined for a double out of range.
    if (!(unixSeconds >= kFirstWritableSecond && unixSeconds <= kLastWritableSecond))
        return std::nullopt;
    std::time_t t = std::time_t(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(buf);
}

// Declared ahead because parseDict and parseNode call each other.
std::optional<Value> parseNode(const pugi::xml_node& node, int depth);

// All the text of an element: a comment or a CDATA section splits it into
// several pieces, and the first alone would cut the string short.
std::string elementText(const pugi::xml_node& node)
{
    std::string text;
    for (auto child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

// Expects key and value elements in strict alternation and returns null when that breaks: two keys
// in a row, a value with no key, or a key left over at the end. Text and comments between elements
// are ignored. depth is the dictionary's own level; its values are one deeper.
std::shared_ptr<Dictionary> parseDict(const pugi::xml_node& node, int depth)
{
    auto dict = Dictionary::make();
    std::optional<std::string> pendingKey;
    for (auto child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (std::strcmp(child.name(), "key") == 0) {
            if (pendingKey)
                return nullptr;
            pendingKey = elementText(child);
            continue;
        }
        if (!pendingKey)
            return nullptr;
        auto value = parseNode(child, depth + 1);
        if (!value)
            return nullptr;
        // The key is copied before reset clears it; an engaged pendingKey means a key is still
        // waiting for its value.
        dict->set(*pendingKey, std::move(*value));
        pendingKey.reset();
    }
    if (pendingKey)
        return nullptr;
    return dict;
}

// Turns one element into a value by its tag name. A failure anywhere below travels up through each
// caller, so a single bad leaf refuses the whole document.
std::optional<Value> parseNode(const pugi::xml_node& node, int depth)
{
    // Scalars count as a level as well. With a limit of 64, a container at depth 64 is accepted
    // only if it has no child elements. The check also bounds the recursion on hostile or broken
    // input.
    if (depth > kMaxNesting)
        return std::nullopt;
    std::string_view name = node.name();
    std::string text = elementText(node);
    if (name == "dict") {
        auto d = parseDict(node, depth);
        if (!d)
            return std::nullopt;
        return Value(d);
    }
    if (name == "array") {
        auto array = Array::make();
        for (auto child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            auto v = parseNode(child, depth + 1);
            if (!v)
                return std::nullopt;
            array->append(std::move(*v));
        }
        return Value(array);
    }
    if (name == "true")
        return Value(true);
    if (name == "false")
        return Value(false);
    if (name == "integer")
        return parseInteger(text);
    if (name == "real")
        return parseReal(text);
    // Strings are kept exactly as pugixml delivers them, untrimmed, unlike numbers and dates,
    // whose parsers trim first.
    if (name == "string")
        return Value(std::move(text));
    if (name == "data") {
        auto d = decodeBase64(text);
        if (!d)
            return std::nullopt;
        return Value(std::move(*d));
    }
    if (name == "date") {
        auto d = parseDate(text);
        if (!d)
            return std::nullopt;
        return Value(*d);
    }
    // An unknown tag is an error, and so is a key element directly inside an array.
    return std::nullopt;
}

// --- Encodings and characters -------------------------------------------

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The code point at text[i] in strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), advancing i; nothing when invalid.
std::optional<char32_t> nextUtf8(std::string_view text, std::size_t& i)
{
    // Goes through unsigned char, since a plain char may be signed and would turn bytes from 0x80
    // up into negative numbers. The caller must ensure that i is inside the text.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // Length 0 marks a byte from 0x80 to 0xBF, which can only continue a sequence and never start
    // one.
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + std::size_t(length) > text.size())
        return std::nullopt;
    // Masks off the length marker: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t c = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        unsigned char next = byte(i + std::size_t(k));
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, and so is refused as overlong.
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    // i moves only on success, so on failure it still points at the bad sequence.
    i += std::size_t(length);
    return c;
}

// The characters an XML 1.0 document may hold, raw or as a reference.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string codePointName(char32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    return buf;
}

std::string lowercase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// The encoding the XML declaration names, lowercase; empty when it names none.
std::string declaredEncoding(std::string_view text)
{
    if (text.substr(0, 5) != "<?xml")
        return {};
    auto close = text.find("?>");
    // With no closing "?>", find returns npos and the whole text is searched; the parser reports
    // the broken declaration later.
    std::string_view declaration = text.substr(0, close);
    auto at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = trim(declaration.substr(at + 8));
    if (rest.empty() || rest.front() != '=')
        return {};
    rest = trim(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\''))
        return "?";
    auto end = rest.find(rest.front(), 1);
    if (end == std::string_view::npos)
        return "?";
    return lowercase(rest.substr(1, end - 1));
}

enum class ByteOrder { Little, Big };

// origin: where the bytes start in the file, for the reason of a failure.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, ByteOrder order, std::size_t origin, std::string& why)
{
    if (bytes.size() % 2 != 0) {
        why = "the UTF-16 text ends in the middle of a character";
        return std::nullopt;
    }
    auto unit = [&](std::size_t i) {
        auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
        return char16_t(order == ByteOrder::Little ? (b1 << 8 | b0) : (b0 << 8 | b1));
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // i + 3 < size makes sure the second unit of the pair is wholly there before it is read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of 2 skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A joined pair is now above 0xFFFF, so whatever is still in the surrogate range had no
        // partner.
        if (c >= 0xD800 && c <= 0xDFFF) {
            why = "the UTF-16 text has an unpaired surrogate at byte " + std::to_string(origin + i);
            return std::nullopt;
        }
        appendUtf8(out, c);
    }
    return out;
}

// The name must already be lowercase, as declaredEncoding returns it.
bool isLatin1Name(const std::string& name)
{
    for (const char* alias : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1"})
        if (name == alias)
            return true;
    return false;
}

// The document as UTF-8, whatever it was stored in. The XML declaration
// still names the old encoding afterwards; the parser is told it is UTF-8.
std::optional<std::string> documentAsUtf8(std::string_view text, std::string& why)
{
    // Compares raw bytes and copes with text shorter than the prefix. The byte-order marks are
    // tried first and outrank whatever the declaration says.
    auto starts = [&](std::initializer_list<unsigned char> prefix) {
        if (text.size() < prefix.size())
            return false;
        std::size_t i = 0;
        for (unsigned char b : prefix)
            if (static_cast<unsigned char>(text[i++]) != b)
                return false;
        return true;
    };
    if (starts({0xEF, 0xBB, 0xBF}))
        return std::string(text.substr(3));
    if (starts({0xFF, 0xFE}))
        return utf16ToUtf8(text.substr(2), ByteOrder::Little, 2, why);
    if (starts({0xFE, 0xFF}))
        return utf16ToUtf8(text.substr(2), ByteOrder::Big, 2, why);
    // Without a mark, UTF-16 shows itself by the zero byte beside each ASCII character of "<?".
    // Since declaredEncoding searches for plain ASCII bytes, this has to be settled before it is
    // asked.
    if (starts({'<', 0, '?', 0}))
        return utf16ToUtf8(text, ByteOrder::Little, 0, why);
    if (starts({0, '<', 0, '?'}))
        return utf16ToUtf8(text, ByteOrder::Big, 0, why);

    std::string encoding = declaredEncoding(text);
    // These pass through unchecked; checkCharacters validates them afterwards, including that a
    // document declared as ASCII has no byte from 0x80 up.
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8" || encoding == "us-ascii"
        || encoding == "ascii")
        return std::string(text);
    // ISO-8859-1 bytes equal their code points, so each is simply re-encoded. Bytes from 0x80 up
    // grow to two, hence the spare eighth in the reservation.
    if (isLatin1Name(encoding)) {
        std::string out;
        out.reserve(text.size() + text.size() / 8);
        for (unsigned char c : text)
            appendUtf8(out, c);
        return out;
    }
    why = "the encoding \"" + encoding + "\" is not supported (UTF-8, UTF-16 or ISO-8859-1)";
    return std::nullopt;
}

// Checks a UTF-8 document before parsing: every byte sequence valid, every
// character and every character reference one that XML 1.0 allows (the
// parser would otherwise turn "&#7;" into a control character, or "&#0;"
// into the end of a string).
bool checkCharacters(std::string_view text, bool asciiOnly, std::string& why)
{
    // Counts lines from the start of the text, which is slow, so it is called only when a failure
    // is about to be reported.
    auto line = [&](std::size_t i) { return std::to_string(1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(i), '\n')); };
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain printable ASCII is nearly all of a property list.
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte >= 0x20 && byte < 0x80 && byte != '<' && byte != '&') || byte == '\n' || byte == '\t') {
            ++i;
            continue;
        }
        // nextUtf8 advances i, so the start is kept for the message and for the lookups below.
        std::size_t at = i;
        auto c = nextUtf8(text, i);
        if (!c || (asciiOnly && *c >= 0x80)) {
            why = std::string("the text is not valid ") + (asciiOnly ? "ASCII" : "UTF-8") + " (line " + line(at) + ")";
            return false;
        }
        if (!isXmlCharacter(*c)) {
            why = "the character " + codePointName(*c) + " is not allowed in XML (line " + line(at) + ")";
            return false;
        }
        if (*c == '<') {
            // Comments and CDATA hold no references: skip them, still checking their characters.
            std::string_view rest = text.substr(at);
            std::string_view closing = rest.substr(0, 4) == "<!--" ? "-->" : rest.substr(0, 9) == "<![CDATA[" ? "]]>" : "";
            if (!closing.empty()) {
                // Searching from at + 4 skips the opening "<!--", so its own dashes can't serve as
                // the end: "<!-->" does not close itself.
                auto end = text.find(closing, at + 4);
                // An unclosed section runs to the end of the text here; its characters are
                // checked, and the parser reports the missing end.
                std::size_t stop = end == std::string_view::npos ? text.size() : end + closing.size();
                while (i < stop) {
                    std::size_t inner = i;
                    auto d = nextUtf8(text, i);
                    if (!d || !isXmlCharacter(*d) || (asciiOnly && *d >= 0x80)) {
                        why = "the text has an invalid character (line " + line(inner) + ")";
                        return false;
                    }
                }
            }
        } else if (*c == '&' && i < text.size() && text[i] == '#') {
            // Only numeric references are examined. j reads ahead while i stays just after the
            // '&', so the main loop then passes over the digits again as plain text.
            std::size_t j = i + 1;
            bool hex = j < text.size() && text[j] == 'x';
            if (hex)
                ++j;
            std::uint32_t code = 0;
            std::size_t digits = 0;
            for (; j < text.size() && text[j] != ';'; ++j, ++digits) {
                int d = isDigit(text[j]) ? text[j] - '0'
                    : hex && text[j] >= 'a' && text[j] <= 'f' ? text[j] - 'a' + 10
                    : hex && text[j] >= 'A' && text[j] <= 'F' ? text[j] - 'A' + 10
                                                               : -1;
                if (d < 0 || digits > 8) {
                    why = "a character reference is malformed (line " + line(at) + ")";
                    return false;
                }
                code = code * (hex ? 16 : 10) + std::uint32_t(d);
            }
            // Refuses "&#;" for having no digits, a reference cut off by the end of the text, and
            // a code such as 0 in "&#0;". "&#13;" builds 1, then 13, and is allowed.
            if (digits == 0 || j >= text.size() || !isXmlCharacter(char32_t(code))) {
                why = "a character reference names a character XML does not allow (line " + line(at) + ")";
                return false;
            }
        }
    }
    return true;
}

// --- Writing -------------------------------------------------------------

// Whether the text can go into the document as it is; why not otherwise.
bool representable(std::string_view text, std::string& why)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = nextUtf8(text, i);
        if (!c) {
            why = "it is not valid UTF-8";
            return false;
        }
        if (!isXmlCharacter(*c)) {
            why = "it holds the character " + codePointName(*c) + ", which XML does not allow";
            return false;
        }
    }
    return true;
}

// Expects text that representable has accepted. Working byte by byte is fine for UTF-8, because
// the bytes of a multi-byte sequence are all 0x80 or above and match no case. Escaping '>' also
// keeps "]]>" out of the text, which XML forbids there.
void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A raw carriage return would read back as a line feed.
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

// std::to_chars without a precision gives the shortest text that reads back as the same double, so
// 0.1 is written as "0.1". The non-finite names are spelled out here, in forms parseReal accepts.
std::string formatReal(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, p);
}

// Used for both the signed and the unsigned 64-bit kind; 32 bytes is more than the 20 characters
// either can need.
template <typename T>
std::string formatInteger(T v)
{
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, p);
}

// Holds the state of one serialization. After a failure out is left half written and keyPath is
// not unwound, so a Writer is used once and then dropped.
struct Writer {
    std::string out;
    std::string why;
    // The key path to the value being written, for the reason of a failure.
    std::vector<std::string_view> keyPath;

    // Builds the reason from the keys entered so far, for example the value at "a/b". Array
    // positions are not part of the path. It returns false so callers can return its result
    // directly; outer levels pass that on without calling it again.
    bool fail(const std::string& what)
    {
        std::string where;
        for (auto key : keyPath) {
            where += where.empty() ? "" : "/";
            where += key;
        }
        why = (where.empty() ? std::string("the root") : "the value at \"" + where + "\"") + " cannot be written: " + what;
        return false;
    }

    // One tab fewer than the depth: the root at depth 1 gets none, its keys at depth 2 get one.
    void indent(int depth) { out.append(std::size_t(std::max(depth - 1, 0)), '\t'); }

    // Both write from the current position, which the caller has already indented, and end with a
    // line feed.
    bool writeDict(const Dictionary& dict, int depth);
    bool writeValue(const Value& value, int depth);
};

bool Writer::writeDict(const Dictionary& dict, int depth)
{
    if (dict.empty()) {
        out += "<dict/>\n";
        return true;
    }
    out += "<dict>\n";
    for (const auto& [key, v] : dict.entries()) {
        // Pushed before the key is checked, so that a bad key is named in the reason too. The
        // views point at the dictionary's own keys, which must not change while it is being
        // written.
        keyPath.push_back(key);
        std::string reason;
        if (!representable(key, reason))
            return fail("its key: " + reason);
        indent(depth + 1);
        out += "<key>";
        appendEscaped(out, key);
        out += "</key>\n";
        indent(depth + 1);
        if (!writeValue(v, depth + 1))
            return false;
        // Reached only on success; a failure returns earlier, when the path has already been used
        // for the message.
        keyPath.pop_back();
    }
    indent(depth);
    out += "</dict>\n";
    return true;
}

bool Writer::writeValue(const Value& value, int depth)
{
    // The same depth rule as the reader's, counting the root dictionary as 1.
    if (depth > kMaxNesting)
        return fail("containers are nested more than " + std::to_string(kMaxNesting) + " deep");
    // Picks the branch at compile time from the stored type. A type with no branch falls through
    // to the final return and writes nothing, so a new kind of value needs a branch here, or its
    // key would stand without a value.
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "<true/>\n" : "<false/>\n";
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                out += "<integer>" + formatInteger(v) + "</integer>\n";
            } else if constexpr (std::is_same_v<T, double>) {
                out += "<real>" + formatReal(v) + "</real>\n";
            } else if constexpr (std::is_same_v<T, std::string>) {
                std::string reason;
                if (!representable(v, reason))
                    return fail("the string " + reason);
                out += "<string>";
                appendEscaped(out, v);
                out += "</string>\n";
            } else if constexpr (std::is_same_v<T, Data>) {
                out += "<data>" + encodeBase64(v) + "</data>\n";
            } else if constexpr (std::is_same_v<T, Date>) {
                auto text = formatDate(v);
                if (!text)
                    return fail("the date is outside the years 1 to 9999");
                out += "<date>" + *text + "</date>\n";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<Array>>) {
                if (!v)
                    return fail("an empty array reference");
                if (v->size() == 0) {
                    out += "<array/>\n";
                    return true;
                }
                out += "<array>\n";
                for (const auto& item : v->items()) {
                    indent(depth + 1);
                    if (!writeValue(item, depth + 1))
                        return false;
                }
                indent(depth);
                out += "</array>\n";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<Dictionary>>) {
                // Array and dictionary values are shared pointers and may be null; there is no XML
                // form for that, so it is an error rather than an empty container. A container
                // that holds itself ends at the depth limit above.
                if (!v)
                    return fail("an empty dictionary reference");
                return writeDict(*v, depth);
            }
            return true;
        },
        value.storage());
}

// Lets callers pass null when they don't want the reason.
void setReason(std::string* whyNot, std::string reason)
{
    if (whyNot)
        *whyNot = std::move(reason);
}

} // namespace

std::shared_ptr<Dictionary> parseXml(std::string_view text, std::string* whyNot)
{
    if (text.size() > kMaxXmlBytes) {
        setReason(whyNot, "the file is larger than " + std::to_string(kMaxXmlBytes) + " bytes");
        return nullptr;
    }
    std::string why;
    auto utf8 = documentAsUtf8(text, why);
    if (!utf8) {
        setReason(whyNot, why);
        return nullptr;
    }
    // Read again from the converted text, so it works for UTF-16 input as well. It matters only
    // for documents that call themselves ASCII, which are held to that.
    std::string encoding = declaredEncoding(*utf8);
    if (!checkCharacters(*utf8, encoding == "us-ascii" || encoding == "ascii", why)) {
        setReason(whyNot, why);
        return nullptr;
    }
    pugi::xml_document doc;
    // No entity is ever expanded: pugixml knows only the five predefined
    // ones, and any document type that declares its own is refused whole.
    auto result = doc.load_buffer(utf8->data(), utf8->size(), pugi::parse_default | pugi::parse_doctype,
                                  pugi::encoding_utf8);
    if (!result) {
        setReason(whyNot, std::string("the XML is malformed (") + result.description() + " at byte "
                              + std::to_string(result.offset) + ")");
        return nullptr;
    }
    pugi::xml_node root;
    for (auto node : doc.children()) {
        if (node.type() == pugi::node_doctype) {
            std::string_view decl = node.value();
            // A '[' means an internal subset, the part of a document type where declarations are
            // made. The usual one, with only a public name and an address, passes.
            if (decl.find("ENTITY") != std::string_view::npos || decl.find('[') != std::string_view::npos) {
                setReason(whyNot, "the document declares its own entities");
                return nullptr;
            }
        } else if (node.type() == pugi::node_element) {
            if (root) {
                setReason(whyNot, "the document has more than one root element");
                return nullptr;
            }
            root = node;
        }
    }
    // The plist wrapper is optional: a bare dict as the document's root element is accepted too.
    pugi::xml_node top = root;
    if (root && std::strcmp(root.name(), "plist") == 0) {
        top = {};
        for (auto child : root.children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (top) {
                setReason(whyNot, "the property list holds more than one value");
                return nullptr;
            }
            top = child;
        }
    }
    // Also catches an empty plist and a document with no element at all, where top is a null node.
    if (!top || std::strcmp(top.name(), "dict") != 0) {
        setReason(whyNot, "the property list's root is not a dictionary");
        return nullptr;
    }
    // The root is depth 1, matching serializeXml, so both sides agree on what is too deep.
    auto dict = parseDict(top, 1);
    if (!dict)
        setReason(whyNot, "the property list has a malformed or too deeply nested value");
    return dict;
}

// A read failure passes on the description from files::read as it is, while a parse failure gets
// the path put in front. The size limit is handed to the read itself, ahead of parseXml's own
// check.
std::shared_ptr<Dictionary> readFile(const std::string& path, std::string* whyNot)
{
    auto contents = files::read(path, kMaxXmlBytes);
    if (!contents) {
        setReason(whyNot, contents.error().description);
        return nullptr;
    }
    std::string why;
    auto dict = parseXml(std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()),
                         &why);
    if (!dict)
        setReason(whyNot, path + ": " + why);
    return dict;
}

// The root goes straight to writeDict at depth 1. On failure the partly written text is discarded
// with the Writer, so a caller never gets an incomplete document.
std::optional<std::string> serializeXml(const Dictionary& root, std::string* whyNot)
{
    Writer writer;
    writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (!writer.writeDict(root, 1)) {
        setReason(whyNot, writer.why);
        return std::nullopt;
    }
    writer.out += "</plist>\n";
    // The move is spelled out because out is a member, and returning a member would otherwise copy
    // the whole document.
    return std::move(writer.out);
}

} // namespace plist
