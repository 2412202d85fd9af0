#pragma once

#include <QString>

#include <exception>

namespace tunestead {

/// Progress and outcome of checking a token or key before it is stored, and of the connection
/// test of the stored one.
struct ChannelValidationState
{
    enum class Kind
    {
        idle,
        validating,
        testSucceeded,
        failed,
    };

    Kind kind = Kind::idle;
    /// The error's description while `failed`; empty otherwise.
    QString message;

    static ChannelValidationState idle() { return {}; }
    static ChannelValidationState validating() { return { Kind::validating, {} }; }
    static ChannelValidationState testSucceeded() { return { Kind::testSucceeded, {} }; }
    static ChannelValidationState failed(QString message) { return { Kind::failed, std::move(message) }; }

    bool isFailed() const { return kind == Kind::failed; }

    bool operator==(const ChannelValidationState &) const = default;
};

/// The outcome of a connection test on the pages that sign in through their channel's own
/// sign-in feature.
struct TestConnectionState
{
    enum class Kind
    {
        idle,
        succeeded,
        failed,
    };

    Kind kind = Kind::idle;
    QString message;

    static TestConnectionState idle() { return {}; }
    static TestConnectionState succeeded() { return { Kind::succeeded, {} }; }
    static TestConnectionState failed(QString message) { return { Kind::failed, std::move(message) }; }

    bool operator==(const TestConnectionState &) const = default;
};

/// The text a page shows for a failure: a channel error's message, a keychain error's, or
/// `what()` of any other exception ("Unknown error" for anything else).
QString localizedDescription(const std::exception_ptr &failure);

} // namespace tunestead
