/*
 * Talks to Bluesky servers over XRPC: signs in, renews and checks sessions, and creates posts with
 * facets and a link card. The free functions find links, mentions and tags, count graphemes and
 * derive record keys without any network; Core holds the shared state and request helpers, and the
 * BlueskyAPI methods combine them. createPost works in a fixed order: session check, lookup by
 * record key, facets, card, then the create request with its fallbacks. Tokens are read back from
 * the keychain, so a login or refresh has to store them before a later call can use them.
 * BlueskyClient wraps it all in replaceable functions.
 */
#include "app/channels/bluesky/bluesky_client.h"

#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/open_graph/open_graph_reader.h"
#include "app/channels/open_graph/public_address_guard.h"
#include "app/channels/web_service/channel_log.h"
#include "basics/string_extensions/text_characters.h"
#include "kit/deps/dependencies.h"
#include "kit/http/http_error.h"
#include "kit/http/http_response.h"
#include "kit/http/http_session.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

#include <unicode/ubrk.h>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcBluesky, TUNESTEAD_BUNDLE_ID ".BlueskyClient")

void logInfo(const QString &message, const char *function)
{
    writeChannelLog(lcBluesky, ChannelLogLevel::info, message, function);
}

constexpr int kMaxGraphemes = 300;
constexpr int kMaxBytes = 3000;
// Bytes allowed for a card's picture, applied both to the guarded fetch and to the session that
// carries it. A picture that cannot be had within it costs the thumbnail, not the post.
constexpr qint64 kThumbnailLimit = 1000000;
const QString kPostCollection = u"app.bsky.feed.post"_qs;

/// https, or plain http to a loopback host while tests allow it.
bool isAllowedServer(const QString &address)
{
    // Strict mode rejects a malformed address where the tolerant default would try to repair it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && isLoopbackAllowedForTests() && QHostAddress(url.host()).isLoopback();
}

// The identifier is appended to the directory's address in resolvePDSEndpoint, so its form is
// checked first. Another kind, such as did:web, does not match, and login then uses the default
// server.
bool isPlcDid(const QString &did)
{
    static const QRegularExpression pattern(u"^did:plc:[a-z2-7]{24}$"_qs);
    return pattern.match(did).hasMatch();
}

