/*
 * Checks, stores, tests and removes a channel's token through coroutines, and reports each step by
 * changing its state and emitting `changed`. Save and disconnect also send `AuthCompleted` once
 * the keychain work has succeeded. Each coroutine can outlast the model, so it takes a `QPointer`
 * before it first suspends and looks at it before touching a member again.
 */
#include "app/ui/channel_pages/token_credentials_model.h"

#include "app/ui/channel_pages/boolean_option.h"
#include "app/ui/channel_pages/connection_test.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"

#include <QPointer>

#include <exception>

namespace tunestead {

TokenCredentialsModel::TokenCredentialsModel(ChannelInstanceID instanceID, ChannelSettingsPage::Send send, QObject *parent)
    : QObject(parent)
    , m_instanceID(std::move(instanceID))
    , m_send(std::move(send))
{
}

TokenCredentialsModel::~TokenCredentialsModel()
{
    // Cancels the token handed to a running save or test. Their coroutines may still resume
    // afterwards, and then stop at their `guard` check.
    m_lifetime.cancel();
}

bool TokenCredentialsModel::canSave() const
{
    return isPresent(m_tokenInput);
}

void TokenCredentialsModel::setTokenInput(const QString &text)
{
    // Equal text emits nothing. New text leaves the validation state alone, so the message of a
    // failed save stays while the user corrects the token.
    if (text == m_tokenInput)
        return;
    m_tokenInput = text;
    Q_EMIT changed();
}

void TokenCredentialsModel::setValidationState(ChannelValidationState state)
{
    m_validationState = std::move(state);
    Q_EMIT changed();
}

// The constructor does not call this; until it is called or a save succeeds, the model reports no
// account.
void TokenCredentialsModel::loadStoredUsername()
{
    m_storedUsername = ChannelKeychain(m_instanceID).string(usernameKey());
    Q_EMIT changed();
}

QCoro::Task<void> TokenCredentialsModel::saveToken(Validate validate)
{
    // Copied before the first suspension, so the token that was checked is the one stored, even if
    // the input changes meanwhile.
    const QString token = trimmedSpacesAndTabs(m_tokenInput);
    if (!isPresent(token))
        co_return;
    // Without a server check set, the save goes straight on to the service.
    if (m_hasServer && !m_hasServer()) {
        setValidationState(ChannelValidationState::failed(configureBaseURLFirst()));
        co_return;
    }
    const ChannelKeychain keychain(m_instanceID);
    const QPointer<TokenCredentialsModel> guard(this);
    const CancellationToken cancellation = m_lifetime.token();
    setValidationState(ChannelValidationState::validating());

    // Both outcomes are carried out of the `try` block, so that one `guard` check comes before
    // either of them touches the model.
    std::optional<ValidatedToken> accepted;
    std::exception_ptr failure;
    try {
        QCoro::Task<ValidatedToken> checking = validate(token, cancellation);
        ValidatedToken answer = co_await std::move(checking);
        QList<PageCredentials::Entry> entries { { tokenKey(), token }, { usernameKey(), answer.username } };
        entries += answer.extraEntries;
        QCoro::Task<void> storing = PageCredentials::store(keychain, entries);
        co_await std::move(storing);
        // Old entries go only after the new ones are stored; a rejected token or a failed store
        // leaves them in place.
        for (const QString &stale : std::as_const(answer.staleEntries))
            co_await keychain.removeEntry(stale);
        accepted = std::move(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        setValidationState(ChannelValidationState::failed(localizedDescription(failure)));
        co_return;
    }
    // The fields are set directly and `changed` is emitted once, so listeners see the new account,
    // the empty input and the idle state together.
    m_storedUsername = accepted->username;
    m_tokenInput.clear();
    m_validationState = ChannelValidationState::idle();
    Q_EMIT changed();
    m_send(ChannelsTabFeature::AuthCompleted {});
}

QCoro::Task<void> TokenCredentialsModel::testConnection(Validate validate)
{
    // Clears the previous result first, so an earlier success or failure is not shown while the
    // new test runs.
    setValidationState(ChannelValidationState::idle());
    // Read from the keychain on each test, because the model keeps no copy of a stored token.
    const std::optional<QString> token = ChannelKeychain(m_instanceID).string(tokenKey());
    if (!token) {
        // Removed outside the page: back to the token entry.
        m_storedUsername.reset();
        Q_EMIT changed();
        co_return;
    }
    if (m_hasServer && !m_hasServer()) {
        setValidationState(ChannelValidationState::failed(baseURLNotConfigured()));
        co_return;
    }
    const std::shared_ptr<Clock> clock = dependency<ConnectionTestClock>();
    const QPointer<TokenCredentialsModel> guard(this);
    const CancellationToken cancellation = m_lifetime.token();
    // Binds the stored token, so that the timed check has to supply just the cancellation token.
    std::function<QCoro::Task<ValidatedToken>(CancellationToken)> check
        = [validate, stored = *token](CancellationToken c) { return validate(stored, std::move(c)); };
    std::exception_ptr failure;
    try {
        // The answer is dropped: a test changes neither the username nor the stored entries.
        co_await checkTakingAtLeast<ValidatedToken>(clock, check, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    setValidationState(failure ? ChannelValidationState::failed(localizedDescription(failure))
                               : ChannelValidationState::testSucceeded());
}

QCoro::Task<void> TokenCredentialsModel::disconnect()
{
    const QPointer<TokenCredentialsModel> guard(this);
    // Unlike save and test, the removal gets no cancellation token, so `m_lifetime` does not stop
    // it when the model goes. Its failure arrives as text, not as an exception.
    QCoro::Task<void> removing = PageCredentials::removeAll(ChannelKeychain(m_instanceID));
    QCoro::Task<std::optional<QString>> attempt = describedFailure(std::move(removing));
    const std::optional<QString> failure = co_await std::move(attempt);
    if (!guard)
        co_return;
    if (failure) {
        // The token is still stored: saying "disconnected" would be untrue.
        setValidationState(ChannelValidationState::failed(*failure));
        co_return;
    }
    m_storedUsername.reset();
    m_validationState = ChannelValidationState::idle();
    Q_EMIT changed();
    // The same message as after a save; it carries nothing here that tells the two apart.
    m_send(ChannelsTabFeature::AuthCompleted {});
}

} // namespace tunestead

#include "moc_token_credentials_model.cpp"
