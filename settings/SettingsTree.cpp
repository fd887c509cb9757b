/*
 * Turns each read or write of a settings key into one locked lookup. A section handle holds no
 * values: it passes its depth and the key to the tree, which takes the mutex, walks from the root
 * to the dictionary at that depth and works there. Methods ending in Locked expect the mutex to be
 * held already, either by their caller here or by readAtOnce, whose readers carry a flag that
 * skips locking. Writers move the generation on before they release the mutex, so a batch counts
 * as one change.
 */
#include "settings/SettingsTree.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyListXml.h"

#include <cmath>

bool SettingsSectionReader::boolValue(std::string_view key) const
{
    // An absent tree, a missing nested dictionary and a missing key all arrive here as nullopt, so
    // they read alike; contains() tells a missing key from a stored false.
    auto v = m_tree->get(m_depth, key, m_lockHeld);
    return v ? v->asBool() : false;
}

std::uint32_t SettingsSectionReader::unsignedValue(std::string_view key) const
{
    auto v = m_tree->get(m_depth, key, m_lockHeld);
    return v ? v->asUInt32() : 0;
}

float SettingsSectionReader::floatValue(std::string_view key) const
{
    return m_tree->getFloat(m_depth, key, m_lockHeld);
}

std::string SettingsSectionReader::stringValue(std::string_view key) const
{
    auto v = m_tree->get(m_depth, key, m_lockHeld);
    // The pointer leads into the local copy v, so the text must be copied out before v goes out of
    // scope.
    const std::string* text = v ? v->string() : nullptr;
    return text ? *text : std::string();
}

bool SettingsSectionReader::contains(std::string_view key) const
{
    return m_tree->get(m_depth, key, m_lockHeld).has_value();
}

void SettingsSection::setBool(std::string_view key, bool value)
{
    m_writableTree->set(m_depth, key, plist::Value(value));
}

void SettingsSection::setUnsigned(std::string_view key, std::uint32_t value)
{
    m_writableTree->set(m_depth, key, plist::Value(value));
}

void SettingsSection::setFloat(std::string_view key, float value)
{
    m_writableTree->set(m_depth, key, plist::Value(value));
}

void SettingsSection::setString(std::string_view key, std::string value)
{
    m_writableTree->set(m_depth, key, plist::Value(std::move(value)));
}

namespace {

// The dictionary at depth 0 (top), 1 (Parameters) or 2 (Parameters/Curve).
const plist::Dictionary* sectionOf(const plist::Dictionary* root, int depth)
{
    // A null at one level is carried through to the result. The result is a plain pointer, so the
    // caller must keep the root alive while using it.
    const plist::Dictionary* dict = root;
    if (dict && depth >= 1)
        dict = dict->dictionary(settings::kParameters).get();
    if (dict && depth >= 2)
        dict = dict->dictionary(settings::kCurve).get();
    return dict;
}

} // namespace

void SettingsTree::setDefaults(std::shared_ptr<const plist::Dictionary> defaults)
{
    std::lock_guard lock(m_mutex);
    m_defaults = std::move(defaults);
}

float SettingsTree::getFloat(int depth, std::string_view key, bool lockHeld) const
{
    // std::mutex is not recursive: locking again on the thread that runs readAtOnce would be
    // undefined behaviour, typically a hang.
    if (lockHeld)
        return getFloatLocked(depth, key);
    std::lock_guard lock(m_mutex);
    return getFloatLocked(depth, key);
}

float SettingsTree::getFloatLocked(int depth, std::string_view key) const
{
    auto dict = sectionLocked(depth);
    const plist::Value* stored = dict ? dict->get(key) : nullptr;
    if (!stored)
        return 0.0f;
    const float value = stored->asFloat();
    if (std::isfinite(value))
        return value;

    float fallback = 0.0f;
    // The default is tested for finiteness too, so a bad number in the defaults leaves the
    // fallback at 0.
    if (const plist::Dictionary* defaults = sectionOf(m_defaults.get(), depth))
        if (const plist::Value* v = defaults->get(key); v && std::isfinite(v->asFloat()))
            fallback = v->asFloat();
    // Taken before the set below, because stored points at the entry that is about to be replaced.
    // It is read as a double so that the log can show a number too large for a float.
    const double was = stored->asDouble();
    // emplace reports true only for a key not yet in the set. The set holds bare key names,
    // without their depth, and reset does not empty it.
    if (m_replacedKeys.emplace(key).second)
        foundation::log("Settings: %.*s holds %g, which is not a usable number; using %g instead.", int(key.size()),
                        key.data(), was, double(fallback));
    // The generation stays put: a float read returns the fallback both before and after this
    // store, so nothing built from such reads goes stale.
    dict->set(key, plist::Value(fallback));
    return fallback;
}