QUrl xrpc(const QString &server, const QString &method, const QUrlQuery &query = {})
{
    // Stored server addresses may end in slashes; removing them keeps the path from starting with
    // "//xrpc/".
    QString base = server;
    while (base.endsWith(u'/'))
        base.chop(1);
    QUrl url(base + u"/xrpc/"_qs + method);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QUrlQuery queryOf(const QString &name, const QString &value)
{
    QUrlQuery query;
    // Every reserved character encoded, so a handle cannot add parameters of its own.
    query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query;
}

// An answer whose JSON is not an object gives an empty object, so errorName and errorMessage
// return empty strings for it rather than failing.
QJsonObject bodyObject(const HttpResponse &response)
{
    return parseJsonAnswer(response.body).object();
}

QString errorName(const HttpResponse &response)
{
    return bodyObject(response).value(u"error"_qs).toString();
}

QString errorMessage(const HttpResponse &response)
{
    return bodyObject(response).value(u"message"_qs).toString();
}

QString statusText(const HttpResponse &response)
{
    return u"status %1 %2"_qs.arg(response.statusCode).arg(errorName(response));
}

// 401 and 403 count whatever the body says. A 400 can mean many things, so it counts only under
// the two token error names; a 400 "InvalidRequest" is no expired session.
bool isExpiredSession(const HttpResponse &response)
{
    if (response.statusCode == 401 || response.statusCode == 403)
        return true;
    const QString name = errorName(response);
    return response.statusCode == 400 && (name == u"ExpiredToken" || name == u"InvalidToken");
}

// The kind chosen here decides what happens next: tokenExpired sends the channel into recover,
// while networkError makes sessionWithNetworkRetry ask once more. A 500 therefore gets a second
// try and a 429 does not.
BlueskyError mapSessionError(const HttpResponse &response)
{
    if (isExpiredSession(response))
        return BlueskyError::of(BlueskyError::Kind::tokenExpired);
    if (response.statusCode == 429)
        return BlueskyError::of(BlueskyError::Kind::rateLimited);
    logInfo(u"mapSessionError default branch: "_qs + statusText(response), "mapSessionError");
    return BlueskyError::networkError(statusText(response));
}

// A 401 means refused credentials here, not an expired session, so isExpiredSession is not used.
// The error name travels along with the message because the channel decides by it whether to clear
// the credentials.
BlueskyError mapLoginError(const HttpResponse &response)
{
    const int status = response.statusCode;
    if (status == 400 || status == 401 || status == 403)
        return BlueskyError::loginFailed(errorMessage(response), errorName(response));
    if (status == 429)
        return BlueskyError::of(BlueskyError::Kind::rateLimited);
    return BlueskyError::networkError(statusText(response));
}

HttpHeaders bearer(const QString &token)
{
    HttpHeaders headers;
    headers.set("Authorization", "Bearer " + token.toUtf8());
    return headers;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Turns a UTF-16 position into a UTF-8 byte offset by encoding the text before it. In "é #a" the
// "#" is at position 2 but at byte 3, since "é" takes two bytes.
qint64 utf8Length(const QString &text, qsizetype upTo)
{
    return QStringView(text).left(upTo).toUtf8().size();
}

/// A match of one facet pattern, in UTF-16 positions.
struct FacetMatch
{
    qsizetype start = 0;
    qsizetype end = 0;
};

QList<FacetMatch> matchesOf(const QRegularExpression &pattern, const QString &text)
{
    QList<FacetMatch> matches;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Group 1 is the facet itself. The whole match may also include the white space or bracket
        // in front of it.
        matches.append({ match.capturedStart(1), match.capturedEnd(1) });
    }
    return matches;
}

// White space as the protocol library's patterns read it (JavaScript's "\s"); Qt's own "\s"
// misses U+FEFF, and without Unicode properties everything beyond ASCII.
#define FACET_WHITE_SPACE                                                                                              \
    u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
// Invisible characters that end a tag as white space does.
#define FACET_INVISIBLE u"\\x{AD}\\x{2060}\\x{200B}\\x{200C}\\x{200D}\\x{20E2}"

/// The address as the post's readers open it, or none where its host is in doubt. Browsers and
/// the Bluesky app parse an http(s) link as WHATWG URLs do: a backslash before the query is a
/// "/", and the host follows the last "@" before the path. QUrl reads RFC 3986, where
/// "https://a.com\\@b.com" names b.com: the card is made only where both read the same host.
std::optional<QUrl> readersURL(QString address)
{
    // Rewriting stops at the first "?" or "#", because a backslash in the query or fragment is
    // data and not a separator.
    const qsizetype query = address.indexOf(QRegularExpression(u"[?#]"_qs));
    for (qsizetype i = 0; i < (query < 0 ? address.size() : query); ++i) {
        if (address.at(i) == u'\\')
            address[i] = u'/';
    }
    // The offset 3 steps over "://". The caller passes text matched by the link pattern, so the
    // separator is there.
    const qsizetype authorityStart = address.indexOf(u"://") + 3;
    qsizetype authorityEnd = address.indexOf(QRegularExpression(u"[/?#]"_qs), authorityStart);
    if (authorityEnd < 0)
        authorityEnd = address.size();
    QStringView host = QStringView(address).sliced(authorityStart, authorityEnd - authorityStart);
    // Without an "@" lastIndexOf gives -1, and adding 1 keeps the whole authority.
    host = host.sliced(host.lastIndexOf(u'@') + 1);
    // QUrl's host has neither brackets nor port, so both are removed before comparing: "[::1]:80"
    // becomes "::1". A missing closing bracket would give a negative length, which is raised to 0.
    if (host.startsWith(u'['))
        host = host.sliced(1, std::max<qsizetype>(host.indexOf(u']') - 1, 0));
    else if (host.contains(u':'))
        host = host.left(host.indexOf(u':'));
    const QUrl url(address);
    // Both names go through toAce, so an international name written in Unicode compares equal to
    // its encoded form. A "%" in the host is refused outright, because readers may differ on
    // whether to decode it.
    if (!url.isValid() || url.host().isEmpty() || host.contains(u'%')
        || QUrl::toAce(host.toString()) != QUrl::toAce(url.host()))
        return std::nullopt;
    return url;
}

/// An address the server takes as a URI: something after the "//" that is not another "/".
bool isPostableAddress(QStringView address)
{
    const qsizetype host = address.indexOf(u"://") + 3;
    return host < address.size() && address.at(host) != u'/';
}

QList<FacetMatch> linkMatches(const QString &text)
{
    // An address runs to the next white space; a bare domain gets no link.
    static const QRegularExpression link(u"(?:^|[" FACET_WHITE_SPACE u"(])(https?://[^" FACET_WHITE_SPACE u"]+)"_qs);
    QList<FacetMatch> links;
    for (FacetMatch found : matchesOf(link, text)) {
        // One closing punctuation mark is the sentence's, and so is a closing bracket when the
        // address opens none.
        if (QStringView(u".,;:!?").contains(text.at(found.end - 1)))
            --found.end;
        // Taken after the punctuation mark is gone, so an address followed by ")." loses the full
        // stop and then the bracket. In the other order the bracket would stay. One mark is cut at
        // most: of "..." two dots remain in the link.
        const QStringView address = QStringView(text).sliced(found.start, found.end - found.start);
        if (address.endsWith(u')') && !address.contains(u'('))
            --found.end;
        if (isPostableAddress(QStringView(text).sliced(found.start, found.end - found.start)))
            links.append(found);
    }
    return links;
}

/// The server refuses a post whose tag is longer than this.
constexpr int kMaxTagGraphemes = 64;
// Applies beside the grapheme limit, since a cluster can stack several code points and 64 of them
// may need more than 640 bytes.
constexpr qsizetype kMaxTagBytes = 640;

QList<FacetMatch> tagMatches(const QString &text)
{
    // A tag runs to the next white space and needs something that is neither a digit nor
    // punctuation: "#1" is a rank, and a keycap "#️⃣" is no tag.
    static const QRegularExpression hashtag(u"(?:^|[" FACET_WHITE_SPACE u"])"
                                            u"([#\\x{FF03}](?:(?!\\x{FE0F})"
                                            u"[^" FACET_WHITE_SPACE FACET_INVISIBLE u"]*"
                                            u"[^0-9\\p{P}" FACET_WHITE_SPACE FACET_INVISIBLE u"]+"
                                            u"[^" FACET_WHITE_SPACE FACET_INVISIBLE u"]*)?)"_qs);
    static const QRegularExpression trailingPunctuation(u"\\p{P}+$"_qs);
    QList<FacetMatch> tags;
    for (FacetMatch found : matchesOf(hashtag, text)) {
        const QString name = text.mid(found.start + 1, found.end - found.start - 1);
        // For "#jazz!!" the name is "jazz!!" and two marks are cut, so 4 characters are kept and
        // the facet ends right behind "jazz". Without trailing punctuation the captured length is
        // 0 and the name stays whole.
        const qsizetype kept = name.size() - trailingPunctuation.match(name).capturedLength();
        const QString tag = name.left(kept);
        // The name is empty for a lone "#", which the pattern matches because its tail is
        // optional. An over-long tag stays in the post as plain text, so it does not make the
        // server refuse the whole post.
        if (tag.isEmpty() || blueskyGraphemeCount(tag) > kMaxTagGraphemes || tag.toUtf8().size() > kMaxTagBytes)
            continue;
        found.end = found.start + 1 + kept;
        tags.append(found);
    }
    return tags;
}

} // namespace

