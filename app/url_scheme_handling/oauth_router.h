#pragma once

#include "app/url_scheme_handling/routable.h"
#include "app/url_scheme_handling/url_scheme_router.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tunestead {

/// The host "oauth" of the application's scheme: where browser sign-ins end. "/activitypub"
/// (which must carry "code", or "error" when the user refused) and "/spotify" hand the whole callback URL to the
/// sign-in flow that waits for it, which reads the code and the other items itself.
class OAuthRouter : public Routable, public std::enable_shared_from_this<OAuthRouter>
{
public:
    /// The input of "/activitypub"; the items themselves are read by the sign-in flow.
    struct OAuthParameters
    {
        QString code;
        /// The server's refusal, when there is no code.
        std::optional<QString> error;
        static OAuthParameters decode(const QueryItemContainer &container);
    };
    /// The input of "/spotify": anything goes.
    struct SpotifyOAuthAny
    {
        static SpotifyOAuthAny decode(const QueryItemContainer &) { return {}; }
    };

    /// The process's router, made on first use and kept until exit.
    static std::shared_ptr<OAuthRouter> shared();
    /// A router of its own, for tests.
    static std::shared_ptr<OAuthRouter> create();

    URLSchemeRouter &router() override { return m_router; }

    /// The callback URL being handled: set by the application right before it calls the router
    /// and cleared right after; absent at all other times.
    std::optional<QUrl> currentURL;

    /// "ActivityPubOAuthCallback", posted with { "callbackURL": the callback URL }.
    static QString activityPubCallbackNotification() { return QStringLiteral("ActivityPubOAuthCallback"); }
    static QString callbackURLKey() { return QStringLiteral("callbackURL"); }

private:
    OAuthRouter();
    void addRoutes();

    URLSchemeRouter m_router;
};

} // namespace tunestead