void SettingsTree::reset(std::shared_ptr<plist::Dictionary> root)
{
    std::lock_guard lock(m_mutex);
    m_root = std::move(root);
    // Moves on for a null root as well, so values built from the former tree are seen as stale.
    changedLocked();
}

bool SettingsTree::isPresent() const
{
    std::lock_guard lock(m_mutex);
    return m_root != nullptr;
}

std::shared_ptr<plist::Dictionary> SettingsTree::sectionLocked(int depth) const
{
    std::shared_ptr<plist::Dictionary> dict = m_root;
    if (dict && depth >= 1)
        dict = dict->dictionary(settings::kParameters);
    if (dict && depth >= 2)
        dict = dict->dictionary(settings::kCurve);
    return dict;
}

std::optional<plist::Value> SettingsTree::get(int depth, std::string_view key, bool lockHeld) const
{
    if (lockHeld)
        return getLocked(depth, key);
    std::lock_guard lock(m_mutex);
    return getLocked(depth, key);
}

std::optional<plist::Value> SettingsTree::getLocked(int depth, std::string_view key) const
{
    auto dict = sectionLocked(depth);
    if (!dict)
        return std::nullopt;
    const plist::Value* v = dict->get(key);
    if (!v)
        return std::nullopt;
    // Returned by value, since the entry may be changed by another thread once the mutex is
    // released.
    return *v;
}

void SettingsTree::set(int depth, std::string_view key, plist::Value value)
{
    std::lock_guard lock(m_mutex);
    // A discarded write leaves the generation alone, as nothing a reader could see has changed.
    if (auto dict = sectionLocked(depth)) {
        dict->set(key, std::move(value));
        changedLocked();
    }
}

void SettingsSection::setFloats(std::initializer_list<std::pair<std::string_view, float>> values)
{
    m_writableTree->setFloats(m_depth, values);
}

void SettingsTree::setFloats(int depth, std::initializer_list<std::pair<std::string_view, float>> values)
{
    std::lock_guard lock(m_mutex);
    auto dict = sectionLocked(depth);
    if (!dict)
        return;
    for (const auto& [key, value] : values)
        dict->set(key, plist::Value(value));
    // One step for the whole batch: three values written here move the generation by 1, not 3.
    changedLocked();
}

void SettingsTree::setCurve(const settings::CurvePoints& points)
{
    std::lock_guard lock(m_mutex);
    auto curve = sectionLocked(2);
    if (!curve)
        return;
    for (std::size_t i = 0; i < settings::kCurvePointCount; ++i) {
        curve->set(settings::kCurveX[i], plist::Value(points[i].x));
        curve->set(settings::kCurveY[i], plist::Value(points[i].y));
    }
    changedLocked();
}

std::uint64_t SettingsTree::readAtOnce(const AtOnceReader& read) const
{
    std::lock_guard lock(m_mutex);
    read(SettingsSectionReader(*this, 0, true), SettingsSectionReader(*this, 1, true),
         SettingsSectionReader(*this, 2, true));
    // Relaxed order is enough because writers change the generation only with this mutex held, so
    // the number belongs to exactly the state just read.
    return m_generation.load(std::memory_order_relaxed);
}

std::optional<std::string> SettingsTree::serializeXml() const
{
    std::lock_guard lock(m_mutex);
    if (!m_root)
        return std::nullopt;
    return plist::serializeXml(*m_root);
}

std::shared_ptr<plist::Dictionary> SettingsTree::snapshot() const
{
    std::lock_guard lock(m_mutex);
    // Handing out m_root itself would let the caller see later writes, which change the
    // dictionaries in place without the caller holding the mutex.
    return m_root ? m_root->deepCopy() : nullptr;
}
