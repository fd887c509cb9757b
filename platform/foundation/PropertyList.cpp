/*
 * Implements the number conversions, deep equality and deep copies of property-list values, and
 * the dictionary's ordered storage. A dictionary keeps its entries in a vector and a hash index
 * from key to position; each change has to leave the two in step. Copy and equality recurse
 * through nested containers, which are held by shared pointer.
 */
#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <limits>

namespace plist {

namespace {

std::int64_t truncateToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    // The literal rounds to 2^63 as a double, one more than the largest int64. That is why the
    // test is >=: converting 2^63 itself would be undefined.
    constexpr double kLimit = 9223372036854775807.0;
    if (v >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (v <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

} // namespace

bool Value::asBool() const
{
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
                return v != 0;
            else if constexpr (std::is_same_v<T, double>)
                return v != 0 && !std::isnan(v);
            else
                return false;
        },
        m_storage);
}

// Only a real saturates. An unsigned value above the signed maximum keeps its bits, so 2^64 - 1
// reads as -1.
std::int64_t Value::asInt64() const
{
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? 1 : 0;
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return v;
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                return std::int64_t(v);
            else if constexpr (std::is_same_v<T, double>)
                return truncateToInt64(v);
            else
                return 0;
        },
        m_storage);
}

// Integers beyond 2^53 may be rounded to the nearest double.
double Value::asDouble() const
{
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? 1.0 : 0.0;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
                return double(v);
            else if constexpr (std::is_same_v<T, double>)
                return v;
            else
                return 0.0;
        },
        m_storage);
}

// Null both for another kind of value and for a dictionary reference that is itself null.
std::shared_ptr<Dictionary> Value::dictionary() const
{
    auto p = std::get_if<std::shared_ptr<Dictionary>>(&m_storage);
    return p ? *p : nullptr;
}

std::shared_ptr<Array> Value::array() const
{
    auto p = std::get_if<std::shared_ptr<Array>>(&m_storage);
    return p ? *p : nullptr;
}

bool Value::operator==(const Value& other) const
{
    // Integers compare by value whichever of the two storages holds them.
    if (isInteger() && other.isInteger()) {
        auto s = std::get_if<std::int64_t>(&m_storage), os = std::get_if<std::int64_t>(&other.m_storage);
        auto u = std::get_if<std::uint64_t>(&m_storage), ou = std::get_if<std::uint64_t>(&other.m_storage);
        if (s && os)
            return *s == *os;
        if (u && ou)
            return *u == *ou;
        // One side is signed and the other unsigned here. The sign test comes before the cast, or
        // -1 would equal 2^64 - 1.
        std::int64_t signedValue = s ? *s : *os;
        std::uint64_t unsignedValue = u ? *u : *ou;
        return signedValue >= 0 && std::uint64_t(signedValue) == unsignedValue;
    }
    // Kinds are not mixed otherwise: true, 1 and 1.0 are three different values.
    if (m_storage.index() != other.m_storage.index())
        return false;
    if (auto d = dictionary()) {
        auto o = other.dictionary();
        // The pointer test saves a full comparison when both sides share one object.
        return d == o || (d && o && *d == *o);
    }
    if (auto a = array()) {
        auto o = other.array();
        return a == o || (a && o && *a == *o);
    }
    // A null container reference also ends up here and is compared as a pointer.
    return m_storage == other.m_storage;
}

// The pointer leads into the entry vector, so it holds only until a key is added or removed.
const Value* Dictionary::get(std::string_view key) const
{
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

void Dictionary::set(std::string_view key, Value value)
{
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_entries[it->second].second = std::move(value);
        return;
    }
    // The size before the append is the position the new entry will get.
    m_index.emplace(std::string(key), m_entries.size());
    m_entries.emplace_back(std::string(key), std::move(value));
}

bool Dictionary::remove(std::string_view key)
{
    auto it = m_index.find(key);
    if (it == m_index.end())
        return false;
    std::size_t position = it->second;
    m_index.erase(it);
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(position));
    // Entries behind the gap have moved down by one: with a, b, c at 0, 1, 2, removing b puts c at
    // 1. Removal therefore costs time in proportion to the entries that follow.
    reindexFrom(position);
    return true;
}

void Dictionary::reindexFrom(std::size_t first)
{
    // The lookup is used unchecked because every entry has its key in the index.
    for (std::size_t i = first; i < m_entries.size(); ++i)
        m_index.find(std::string_view(m_entries[i].first))->second = i;
}

std::shared_ptr<Dictionary> Dictionary::dictionary(std::string_view key) const
{
    const Value* v = get(key);
    return v ? v->dictionary() : nullptr;
}

namespace {

Value deepCopyValue(const Value& v)
{
    if (auto d = v.dictionary())
        return d->deepCopy();
    if (auto a = v.array())
        return a->deepCopy();
    // Other kinds are copied by value; a null container reference stays null.
    return v;
}

} // namespace

std::shared_ptr<Dictionary> Dictionary::deepCopy() const
{
    auto copy = make();
    copy->m_entries.reserve(m_entries.size());
    // Goes through set so that the copy's index is built along with its entries.
    for (const auto& [k, v] : m_entries)
        copy->set(k, deepCopyValue(v));
    return copy;
}

bool Dictionary::operator==(const Dictionary& other) const
{
    // Order counts: the same keys and values inserted in another order compare unequal.
    return m_entries == other.m_entries;
}

std::shared_ptr<Array> Array::deepCopy() const
{
    auto copy = make();
    for (const auto& v : m_items)
        copy->m_items.push_back(deepCopyValue(v));
    return copy;
}

bool Array::operator==(const Array& other) const
{
    return m_items == other.m_items;
}

} // namespace plist
