#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>

namespace tunestead {

/// The stored texts of an enumeration whose cases are 0, 1, 2 ... in declaration order.
/// Each such enumeration specialises this with `typeName` and `texts` (one per case, in order).
template<typename E> struct RawValues;

/// The stored text of a case.
template<typename E> QString rawValue(E value)
{
    return QString::fromLatin1(RawValues<E>::texts[static_cast<std::size_t>(value)]);
}

/// The case whose stored text equals `text` exactly (case-sensitive, whole text).
template<typename E> std::optional<E> fromRawValue(const QString &text)
{
    const auto &texts = RawValues<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (text == QLatin1String(texts[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

/// Every case, in declaration order.
template<typename E> constexpr auto allCases()
{
    constexpr std::size_t count = RawValues<E>::texts.size();
    std::array<E, count> cases {};
    for (std::size_t i = 0; i < count; ++i)
        cases[i] = static_cast<E>(i);
    return cases;
}

} // namespace tunestead
