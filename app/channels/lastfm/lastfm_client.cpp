/*
 * Builds the set of callables through which the rest of the program talks to Last.fm, either over
 * a source of `LastFMAPI` objects or with fixed answers for tests. Each asynchronous callable asks
 * the source for an API when it is called and passes it by value to a coroutine, which awaits the
 * request and lets its result or exception through. The live source reads the account at each call
 * and replaces its cached API when the account differs. Copies of a live client share that cache,
 * because they copy a shared pointer to it.
 */
#include "app/channels/lastfm/lastfm_client.h"

#include "app/channels/lastfm/lastfm_api_account.h"
#include "app/channels/lastfm/lastfm_hosts.h"
#include "app/channels/web_service/web_service_clock.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

using API = std::shared_ptr<const LastFMAPI>;

// Free coroutines: each frame keeps its own reference to the API while the call runs.
QCoro::Task<QString> getTokenVia(API api, CancellationToken cancellation)
{
    QString token = co_await api->getToken(std::move(cancellation));
    co_return token;
}

QCoro::Task<LastFMSession> getSessionVia(API api, QString token, CancellationToken cancellation)
{
    LastFMSession session = co_await api->getSession(std::move(token), std::move(cancellation));
    co_return session;
}

QCoro::Task<void> scrobbleVia(API api, TrackWithContext track, QString sessionKey, CancellationToken cancellation)
{
    co_await api->scrobble(std::move(track), std::move(sessionKey), std::move(cancellation));
}

QCoro::Task<void> updateNowPlayingVia(
    API api, TrackWithContext track, QString sessionKey, CancellationToken cancellation)
{
    co_await api->updateNowPlaying(std::move(track), std::move(sessionKey), std::move(cancellation));
}

// Serves both lookups: an empty `username` is the plain one, a filled one asks for that user's
// view of the track.
QCoro::Task<TrackInfo> getTrackInfoVia(API api, QString artist, QString title, std::optional<QString> username,
    std::optional<QUuid> traceID, CancellationToken cancellation)
{
    TrackInfo info = co_await api->getTrackInfo(
        std::move(artist), std::move(title), std::move(username), traceID, std::move(cancellation));
    co_return info;
}

QCoro::Task<void> loveVia(API api, bool love, QString artist, QString title, QString sessionKey,
    std::optional<QUuid> traceID, CancellationToken cancellation)
{
    // Just one branch runs, so moving the same arguments in both is sound: each is moved from
    // once.
    if (love)
        co_await api->loveTrack(
            std::move(artist), std::move(title), std::move(sessionKey), traceID, std::move(cancellation));
    else
        co_await api->unloveTrack(
            std::move(artist), std::move(title), std::move(sessionKey), traceID, std::move(cancellation));
}

QCoro::Task<LastFMSessionValidity> validateSessionVia(API api, QString sessionKey, CancellationToken cancellation)
{
    const LastFMSessionValidity validity
        = co_await api->validateSession(std::move(sessionKey), std::move(cancellation));
    co_return validity;
}

/// The API together with the clock it waits on, so both live as long as any operation.
struct LiveAPI
{
    // Declared before `api` so that it is destroyed after it: members go in reverse order, and
    // `api` is constructed with a reference to this clock.
    std::shared_ptr<Clock> clock;
    LastFMAPI api;
};

/// The live API of the account in use (the build's, else the user's own, read at each call), made
/// anew when that account changes; calls under way keep the API they started with.
struct LiveAPISource
{
    std::shared_ptr<Clock> clock;
    QUrl baseURL;
    ChannelKeychain keychain;
    // The account `live` was built with. It is empty both before the first build and when no
    // account was found, which is why `current()` tests `live` as well.
    std::optional<LastFMAPIAccount> account;
    // Replaced as a whole and not altered in place. The former object is freed when the last call
    // holding it ends.
    std::shared_ptr<LiveAPI> live;

    // Changes `live` and `account` without a lock, so calls on one source, including those from
    // copies of the client, must not overlap.
    API current()
    {
        const std::optional<LastFMAPIAccount> now = LastFMAPIAccount::current(Settings::standard(), keychain);
        // With no account at first, `live` is null and an API is built; the next call finds none
        // equal to none and reuses it. Once an account can be read, the two differ and a new API
        // is built.
        if (!live || now != account) {
            // Without an account an API is still built, from a default one, so callers get an
            // object they can ask for `hasCredentials()` and need no null check.
            const LastFMAPIAccount signing = now.value_or(LastFMAPIAccount {});
            LastFMAPI::Options options { signing.apiKey, signing.sharedSecret, baseURL, {} };
            // `*clock` is the object both shared pointers own, so the API's reference to it stays
            // good while the LiveAPI is moved into its shared block.
            live = std::make_shared<LiveAPI>(LiveAPI { clock, LastFMAPI(std::move(options), *clock) });
            // Recorded after the build: if that throws, the old account stays and the next call
            // tries again.
            account = now;
        }
        // The aliasing constructor: the result points at the `api` member but owns the whole
        // LiveAPI, so holding the API also holds its clock.
        return API(live, &live->api);
    }
};

} // namespace

