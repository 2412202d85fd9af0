#include "basics/error_tracking/error_event.h"

#include <QJsonDocument>

namespace tunestead {

QByteArray ErrorEvent::envelope(const QDateTime &sentAt) const
{
    const QJsonObject header{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("sent_at"), sentAt.toUTC().toString(Qt::ISODateWithMs)},
    };
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    const QJsonObject itemHeader{
        {QStringLiteral("type"), QStringLiteral("event")},
        {QStringLiteral("length"), qint64(body.size())},
    };
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n'
        + QJsonDocument(itemHeader).toJson(QJsonDocument::Compact) + '\n' + body + '\n';
}

} // namespace tunestead
