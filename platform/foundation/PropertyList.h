#pragma once

// Property-list values: the tree kinds of the settings file and of photo
// metadata. Nested dictionaries and arrays are shared mutable objects, so a
// writer that looks a nested dictionary up and sets a key in it changes the
// tree in place. Not thread-safe by itself; the settings tree wraps it in a
// lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace plist {

class Dictionary;
class Array;

using Data = std::vector<std::uint8_t>;

// Seconds since 2001-01-01T00:00:00Z, as the XML form's reference date.
struct Date {
    double secondsSinceReference = 0;
    bool operator==(const Date&) const = default;
};

class Value {
public:
    using Storage = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Data, Date,
                                 std::shared_ptr<Array>, std::shared_ptr<Dictionary>>;

    Value(bool v) : m_storage(v) {}
    Value(int v) : m_storage(std::int64_t(v)) {}
    Value(long v) : m_storage(std::int64_t(v)) {}
    Value(long long v) : m_storage(std::int64_t(v)) {}
    Value(unsigned v) : m_storage(std::uint64_t(v)) {}
    Value(unsigned long v) : m_storage(std::uint64_t(v)) {}
    Value(unsigned long long v) : m_storage(std::uint64_t(v)) {}
    // A float is kept as the double of the same value, so it reads back
    // bit-identical as a float.
    Value(float v) : m_storage(double(v)) {}
    Value(double v) : m_storage(v) {}
    Value(std::string v) : m_storage(std::move(v)) {}
    Value(const char* v) : m_storage(std::string(v)) {}
    Value(Data v) : m_storage(std::move(v)) {}
    Value(Date v) : m_storage(v) {}
    Value(std::shared_ptr<Array> v) : m_storage(std::move(v)) {}
    Value(std::shared_ptr<Dictionary> v) : m_storage(std::move(v)) {}

    const Storage& storage() const { return m_storage; }

    bool isBool() const { return std::holds_alternative<bool>(m_storage); }
    bool isInteger() const
    {
        return std::holds_alternative<std::int64_t>(m_storage) || std::holds_alternative<std::uint64_t>(m_storage);
    }
    bool isReal() const { return std::holds_alternative<double>(m_storage); }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return std::holds_alternative<std::string>(m_storage); }

    // Numbers read as whichever kind is asked for: false/true as 0/1, a real
    // read as an integer truncates toward zero (NaN reads 0, out-of-range
    // saturates). Anything that is not a number reads as 0.
    bool asBool() const;
    std::int64_t asInt64() const;
    std::uint32_t asUInt32() const { return std::uint32_t(asInt64()); }
    std::int32_t asInt32() const { return std::int32_t(asInt64()); }
    double asDouble() const;
    float asFloat() const { return float(asDouble()); }

    const std::string* string() const { return std::get_if<std::string>(&m_storage); }
    const Data* data() const { return std::get_if<Data>(&m_storage); }
    const Date* date() const { return std::get_if<Date>(&m_storage); }
    std::shared_ptr<Dictionary> dictionary() const;
    std::shared_ptr<Array> array() const;

    // Deep equality (nested containers compared by content).
    bool operator==(const Value& other) const;

private:
    Storage m_storage;
};

// A dictionary with string keys that keeps insertion order for writing.
// Lookups and sets go through a hash index, so filling a dictionary of n keys
// costs O(n), not O(n^2), however many keys a hand-made file holds.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    static std::shared_ptr<Dictionary> make() { return std::make_shared<Dictionary>(); }

    const Value* get(std::string_view key) const;
    // Replaces the key's value, keeping its place; a new key goes last.
    void set(std::string_view key, Value value);
    bool remove(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    std::shared_ptr<Dictionary> dictionary(std::string_view key) const;

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const std::vector<Entry>& entries() const { return m_entries; }

    // A copy whose nested containers are copies too.
    std::shared_ptr<Dictionary> deepCopy() const;

    bool operator==(const Dictionary& other) const;

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    void reindexFrom(std::size_t first);

    std::vector<Entry> m_entries;
    // Key to its position in m_entries.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> m_index;
};

class Array {
public:
    static std::shared_ptr<Array> make() { return std::make_shared<Array>(); }

    void append(Value value) { m_items.push_back(std::move(value)); }
    std::size_t size() const { return m_items.size(); }
    const Value& operator[](std::size_t i) const { return m_items[i]; }
    const std::vector<Value>& items() const { return m_items; }
    std::shared_ptr<Array> deepCopy() const;

    bool operator==(const Array& other) const;

private:
    std::vector<Value> m_items;
};

} // namespace plist