QUrl LastFMClient::authorizationURL(const QUrl &website, const QString &apiKey, const QString &token)
{
    QString base = website.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Encoding each value before joining keeps its own separators from splitting the query:
    // "k&evil=1" becomes "k%26evil%3D1". The encoded bytes are plain ASCII, so fromLatin1 loses
    // nothing.
    const QString query = QStringLiteral("api_key=") + QString::fromLatin1(QUrl::toPercentEncoding(apiKey))
        + QStringLiteral("&token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    return QUrl(base + QStringLiteral("/api/auth/?") + query, QUrl::StrictMode);
}

LastFMClient LastFMClient::over(APISource source, QUrl website)
{
    // The lambdas below are ordinary functions that return the task of a free coroutine. If they
    // were coroutines themselves, `source` would stay in the closure and dangle once the client
    // was destroyed with a task still running. As `source()` runs before the coroutine is entered,
    // an exception from it leaves the call and not the task.
    LastFMClient client;
    client.getToken
        = [source](CancellationToken cancellation) { return getTokenVia(source(), std::move(cancellation)); };
    client.getSession = [source](QString token, CancellationToken cancellation) {
        return getSessionVia(source(), std::move(token), std::move(cancellation));
    };
    client.scrobble = [source](TrackWithContext track, QString sessionKey, CancellationToken cancellation) {
        return scrobbleVia(source(), std::move(track), std::move(sessionKey), std::move(cancellation));
    };
    client.updateNowPlaying = [source](TrackWithContext track, QString sessionKey, CancellationToken cancellation) {
        return updateNowPlayingVia(source(), std::move(track), std::move(sessionKey), std::move(cancellation));
    };
    client.getTrackInfo
        = [source](QString artist, QString title, std::optional<QUuid> traceID, CancellationToken cancellation) {
              return getTrackInfoVia(
                  source(), std::move(artist), std::move(title), std::nullopt, traceID, std::move(cancellation));
          };
    client.getTrackInfoWithSentiment = [source](QString artist, QString title, QString username,
                                           std::optional<QUuid> traceID, CancellationToken cancellation) {
        return getTrackInfoVia(
            source(), std::move(artist), std::move(title), std::move(username), traceID, std::move(cancellation));
    };
    client.loveTrack = [source](QString artist, QString title, QString sessionKey, std::optional<QUuid> traceID,
                           CancellationToken cancellation) {
        return loveVia(source(), true, std::move(artist), std::move(title), std::move(sessionKey), traceID,
            std::move(cancellation));
    };
    client.unloveTrack = [source](QString artist, QString title, QString sessionKey, std::optional<QUuid> traceID,
                             CancellationToken cancellation) {
        return loveVia(source(), false, std::move(artist), std::move(title), std::move(sessionKey), traceID,
            std::move(cancellation));
    };
    client.validateSession = [source](QString sessionKey, CancellationToken cancellation) {
        return validateSessionVia(source(), std::move(sessionKey), std::move(cancellation));
    };
    // The key is the one in use when the page is asked for, so the token should come from a
    // `getToken` made under the same account.
    client.authURL = [source, website](QString token) { return authorizationURL(website, source()->apiKey(), token); };
    // Decided from the API's own credentials without a request, and asked anew each time, so the
    // answer changes as soon as the source yields an API that has them.
    client.unavailableReason = [source]() -> std::optional<QString> {
        if (source()->hasCredentials())
            return std::nullopt;
        return LastFMError::apiCredentialsMissing().message();
    };
    return client;
}

// A constant source: this client keeps one API, and thus one account, for its whole life.
LastFMClient LastFMClient::over(std::shared_ptr<const LastFMAPI> api, QUrl website)
{
    return over([api] { return api; }, std::move(website));
}

LastFMClient LastFMClient::liveValue()
{
    const Settings &settings = Settings::standard();
    // Clock and base URL are fixed here, while the account is read again at each call. The source
    // is shared because copying a std::function copies its lambda, and separate copies would each
    // keep a cache of their own.
    auto source = std::make_shared<LiveAPISource>(LiveAPISource { dependency<WebServiceClock>(),
        LastFMHosts::baseURL(settings, LastFMHosts::apiBaseURL()), LastFMAPIAccount::keychain(), {}, {} });
    return over([source] { return source->current(); }, LastFMHosts::baseURL(settings, LastFMHosts::websiteURL()));
}

TrackInfo LastFMClient::sampleTrackInfo()
{
    TrackInfo info;
    info.mbid = QStringLiteral("test-mbid");
    info.url = QUrl(QStringLiteral("https://www.last.fm/music/Test+Artist/_/Test+Track"));
    info.userLoved = false;
    info.albumTitle = QStringLiteral("Test Album");
    info.durationMs = 180000;
    return info;
}

// The tasks are ready when returned and arguments are ignored; `authURL` too gives the same page
// whatever token it receives.
LastFMClient LastFMClient::testValue()
{
    LastFMClient client;
    client.getToken = [](CancellationToken) { return readyTask(QStringLiteral("test-token")); };
    client.getSession = [](QString, CancellationToken) {
        return readyTask(LastFMSession { QStringLiteral("test-session-key"), QStringLiteral("testuser") });
    };
    client.scrobble = [](TrackWithContext, QString, CancellationToken) { return readyTask(); };
    client.updateNowPlaying = [](TrackWithContext, QString, CancellationToken) { return readyTask(); };
    client.getTrackInfo
        = [](QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(sampleTrackInfo()); };
    client.getTrackInfoWithSentiment = [](QString, QString, QString, std::optional<QUuid>, CancellationToken) {
        return readyTask(sampleTrackInfo());
    };
    client.loveTrack = [](QString, QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); };
    client.unloveTrack = [](QString, QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); };
    client.validateSession = [](QString, CancellationToken) { return readyTask(LastFMSessionValidity::valid); };
    client.authURL = [](QString) {
        return QUrl(QStringLiteral("https://www.last.fm/api/auth/?api_key=test-api-key&token=test-token"));
    };
    client.unavailableReason = []() -> std::optional<QString> { return std::nullopt; };
    return client;
}

} // namespace tunestead
