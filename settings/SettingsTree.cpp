#include "settings/SettingsTree.h"

#include "platform/foundation/PropertyListXml.h"

bool SettingsSectionReader::boolValue(std::string_view key) const
{
    auto v = m_tree->get(m_depth, key);
    return v ? v->asBool() : false;
}

std::uint32_t SettingsSectionReader::unsignedValue(std::string_view key) const
{
    auto v = m_tree->get(m_depth, key);
    return v ? v->asUInt32() : 0;
}

float SettingsSectionReader::floatValue(std::string_view key) const
{
    auto v = m_tree->get(m_depth, key);
    return v ? v->asFloat() : 0.0f;
}

bool SettingsSectionReader::contains(std::string_view key) const
{
    return m_tree->get(m_depth, key).has_value();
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

void SettingsTree::reset(std::shared_ptr<plist::Dictionary> root)
{
    std::lock_guard lock(m_mutex);
    m_root = std::move(root);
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

std::optional<plist::Value> SettingsTree::get(int depth, std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto dict = sectionLocked(depth);
    if (!dict)
        return std::nullopt;
    const plist::Value* v = dict->get(key);
    if (!v)
        return std::nullopt;
    return *v;
}

void SettingsTree::set(int depth, std::string_view key, plist::Value value)
{
    std::lock_guard lock(m_mutex);
    if (auto dict = sectionLocked(depth))
        dict->set(key, std::move(value));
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
    return m_root ? m_root->deepCopy() : nullptr;
}
