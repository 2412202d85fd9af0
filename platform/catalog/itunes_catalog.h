#pragma once

#include "kit/async/cancellation.h"
#include "kit/http/http_session.h"
#include "kit/http/jittered_retry_policy.h"
#include "platform/catalog/catalog_song.h"

#include <QJsonDocument>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tunestead {

/// The public iTunes Search API: songs by their Apple Music identifier ("/lookup") and by a
/// search term ("/search"). No account or key is needed. Artists are namespaced "itunes:".
///
/// Errors reach the caller unchanged: `HttpError` for a transport failure, a status outside
/// 200-299 or an answer that is not JSON, `CancelledError` when the token fires.
class ITunesCatalog
{
public:
    ITunesCatalog(HttpSession session, QString baseURL, std::optional<JitteredRetryPolicy> retryPolicy = {});

    /// The song with this identifier; none when the catalog has no song under it.
    QCoro::Task<std::optional<CatalogSong>> lookup(QString songID, CancellationToken token = {}) const;
    /// The first of at most `limit` songs the catalog finds for `term`.
    QCoro::Task<std::optional<CatalogSong>> search(QString term, int limit, CancellationToken token = {}) const;

    QUrl lookupURL(const QString &songID) const;
    QUrl searchURL(const QString &term, int limit) const;

    /// The first song among the answer's "results" (wrapper type "track", kind "song"); entries
    /// without an identifier or a title are passed over.
    static std::optional<CatalogSong> firstSong(const QJsonDocument &document);

private:
    QCoro::Task<std::optional<CatalogSong>> fetch(QUrl url, CancellationToken token) const;

    HttpSession m_session;
    QString m_baseURL;
    std::optional<JitteredRetryPolicy> m_retryPolicy;
};

} // namespace tunestead
