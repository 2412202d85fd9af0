#pragma once

#include <QList>

#include <algorithm>
#include <functional>
#include <utility>

namespace tunestead {

/// A list kept sorted by a value read from each element. It sorts at creation, on every set and
/// after every change made through `modify`. Elements with equal values keep their order.
template<typename Element, typename Value> class Sorted
{
public:
    enum class SortDirection
    {
        ascending,
        descending,
    };

    /// `property` reads the sort value of an element: a member pointer or any callable.
    template<typename Property>
    Sorted(QList<Element> wrappedValue, Property property, SortDirection direction)
        : m_keyPath([property](const Element &element) -> Value { return std::invoke(property, element); })
        , m_direction(direction)
        , m_array(std::move(wrappedValue))
    {
        sort();
    }

    const QList<Element> &wrappedValue() const { return m_array; }
    void setWrappedValue(QList<Element> value)
    {
        m_array = std::move(value);
        sort();
    }
    /// Changes the list in place, then sorts it again.
    template<typename Change> void modify(Change change)
    {
        change(m_array);
        sort();
    }

    SortDirection direction() const { return m_direction; }

private:
    void sort()
    {
        std::stable_sort(m_array.begin(), m_array.end(), [this](const Element &a, const Element &b) {
            return m_direction == SortDirection::ascending ? m_keyPath(a) < m_keyPath(b) : m_keyPath(b) < m_keyPath(a);
        });
    }

    std::function<Value(const Element &)> m_keyPath;
    SortDirection m_direction;
    QList<Element> m_array;
};

} // namespace tunestead