// Links are collected first, because an "@" or "#" within an address must not become a facet of
// its own. The result is grouped as mentions, links, tags and not sorted by position; within the
// links the order is that of the text, which firstLinkURL relies on.
QList<BlueskyFacet> detectBlueskyFacets(const QString &text)
{
    const QList<FacetMatch> links = linkMatches(text);
    const auto insideLink = [&links](const FacetMatch &found) {
        // Ends are exclusive, so two ranges overlap when each starts before the other ends. A
        // facet that starts exactly where a link ends is not inside it.
        return std::any_of(links.cbegin(), links.cend(),
            [&found](const FacetMatch &link) { return found.start < link.end && link.start < found.end; });
    };
    QList<BlueskyFacet> facets;
    const auto add = [&](BlueskyFacet::Kind kind, const FacetMatch &found, QString value) {
        facets.append({ kind, utf8Length(text, found.start), utf8Length(text, found.end), std::move(value) });
    };
    // As the protocol library reads a mention: the whole run of handle characters up to a word's
    // end. A run that is no handle is no mention; a handle is never taken from part of one.
    static const QRegularExpression mention(u"(?:^|[" FACET_WHITE_SPACE u"(])(@[a-zA-Z0-9.-]+)\\b"_qs);
    // Labels have at most 1 + 61 + 1 = 63 characters, at least one dot is needed, and the last
    // label starts with a letter. "me.example.com" passes; "me" has no dot and "1.2" ends in a
    // digit label, so neither does.
    static const QRegularExpression handle(
        u"^([a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\\.)+[a-zA-Z]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?$"_qs);
    for (const FacetMatch &found : matchesOf(mention, text)) {
        // The facet's range covers the "@", but the value leaves it out, because resolveHandle is
        // asked for the bare handle.
        const QString name = text.mid(found.start + 1, found.end - found.start - 1);
        if (!insideLink(found) && handle.match(name).hasMatch())
            add(BlueskyFacet::Kind::mention, found, name);
    }
    for (const FacetMatch &found : links)
        add(BlueskyFacet::Kind::link, found, text.mid(found.start, found.end - found.start));
    for (const FacetMatch &found : tagMatches(text)) {
        if (!insideLink(found))
            add(BlueskyFacet::Kind::tag, found, text.mid(found.start + 1, found.end - found.start - 1));
    }
    return facets;
}

#undef FACET_WHITE_SPACE
#undef FACET_INVISIBLE

namespace {

// byteEnd is the offset just behind the facet. The features are an array even though one range
// carries a single feature here.
QJsonObject facetObject(const BlueskyFacet &facet, QJsonObject feature)
{
    const QJsonObject index { { u"byteStart"_qs, facet.byteStart }, { u"byteEnd"_qs, facet.byteEnd } };
    return QJsonObject { { u"index"_qs, index }, { u"features"_qs, QJsonArray { feature } } };
}

} // namespace

int blueskyGraphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    // ICU follows Unicode's current cluster rules, as the server does; Qt 6.4's finder counts a
    // flag right after an emoji as two.
    UErrorCode status = U_ZERO_ERROR;
    // ICU iterates over the string's own UTF-16 buffer and makes no copy, so the text has to stay
    // alive and unchanged while the clusters are counted.
    const std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> clusters(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status),
        &ubrk_close);
    // If ICU cannot create the iterator, the general counter takes over, so a post can still be
    // measured.
    if (U_FAILURE(status))
        return graphemeCount(text);
    int count = 0;
    // ubrk_next reports the boundary after each cluster and not the one at the start, so the calls
    // before UBRK_DONE are the count: "ab" gives 1, 2, done, which makes 2.
    while (ubrk_next(clusters.get()) != UBRK_DONE)
        ++count;
    return count;
}

bool isWithinBlueskyPostLimits(const QString &text)
{
    // The lower bound makes an empty text fail. Bytes are measured separately because 300 clusters
    // of several code points can exceed 3000 bytes.
    const int clusters = blueskyGraphemeCount(text);
    return clusters >= 1 && clusters <= kMaxGraphemes && text.toUtf8().size() <= kMaxBytes;
}

