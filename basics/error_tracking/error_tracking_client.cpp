#include "basics/error_tracking/error_tracking_client.h"

#include "basics/app_details/app_details.h"

#include <QJsonArray>
#include <QSysInfo>

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace tunestead {

namespace {

QString typeName(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
}

} // namespace

ErrorTrackingClient::ErrorTrackingClient(ErrorTrackingOptions options, std::shared_ptr<ErrorEventTransport> transport,
                                         DateGenerator date, UUIDGenerator uuid)
    : m_options(std::move(options))
    , m_dsn(SentryDSN::parse(m_options.dsn))
    , m_transport(std::move(transport))
    , m_date(std::move(date))
    , m_uuid(std::move(uuid))
{
}

std::shared_ptr<ErrorTrackingClient> ErrorTrackingClient::off()
{
    return std::make_shared<ErrorTrackingClient>(ErrorTrackingOptions{}, nullptr);
}

void ErrorTrackingClient::captureError(const std::exception &error, const std::optional<QVariantMap> &customMetadata)
{
    if (isEnabled())
        send(makeErrorEvent(error, customMetadata));
}

void ErrorTrackingClient::captureMessage(const QString &message)
{
    if (isEnabled())
        send(makeMessageEvent(message));
}

ErrorEvent ErrorTrackingClient::makeErrorEvent(const std::exception &error,
                                               const std::optional<QVariantMap> &customMetadata) const
{
    ErrorEvent event;
    event.eventId = m_uuid().toString(QUuid::Id128);
    event.payload = basePayload(event.eventId, QStringLiteral("error"));
    const QJsonObject exception{
        {QStringLiteral("type"), typeName(error)},
        {QStringLiteral("value"), QString::fromUtf8(error.what())},
    };
    event.payload.insert(QStringLiteral("exception"),
                         QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}});
    if (customMetadata) {
        QJsonObject contexts = event.payload.value(QStringLiteral("contexts")).toObject();
        contexts.insert(QStringLiteral("Custom Metadata"), QJsonObject::fromVariantMap(*customMetadata));
        event.payload.insert(QStringLiteral("contexts"), contexts);
    }
    return event;
}

ErrorEvent ErrorTrackingClient::makeMessageEvent(const QString &message) const
{
    ErrorEvent event;
    event.eventId = m_uuid().toString(QUuid::Id128);
    event.payload = basePayload(event.eventId, QStringLiteral("info"));
    event.payload.insert(QStringLiteral("message"), QJsonObject{{QStringLiteral("formatted"), message}});
    return event;
}

QJsonObject ErrorTrackingClient::basePayload(const QString &eventId, const QString &level) const
{
    // No user, host name or request data: nothing that identifies the person or carries a token.
    const QJsonObject os{
        {QStringLiteral("name"), QStringLiteral("Linux")},
        {QStringLiteral("version"), QSysInfo::kernelVersion()},
        {QStringLiteral("distribution_pretty_name"), QSysInfo::prettyProductName()},
    };
    QJsonObject payload{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), m_date().toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), level},
        {QStringLiteral("release"), m_options.releaseName},
        {QStringLiteral("dist"), m_options.dist},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("contexts"), QJsonObject{{QStringLiteral("os"), os}}},
        {QStringLiteral("sdk"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("tunestead.error-tracking")},
                     {QStringLiteral("version"), AppDetails::version()}}},
    };
    if (!m_options.tags.isEmpty()) {
        QJsonObject tags;
        for (auto it = m_options.tags.cbegin(); it != m_options.tags.cend(); ++it)
            tags.insert(it.key(), it.value());
        payload.insert(QStringLiteral("tags"), tags);
    }
    return payload;
}

void ErrorTrackingClient::send(const ErrorEvent &event)
{
    m_transport->send(*m_dsn, event);
}

} // namespace tunestead
