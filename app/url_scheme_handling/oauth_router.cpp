/*
 * Registers the two sign-in routes on a router for the application's scheme. A matching route
 * copies currentURL while the router call is still running, then queues the delivery to the
 * application thread. The installed callback is looked up only when that work runs, so a page that
 * has cleared its callback by then is not called.
 */
#include "app/url_scheme_handling/oauth_router.h"

#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/url_scheme.h"
#include "kit/events/notification_center.h"

#include <QCoreApplication>

namespace tunestead {

OAuthRouter::OAuthParameters OAuthRouter::OAuthParameters::decode(const QueryItemContainer &container)
{
    // A refusal ("error", e.g. access_denied) is routed too, so the sign-in that waits for the
    // browser ends instead of waiting for a code that never comes.
    const std::optional<QString> error = container.optionalText(QStringLiteral("error"));
    // With neither item, text() throws and the router reports the missing "code".
    // "?error=access_denied" skips this branch, while "?error" without a value counts as no
    // refusal and throws too.
    if (container.contains(QStringLiteral("code")) || !error)
        return { container.text(QStringLiteral("code")), error };
    return { QString(), error };
}

OAuthRouter::OAuthRouter()
    : m_router(URLScheme::name())
{
}

std::shared_ptr<OAuthRouter> OAuthRouter::create()
{
    std::shared_ptr<OAuthRouter> router(new OAuthRouter);
    // Must follow the construction of the shared_ptr: weak_from_this() in addRoutes() is empty
    // until one owns the object.
    router->addRoutes();
    return router;
}

std::shared_ptr<OAuthRouter> OAuthRouter::shared()
{
    static const std::shared_ptr<OAuthRouter> instance = create();
    return instance;
}

void OAuthRouter::addRoutes()
{
    // The routes live inside this object, so capturing a shared_ptr would form a cycle that keeps
    // it alive forever.
    const std::weak_ptr<OAuthRouter> weak = weak_from_this();
    m_router.addRoute<OAuthParameters>(QStringLiteral("/activitypub"), [weak](const OAuthParameters &) {
        const auto self = weak.lock();
        if (!self || !self->currentURL)
            return;
        // Copied because the queued work runs after currentURL has been cleared.
        const QUrl callbackURL = *self->currentURL;
        URLScheme::onMainThread([callbackURL] {
            NotificationCenter::defaultCenter().post(
                activityPubCallbackNotification(), {}, { { callbackURLKey(), callbackURL } });
            if (const auto &handler = activityPubOAuthCallbackHandler())
                handler(callbackURL);
        });
    });
    m_router.addRoute<SpotifyOAuthAny>(QStringLiteral("/spotify"), [weak](const SpotifyOAuthAny &) {
        const auto self = weak.lock();
        if (!self || !self->currentURL)
            return;
        const QUrl callbackURL = *self->currentURL;
        URLScheme::onMainThread([callbackURL] {
            if (const auto &handler = spotifyOAuthCallbackHandler())
                handler(callbackURL);
        });
    });
}

} // namespace tunestead