// Builds a 13-character key in the AT Protocol's TID form from the listen alone, with no clock and
// no random number. Repeating a delivery thus gives the same key, which is what lets createPost
// find an earlier post.
QString blueskyRecordKey(const QDateTime &listenedAt, const QUuid &listenID, const QString &instanceID)
{
    static const char alphabet[] = "234567abcdefghijklmnopqrstuvwxyz";
    // A time before 1970 becomes 0, since a negative number would turn into a huge unsigned one.
    // Milliseconds are scaled to microseconds, so 5 ms becomes 5000.
    const quint64 micros = quint64(std::max<qint64>(listenedAt.toMSecsSinceEpoch(), 0)) * 1000;
    // The instance id is part of the hashed name, so that two instances posting the same listen
    // normally differ in the low bits of their keys.
    const QByteArray name = listenID.toByteArray(QUuid::WithoutBraces) + '/' + instanceID.toUtf8();
    const QByteArray digest = QCryptographicHash::hash(name, QCryptographicHash::Sha256);
    // The first two digest bytes, cut to 10 bits: 0xAB and 0xCD give 0xABCD & 0x3FF = 0x3CD.
    const quint64 clockID = (quint64(quint8(digest[0])) << 8 | quint8(digest[1])) & 0x3FF;
    // The top bit stays 0: 53 bits of microseconds, then 10 bits of clock identifier.
    const quint64 value = ((micros & ((quint64(1) << 53) - 1)) << 10) | clockID;
    QString key;
    // Shifts from 60 down to 0 give 13 characters of 5 bits. The first holds just the top 4 bits,
    // and as the highest is 0, it is one of "234567ab". The alphabet ascends in ASCII, so keys of
    // later listens sort later.
    for (int shift = 60; shift >= 0; shift -= 5)
        key += QLatin1Char(alphabet[(value >> shift) & 0x1F]);
    return key;
}

// State shared by the API's methods. login, createPost and others copy the shared pointer to it
// before they first suspend, which keeps it alive until they finish.
struct BlueskyAPI::Core
{
    BlueskyEndpoints endpoints;
    ChannelKeychain keychain;
    std::shared_ptr<Clock> clock;
    HttpSession session;
    mutable BlueskyConfigStorage storage;

    // Turns transport failures into networkError, so callers handle one error type. An HTTP error
    // status is returned like any answer, and the caller has to test isSuccess.
    QCoro::Task<HttpResponse> send(HttpRequest request) const
    {
        try {
            HttpResponse response = co_await session.send(request);
            co_return response;
        } catch (const HttpError &error) {
            throw BlueskyError::networkError(error.description());
        }
    }

    // For lookups whose failure is not an error: a transport failure or a body that is no object
    // gives none. The status is not looked at, so an error body can come back as an object, and
    // callers test for the field they need.
    QCoro::Task<std::optional<QJsonObject>> getObject(QUrl url) const
    {
        try {
            const HttpRequest request = HttpRequest::get(url);
            const HttpResponse response = co_await session.send(request);
            const QJsonDocument document = parseJsonAnswer(response.body);
            if (!document.isObject())
                co_return std::nullopt;
            co_return document.object();
        } catch (const HttpError &) {
            co_return std::nullopt;
        }
    }

    // A field missing from the answer would be stored as an empty string, which is why
    // refreshSession checks both tokens before it calls this.
    QCoro::Task<void> saveTokens(const QJsonObject &answer) const
    {
        const BlueskyBridgeKeychain &bridge = storage.bridgeKeychain();
        const QString accessToken = answer.value(u"accessJwt"_qs).toString();
        co_await bridge.saveAccessToken(accessToken);
        const QString refreshToken = answer.value(u"refreshJwt"_qs).toString();
        co_await bridge.saveRefreshToken(refreshToken);
    }

    // Takes the tokens from the keychain and not from the server's answer, so it has to run after
    // saveTokens.
    BlueskySession sessionOf(const BlueskyUserSession &user) const
    {
        const ChannelKeychain &stored = storage.bridgeKeychain().keychain();
        return BlueskySession { stored.string(bluesky_keys::accessToken()).value_or(QString()),
            stored.string(bluesky_keys::refreshToken()).value_or(QString()), user.handle, user.did,
            user.serviceURL };
    }

    QCoro::Task<ValidatedBlueskySession> sessionWithNetworkRetry(QString serviceURL, const BlueskyAPI &api) const
    {
        try {
            ValidatedBlueskySession first = co_await api.getSession(serviceURL);
            co_return first;
        } catch (const BlueskyError &error) {
            // Asking again can help against a lost connection or a server error, but not against
            // an expired token or a rate limit, so those leave at once.
            if (error.kind() != BlueskyError::Kind::networkError)
                throw;
            logInfo(u"getSession failed with transient network error, retrying once: "_qs + error.errorDescription(),
                "getSessionWithNetworkRetry");
        }
        // Stands outside the try block because co_await is not allowed in the handler. A second
        // failure goes to the caller whatever its kind.
        ValidatedBlueskySession second = co_await api.getSession(serviceURL);
        co_return second;
    }

