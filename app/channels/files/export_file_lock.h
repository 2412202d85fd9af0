#pragma once

#include "kit/async/cancellation.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead {

/// Lets one piece of export-file work run at a time, in the order they asked. An append that
/// ran between a regeneration's database read and its rewrite would be lost from the file, and
/// two rewrites of one month must not cross; so every operation of the Files channel holds this
/// from its first read to its last write.
class ExportFileLock
{
public:
    /// Releases the lock when it goes away (or is reset), handing it to the next waiter.
    class Holder
    {
    public:
        Holder() = default;
        Holder(Holder &&other) noexcept;
        Holder &operator=(Holder &&other) noexcept;
        Holder(const Holder &) = delete;
        Holder &operator=(const Holder &) = delete;
        ~Holder() { reset(); }

        void reset();

    private:
        friend class ExportFileLock;
        struct State;
        explicit Holder(std::shared_ptr<State> state);
        std::shared_ptr<State> m_state;
    };

    ExportFileLock();

    /// Waits for the lock. Throws CancelledError when `token` fires first.
    QCoro::Task<Holder> acquire(CancellationToken token = {});

    bool isHeld() const;

    /// The one lock of the process's Files channels.
    static ExportFileLock &shared();

private:
    std::shared_ptr<Holder::State> m_state;
};

} // namespace tunestead
