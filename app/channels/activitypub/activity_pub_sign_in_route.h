#pragma once

#include "app/channels/activitypub/activity_pub_auth_feature.h"
#include "app/dependencies/open_url_client.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class NotificationObservation;

/// While it lives, the callbacks of the URL scheme's ActivityPub sign-in route
/// ("tunestead-beta://oauth/activitypub") reach `send` as `OAuthURLReceived`, through the
/// handler slot and through the "ActivityPubOAuthCallback" notification both (the feature acts on
/// the first). An instance's `ActivityPubSignInSession` holds one while a page shows it or a
/// sign-in is in progress. Only a callback that carries the `state` of the authorization page
/// opened through `opener()` is handed on: one of another sign-in never reaches the store.
class ActivityPubSignInRoute
{
public:
    explicit ActivityPubSignInRoute(std::function<void(ActivityPubAuthFeature::Action)> send);
    ~ActivityPubSignInRoute();
    ActivityPubSignInRoute(const ActivityPubSignInRoute &) = delete;
    ActivityPubSignInRoute &operator=(const ActivityPubSignInRoute &) = delete;

    /// Opens pages through `inner` and remembers the `state` of each it opens.
    OpenURLClient opener(OpenURLClient inner) const;
    /// Whether a callback belongs to the sign-in whose page was opened last.
    bool accepts(const QUrl &callbackURL) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<NotificationObservation> m_observation;
};

} // namespace tunestead