    QCoro::Task<QJsonArray> facets(QString text, QString serviceURL) const
    {
        QJsonArray all;
        for (const BlueskyFacet &found : detectBlueskyFacets(text)) {
            switch (found.kind) {
            case BlueskyFacet::Kind::mention: {
                const QUrl url
                    = xrpc(serviceURL, u"com.atproto.identity.resolveHandle"_qs, queryOf(u"handle"_qs, found.value));
                // Mentions are the one kind that needs the network, as the facet must carry the
                // account's DID instead of its handle.
                const std::optional<QJsonObject> answer = co_await getObject(url);
                const QString did = answer ? answer->value(u"did"_qs).toString() : QString();
                // A handle that does not resolve loses its facet, and the "@name" stays in the
                // post as plain text.
                if (did.startsWith(u"did:"))
                    all.append(facetObject(found,
                        QJsonObject { { u"$type"_qs, u"app.bsky.richtext.facet#mention"_qs }, { u"did"_qs, did } }));
                break;
            }
            case BlueskyFacet::Kind::link:
                all.append(facetObject(found,
                    QJsonObject { { u"$type"_qs, u"app.bsky.richtext.facet#link"_qs }, { u"uri"_qs, found.value } }));
                break;
            case BlueskyFacet::Kind::tag:
                all.append(facetObject(found,
                    QJsonObject { { u"$type"_qs, u"app.bsky.richtext.facet#tag"_qs }, { u"tag"_qs, found.value } }));
                break;
            }
        }
        co_return all;
    }

    // Downloads the picture, then uploads it to the account's server as a blob. Each failure on
    // the way, thrown or answered, gives none, so the card goes out without a picture.
    QCoro::Task<std::optional<QJsonObject>> thumbnail(QUrl image, QString serviceURL, QString token) const
    {
        try {
            // The address comes from the linked page, so the fetch is bounded in size, total time
            // and content type and goes through the public network guard, not the session used for
            // the API.
            PublicFetchLimits limits;
            limits.maxBytes = kThumbnailLimit;
            limits.deadline = std::chrono::seconds(10);
            limits.acceptsContentType = [](const QByteArray &type) { return type.startsWith("image/"); };
            const HttpSession imageSession(std::chrono::seconds(5), *clock, kThumbnailLimit);
            const auto network = endpoints.publicNetwork(imageSession);
            const HttpResponse picture = co_await fetchFromPublicAddress(network, *clock, image, limits);
            if (!picture.isSuccess())
                co_return std::nullopt;
            // The upload goes to the account's own server and is the request that carries the
            // token; the download above was made without it.
            HttpRequest upload = HttpRequest::post(xrpc(serviceURL, u"com.atproto.repo.uploadBlob"_qs),
                picture.headers.value("Content-Type"), picture.body);
            upload.headers.set("Authorization", "Bearer " + token.toUtf8());
            const HttpResponse stored = co_await session.send(upload);
            if (!stored.isSuccess())
                co_return std::nullopt;
            // The server's blob object is handed back unchanged, because the record refers to the
            // upload by it.
            const QJsonValue blob = bodyObject(stored).value(u"blob"_qs);
            if (!blob.isObject())
                co_return std::nullopt;
            co_return blob.toObject();
        } catch (const std::exception &) {
            co_return std::nullopt;
        }
    }

    QCoro::Task<std::optional<QJsonObject>> linkCard(QString text, QString serviceURL, QString token) const
    {
        const std::optional<QUrl> link = firstLinkURL(text);
        if (!link)
            co_return std::nullopt;
        // A page that cannot be read gives no card at all. Smaller gaps are tolerated: a missing
        // title or description becomes an empty string, as the card needs both fields, and a
        // failed picture just leaves out "thumb".
        OpenGraphResponse page;
        try {
            const OpenGraphReader reader(
                *clock, std::chrono::seconds(5), std::chrono::seconds(10), endpoints.publicNetwork);
            page = co_await reader.fetch(*link);
            logInfo(u"Fetched OG metadata for "_qs + link->host(), "fetchLinkEmbed");
        } catch (const std::exception &error) {
            logInfo(u"OG fetch failed for "_qs + link->host() + u": "_qs + QString::fromUtf8(error.what()), "fetchLinkEmbed");
            co_return std::nullopt;
        }
        QJsonObject external { { u"uri"_qs, link->toString(QUrl::FullyEncoded) },
            { u"title"_qs, page.title().value_or(QString()) },
            { u"description"_qs, page.description().value_or(QString()) } };
        // The page's secure picture address is preferred; the plain one is the fallback.
        std::optional<QUrl> image = page.imageSecureURL();
        if (!image)
            image = page.image();
        if (image) {
            const std::optional<QJsonObject> blob = co_await thumbnail(*image, serviceURL, token);
            if (blob)
                external.insert(u"thumb"_qs, *blob);
        }
        co_return QJsonObject { { u"$type"_qs, u"app.bsky.embed.external"_qs }, { u"external"_qs, external } };
    }

    /// The address of the text's first link facet: nothing else of the text is ever fetched.
    static std::optional<QUrl> firstLinkURL(const QString &text)
    {
        for (const BlueskyFacet &found : detectBlueskyFacets(text)) {
            if (found.kind != BlueskyFacet::Kind::link)
                continue;
            // Returns at the first link even when readersURL finds its host in doubt. A later link
            // does not take its place.
            return readersURL(found.value);
        }
        return std::nullopt;
    }

