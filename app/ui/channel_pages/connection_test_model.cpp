/*
 * Turns a check coroutine into a state with a change signal. The running test is a static
 * coroutine that holds only a guarded pointer and the lifetime token, so the model may be deleted
 * while the check is suspended.
 */
#include "app/ui/channel_pages/connection_test_model.h"

#include "app/ui/channel_pages/connection_test.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

// Gives the void check a bool result, because checkTakingAtLeast needs a value to store and
// return.
QCoro::Task<bool> checked(ConnectionTestModel::Check check, CancellationToken cancellation)
{
    co_await check(cancellation);
    co_return true;
}

} // namespace

ConnectionTestModel::ConnectionTestModel(QObject *parent)
    : QObject(parent)
{
}

ConnectionTestModel::~ConnectionTestModel()
{
    m_lifetime.cancel();
}

void ConnectionTestModel::reset()
{
    setState(TestConnectionState::idle());
}

void ConnectionTestModel::fail(const QString &message)
{
    setState(TestConnectionState::failed(message));
}

QCoro::Task<void> ConnectionTestModel::test(Check check)
{
    return run(QPointer<ConnectionTestModel>(this), std::move(check), m_lifetime.token());
}

QCoro::Task<void> ConnectionTestModel::run(QPointer<ConnectionTestModel> self, Check check, CancellationToken lifetime)
{
    self->reset();
    const std::shared_ptr<Clock> clock = dependency<ConnectionTestClock>();
    std::function<QCoro::Task<bool>(CancellationToken)> operation
        = [check](CancellationToken cancellation) { return checked(check, cancellation); };
    std::exception_ptr failure;
    try {
        co_await checkTakingAtLeast<bool>(clock, operation, lifetime);
    } catch (...) {
        failure = std::current_exception();
    }
    // The model may be gone after the await. Its destructor cancels the token, so an abandoned
    // test does not report a failure.
    if (!self || lifetime.isCancelled())
        co_return;
    if (failure)
        self->setState(TestConnectionState::failed(localizedDescription(failure)));
    else
        self->setState(TestConnectionState::succeeded());
}

void ConnectionTestModel::setState(TestConnectionState state)
{
    // An equal state emits nothing, so reset() on an idle model is silent.
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT changed();
}

} // namespace tunestead

#include "moc_connection_test_model.cpp"
