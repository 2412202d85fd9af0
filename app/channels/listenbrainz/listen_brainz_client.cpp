/*
 * Builds records of std::function members that stand between callers and the ListenBrainz service
 * and its stored credentials. For the web service, each lambda passes its shared API pointer and
 * arguments to a small coroutine, which awaits the matching API call. The credential record works
 * the same way over a ChannelKeychain copied into each lambda, with reads answering directly and
 * writes returning tasks. Both kinds of record have a live form built through over() and a test
 * form that touches neither network nor keychain. Nothing here catches errors, so a failure inside
 * an awaited call reaches whoever awaits the returned task.
 */
#include "app/channels/listenbrainz/listen_brainz_client.h"

#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/channels/web_service/web_service_clock.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

using API = std::shared_ptr<ListenBrainzAPI>;

// Each operation holds the API in its own frame, so a client record dropped mid-call is harmless.
QCoro::Task<QString> validate(API api, QString token, CancellationToken cancellation)
{
    // Awaiting here, instead of returning the API's task directly, keeps the frame and its shared
    // pointer alive until the call has finished. A plain return would release this reference while
    // the request might still be running.
    co_return co_await api->validateToken(std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitSingle(API api, TrackWithContext context, QString token, CancellationToken cancellation)
{
    co_await api->submitListen(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitPlayingNow(API api, TrackWithContext context, QString token, CancellationToken cancellation)
{
    co_await api->submitNowPlaying(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<void> sendFeedback(
    API api, FeedbackPayload feedback, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    // The strings and payload are moved because this frame has no further use for them. trackID is
    // copied, which costs the same for a small value type like QUuid.
    co_await api->submitFeedback(std::move(feedback), std::move(token), trackID, std::move(cancellation));
}

QCoro::Task<std::optional<qint64>> readFeedback(API api, QString username, QString mbid, QString token,
    std::optional<QUuid> trackID, CancellationToken cancellation)
{
    co_return co_await api->getFeedback(
        std::move(username), std::move(mbid), std::move(token), trackID, std::move(cancellation));
}

// The two timestamps and the count share the type qint64, so swapping them would still compile.
// Keep the order minimum, maximum, count here, in the lambda below and in the API call.
QCoro::Task<QList<ListenInfo>> readListens(API api, QString username, qint64 minTimestamp, qint64 maxTimestamp,
    qint64 count, QString token, CancellationToken cancellation)
{
    co_return co_await api->fetchRecentListens(
        std::move(username), minTimestamp, maxTimestamp, count, std::move(token), std::move(cancellation));
}

// msid and token are both QString, so the compiler won't notice if they change places.
QCoro::Task<void> removeListen(API api, qint64 listenedAt, QString msid, QString token, std::optional<QUuid> trackID,
    CancellationToken cancellation)
{
    co_await api->deleteListen(listenedAt, std::move(msid), std::move(token), trackID, std::move(cancellation));
}

// An empty optional from the API is passed on as it is, so callers must handle no match separately
// from a thrown error.
QCoro::Task<std::optional<MetadataLookupResult>> lookUp(
    API api, QString artist, QString title, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    co_return co_await api->metadataLookup(
        std::move(artist), std::move(title), std::move(token), trackID, std::move(cancellation));
}

} // namespace

ListenBrainzClient ListenBrainzClient::over(std::shared_ptr<ListenBrainzAPI> api)
{
    // The lambdas are deliberately not coroutines themselves. A coroutine lambda reads its
    // captures through the closure object, which may be gone after the first suspension, whereas
    // passing api as a by-value parameter copies the pointer into the coroutine frame. Each call
    // makes its own copy, so one record can serve several overlapping calls. Designated
    // initialisers must follow the order in which the struct declares its members.
    return {
        .validateToken
        = [api](QString token, CancellationToken c) { return validate(api, std::move(token), std::move(c)); },
        .submitListen
        = [api](TrackWithContext context, QString token,
              CancellationToken c) { return submitSingle(api, std::move(context), std::move(token), std::move(c)); },
        .submitNowPlaying =
            [api](TrackWithContext context, QString token, CancellationToken c) {
                return submitPlayingNow(api, std::move(context), std::move(token), std::move(c));
            },
        .submitFeedback =
            [api](FeedbackPayload feedback, QString token, std::optional<QUuid> trackID, CancellationToken c) {
                return sendFeedback(api, std::move(feedback), std::move(token), trackID, std::move(c));
            },
        .getFeedback =
            [api](QString username, QString mbid, QString token, std::optional<QUuid> trackID, CancellationToken c) {
                return readFeedback(api, std::move(username), std::move(mbid), std::move(token), trackID, std::move(c));
            },
        .fetchRecentListens =
            [api](QString username, qint64 minTimestamp, qint64 maxTimestamp, qint64 count, QString token,
                CancellationToken c) {
                return readListens(
                    api, std::move(username), minTimestamp, maxTimestamp, count, std::move(token), std::move(c));
            },
        .deleteListen =
            [api](qint64 listenedAt, QString msid, QString token, std::optional<QUuid> trackID, CancellationToken c) {
                return removeListen(api, listenedAt, std::move(msid), std::move(token), trackID, std::move(c));
            },
        .metadataLookup =
            [api](QString artist, QString title, QString token, std::optional<QUuid> trackID, CancellationToken c) {
                return lookUp(api, std::move(artist), std::move(title), std::move(token), trackID, std::move(c));
            },
    };
}

// The base URL setting and the clock are both read here, once per call, and handed to a new API
// object. Sharing one API therefore depends on the caller keeping the returned record, as a second
// call would build another.
ListenBrainzClient ListenBrainzClient::liveValue()
{
    return over(std::make_shared<ListenBrainzAPI>(
        Settings::standard().value(ListenBrainzHosts::apiBaseURL()), dependency<WebServiceClock>()));
}

ListenBrainzClient ListenBrainzClient::testValue()
{
    // The empty results are spelled with their full types so that each task matches the return
    // type its std::function member declares.
    return {
        .validateToken = [](QString, CancellationToken) { return readyTask(QStringLiteral("testuser")); },
        .submitListen = [](TrackWithContext, QString, CancellationToken) { return readyTask(); },
        .submitNowPlaying = [](TrackWithContext, QString, CancellationToken) { return readyTask(); },
        .submitFeedback = [](FeedbackPayload, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); },
        .getFeedback = [](QString, QString, QString, std::optional<QUuid>,
                           CancellationToken) { return readyTask(std::optional<qint64>()); },
        .fetchRecentListens
        = [](QString, qint64, qint64, qint64, QString, CancellationToken) { return readyTask(QList<ListenInfo>()); },
        .deleteListen = [](qint64, QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); },
        .metadataLookup = [](QString, QString, QString, std::optional<QUuid>,
                              CancellationToken) { return readyTask(std::optional<MetadataLookupResult>()); },
    };
}

namespace {

// These are the names the entries are stored under. Renaming one would make credentials that are
// already saved look missing.
const QString kClientUserToken = QStringLiteral("userToken");
const QString kClientUsername = QStringLiteral("username");

// Takes the keychain by value so that the coroutine frame owns a copy across both awaits, even if
// the record that started it is destroyed.
QCoro::Task<void> clearBoth(ChannelKeychain keychain)
{
    // The removals run one after the other, token first. Since isAuthenticated looks only at the
    // token, the account already counts as signed out while the username is still being removed.
    co_await keychain.removeEntry(kClientUserToken);
    co_await keychain.removeEntry(kClientUsername);
}

} // namespace

ListenBrainzKeychainClient ListenBrainzKeychainClient::over(ChannelKeychain keychain)
{
    // Only the token decides isAuthenticated, so a stored username without a token gives false.
    // The token and username are also written separately, so a reader can see one without the
    // other between the two calls.
    return {
        .userToken = [keychain] { return keychain.string(kClientUserToken); },
        .username = [keychain] { return keychain.string(kClientUsername); },
        .isAuthenticated = [keychain] { return keychain.string(kClientUserToken).has_value(); },
        .setUserToken = [keychain](QString token) { return keychain.set(std::move(token), kClientUserToken); },
        .setUsername = [keychain](QString name) { return keychain.set(std::move(name), kClientUsername); },
        .clear = [keychain] { return clearBoth(keychain); },
    };
}

// The fixed instance ID selects whose entries are used. It has to stay the same for saved
// credentials to be found again.
ListenBrainzKeychainClient ListenBrainzKeychainClient::liveValue()
{
    return over(ChannelKeychain(ChannelInstanceID(QStringLiteral("listenbrainz"))));
}

ListenBrainzKeychainClient ListenBrainzKeychainClient::testValue()
{
    // The fallbacks follow what each operation promises. The two reads name an empty optional as
    // their answer, and clear is given returnNormally because its callers don't expect it to fail,
    // while the setters leave it out.
    return {
        .userToken = unimplemented<std::optional<QString>()>(
            QStringLiteral("ListenBrainzKeychainClient.userToken"), std::optional<QString>()),
        .username = unimplemented<std::optional<QString>()>(
            QStringLiteral("ListenBrainzKeychainClient.username"), std::optional<QString>()),
        .isAuthenticated = unimplemented<bool()>(QStringLiteral("ListenBrainzKeychainClient.isAuthenticated")),
        .setUserToken
        = unimplemented<QCoro::Task<void>(QString)>(QStringLiteral("ListenBrainzKeychainClient.setUserToken")),
        .setUsername
        = unimplemented<QCoro::Task<void>(QString)>(QStringLiteral("ListenBrainzKeychainClient.setUsername")),
        .clear = unimplemented<QCoro::Task<void>()>(QStringLiteral("ListenBrainzKeychainClient.clear"), returnNormally),
    };
}

ChannelKeychain ListenBrainzKeychainClient::legacyKeychain()
{
    // Built on the first call and kept for the rest of the process. Initialisation of a local
    // static is thread-safe, and callers receive their own copy.
    static const ChannelKeychain legacy = ChannelKeychain::legacy(ChannelType::listenbrainz);
    return legacy;
}

} // namespace tunestead
