#pragma once

#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "kit/state/effect.h"

#include <QDebug>

#include <variant>

namespace tunestead {

class Settings;

/// The Permissions tab: the microphone (an audio input device present or not) and the consent
/// to look tracks up in the online catalog. The statuses are read once, when the tab is made,
/// and change only through its own requests; when both are granted that way the settings
/// window switches to its Settings tab.
///
/// Dependencies: `microphonePermissionChecker` (asking for the microphone looks for an input
/// device again: Linux has nothing to grant) and `soundSettingsClient`.
struct PermissionsFeature
{
    static constexpr const char *featureName = "PermissionsFeature";

    /// Where the catalog consent is stored ("catalogLookupConsent").
    Settings *userDefaults = nullptr;
    /// Where the tab selection is shared ("selectedSettingsTab").
    Settings *sharedKeys = nullptr;

    struct State
    {
        MicrophoneAuthorizationStatus micStatus = MicrophoneAuthorizationStatus::notDetermined;
        MusicKitAuthorizationStatus musicKitStatus = MusicKitAuthorizationStatus::notDetermined;
        bool operator==(const State &) const = default;
    };

    /// The microphone "Grant Access" or "Check Again".
    struct RequestMicrophoneAccess
    {
        bool operator==(const RequestMicrophoneAccess &) const = default;
    };
    struct MicrophoneAnswered
    {
        MicrophoneAuthorizationStatus status;
        bool operator==(const MicrophoneAnswered &) const = default;
    };
    /// The answer to the catalog question: "Grant Access" (true) or "Don't Allow" (false).
    struct AnswerCatalogConsent
    {
        bool allow = false;
        bool operator==(const AnswerCatalogConsent &) const = default;
    };
    struct CatalogConsentStored
    {
        MusicKitAuthorizationStatus status;
        bool operator==(const CatalogConsentStored &) const = default;
    };
    /// "Open Sound Settings".
    struct OpenSoundSettings
    {
        bool operator==(const OpenSoundSettings &) const = default;
    };
    using Action
        = std::variant<RequestMicrophoneAccess, MicrophoneAnswered, AnswerCatalogConsent, CatalogConsentStored, OpenSoundSettings>;

    /// The statuses as the checkers answer now.
    static State currentState();
    /// Stores the user's answer to the catalog question in `userDefaults`.
    static void storeCatalogConsent(Settings &userDefaults, bool allow);

    Effect<Action> reduce(State &state, const Action &action) const;

private:
    void selectSettingsTabIfAllGranted(const State &state) const;
};

QDebug operator<<(QDebug debug, const PermissionsFeature::State &state);

} // namespace tunestead
