#pragma once

#include <QDateTime>
#include <QUuid>

#include <functional>

namespace tunestead {

/// The wall-clock date, injected so tests fix it.
struct DateGenerator
{
    std::function<QDateTime()> generate;

    QDateTime operator()() const { return generate(); }

    static DateGenerator live();
    static DateGenerator constant(const QDateTime &date);
};

/// New UUIDs, injected so tests get predictable ones.
struct UUIDGenerator
{
    std::function<QUuid()> generate;

    QUuid operator()() const { return generate(); }

    static UUIDGenerator live();
    static UUIDGenerator constant(const QUuid &uuid);
    /// 00000000-0000-0000-0000-000000000000, then ...0001, ...0002 and so on.
    static UUIDGenerator incrementing();
};

/// The canonical upper-case text form without braces ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString uuidString(const QUuid &uuid);

} // namespace tunestead
