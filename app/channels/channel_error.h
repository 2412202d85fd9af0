#pragma once

#include "kit/async/error_description.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace tunestead {

/// A failure that asks the user for something when publishing meets it.
struct PublishingPrompt
{
    enum class Kind
    {
        /// The Files channel has no export folder: the user is told and the main window opens on it.
        exportFolder,
        /// A Shortcuts workflow does not exist: the user is told its name.
        workflowNotFound,
    };

    Kind kind = Kind::exportFolder;
    /// The workflow's name, for `workflowNotFound`.
    QString workflowName;
};

/// The base of every channel type's error.
///
/// How publishing treats a failed delivery depends on `isTransient()`:
/// - transient (no connection, a time-out, the service offline, the keychain locked or absent):
///   the entry stays pending, its attempts are not counted, and it is tried again after a growing
///   back-off (1, 2, 5, 10, then every 30 minutes);
/// - anything else (the service rejected the token or the listen, a missing setting): the attempt
///   counts, and the third ends the entry as failed.
/// A channel that wraps an `HttpError` or a `KeychainError` answers `isTransientFailure(inner)`.
class ChannelError : public std::exception, public DescribedError
{
public:
    /// `message` is the user-facing English text; `description` the text for logs (the message
    /// when empty). Neither may carry a secret.
    explicit ChannelError(QString message, QString description = {}, bool transient = false);

    virtual QString message() const { return m_message; }
    QString description() const override { return m_description; }
    virtual bool isTransient() const { return m_transient; }
    /// The channel lacks the credentials or the address it needs (none stored, or the keyring
    /// answered with none): publishing keeps the entry waiting for them, uncounted, as for a
    /// locked keyring, and sends it once they can be read.
    bool awaitsSetUp() const { return m_awaitsSetUp; }
    /// What publishing asks of the user when a delivery fails with this error; none by default.
    virtual std::optional<PublishingPrompt> publishingPrompt() const { return std::nullopt; }

    const char *what() const noexcept override { return m_what.constData(); }

protected:
    void setAwaitsSetUp() { m_awaitsSetUp = true; }

private:
    QString m_message;
    QString m_description;
    bool m_transient;
    bool m_awaitsSetUp = false;
    QByteArray m_what;
};

/// A channel operation that did not end within its time limit.
class ChannelTimeoutError : public ChannelError
{
public:
    explicit ChannelTimeoutError(const QString &operation);
};

/// Whether a failure will likely pass by itself or once the user mends the network: a transport
/// failure of kit/http (no connection, time-out, unreachable host, a connection lost, a proxy
/// that refuses or asks for a password, a certificate problem, a server that moved), an answer kit/http counts as passing
/// (`isPassingStatus`: 408, 429, 500, 502 to 504), a keychain that is locked, absent or still
/// loading, an operation that timed out, or a `ChannelError` that says so.
bool isTransientFailure(const std::exception &error);
bool isTransientFailure(const std::exception_ptr &error);

/// Whether a failure is a `ChannelError` that `awaitsSetUp()`.
bool awaitsSetUp(const std::exception_ptr &error);

/// The user-facing text of a failure (what the outbox records).
QString userFacingMessage(const std::exception &error);
/// The same for a caught failure; "Unknown error" for one that is no `std::exception`.
QString userFacingMessage(const std::exception_ptr &error);

} // namespace tunestead
