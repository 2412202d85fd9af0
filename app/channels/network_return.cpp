/*
 * Turns changes of the system's reachability into wake-ups for waiting coroutines. Each
 * `returned()` call waits on the latch current at that moment; `announceReturn()` puts a new latch
 * in place and opens the old one, so a return wakes those already waiting and later callers wait
 * for the next.
 */
#include "app/channels/network_return.h"

#include "kit/async/ready_latch.h"

#include <QNetworkInformation>
#include <QObject>

#include <utility>

namespace tunestead {

namespace {

bool reaches(QNetworkInformation::Reachability reachability)
{
    return reachability == QNetworkInformation::Reachability::Site
        || reachability == QNetworkInformation::Reachability::Online;
}

// Announces every change of the system's reachability to the site or the internet.
class SystemNetworkReturn : public NetworkReturn
{
public:
    SystemNetworkReturn()
    {
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            return;
        QNetworkInformation *information = QNetworkInformation::instance();
        // Starts from the present state, so a network that is already up does not count as a
        // return.
        m_reached = reaches(information->reachability());
        m_connection = QObject::connect(information, &QNetworkInformation::reachabilityChanged, information,
            [this](QNetworkInformation::Reachability reachability) {
                const bool reached = reaches(reachability);
                // Going from Site to Online announces nothing, as `m_reached` is already true;
                // going from Disconnected to Site does.
                if (reached && !std::exchange(m_reached, reached))
                    announceReturn();
                m_reached = reached;
            });
    }
    // The connection's context is Qt's shared object, not this one, so the lambda would otherwise
    // outlive the `this` it captures.
    ~SystemNetworkReturn() override { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
    bool m_reached = false;
};

} // namespace

NetworkReturn::NetworkReturn()
    : m_latch(std::make_shared<ReadyLatch>())
{
}

NetworkReturn::~NetworkReturn() = default;

QCoro::Task<bool> NetworkReturn::returned(CancellationToken token)
{
    // Holds on to this latch, because `announceReturn()` replaces the member during the wait.
    const std::shared_ptr<ReadyLatch> latch = m_latch;
    const bool opened = co_await latch->wait(std::move(token));
    co_return opened;
}

void NetworkReturn::announceReturn()
{
    ++m_returns;
    // Swapped before opening: a woken waiter that calls `returned()` again must get the new,
    // closed latch.
    const std::shared_ptr<ReadyLatch> opened = std::exchange(m_latch, std::make_shared<ReadyLatch>());
    opened->open();
}

std::shared_ptr<NetworkReturn> NetworkReturn::live()
{
    return std::make_shared<SystemNetworkReturn>();
}

} // namespace tunestead
