#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"
#include "kit/http/jittered_retry_policy.h"
#include "platform/catalog/catalog_song.h"

#include <QJsonDocument>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tunestead {

/// The MusicBrainz web service (ws/2): recordings by ISRC. MusicBrainz allows one request per
/// second and asks every client to name itself, so requests start at least one second apart on
/// the injected clock and carry a User-Agent with the application's name, version and a contact
/// address. Artists are namespaced "mb:".
///
/// Errors reach the caller unchanged: `HttpError` for a transport failure, a status outside
/// 200-299 (404 means no recording and is none) or an answer that is not JSON, `CancelledError`
/// when the token fires (also while waiting for the request's turn).
class MusicBrainzCatalog
{
public:
    static constexpr Duration requestSpacing = std::chrono::seconds(1);

    MusicBrainzCatalog(HttpSession session, QString baseURL, QString userAgent, std::shared_ptr<Clock> clock,
        std::optional<JitteredRetryPolicy> retryPolicy = {});

    /// The first recording with this ISRC. A text that is not an ISRC (two letters, three letters
    /// or digits, seven digits; hyphens and blanks are ignored) is none without a request.
    QCoro::Task<std::optional<CatalogSong>> lookupByISRC(QString isrc, CancellationToken token = {}) const;

    QUrl isrcURL(const QString &isrc) const;

    /// "<name>/<version> ( <contact> )".
    static QString userAgent(const QString &appName, const QString &version, const QString &contactURL);
    /// The ISRC in its plain form (upper case, no hyphens or blanks), or none.
    static std::optional<QString> normalizedISRC(const QString &text);
    /// The first recording of an ISRC answer.
    static std::optional<CatalogSong> firstRecording(const QJsonDocument &document);

private:
    struct Turns
    {
        std::optional<Duration> nextStart;
    };
    QCoro::Task<void> waitForTurn(CancellationToken token) const;

    HttpSession m_session;
    QString m_baseURL;
    QString m_userAgent;
    std::shared_ptr<Clock> m_clock;
    std::optional<JitteredRetryPolicy> m_retryPolicy;
    std::shared_ptr<Turns> m_turns = std::make_shared<Turns>();
};

} // namespace tunestead
