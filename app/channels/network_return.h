#pragma once

#include "kit/async/cancellation.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead {

class ReadyLatch;

/// Tells when the network has come back, so that what waits after a passing failure goes then
/// instead of after its back-off step. Lives on the GUI thread.
class NetworkReturn
{
public:
    NetworkReturn();
    virtual ~NetworkReturn();

    /// Waits until the network comes back; false when `token` fires first.
    QCoro::Task<bool> returned(CancellationToken token = {});
    /// How many returns have been announced so far.
    quint64 returnCount() const { return m_returns; }

    /// The system's reachability (Qt's network information, where a backend such as
    /// NetworkManager's tells it) reaching the local site or the internet; without a backend it
    /// never announces.
    static std::shared_ptr<NetworkReturn> live();

protected:
    /// Wakes every `returned()` waiter.
    void announceReturn();

private:
    std::shared_ptr<ReadyLatch> m_latch;
    quint64 m_returns = 0;
};

} // namespace tunestead
