/*
 * Matches a URL against the scheme and the exact paths of the routes, runs the matching handlers
 * and answers x-callback requests. handle() decodes the query items once and reads the reply
 * targets from them before any route runs, so that a failing handler can still be answered.
 * Results and errors both pass through replyURL(), which builds the address and applies the target
 * check before openURL is called. An error without a valid x-error URL goes to errorHandler
 * instead.
 */
#include "app/url_scheme_handling/url_scheme_router.h"

#include "basics/opening/opening.h"

namespace tunestead {

namespace {

const QString kErrorCode = QStringLiteral("0");
const QString kQuote = QStringLiteral("\"");

// Only dataCorrupted leaves the switch and uses the error's own description, as it names no single
// parameter.
QString decodingMessage(const QueryDecodingError &error)
{
    switch (error.kind()) {
    case QueryDecodingError::Kind::keyNotFound:
        return u"Required parameter " + kQuote + error.key() + kQuote + u" not found.";
    case QueryDecodingError::Kind::valueNotFound:
        return u"Required value for parameter " + kQuote + error.codingPath().join(u'.') + kQuote + u" not found.";
    case QueryDecodingError::Kind::typeMismatch:
        return u"Value for parameter " + kQuote + error.codingPath().join(u'.') + kQuote + u" has incorrect type.";
    case QueryDecodingError::Kind::dataCorrupted:
        break;
    }
    return error.description();
}

// Name and value are escaped separately, so a "&" or "=" inside them cannot split the item: the
// value "a&b" becomes "a%26b". An item without a value is written without "=".
QString encodedItem(const QueryItem &item)
{
    QString text = QString::fromLatin1(QUrl::toPercentEncoding(item.name));
    if (item.value)
        text += u'=' + QString::fromLatin1(QUrl::toPercentEncoding(*item.value));
    return text;
}

} // namespace

URLSchemeRouter::XCallback URLSchemeRouter::XCallback::decode(const QueryItemContainer &container)
{
    return { container.optionalText(QStringLiteral("x-success")), container.optionalText(QStringLiteral("x-error")) };
}

// The message is made from the member, not the moved-from parameter, so the members' declaration
// order matters.
URLSchemeRouter::DecodingError::DecodingError(QueryDecodingError decodingError)
    : m_decodingError(std::move(decodingError))
    , m_message(decodingMessage(m_decodingError))
    , m_what(m_message.toUtf8())
{
}

URLSchemeRouter::URLSchemeRouter(QString scheme, ErrorHandler handler, QueryItemDecoder decoder)
    : openURL([](const QUrl &url) { Opening::open(url); })
    , errorHandler(std::move(handler))
    , m_scheme(std::move(scheme))
    , m_decoder(decoder)
{
}

bool URLSchemeRouter::handle(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (url.scheme().isEmpty() || url.scheme() != m_scheme)
        return false;

    const QueryItems items = queryItems(url);
    std::optional<XCallback> callback;
    try {
        callback = m_decoder.decode<XCallback>(items);
    } catch (...) {
        // Treated as a request without x-callback parameters; nothing is reported.
    }

    const QString path = url.path(QUrl::FullyDecoded);
    for (const Route &route : std::as_const(m_routes)) {
        if (route.path != path)
            continue;
        QueryItems result;
        try {
            result = route.handler(items);
        } catch (const std::exception &error) {
            sendError(callback, error);
            // A failure ends only this route. Later routes with the same path still run, and each
            // one sends its own reply.
            continue;
        } catch (...) {
            sendError(callback, std::runtime_error("unknown error"));
            continue;
        }
        sendSuccess(callback, result);
    }
    return true;
}

QString URLSchemeRouter::userFacingMessage(const std::exception &error)
{
    // The cast crosses from std::exception to the unrelated base UserFacingError, so it succeeds
    // only for errors that derive from both, as DecodingError does. For others, what() is not
    // passed on.
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error))
        return userFacing->userFacingMessage();
    return QStringLiteral("The request could not be completed.");
}

bool URLSchemeRouter::isAllowedReplyTarget(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        return false;
    return scheme != u"file" && scheme != u"data" && scheme != u"javascript" && scheme != m_scheme.toLower();
}

std::optional<QUrl> URLSchemeRouter::replyURL(const QString &target, const QueryItems &items) const
{
    // Strict parsing rejects a malformed target instead of repairing it.
    QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (!items.isEmpty()) {
        // The caller's own items stay in front; ours are appended in order.
        QStringList parts;
        const QString existing = url.query(QUrl::FullyEncoded);
        if (url.hasQuery())
            parts << existing;
        for (const QueryItem &item : items)
            parts << encodedItem(item);
        url.setQuery(parts.join(u'&'), QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
    }
    // Checked for every target, also when there are no items to add.
    if (!isAllowedReplyTarget(url))
        return std::nullopt;
    return url;
}

void URLSchemeRouter::sendSuccess(const std::optional<XCallback> &callback, const QueryItems &items)
{
    if (!callback || !callback->xSuccess)
        return;
    if (const auto url = replyURL(*callback->xSuccess, items))
        openURL(*url);
}

void URLSchemeRouter::sendError(const std::optional<XCallback> &callback, const std::exception &error)
{
    // A valid x-error URL takes the place of errorHandler, which is then not called even if
    // replyURL() yields nothing. An empty or malformed x-error falls through to errorHandler.
    if (callback && callback->xError && QUrl(*callback->xError, QUrl::StrictMode).isValid()) {
        const QueryItems items { { QStringLiteral("errorCode"), kErrorCode },
            { QStringLiteral("errorMessage"), userFacingMessage(error) } };
        if (const auto url = replyURL(*callback->xError, items))
            openURL(*url);
        return;
    }
    if (errorHandler)
        errorHandler(error);
}

} // namespace tunestead
