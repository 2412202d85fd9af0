#include "app/channels/activitypub/activity_pub_sign_in_session.h"

#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/activitypub/activity_pub_sign_in_route.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"

#include <QCoreApplication>
#include <QHash>

namespace tunestead {

namespace {

using Auth = ActivityPubAuthFeature;

struct Sessions
{
    /// Every session alive, by instance.
    QHash<QString, std::weak_ptr<ActivityPubSignInSession>> alive;
    /// The sessions whose sign-in waits for the browser or exchanges its code.
    QHash<QString, std::shared_ptr<ActivityPubSignInSession>> inProgress;
};

Sessions &sessions()
{
    // Kept to the end of the process: a session holds a store, which must not outlive the application object.
    static auto *all = new Sessions;
    return *all;
}

/// Drops the last holds on the next turn of the event loop, never inside the store's own reduce.
void releaseLater(std::shared_ptr<ActivityPubSignInSession> session)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [session = std::move(session)]() mutable { session.reset(); },
        Qt::QueuedConnection);
}

} // namespace

std::shared_ptr<ActivityPubSignInSession> ActivityPubSignInSession::forInstance(const ChannelInstanceID &instanceID)
{
    if (std::shared_ptr<ActivityPubSignInSession> existing = sessions().alive.value(instanceID.rawValue).lock())
        return existing;
    std::shared_ptr<ActivityPubSignInSession> session(new ActivityPubSignInSession(instanceID));
    sessions().alive.insert(instanceID.rawValue, session);
    const std::weak_ptr<ActivityPubSignInSession> weak = session;
    QObject::connect(session->m_store.get(), &StoreBase::changed, session->m_store.get(), [weak] {
        if (const std::shared_ptr<ActivityPubSignInSession> self = weak.lock())
            self->followStatus(self);
    });
    return session;
}

void ActivityPubSignInSession::releaseAll()
{
    const QList<std::shared_ptr<ActivityPubSignInSession>> held = sessions().inProgress.values();
    sessions().inProgress.clear();
    for (const std::shared_ptr<ActivityPubSignInSession> &session : held)
        releaseLater(session);
}

ActivityPubSignInSession::ActivityPubSignInSession(ChannelInstanceID instanceID)
    : m_instanceID(std::move(instanceID))
{
    m_route = std::make_unique<ActivityPubSignInRoute>([this](Auth::Action action) {
        if (m_store)
            m_store->send(std::move(action));
    });
    // The store works on this instance and opens the browser through the route, which thus knows
    // the `state` its callback must carry.
    DependencyScope scope;
    scope.set<ActivityPubKeychainClient>(ActivityPubKeychainClient::over(ChannelKeychain(m_instanceID)));
    scope.set<OpenURLClient>(m_route->opener(dependency<OpenURLClient>()));
    m_store = std::make_unique<AuthStore>(Auth::State {}, Auth {});
}

ActivityPubSignInSession::~ActivityPubSignInSession()
{
    // The route goes first: no callback reaches a store being taken down.
    m_route.reset();
    m_store.reset();
    const auto found = sessions().alive.find(m_instanceID.rawValue);
    if (found != sessions().alive.end() && found->expired())
        sessions().alive.erase(found);
}

void ActivityPubSignInSession::followStatus(const std::shared_ptr<ActivityPubSignInSession> &self)
{
    const Auth::AuthStatus &status = m_store->state().status;
    const bool inProgress
        = std::holds_alternative<Auth::AwaitingBrowserAuth>(status) || std::holds_alternative<Auth::ExchangingToken>(status);
    QHash<QString, std::shared_ptr<ActivityPubSignInSession>> &held = sessions().inProgress;
    if (inProgress) {
        held.insert(m_instanceID.rawValue, self);
        return;
    }
    const auto found = held.find(m_instanceID.rawValue);
    if (found == held.end() || found->get() != this)
        return;
    std::shared_ptr<ActivityPubSignInSession> last = std::move(*found);
    held.erase(found);
    releaseLater(std::move(last));
}

} // namespace tunestead
