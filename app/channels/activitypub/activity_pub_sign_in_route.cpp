/*
 * Filters sign-in callbacks by the `state` query item of the last page opened. Opening a page
 * through the wrapped client records its state in a block shared with the callbacks, and a
 * callback URL reaches `send` only when its own state equals that one. The handler slot and the
 * notification observer hold the block weakly, so once the route is gone they do nothing.
 */
#include "app/channels/activitypub/activity_pub_sign_in_route.h"

#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "kit/events/notification_center.h"

#include <QUrlQuery>

namespace tunestead {

namespace {

std::optional<QString> stateOf(const QUrl &url)
{
    const QUrlQuery query(url);
    // `queryItemValue` gives an empty string for a missing item too, so only this check tells "no
    // state" from "state=".
    if (!query.hasQueryItem(QStringLiteral("state")))
        return std::nullopt;
    return query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

/// The route that installed the handler now; an older route going away leaves a newer one in place.
std::weak_ptr<void> &installedRoute()
{
    static std::weak_ptr<void> route;
    return route;
}

} // namespace

struct ActivityPubSignInRoute::Shared
{
    std::function<void(ActivityPubAuthFeature::Action)> send;
    std::optional<QString> openedState;

    void deliver(const QUrl &url)
    {
        const std::optional<QString> state = stateOf(url);
        // The first test is needed because two empty optionals compare equal: without it, a
        // callback lacking a state would pass before any page was opened.
        if (!state || state != openedState)
            return;
        send(ActivityPubAuthFeature::OAuthURLReceived { url });
    }
};

ActivityPubSignInRoute::ActivityPubSignInRoute(std::function<void(ActivityPubAuthFeature::Action)> send)
    : m_shared(std::make_shared<Shared>(Shared { std::move(send), std::nullopt }))
{
    installedRoute() = m_shared;
    const std::weak_ptr<Shared> weak = m_shared;
    activityPubOAuthCallbackHandler() = [weak](const QUrl &url) {
        if (const std::shared_ptr<Shared> shared = weak.lock())
            shared->deliver(url);
    };
    NotificationObservation observation = NotificationCenter::defaultCenter().observe(
        OAuthRouter::activityPubCallbackNotification(), [weak](const Notification &notification) {
            const QVariant value = notification.userInfo.value(OAuthRouter::callbackURLKey());
            const QUrl url = value.toUrl();
            if (!url.isValid())
                return;
            if (const std::shared_ptr<Shared> shared = weak.lock())
                shared->deliver(url);
        });
    m_observation = std::make_unique<NotificationObservation>(std::move(observation));
}

ActivityPubSignInRoute::~ActivityPubSignInRoute()
{
    // Only the route that filled the slot last may clear it; a newer route has replaced the
    // pointer, so the comparison fails for an older one.
    if (installedRoute().lock() == m_shared)
        activityPubOAuthCallbackHandler() = {};
}

OpenURLClient ActivityPubSignInRoute::opener(OpenURLClient inner) const
{
    const std::weak_ptr<Shared> weak = m_shared;
    return OpenURLClient { .open = [weak, inner](QUrl url) {
        // Recorded before the page opens, so even a callback arriving during `inner.open` finds
        // its state. Each opening replaces the state before it.
        if (const std::shared_ptr<Shared> shared = weak.lock())
            shared->openedState = stateOf(url);
        return inner.open(url);
    } };
}

bool ActivityPubSignInRoute::accepts(const QUrl &callbackURL) const
{
    const std::optional<QString> state = stateOf(callbackURL);
    return state && state == m_shared->openedState;
}

} // namespace tunestead