    /// The URI of the post already stored under the record key, or none: the server answers 200
    /// with the record (and its URI) when it exists and 400 "RecordNotFound" when not. Any other
    /// answer, or no answer, tells nothing and gives none too.
    QCoro::Task<std::optional<QString>> existingRecord(
        QString serviceURL, QString did, QString key, QString token) const
    {
        QUrlQuery query = queryOf(u"repo"_qs, did);
        query.addQueryItem(u"collection"_qs, kPostCollection);
        query.addQueryItem(u"rkey"_qs, QString::fromLatin1(QUrl::toPercentEncoding(key)));
        HttpRequest request = HttpRequest::get(xrpc(serviceURL, u"com.atproto.repo.getRecord"_qs, query));
        request.headers = bearer(token);
        // Transport failures are swallowed, unlike in send, since this lookup is an extra check
        // and createPost goes on without its result.
        HttpResponse response;
        try {
            response = co_await session.send(request);
        } catch (const HttpError &) {
            co_return std::nullopt;
        }
        // Only the record itself counts: an answer that does not name it is no proof of the post.
        const QString uri = bodyObject(response).value(u"uri"_qs).toString();
        // The "/" in front of the key makes the whole last segment of the URI match, not just its
        // ending.
        if (!response.isSuccess() || !uri.startsWith(u"at://") || !uri.endsWith(u'/' + key))
            co_return std::nullopt;
        co_return uri;
    }

    /// Among the account's latest posts, the one with this text.
    QCoro::Task<std::optional<QString>> findRecentPost(QString serviceURL, QString did, QString text, QString token) const
    {
        // Serves the case where the server refused the record key, so there is no key to look up
        // by and the text has to identify the post within the 25 records asked for.
        QUrlQuery query = queryOf(u"repo"_qs, did);
        query.addQueryItem(u"collection"_qs, kPostCollection);
        query.addQueryItem(u"limit"_qs, u"25"_qs);
        HttpRequest request = HttpRequest::get(xrpc(serviceURL, u"com.atproto.repo.listRecords"_qs, query));
        request.headers = bearer(token);
        // Uses send, so a lost connection throws and stops createPost. Posting without a key while
        // it is unknown whether an earlier try succeeded could make a second post.
        const HttpResponse response = co_await send(request);
        if (!response.isSuccess())
            co_return std::nullopt;
        const QJsonArray records = bodyObject(response).value(u"records"_qs).toArray();
        for (const QJsonValue &record : records) {
            if (record[u"value"_qs][u"text"_qs].toString() == text)
                co_return record[u"uri"_qs].toString();
        }
        co_return std::nullopt;
    }
};

namespace {

// A network supplied by the caller is kept; the registered dependency fills in only when none was
// given.
BlueskyEndpoints withPublicNetwork(BlueskyEndpoints endpoints)
{
    if (!endpoints.publicNetwork)
        endpoints.publicNetwork = dependency<PublicFetchNetworkDependency>();
    return endpoints;
}

} // namespace

// Core gets the keychain twice, directly and inside the bridge. Both have to reach the same
// entries, because saveTokens writes through the bridge while refreshSession reads directly.
BlueskyAPI::BlueskyAPI(BlueskyEndpoints endpoints, ChannelKeychain keychain, std::shared_ptr<Clock> clock)
    : m_core(std::make_shared<Core>(Core { withPublicNetwork(std::move(endpoints)), keychain, clock,
        HttpSession(std::chrono::seconds(20), *clock), BlueskyConfigStorage(BlueskyBridgeKeychain(keychain)) }))
{
}

BlueskyAPI::~BlueskyAPI() = default;

BlueskyConfigStorage &BlueskyAPI::configStorage() const
{
    return m_core->storage;
}

// Two lookups lead to the account's server: the default server turns the handle into a DID, and
// the directory returns that DID's document with its services. A step that yields nothing usable
// gives none, and login falls back on the default server.
QCoro::Task<std::optional<QString>> BlueskyAPI::resolvePDSEndpoint(QString handle) const
{
    const std::shared_ptr<Core> core = m_core;
    const QUrl resolveURL = xrpc(
        core->endpoints.defaultServer, u"com.atproto.identity.resolveHandle"_qs, queryOf(u"handle"_qs, handle));
    const std::optional<QJsonObject> resolved = co_await core->getObject(resolveURL);
    if (!resolved)
        co_return std::nullopt;
    const QString did = resolved->value(u"did"_qs).toString();
    if (!isPlcDid(did))
        co_return std::nullopt;
    const QUrl documentURL(core->endpoints.didDirectory + u"/"_qs + did);
    const std::optional<QJsonObject> document = co_await core->getObject(documentURL);
    if (!document)
        co_return std::nullopt;
    const QJsonValue services = document->value(u"service"_qs);
    if (!services.isArray())
        co_return std::nullopt;
    // Takes the first service of the right type whose address isAllowedServer accepts. login sends
    // the app password there, so an entry with another scheme is skipped.
    for (const QJsonValue &service : services.toArray()) {
        const QJsonValue endpoint = service[u"serviceEndpoint"_qs];
        if (service[u"type"_qs].toString() == u"AtprotoPersonalDataServer" && endpoint.isString()
            && isAllowedServer(endpoint.toString()))
            co_return endpoint.toString();
    }
    co_return std::nullopt;
}

