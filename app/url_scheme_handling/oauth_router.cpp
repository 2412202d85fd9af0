#include "app/url_scheme_handling/oauth_router.h"

#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/url_scheme.h"
#include "kit/events/notification_center.h"

#include <QCoreApplication>

namespace tunestead {

OAuthRouter::OAuthParameters OAuthRouter::OAuthParameters::decode(const QueryItemContainer &container)
{
    return { container.text(QStringLiteral("code")) };
}

OAuthRouter::OAuthRouter()
    : m_router(URLScheme::name())
{
}

std::shared_ptr<OAuthRouter> OAuthRouter::create()
{
    std::shared_ptr<OAuthRouter> router(new OAuthRouter);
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
    const std::weak_ptr<OAuthRouter> weak = weak_from_this();
    m_router.addRoute<OAuthParameters>(QStringLiteral("/activitypub"), [weak](const OAuthParameters &) {
        const auto self = weak.lock();
        if (!self || !self->currentURL)
            return;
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
