#pragma once

#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>

namespace tunestead {

namespace detail {
struct CancellationState;
}

/// Thrown by operations that end early because their token was cancelled.
/// Callers that started the cancellation treat it as a normal end, not a failure.
class CancelledError : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

/// Keeps a cancellation callback registered; unregisters it on destruction.
class CancellationSubscription
{
public:
    CancellationSubscription() = default;
    CancellationSubscription(std::weak_ptr<detail::CancellationState> state, quint64 id);
    CancellationSubscription(CancellationSubscription &&other) noexcept;
    CancellationSubscription &operator=(CancellationSubscription &&other) noexcept;
    CancellationSubscription(const CancellationSubscription &) = delete;
    CancellationSubscription &operator=(const CancellationSubscription &) = delete;
    ~CancellationSubscription();

    void reset();

private:
    std::weak_ptr<detail::CancellationState> m_state;
    quint64 m_id = 0;
};

/// The observing side of a cancellation. A default-constructed token is never cancelled.
/// Every long-lived task carries one; sleeps, requests, processes and races end early when it fires.
class CancellationToken
{
public:
    CancellationToken() = default;

    bool isCancelled() const;
    bool canBeCancelled() const { return m_state != nullptr; }
    void throwIfCancelled() const;

    /// Runs `callback` once when the token is cancelled, on the cancelling thread;
    /// at once when it already is. The callback stays registered while the result lives.
    [[nodiscard]] CancellationSubscription onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> m_state;
};

/// The owning side: hands out tokens and cancels them. A source built from a parent
/// token is cancelled when the parent is (cascading cancellation).
class CancellationSource
{
public:
    CancellationSource();
    explicit CancellationSource(const CancellationToken &parent);

    CancellationToken token() const;
    void cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace tunestead