QCoro::Task<BlueskySession> BlueskyAPI::login(QString handle, QString appPassword) const
{
    const std::shared_ptr<Core> core = m_core;
    const std::optional<QString> resolved = co_await resolvePDSEndpoint(handle);
    const QString server = resolved.value_or(core->endpoints.defaultServer);
    const QJsonObject credentials { { u"identifier"_qs, handle }, { u"password"_qs, appPassword } };
    const HttpRequest request = HttpRequest::post(
        xrpc(server, u"com.atproto.server.createSession"_qs), "application/json", compact(credentials));
    const HttpResponse response = co_await core->send(request);
    if (!response.isSuccess())
        throw mapLoginError(response);
    const QJsonObject answer = bodyObject(response);
    const QString did = answer.value(u"did"_qs).toString();
    // A success status alone is no session. The check stands before saveTokens, so an unusable
    // answer leaves the stored tokens as they were.
    if (!did.startsWith(u"did:") || answer.value(u"accessJwt"_qs).toString().isEmpty())
        throw BlueskyError::loginFailed(u"Session not created"_qs);
    co_await core->saveTokens(answer);
    // The session is tied to the address that accepted the login, be it the resolved server or the
    // default one.
    auto config = std::make_shared<BlueskyConfiguration>(BlueskyConfiguration { server,
        core->storage.bridgeKeychain(), BlueskyUserSession { answer.value(u"handle"_qs).toString(), did, server } });
    core->storage.setConfig(config);
    co_return core->sessionOf(*config->userSession);
}

QCoro::Task<BlueskySession> BlueskyAPI::refreshSession() const
{
    const std::shared_ptr<Core> core = m_core;
    const ChannelKeychain &stored = core->keychain;
    const std::optional<QString> server = stored.string(bluesky_keys::serviceURL());
    const std::optional<QString> refreshToken = stored.string(bluesky_keys::refreshToken());
    // Without a usable server and refresh token no request is made. The failure has the same kind
    // as a refused refresh, and recover moves on to the app password.
    if (!server || !refreshToken || refreshToken->isEmpty() || !isAllowedServer(*server))
        throw BlueskyError::of(BlueskyError::Kind::tokenExpired);
    HttpRequest request = HttpRequest::post(xrpc(*server, u"com.atproto.server.refreshSession"_qs), {}, {});
    // This call is authorised by the refresh token; the other signed-in requests use the access
    // token.
    request.headers = bearer(*refreshToken);
    const HttpResponse response = co_await core->send(request);
    if (!response.isSuccess())
        throw mapSessionError(response);
    const QJsonObject answer = bodyObject(response);
    // Without both tokens the refresh gave no session: storing them would sign the account out.
    if (answer.value(u"accessJwt"_qs).toString().isEmpty() || answer.value(u"refreshJwt"_qs).toString().isEmpty())
        throw BlueskyError::of(BlueskyError::Kind::tokenExpired);
    co_await core->saveTokens(answer);
    const BlueskyUserSession user { answer.value(u"handle"_qs).toString(), answer.value(u"did"_qs).toString(), *server };
    co_return core->sessionOf(user);
}

QCoro::Task<ValidatedBlueskySession> BlueskyAPI::getSession(QString serviceURL) const
{
    const std::shared_ptr<Core> core = m_core;
    // The address is checked before the token is read, so a token is not sent to a server outside
    // the allowed ones.
    if (!isAllowedServer(serviceURL))
        throw BlueskyError::of(BlueskyError::Kind::notAuthenticated);
    const std::shared_ptr<BlueskyConfiguration> config = core->storage.configuration(serviceURL);
    // Read anew on each call, so a token just stored by a login or refresh is used at once.
    const QString token = config->keychain.readAccessToken();
    HttpRequest request = HttpRequest::get(xrpc(serviceURL, u"com.atproto.server.getSession"_qs));
    request.headers = bearer(token);
    const HttpResponse response = co_await core->send(request);
    if (!response.isSuccess())
        throw mapSessionError(response);
    const QJsonObject answer = bodyObject(response);
    const QString did = answer.value(u"did"_qs).toString();
    if (!did.startsWith(u"did:"))
        throw BlueskyError::of(BlueskyError::Kind::notAuthenticated);
    // The confirmed account is kept in the shared configuration as well as returned.
    config->userSession = BlueskyUserSession { answer.value(u"handle"_qs).toString(), did, serviceURL };
    co_return ValidatedBlueskySession { config->userSession->handle, *config->userSession };
}

// Returns the handle the server reports for the session, which can differ from the stored one
// after the account was renamed.
QCoro::Task<QString> BlueskyAPI::verifyCredentials() const
{
    const std::optional<QString> server = m_core->keychain.string(bluesky_keys::serviceURL());
    if (!server)
        throw BlueskyError::of(BlueskyError::Kind::notAuthenticated);
    const ValidatedBlueskySession validated = co_await m_core->sessionWithNetworkRetry(*server, *this);
    co_return validated.handle;
}

