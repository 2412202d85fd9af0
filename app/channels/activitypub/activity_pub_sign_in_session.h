#pragma once

#include "app/channels/activitypub/activity_pub_auth_feature.h"
#include "app/persistence/database/channel_instance_id.h"
#include "kit/state/store.h"

#include <memory>

namespace tunestead {

class ActivityPubSignInRoute;

/// One instance's browser sign-in: the `ActivityPubAuthFeature` store (its keychain client bound
/// to the instance, the browser opened through the route) and the route that hands it the
/// scheme's callbacks. The settings page holds the session while it is shown. While a sign-in
/// waits for the browser or exchanges its code, the session also holds itself, so the callback
/// completes the sign-in after the user left the page (another channel selected, the main window
/// closed); a page made for the instance meanwhile takes the same session. Only a callback with
/// the `state` of the page the route opened is handed on. GUI thread.
class ActivityPubSignInSession
{
public:
    using AuthStore = Store<ActivityPubAuthFeature>;

    /// The instance's session in progress or on screen, else a new one over the dependencies in
    /// force now.
    static std::shared_ptr<ActivityPubSignInSession> forInstance(const ChannelInstanceID &instanceID);
    /// Lets go of every sign-in in progress (tests end with it).
    static void releaseAll();

    ~ActivityPubSignInSession();
    ActivityPubSignInSession(const ActivityPubSignInSession &) = delete;
    ActivityPubSignInSession &operator=(const ActivityPubSignInSession &) = delete;

    AuthStore &store() const { return *m_store; }

private:
    explicit ActivityPubSignInSession(ChannelInstanceID instanceID);
    /// Holds or lets go of the session as the store's sign-in starts waiting or ends.
    void followStatus(const std::shared_ptr<ActivityPubSignInSession> &self);

    ChannelInstanceID m_instanceID;
    std::unique_ptr<ActivityPubSignInRoute> m_route;
    std::unique_ptr<AuthStore> m_store;
};

} // namespace tunestead
