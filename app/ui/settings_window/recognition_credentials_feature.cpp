/*
 * Stores and removes the recognition services' credentials in the keychain while keeping only "is
 * it stored" flags in the state. reduce() changes the state at once and returns an effect for the
 * slow keychain work; the effect cannot touch the state and reports back with CredentialsRead or
 * SaveFailed. isSaving is set when a write starts and cleared by either of those two actions. Both
 * carry flags read afresh from the keychain, so the state follows what is really there, not what
 * was asked for.
 */
#include "app/ui/settings_window/recognition_credentials_feature.h"

#include "kit/async/error_description.h"
#include "kit/keychain/keychain_error.h"
#include "kit/keychain/keychain_store.h"
#include "kit/state/feature.h"
#include "platform/recognition/recognition_service_settings.h"

#include <QList>
#include <QLoggingCategory>

#include <utility>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcRecognitionCredentials, TUNESTEAD_BUNDLE_ID ".RecognitionCredentialsFeature")

using Keys = RecognitionServiceSettings;
using Action = RecognitionCredentialsFeature::Action;

// A missing item and one that holds nothing but white space both count as not stored. The value is
// looked at here and dropped; just the answer leaves the function.
bool holds(const KeychainStore &keychain, const QString &account)
{
    return !keychain.string(Keys::keychainService(), account).value_or(QString()).trimmed().isEmpty();
}

/// Writes each (account, value) pair, an empty value removing the item, then reports what is stored.
/// What the user reads of a refused write: the keyring's own words for the user, never the
/// Secret Service's raw error text (which the log keeps).
QString shownFailure(const std::exception_ptr &error)
{
    // An exception_ptr does not show its type, so it is thrown again to find out. Anything other
    // than a KeychainError is caught, ignored and described in general terms below.
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError &failure) {
        return failure.message();
    } catch (...) {
    }
    return describe(error);
}

// The lambdas hold their own shared_ptr and copy of the entries, because the work goes on after
// reduce() has returned.
Effect<Action> write(std::shared_ptr<KeychainStore> keychain, QList<std::pair<QString, QString>> entries)
{
    return Effect<Action>::run(
        [keychain, entries](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
            const QString service = Keys::keychainService();
            // The entries are written one after the other, and an exception stops the loop without
            // undoing earlier ones. If the access key is taken and the secret refused, the key
            // stays stored, which is why the failure handler reads the flags again.
            for (const auto &[account, value] : entries) {
                if (value.isEmpty()) {
                    // Removing both ACRCloud items is allowed when just one of them exists; the
                    // absent one is passed over.
                    if (holds(*keychain, account))
                        co_await keychain->remove(service, account);
                } else {
                    co_await keychain->set(service, account, value);
                }
            }
            send(RecognitionCredentialsFeature::CredentialsRead { RecognitionCredentialsFeature::storedIn(*keychain) });
        },
        [keychain](std::exception_ptr error, const Send<Action> &send) {
            // The log gets the full description of the error, the user the wording from
            // shownFailure().
            qCWarning(lcRecognitionCredentials).noquote() << "The keyring did not take the change:" << describe(error);
            send(RecognitionCredentialsFeature::SaveFailed {
                QStringLiteral("The keyring did not take the change: ") + shownFailure(error),
                RecognitionCredentialsFeature::storedIn(*keychain) });
        });
}

} // namespace

RecognitionCredentialsFeature::Stored RecognitionCredentialsFeature::storedIn(const KeychainStore &keychain)
{
    return {
        .auddToken = holds(keychain, Keys::auddTokenAccount()),
        .acrAccessKey = holds(keychain, Keys::acrAccessKeyAccount()),
        .acrSecret = holds(keychain, Keys::acrSecretAccount()),
    };
}

Effect<Action> RecognitionCredentialsFeature::reduce(State &state, const Action &action) const
{
    // There is a handler for every alternative of Action; a new alternative without one does not
    // compile.
    return std::visit(
        Overloaded {
            [&](const Load &) {
                // The effect outlives this call, so it takes a copy of the pointer and not `this`.
                const std::shared_ptr<KeychainStore> store = keychain;
                return Effect<Action>::run([store](Send<Action> send, CancellationToken token) -> QCoro::Task<void> {
                    // Reading before the keyring is ready could report stored credentials as
                    // missing.
                    co_await store->ready(token);
                    send(CredentialsRead { storedIn(*store) });
                });
            },
            [&](const SaveAudDToken &save) {
                // Pasted text often brings spaces or a line break along: " abc " is stored as
                // "abc". A blank token has to stop here, because write() takes an empty value as
                // an order to remove the item.
                const QString token = save.token.trimmed();
                if (token.isEmpty())
                    return Effect<Action>::none();
                state.isSaving = true;
                state.error.reset();
                return write(keychain, { { Keys::auddTokenAccount(), token } });
            },
            [&](const SaveACRCloudKeys &save) {
                // Only fields with content become entries. A new access key with a blank secret
                // gives one entry, and the stored secret is not touched.
                QList<std::pair<QString, QString>> entries;
                if (const QString key = save.accessKey.trimmed(); !key.isEmpty())
                    entries.append({ Keys::acrAccessKeyAccount(), key });
                if (const QString secret = save.secret.trimmed(); !secret.isEmpty())
                    entries.append({ Keys::acrSecretAccount(), secret });
                if (entries.isEmpty())
                    return Effect<Action>::none();
                state.isSaving = true;
                state.error.reset();
                return write(keychain, entries);
            },
            [&](const RemoveCredentials &remove) {
                // An empty value marks an item for removal. A service name that matches neither
                // leaves the list empty, and nothing happens.
                QList<std::pair<QString, QString>> entries;
                if (remove.service == Keys::auddServiceName())
                    entries = { { Keys::auddTokenAccount(), QString() } };
                else if (remove.service == Keys::acrcloudServiceName())
                    entries = { { Keys::acrAccessKeyAccount(), QString() }, { Keys::acrSecretAccount(), QString() } };
                if (entries.isEmpty())
                    return Effect<Action>::none();
                state.isSaving = true;
                state.error.reset();
                return write(keychain, entries);
            },
            [&](const CredentialsRead &read) {
                // Ends a load as well as a successful write. The error is left alone, so a failure
                // message stays until the next write begins.
                state.stored = read.stored;
                state.isSaving = false;
                return Effect<Action>::none();
            },
            [&](const SaveFailed &failed) {
                state.stored = failed.stored;
                state.isSaving = false;
                state.error = failed.message;
                return Effect<Action>::none();
            },
        },
        action);
}

// Prints flags and the failure message, so logging the state does not reveal a credential.
QDebug operator<<(QDebug debug, const RecognitionCredentialsFeature::State &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "RecognitionCredentialsFeature::State(audd " << state.stored.auddToken << ", acr key "
                    << state.stored.acrAccessKey << ", acr secret " << state.stored.acrSecret << ", saving "
                    << state.isSaving << ", error " << state.error.value_or(QStringLiteral("none")) << ')';
    return debug;
}

} // namespace tunestead
