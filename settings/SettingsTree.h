#pragma once

// The settings tree: every user-adjustable value of the app, loaded from
// Settings.plist. The main thread writes values; the capture queue and save
// threads read them. One lock inside the tree is held for each single get or
// set, so a reader sees the old or the new value of a key, never a torn one.
// Values that only mean something together (the curve's ten numbers) are
// written as one by setCurve and read as one by readAtOnce, which holds the
// lock across all of its reads. Every write moves generation() on, so a
// reader that keeps what it built from the tree knows when it is stale.
//
// An absent tree (the file could not be read) reads NO, 0 and 0.0 everywhere
// and discards every write. Nested dictionaries are changed in place, never
// replaced; a write into a missing nested dictionary is discarded.

#include "platform/foundation/PropertyList.h"
#include "settings/SettingsKeys.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

class SettingsTree;

// One dictionary of the tree, read-only: the top level, "Parameters", or
// "Curve" inside it. What a `const SettingsTree&` hands out.
class SettingsSectionReader {
public:
    bool boolValue(std::string_view key) const;
    std::uint32_t unsignedValue(std::string_view key) const;
    float floatValue(std::string_view key) const;
    // A string; empty when missing or of another kind.
    std::string stringValue(std::string_view key) const;
    bool contains(std::string_view key) const;

protected:
    friend class SettingsTree;
    SettingsSectionReader(const SettingsTree& tree, int depth, bool lockHeld = false)
        : m_tree(&tree), m_depth(depth), m_lockHeld(lockHeld)
    {
    }

    const SettingsTree* m_tree;
    int m_depth;  // 0 top level, 1 Parameters, 2 Parameters/Curve
    bool m_lockHeld;  // inside readAtOnce: the tree's lock is already held
};

// The same dictionary with its setters: only a writable tree gives one.
class SettingsSection : public SettingsSectionReader {
public:
    void setBool(std::string_view key, bool value);
    void setUnsigned(std::string_view key, std::uint32_t value);
    void setFloat(std::string_view key, float value);
    void setString(std::string_view key, std::string value);
    // Several numbers that mean something together (a white balance, a
    // step's reset) as one write: a reader at once sees all or none.
    void setFloats(std::initializer_list<std::pair<std::string_view, float>> values);

private:
    friend class SettingsTree;
    SettingsSection(SettingsTree& tree, int depth) : SettingsSectionReader(tree, depth), m_writableTree(&tree) {}

    SettingsTree* m_writableTree;
};

class SettingsTree {
public:
    SettingsTree() = default;  // absent
    explicit SettingsTree(std::shared_ptr<plist::Dictionary> root) : m_root(std::move(root)) {}
    SettingsTree(const SettingsTree&) = delete;
    SettingsTree& operator=(const SettingsTree&) = delete;

    // Replaces the whole tree (launch); nullptr makes it absent.
    void reset(std::shared_ptr<plist::Dictionary> root);
    bool isPresent() const;

    // The tree a float falls back to when the stored one is not a finite
    // number (NaN, infinity, or beyond a float's range): one bad number in a
    // hand-edited file must not ruin every picture. The fallback replaces
    // the stored value, so it is what a save writes; each key is logged once.
    // Without defaults, or without the key there, it is 0.
    void setDefaults(std::shared_ptr<const plist::Dictionary> defaults);

    SettingsSectionReader top() const { return {*this, 0}; }
    SettingsSectionReader parameters() const { return {*this, 1}; }
    SettingsSectionReader curve() const { return {*this, 2}; }
    SettingsSection top() { return {*this, 0}; }
    SettingsSection parameters() { return {*this, 1}; }
    SettingsSection curve() { return {*this, 2}; }

    // Runs `read` with the tree's lock held across all of its reads, so what
    // it reads is one state of the tree, never half of a write. `read` gets
    // the top level, Parameters and Parameters/Curve, must read only through
    // them and not keep them (the lock is not reentrant: no other call on
    // the tree from inside). Returns the generation of the state it read.
    using AtOnceReader = std::function<void(const SettingsSectionReader& top, const SettingsSectionReader& parameters,
                                            const SettingsSectionReader& curve)>;
    std::uint64_t readAtOnce(const AtOnceReader& read) const;

    // The curve's ten numbers (X1..X5, Y1..Y5 of Parameters/Curve) written
    // as one write: a reader at once sees the old curve or the new one.
    // Discarded, like every write, without a Curve dictionary.
    void setCurve(const settings::CurvePoints& points);

    // Moves on with every write and reset (any thread); a value built from
    // the tree at one generation is still true while it has not moved.
    std::uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }

    // Shorthands for the top level.
    bool boolValue(std::string_view key) const { return top().boolValue(key); }
    std::uint32_t unsignedValue(std::string_view key) const { return top().unsignedValue(key); }
    float floatValue(std::string_view key) const { return top().floatValue(key); }
    void setBool(std::string_view key, bool value) { top().setBool(key, value); }
    void setUnsigned(std::string_view key, std::uint32_t value) { top().setUnsigned(key, value); }
    void setFloat(std::string_view key, float value) { top().setFloat(key, value); }

    // The XML property list of the whole tree, made under the lock; nothing
    // for an absent tree or a value XML cannot carry.
    std::optional<std::string> serializeXml() const;
    // A deep copy of the tree (tests, tools); nullptr when absent.
    std::shared_ptr<plist::Dictionary> snapshot() const;

private:
    friend class SettingsSectionReader;
    friend class SettingsSection;
    std::shared_ptr<plist::Dictionary> sectionLocked(int depth) const;
    std::optional<plist::Value> get(int depth, std::string_view key, bool lockHeld) const;
    float getFloat(int depth, std::string_view key, bool lockHeld) const;
    std::optional<plist::Value> getLocked(int depth, std::string_view key) const;
    float getFloatLocked(int depth, std::string_view key) const;
    void changedLocked() { m_generation.fetch_add(1, std::memory_order_release); }
    void set(int depth, std::string_view key, plist::Value value);
    void setFloats(int depth, std::initializer_list<std::pair<std::string_view, float>> values);

    mutable std::mutex m_mutex;
    std::shared_ptr<plist::Dictionary> m_root;
    std::shared_ptr<const plist::Dictionary> m_defaults;
    mutable std::set<std::string> m_replacedKeys;
    std::atomic<std::uint64_t> m_generation{0};
};
