#pragma once

#include "kit/state/effect.h"

#include <QDebug>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace tunestead {

class KeychainStore;

/// The recognition service's token or keys in the keychain, where the live session reads them
/// (service "<bundle id>.recognition"). The state knows only which of them are stored: a
/// credential is never read back for display.
struct RecognitionCredentialsFeature
{
    static constexpr const char *featureName = "RecognitionCredentialsFeature";

    std::shared_ptr<KeychainStore> keychain;

    struct Stored
    {
        bool auddToken = false;
        bool acrAccessKey = false;
        bool acrSecret = false;
        bool operator==(const Stored &) const = default;
    };

    struct State
    {
        Stored stored;
        bool isSaving = false;
        /// The last write's failure, for the user.
        std::optional<QString> error;
        bool operator==(const State &) const = default;
    };

    /// The section came on screen: find out what is stored once the keyring is read.
    struct Load
    {
        bool operator==(const Load &) const = default;
    };
    /// Stores the AudD token; a blank entry stores nothing.
    struct SaveAudDToken
    {
        QString token;
        bool operator==(const SaveAudDToken &) const = default;
    };
    /// Stores the ACRCloud access key and secret; a blank entry keeps what is stored.
    struct SaveACRCloudKeys
    {
        QString accessKey;
        QString secret;
        bool operator==(const SaveACRCloudKeys &) const = default;
    };
    /// Removes the stored token ("audd") or keys ("acrcloud").
    struct RemoveCredentials
    {
        QString service;
        bool operator==(const RemoveCredentials &) const = default;
    };
    struct CredentialsRead
    {
        Stored stored;
        bool operator==(const CredentialsRead &) const = default;
    };
    struct SaveFailed
    {
        QString message;
        Stored stored;
        bool operator==(const SaveFailed &) const = default;
    };
    using Action
        = std::variant<Load, SaveAudDToken, SaveACRCloudKeys, RemoveCredentials, CredentialsRead, SaveFailed>;

    Effect<Action> reduce(State &state, const Action &action) const;

    /// Which credentials `keychain` holds now.
    static Stored storedIn(const KeychainStore &keychain);
};

QDebug operator<<(QDebug debug, const RecognitionCredentialsFeature::State &state);

} // namespace tunestead
