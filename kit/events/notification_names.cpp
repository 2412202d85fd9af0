/*
 * Builds the names that notifications are posted and observed under, by joining the build's bundle
 * identifier to a fixed suffix. Each is cached in a function-local static and returned by
 * reference.
 */
#include "kit/events/notification_names.h"

namespace tunestead {

namespace {

QString named(QStringView suffix)
{
    // The u"" prefix joins the macro's string literal at compile time and makes the whole of it
    // UTF-16.
    return NotificationName::make(QStringView(u"" TUNESTEAD_BUNDLE_ID), suffix);
}

} // namespace

QString NotificationName::make(QStringView bundleId, QStringView suffix)
{
    // The suffix brings its own dot: "org.example" and ".trackDeleted" give
    // "org.example.trackDeleted".
    return (bundleId.isEmpty() ? QStringView(u"notABundle") : bundleId) + suffix;
}

const QString &NotificationName::trackRecognized()
{
    static const QString name = named(u".trackRecognized");
    return name;
}

const QString &NotificationName::trackPublished()
{
    static const QString name = named(u".trackPublished");
    return name;
}

const QString &NotificationName::trackEnriched()
{
    static const QString name = named(u".trackEnriched");
    return name;
}

const QString &NotificationName::trackSentimentChanged()
{
    static const QString name = named(u".trackSentimentChanged");
    return name;
}

const QString &NotificationName::trackDeleted()
{
    static const QString name = named(u".trackDeleted");
    return name;
}

const QString &NotificationName::channelPublicationStored()
{
    static const QString name = named(u".channelPublicationStored");
    return name;
}

const QString &NotificationUserInfoKey::trackID()
{
    static const QString key = QStringLiteral("trackID");
    return key;
}

} // namespace tunestead
