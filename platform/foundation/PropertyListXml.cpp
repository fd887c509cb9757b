#include "platform/foundation/PropertyListXml.h"

#include "platform/foundation/Files.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

namespace plist {

namespace {

std::string_view trim(std::string_view s)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::optional<Value> parseInteger(std::string_view text)
{
    text = trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    const char* end = text.data() + text.size();
    if (text.front() == '-') {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), end, v);
        if (ec != std::errc() || p != end)
            return std::nullopt;
        return Value(static_cast<long long>(v));
    }
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end)
        return std::nullopt;
    if (v <= std::uint64_t(INT64_MAX))
        return Value(static_cast<long long>(v));
    return Value(static_cast<unsigned long long>(v));
}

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
    if (ec == std::errc::result_out_of_range)
        return std::nullopt;
    if (ec != std::errc() || p != end)
        return std::nullopt;
    return Value(negative ? -v : v);
}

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
        if (d < 0 || padding)
            return std::nullopt;
        acc = (acc << 6) | std::uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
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
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i + 1 == data.size()) {
        std::uint32_t v = data[i] << 16;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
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

std::optional<Date> parseDate(std::string_view text)
{
    text = trim(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string s(text);
    char z = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &z) != 7
        || z != 'Z')
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return Date{double(timegm(&tm)) - kReferenceOffset};
}

std::string formatDate(const Date& date)
{
    std::time_t t = std::time_t(std::floor(date.secondsSinceReference + kReferenceOffset));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<Value> parseNode(const pugi::xml_node& node, int depth);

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
            pendingKey = child.text().get();
            continue;
        }
        if (!pendingKey)
            return nullptr;
        auto value = parseNode(child, depth + 1);
        if (!value)
            return nullptr;
        dict->set(*pendingKey, std::move(*value));
        pendingKey.reset();
    }
    if (pendingKey)
        return nullptr;
    return dict;
}

std::optional<Value> parseNode(const pugi::xml_node& node, int depth)
{
    if (depth > kMaxNesting)
        return std::nullopt;
    std::string_view name = node.name();
    std::string_view text = node.text().get();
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
    if (name == "string")
        return Value(std::string(text));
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
    return std::nullopt;
}

void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

bool representable(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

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

template <typename T>
std::string formatInteger(T v)
{
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, p);
}

bool writeValue(std::string& out, const Value& value, int depth);

void indent(std::string& out, int depth)
{
    out.append(std::size_t(depth), '\t');
}

bool writeDict(std::string& out, const Dictionary& dict, int depth)
{
    if (dict.empty()) {
        out += "<dict/>\n";
        return true;
    }
    out += "<dict>\n";
    for (const auto& [key, v] : dict.entries()) {
        if (!representable(key))
            return false;
        indent(out, depth + 1);
        out += "<key>";
        appendEscaped(out, key);
        out += "</key>\n";
        indent(out, depth + 1);
        if (!writeValue(out, v, depth + 1))
            return false;
    }
    indent(out, depth);
    out += "</dict>\n";
    return true;
}

bool writeValue(std::string& out, const Value& value, int depth)
{
    if (depth > kMaxNesting)
        return false;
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
                if (!representable(v))
                    return false;
                out += "<string>";
                appendEscaped(out, v);
                out += "</string>\n";
            } else if constexpr (std::is_same_v<T, Data>) {
                out += "<data>" + encodeBase64(v) + "</data>\n";
            } else if constexpr (std::is_same_v<T, Date>) {
                out += "<date>" + formatDate(v) + "</date>\n";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<Array>>) {
                if (!v)
                    return false;
                if (v->size() == 0) {
                    out += "<array/>\n";
                    return true;
                }
                out += "<array>\n";
                for (const auto& item : v->items()) {
                    indent(out, depth + 1);
                    if (!writeValue(out, item, depth + 1))
                        return false;
                }
                indent(out, depth);
                out += "</array>\n";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<Dictionary>>) {
                if (!v)
                    return false;
                return writeDict(out, *v, depth);
            }
            return true;
        },
        value.storage());
}

} // namespace

std::shared_ptr<Dictionary> parseXml(std::string_view text)
{
    if (text.size() > kMaxXmlBytes)
        return nullptr;
    pugi::xml_document doc;
    // No entity is ever expanded: pugixml knows only the five predefined
    // ones, and any document type that declares its own is refused whole.
    auto result = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype,
                                  pugi::encoding_utf8);
    if (!result)
        return nullptr;
    pugi::xml_node root;
    for (auto node : doc.children()) {
        if (node.type() == pugi::node_doctype) {
            std::string_view decl = node.value();
            if (decl.find("ENTITY") != std::string_view::npos || decl.find('[') != std::string_view::npos)
                return nullptr;
        } else if (node.type() == pugi::node_element) {
            if (root)
                return nullptr;
            root = node;
        }
    }
    if (!root)
        return nullptr;
    pugi::xml_node top = root;
    if (std::strcmp(root.name(), "plist") == 0) {
        top = {};
        for (auto child : root.children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (top)
                return nullptr;
            top = child;
        }
    }
    if (!top || std::strcmp(top.name(), "dict") != 0)
        return nullptr;
    return parseDict(top, 1);
}

std::shared_ptr<Dictionary> readFile(const std::string& path)
{
    auto bytes = files::readAll(path, kMaxXmlBytes);
    if (!bytes)
        return nullptr;
    return parseXml(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::optional<std::string> serializeXml(const Dictionary& root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (!writeDict(out, root, 0))
        return std::nullopt;
    out += "</plist>\n";
    return out;
}

} // namespace plist
