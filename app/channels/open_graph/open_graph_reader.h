#pragma once

#include "app/channels/open_graph/public_address_guard.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace tunestead {

/// A page's Open Graph metadata: each `property` (or `name`) of its meta elements, exactly as
/// written, with its `content` texts in document order; "title" holds the document title.
struct OpenGraphResponse
{
    QMap<QString, QStringList> source;

    std::optional<QStringList> values(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QUrl> url(const QString &key) const;
    std::optional<double> number(const QString &key) const;

    /// "og:title", else the document title.
    std::optional<QString> title() const;
    std::optional<QString> type() const { return string(u"og:type"_qs); }
    std::optional<QString> description() const { return string(u"og:description"_qs); }
    std::optional<QUrl> pageURL() const { return url(u"og:url"_qs); }
    std::optional<QUrl> image() const { return url(u"og:image"_qs); }
    std::optional<QString> imageAlt() const { return string(u"og:image:alt"_qs); }
    std::optional<QUrl> imageSecureURL() const { return url(u"og:image:secure_url"_qs); }
    std::optional<QString> imageType() const { return string(u"og:image:type"_qs); }
    std::optional<double> imageWidth() const { return number(u"og:image:width"_qs); }
    std::optional<double> imageHeight() const { return number(u"og:image:height"_qs); }
    std::optional<QString> siteName() const { return string(u"og:site_name"_qs); }
    std::optional<QStringList> restrictionsCountryAllowed() const
    {
        return values(u"og:restrictions:country:allowed"_qs);
    }
    std::optional<QUrl> audio() const { return url(u"og:audio"_qs); }
    std::optional<QString> determiner() const { return string(u"og:determiner"_qs); }
    std::optional<QString> locale() const { return string(u"og:locale"_qs); }
    std::optional<QStringList> localeAlternate() const { return values(u"og:locale:alternate"_qs); }
    std::optional<QUrl> video() const { return url(u"og:video"_qs); }
};

class OpenGraphError : public std::runtime_error
{
public:
    enum class Kind
    {
        parsingError,
        invalidURL,
        fetchError,
        invalidResponse,
    };

    explicit OpenGraphError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

/// Loads linked pages and reads their Open Graph metadata. Pages are fetched through the
/// public-address guard: http(s) only, public hosts only, at most 1 MiB. Only the page's head is
/// parsed (see `PageHead`), and a fetched page is parsed off the GUI thread.
class OpenGraphReader
{
public:
    static constexpr qint64 pageLimit = 1024 * 1024;

    /// `requestTimeout` bounds each wait for data; the whole fetch, parse included, ends at
    /// `deadline`. Without a `network`, the one `PublicFetchNetworkDependency` gives here.
    OpenGraphReader(Clock &clock, Duration requestTimeout = std::chrono::seconds(60),
        Duration deadline = std::chrono::seconds(60), PublicFetchNetworkOver network = {});

    QCoro::Task<OpenGraphResponse> fetch(QUrl url) const;
    /// Reads the meta elements and the title of the page's head.
    static OpenGraphResponse parse(const QString &html);

private:
    Clock *m_clock;
    HttpSession m_session;
    Duration m_deadline;
    PublicFetchNetworkOver m_network;
};

} // namespace tunestead