QCoro::Task<QString> BlueskyAPI::createPost(QString text, std::optional<QString> recordKey) const
{
    const std::shared_ptr<Core> core = m_core;
    const std::optional<QString> server = core->keychain.string(bluesky_keys::serviceURL());
    if (!server)
        throw BlueskyError::of(BlueskyError::Kind::notAuthenticated);
    // Runs before anything else is fetched, so an expired token surfaces as tokenExpired before
    // handles, pages or pictures cost a request. It also supplies the DID the record is stored
    // under.
    const ValidatedBlueskySession validated = co_await core->sessionWithNetworkRetry(*server, *this);
    const QString token = core->storage.bridgeKeychain().readAccessToken();
    const QString did = validated.userSession.did;
    if (recordKey) {
        // A delivery sent again: its post may exist already, and its card need not be made anew.
        const std::optional<QString> existing = co_await core->existingRecord(*server, did, *recordKey, token);
        if (existing)
            co_return *existing;
    }

    const QJsonArray facets = co_await core->facets(text, *server);
    const std::optional<QJsonObject> embed = co_await core->linkCard(text, *server, token);
    // createdAt is the moment of posting, not the time of the listen. The record is built once,
    // ahead of the loop, so a second round sends the same content.
    QJsonObject record { { u"$type"_qs, kPostCollection }, { u"text"_qs, text },
        { u"createdAt"_qs, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) } };
    if (!facets.isEmpty())
        record.insert(u"facets"_qs, facets);
    if (embed)
        record.insert(u"embed"_qs, *embed);

    std::optional<QString> key = recordKey;
    // Runs at most twice: the one branch that continues needs a key and clears it, so the second
    // round must return or throw.
    for (;;) {
        QJsonObject body { { u"repo"_qs, did }, { u"collection"_qs, kPostCollection }, { u"record"_qs, record },
            { u"validate"_qs, true } };
        if (key)
            body.insert(u"rkey"_qs, *key);
        HttpRequest request = HttpRequest::post(
            xrpc(*server, u"com.atproto.repo.createRecord"_qs), "application/json", compact(body));
        request.headers.set("Authorization", "Bearer " + token.toUtf8());
        const HttpResponse response = co_await core->send(request);
        if (response.isSuccess())
            co_return bodyObject(response).value(u"uri"_qs).toString();
        // Expiry and rate limiting come before the lookups below, which would need the same token
        // and the same server's goodwill.
        if (isExpiredSession(response))
            throw BlueskyError::of(BlueskyError::Kind::tokenExpired);
        if (response.statusCode == 429)
            throw BlueskyError::of(BlueskyError::Kind::rateLimited);
        const QString message = errorMessage(response);
        if (key) {
            // The server answers a record key already taken with a plain 500: ask for the record.
            const std::optional<QString> existing = co_await core->existingRecord(*server, did, *key, token);
            if (existing)
                co_return *existing;
        }
        // Reached when the server says the record exists but the lookup returned nothing. A
        // record's URI consists of repository, collection and key, so it can be put together
        // without asking.
        if (key && (response.statusCode == 409 || message.contains(u"already exists", Qt::CaseInsensitive)))
            co_return u"at://%1/%2/%3"_qs.arg(did, kPostCollection, *key);
        if (key && response.statusCode == 400 && errorName(response) == u"InvalidRecordKey") {
            // The server wants its own keys: a post of an earlier try, if any, is among the latest.
            const std::optional<QString> earlier = co_await core->findRecentPost(*server, did, text, token);
            if (earlier)
                co_return *earlier;
            // From here on the server picks the key, so a later delivery of this listen can find
            // the post only through findRecentPost.
            key.reset();
            continue;
        }
        throw BlueskyError::postFailed(message.isEmpty() ? statusText(response) : message);
    }
}

// Each function holds its own reference to the API object, which therefore lives as long as a copy
// of one of them does.
BlueskyClient BlueskyClient::over(std::shared_ptr<BlueskyAPI> api)
{
    BlueskyClient client;
    client.login = [api](QString handle, QString password) { return api->login(handle, password); };
    client.refreshSession = [api] { return api->refreshSession(); };
    client.getSession = [api](QString server) { return api->getSession(server); };
    client.verifyCredentials = [api] { return api->verifyCredentials(); };
    client.createPost = [api](QString text, std::optional<QString> key) { return api->createPost(text, key); };
    return client;
}

BlueskyClient BlueskyClient::liveValue()
{
    // Created on first use and then kept for the life of the process, so all live clients share
    // one HTTP session and one token storage, bound to the single instance's keychain.
    static auto api = std::make_shared<BlueskyAPI>(
        BlueskyEndpoints {}, ChannelKeychain(blueskyInstanceID()), std::make_shared<LiveClock>());
    return over(api);
}

BlueskyClient BlueskyClient::testValue()
{
    // Fixed answers that need no network. createPost ignores its text and key and returns the same
    // URI each time, so a test that has to tell posts apart must put in a function of its own.
    const BlueskySession sample { u"sample-access"_qs, u"sample-refresh"_qs, u"sample.bsky.social"_qs,
        u"did:plc:aaaaaaaaaaaaaaaaaaaaaaaa"_qs, BlueskyEndpoints {}.defaultServer };
    BlueskyClient client;
    client.login = [sample](QString, QString) -> QCoro::Task<BlueskySession> { co_return sample; };
    client.refreshSession = [sample]() -> QCoro::Task<BlueskySession> { co_return sample; };
    client.getSession = [sample](QString) -> QCoro::Task<ValidatedBlueskySession> {
        co_return ValidatedBlueskySession { sample.handle, { sample.handle, sample.did, sample.serviceURL } };
    };
    client.verifyCredentials = [sample]() -> QCoro::Task<QString> { co_return sample.handle; };
    client.createPost = [sample](QString, std::optional<QString>) -> QCoro::Task<QString> {
        co_return u"at://"_qs + sample.did + u"/app.bsky.feed.post/3kabcdefghij2"_qs;
    };
    return client;
}

} // namespace tunestead
