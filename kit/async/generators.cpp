/*
 * Builds date and UUID generators as small structs around a lambda, either live, fixed or
 * counting, and formats UUIDs as text.
 */
#include "kit/async/generators.h"

#include <memory>

namespace tunestead {

DateGenerator DateGenerator::live()
{
    return {[] { return QDateTime::currentDateTimeUtc(); }};
}

DateGenerator DateGenerator::constant(const QDateTime &date)
{
    return {[date] { return date; }};
}

UUIDGenerator UUIDGenerator::live()
{
    return {[] { return QUuid::createUuid(); }};
}

UUIDGenerator UUIDGenerator::constant(const QUuid &uuid)
{
    return {[uuid] { return uuid; }};
}

UUIDGenerator UUIDGenerator::incrementing()
{
    // Shared, so copies of the generator continue one sequence instead of each restarting at zero.
    auto counter = std::make_shared<quint64>(0);
    return {[counter] {
        // Hexadecimal, padded to 12 digits: a count of 10 ends in 00000000000a.
        const QString text = QStringLiteral("00000000-0000-0000-0000-%1").arg(*counter, 12, 16, QLatin1Char('0'));
        ++*counter;
        return QUuid::fromString(text);
    }};
}

QString uuidString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace tunestead
