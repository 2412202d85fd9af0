/*
 * Carries out saving, testing and disconnecting as coroutines over one `State` value that
 * listeners read after `changed()`. Methods copy `m_state`, edit the copy and hand it to
 * `setState`, so one signal covers several fields. Anything after a `co_await` may run when the
 * object is gone, so each coroutine holds a `QPointer` and tests it before it touches a member
 * again. Failures become the validation message, and `m_authCompleted` runs last, after the new
 * state is in place.
 */
#include "app/ui/channel_pages/rocksky_account_model.h"

#include "app/channels/channel_keychain.h"
#include "app/ui/channel_pages/boolean_option.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/page_credentials.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependencies.h"

#include <QPointer>

namespace tunestead {

RockskyAccountModel::RockskyAccountModel(
    ChannelInstanceID instanceID, std::function<void()> authCompleted, QObject *parent)
    : QObject(parent)
    , m_instanceID(std::move(instanceID))
    , m_authCompleted(std::move(authCompleted))
{
}

void RockskyAccountModel::setState(State state)
{
    // An equal state sends no signal, so typing the same text or setting idle twice does not make
    // listeners redraw.
    if (state == m_state)
        return;
    // Stored before the signal, so a slot that calls `state()` sees the new value.
    m_state = std::move(state);
    Q_EMIT changed();
}

void RockskyAccountModel::setValidation(ChannelValidationState validation)
{
    State next = m_state;
    next.validationState = std::move(validation);
    setState(std::move(next));
}

void RockskyAccountModel::setTokenInput(const QString &text)
{
    State next = m_state;
    next.tokenInput = text;
    setState(std::move(next));
}

bool RockskyAccountModel::canSave() const
{
    return isPresent(m_state.tokenInput);
}

void RockskyAccountModel::loadStoredUsername()
{
    State next = m_state;
    next.storedUsername = ChannelKeychain(m_instanceID).string(usernameEntry());
    setState(std::move(next));
}

QCoro::Task<void> RockskyAccountModel::saveToken(Validate validate, std::optional<QString> missingServer)
{
    const QPointer<RockskyAccountModel> guard(this);
    // " \tkey-1\t " is checked and stored as "key-1". The field itself keeps what was typed until
    // the save succeeds.
    const QString key = trimmedSpacesAndTabs(m_state.tokenInput);
    if (!isPresent(key))
        co_return;
    if (missingServer) {
        setValidation(ChannelValidationState::failed(*missingServer));
        co_return;
    }
    // Copied because `setInstanceID` may change the member, or the model may go away, while the
    // check is awaited. The key is then still stored for the instance it was typed for.
    const ChannelInstanceID instanceID = m_instanceID;
    setValidation(ChannelValidationState::validating());

    std::optional<RockskyValidatedUser> user;
    std::exception_ptr failure;
    try {
        QCoro::Task<RockskyValidatedUser> checking = validate(key, CancellationToken());
        RockskyValidatedUser accepted = co_await std::move(checking);
        user = accepted;
        QList<PageCredentials::Entry> entries;
        entries.append(PageCredentials::Entry(userTokenEntry(), key));
        entries.append(PageCredentials::Entry(usernameEntry(), accepted.username));
        // The list holds three entries with a "did" and two without.
        if (accepted.did)
            entries.append(PageCredentials::Entry(didEntry(), *accepted.did));
        const ChannelKeychain keychain(instanceID);
        QCoro::Task<void> storing = PageCredentials::store(keychain, entries);
        co_await std::move(storing);
        // A "did" of an earlier account must not outlive it: the track look-up would read it.
        if (!accepted.did) {
            QCoro::Task<void> removing = keychain.removeEntry(didEntry());
            co_await std::move(removing);
        }
    } catch (...) {
        // C++ allows no `co_await` in a handler, and the model may already be gone, so the failure
        // is kept and shown after the guard check.
        failure = std::current_exception();
    }
    // With the model gone, what was stored stays stored, but no state changes and
    // `m_authCompleted` is not called.
    if (!guard)
        co_return;
    if (failure) {
        // `tokenInput` is left alone, so the user can correct the key or try it again.
        setValidation(ChannelValidationState::failed(localizedDescription(failure)));
        co_return;
    }
    State next = m_state;
    next.storedUsername = user->username;
    next.tokenInput.clear();
    next.validationState = ChannelValidationState::idle();
    setState(std::move(next));
    if (m_authCompleted)
        m_authCompleted();
}

QCoro::Task<void> RockskyAccountModel::testConnection(Validate validate, std::optional<QString> missingServer)
{
    const QPointer<RockskyAccountModel> guard(this);
    setValidation(ChannelValidationState::idle());
    const std::optional<QString> key = ChannelKeychain(m_instanceID).string(userTokenEntry());
    // The key decides, not the account name: without it the name is dropped even if a "username"
    // entry is still there. This comes before the server question, so a missing key shows the
    // entry and no error.
    if (!key) {
        State next = m_state;
        next.storedUsername.reset();
        setState(std::move(next));
        co_return;
    }
    if (missingServer) {
        setValidation(ChannelValidationState::failed(*missingServer));
        co_return;
    }
    const std::shared_ptr<Clock> clock = dependency<ConnectionTestClock>();
    // `key` and `validate` are captured by value, so the check does not depend on the model while
    // it runs.
    std::function<QCoro::Task<RockskyValidatedUser>(CancellationToken)> check
        = [validate, key = *key](CancellationToken token) { return validate(key, token); };
    // Success is the starting value and a thrown error replaces it; the user the server returns is
    // not used.
    ChannelValidationState outcome = ChannelValidationState::testSucceeded();
    try {
        QCoro::Task<RockskyValidatedUser> checking = checkTakingAtLeast<RockskyValidatedUser>(clock, check);
        co_await std::move(checking);
    } catch (...) {
        outcome = ChannelValidationState::failed(localizedDescription(std::current_exception()));
    }
    if (guard)
        setValidation(std::move(outcome));
}

QCoro::Task<void> RockskyAccountModel::disconnect()
{
    const QPointer<RockskyAccountModel> guard(this);
    std::exception_ptr failure;
    try {
        const ChannelKeychain keychain(m_instanceID);
        QCoro::Task<void> removing = PageCredentials::removeAll(keychain);
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    // `storedUsername` is kept on this path, which is what leaves the page connected.
    if (failure) {
        setValidation(ChannelValidationState::failed(localizedDescription(failure)));
        co_return;
    }
    State next = m_state;
    next.storedUsername.reset();
    next.validationState = ChannelValidationState::idle();
    setState(std::move(next));
    if (m_authCompleted)
        m_authCompleted();
}

} // namespace tunestead
