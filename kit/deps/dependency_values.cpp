/*
 * Stores type-erased values under their key type; merging shares the stored pointers rather than
 * copying values, and keeps the present context when the other set has none.
 */
#include "kit/deps/dependency_values.h"

namespace tunestead {

void DependencyValues::merge(const DependencyValues &other)
{
    for (const auto &[key, value] : other.m_values)
        m_values[key] = value;
    if (other.m_context)
        m_context = other.m_context;
}

std::shared_ptr<const void> DependencyValues::find(std::type_index key) const
{
    auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : found->second;
}

void DependencyValues::insert(std::type_index key, std::shared_ptr<const void> value)
{
    m_values[key] = std::move(value);
}

} // namespace tunestead
