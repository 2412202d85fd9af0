/*
 * Downloads a picture over HTTP as a coroutine that waits on a single latch. The reply's end opens
 * that latch, and the size limit, the time-out and cancellation all work by aborting the reply,
 * which ends it too. Flags in a shared Transfer record which limit struck, so the code after the
 * wait can choose the right error. Only then are status, final address, size and content checked,
 * in that order.
 */
#include "app/services/artwork_downloader.h"

#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tunestead {

namespace {

// Shared by the coroutine, the reply's slots and the timer task, so it lives until the last of
// them lets go.
struct Transfer
{
    std::shared_ptr<ReadyLatch> finished = std::make_shared<ReadyLatch>();
    bool tooLarge = false;
    bool timedOut = false;
};

QCoro::Task<void> abortAfter(
    std::shared_ptr<Clock> clock, Duration timeout, CancellationToken stop, QPointer<QNetworkReply> reply, std::shared_ptr<Transfer> transfer)
{
    const bool elapsed = co_await clock->sleep(timeout, stop);
    // The reply may be gone by the time the sleep ends, which the QPointer reveals.
    if (elapsed && reply) {
        // Set before abort, because abort emits finished at once and the waiting code reads this
        // flag to name the cause.
        transfer->timedOut = true;
        reply->abort();
    }
}

} // namespace

ArtworkDownloader::ArtworkDownloader(std::shared_ptr<Clock> clock, Duration timeout)
    : m_manager(std::make_shared<QNetworkAccessManager>())
    , m_clock(std::move(clock))
    , m_timeout(timeout)
{
}

bool ArtworkDownloader::isDownloadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

std::optional<QByteArray> ArtworkDownloader::imageFormat(const QByteArray &data)
{
    // QBuffer takes a pointer to a non-const array, hence the copy; it shares the bytes until one
    // side is modified.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // Looks for a format that a Qt image plugin recognises, without decoding the whole picture.
    if (!reader.canRead())
        return std::nullopt;
    const QByteArray format = reader.format();
    if (format.isEmpty())
        return std::nullopt;
    return format;
}

QCoro::Task<ArtworkImage> ArtworkDownloader::download(QUrl url, CancellationToken token) const
{
    if (!isDownloadable(url))
        throw ArtworkDownloadError(QStringLiteral("not a web address"));
    token.throwIfCancelled();
    // Holds the manager, which owns its replies, through the wait even if this downloader is
    // destroyed meanwhile. Past the wait no member variable is used.
    const std::shared_ptr<QNetworkAccessManager> manager = m_manager;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    auto transfer = std::make_shared<Transfer>();
    // Qt does not allow a reply to be deleted inside a slot on its finished signal, so every way
    // out of this coroutine goes through deleteLater.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        manager->get(request), [](QNetworkReply *finished) { finished->deleteLater(); });
    QNetworkReply *raw = reply.get();
    QObject::connect(raw, &QNetworkReply::finished, raw, [transfer] { transfer->finished->open(); });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [transfer, raw](qint64 received, qint64 total) {
        // The total is -1 when the server announces no size, so the received count has to be
        // checked as well. Exactly 5242880 bytes still pass.
        if (received > maxBytes || total > maxBytes) {
            transfer->tooLarge = true;
            raw->abort();
        }
    });
    // Covers a reply that had already finished before the slot was connected, whose signal would
    // never come.
    if (raw->isFinished())
        transfer->finished->open();

    CancellationSource timerStop;
    spawn(abortAfter(m_clock, m_timeout, timerStop.token(), QPointer<QNetworkReply>(raw), transfer),
        QStringLiteral("ArtworkDownloader time-out"));
    const QPointer<QNetworkReply> guarded(raw);
    auto subscription = token.onCancel([guarded] {
        QMetaObject::invokeMethod(guarded, [guarded] {
            if (guarded)
                guarded->abort();
        });
    });

    co_await transfer->finished->wait();
    // Ends the timer task's sleep early, so that it does not linger for the rest of the time-out.
    timerStop.cancel();
    subscription.reset();

    // Checked first: an abort through the token also leaves the reply with an error, which would
    // otherwise be reported as a failed download.
    if (token.isCancelled())
        throw CancelledError();
    if (transfer->tooLarge)
        throw ArtworkDownloadError(QStringLiteral("the picture is larger than 5 MB"));
    if (transfer->timedOut)
        throw ArtworkDownloadError(QStringLiteral("the download timed out"));
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer came, as with a failed host lookup. A 404 also sets an
    // error, but goes on to be reported by its number.
    if (raw->error() != QNetworkReply::NoError && status == 0)
        throw ArtworkDownloadError(raw->errorString());
    if (status < 200 || status > 299)
        throw ArtworkDownloadError(QStringLiteral("the server answered %1").arg(status));
    // After redirects the reply's url is the final address, which must meet the same conditions as
    // the first.
    if (!isDownloadable(raw->url()))
        throw ArtworkDownloadError(QStringLiteral("redirected to something that is not a web address"));
    const QByteArray data = raw->readAll();
    if (data.size() > maxBytes)
        throw ArtworkDownloadError(QStringLiteral("the picture is larger than 5 MB"));
    const std::optional<QByteArray> format = imageFormat(data);
    if (!format)
        throw ArtworkDownloadError(QStringLiteral("the answer is not a picture"));
    co_return ArtworkImage { data, *format };
}

} // namespace tunestead
