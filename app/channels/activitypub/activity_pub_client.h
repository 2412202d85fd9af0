#pragma once

#include "app/persistence/services/activity_pub_post_visibility.h"
#include "kit/async/clock.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class RateLimitGate;

/// A Mastodon-compatible server as the sign-in, the channel and the post dialog reach it. Each
/// operation that talks to a server makes a new `MastodonAPI` for it and runs its connection step
/// first; their failures reach the caller unchanged. Only https servers are spoken to (plain http
/// only on a loopback address); anything else fails with `invalidServerURL` before a request.
///
/// A browser sign-in is held in memory between `startOAuth` and `completeOAuth`: the registered
/// application, the server, the redirect address and a random `state`, which the callback must
/// carry back. A later `startOAuth` replaces it; a successful completion forgets it.
struct ActivityPubClient
{
    /// The server URL a handle ("@user@host") or an address names; no network.
    std::function<QUrl(const QString &input)> parseServerInput;
    /// Registers the application and answers the authorization page to open.
    std::function<QCoro::Task<QUrl>(QUrl server)> startOAuth;
    /// Exchanges the callback's code for an access token. A callback of another sign-in (another
    /// `state`) or one that carries the server's "error" fails with `oauthFailed`.
    std::function<QCoro::Task<QString>(QUrl callbackURL)> completeOAuth;
    /// The account's user name.
    std::function<QCoro::Task<QString>(QUrl server, QString accessToken)> verifyCredentials;
    /// Creates a status; answers its identifier. With an idempotency key, a repeat of the same
    /// post makes no second status.
    std::function<QCoro::Task<QString>(QUrl server, QString accessToken, QString text,
        ActivityPubPostVisibility visibility, std::optional<QString> idempotencyKey)>
        publishPost;

    static constexpr const char *dependencyName = "activityPubClient";
    /// Over the web-service clock; one pending sign-in for the process.
    static ActivityPubClient liveValue();
    /// Offline sample answers; never fails.
    static ActivityPubClient testValue();

    struct Environment
    {
        std::shared_ptr<Clock> clock;
        /// Where the browser returns: "tunestead-beta://oauth/activitypub".
        QString redirectURI = QStringLiteral("tunestead-beta://oauth/activitypub");
        /// The application's web site, sent when it registers.
        QString website = QStringLiteral("https://tunestead.org");
        /// Draws the `state` of each sign-in; random by default.
        std::function<QString()> state;
        std::shared_ptr<RateLimitGate> gate;
    };
    /// The live operations over `environment`, with a pending sign-in of their own.
    static ActivityPubClient live(Environment environment);

    /// What `parseServerInput` does.
    static QUrl serverURL(const QString &input);
    /// https, or http on a loopback address (127.0.0.0/8, ::1, "localhost").
    static bool isSecureServer(const QUrl &server);

    static QString clientName() { return QStringLiteral("Tunestead"); }
    static QStringList scopes() { return { QStringLiteral("write:statuses"), QStringLiteral("read:accounts") }; }
};

} // namespace tunestead
