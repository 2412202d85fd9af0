#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tunestead {

/// A downloaded cover image and its format ("png", "jpeg", ...).
struct ArtworkImage
{
    QByteArray data;
    QByteArray format;
};

/// Why no artwork came.
class ArtworkDownloadError : public std::exception
{
public:
    explicit ArtworkDownloadError(QString description)
        : m_description(std::move(description))
        , m_what(m_description.toUtf8())
    {
    }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

/// Fetches a track's cover for a notification or the widget. The address comes from a
/// recognition service or a catalog, so only what is plainly a picture is taken: an http or
/// https address (redirects never lead to a less safe one), a 2xx answer, at most 5 MB, and
/// bytes that read as an image. GUI thread.
class ArtworkDownloader
{
public:
    static constexpr qint64 maxBytes = 5 * 1024 * 1024;

    /// The transfer is abandoned after `timeout` on `clock`.
    explicit ArtworkDownloader(std::shared_ptr<Clock> clock, Duration timeout = std::chrono::seconds(20));

    /// Throws `ArtworkDownloadError`, or `CancelledError` when `token` fires.
    QCoro::Task<ArtworkImage> download(QUrl url, CancellationToken token = {}) const;

    /// http or https with a host.
    static bool isDownloadable(const QUrl &url);
    /// The image format the bytes are in; none when they are not an image.
    static std::optional<QByteArray> imageFormat(const QByteArray &data);

private:
    std::shared_ptr<QNetworkAccessManager> m_manager;
    std::shared_ptr<Clock> m_clock;
    Duration m_timeout;
};

} // namespace tunestead
