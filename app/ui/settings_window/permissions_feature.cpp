/*
 * Handles the requests of the Permissions tab. Each request returns an effect that does the
 * outside work; the microphone and catalog effects then send an answer action, and only that
 * answer changes the state. After either answer the two statuses are checked together, and the
 * Settings tab is selected once both are granted.
 */
#include "app/ui/settings_window/permissions_feature.h"

#include "app/ui/settings_window/settings_tab_id.h"
#include "app/ui/settings_window/sound_settings_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "kit/state/feature.h"

namespace tunestead {

PermissionsFeature::State PermissionsFeature::currentState()
{
    return {
        .micStatus = dependency<MicrophonePermissionCheckerKey>().authorizationStatus(),
        .musicKitStatus = dependency<MusicKitAuthorizationCheckerKey>().currentStatus(),
    };
}

// Writes the setting alone: a call from CatalogConsentSection leaves musicKitStatus in this
// feature's state as it was. A refusal is stored as denied rather than removed, which keeps it
// distinct from a question not yet answered.
void PermissionsFeature::storeCatalogConsent(Settings &userDefaults, bool allow)
{
    userDefaults.setValue(MusicKitAuthorizationChecker::catalogLookupConsent(),
        std::optional(allow ? CatalogLookupConsent::authorized : CatalogLookupConsent::denied));
}

Effect<PermissionsFeature::Action> PermissionsFeature::reduce(State &state, const Action &action) const
{
    return std::visit(
        Overloaded {
            [&](const RequestMicrophoneAccess &) {
                const MicrophonePermissionChecker checker = dependency<MicrophonePermissionCheckerKey>();
                // The status is read when the effect runs, so an input device connected since the
                // last check is taken into account.
                return Effect<Action>::run([checker](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
                    send(MicrophoneAnswered { checker.authorizationStatus() });
                    // Nothing is awaited, but the lambda needs a co_ keyword to be a coroutine.
                    co_return;
                });
            },
            [&](const MicrophoneAnswered &answered) {
                state.micStatus = answered.status;
                selectSettingsTabIfAllGranted(state);
                return Effect<Action>::none();
            },
            [&](const AnswerCatalogConsent &answer) {
                // Pointer and flag are copied because the effect may run after reduce() has
                // returned, when answer may be gone. userDefaults must be set by then and outlive
                // the effect.
                Settings *defaults = userDefaults;
                const bool allow = answer.allow;
                return Effect<Action>::run([defaults, allow](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
                    storeCatalogConsent(*defaults, allow);
                    // Sent after the write, so the state never shows an answer before it was
                    // handed to the settings.
                    send(CatalogConsentStored { allow ? MusicKitAuthorizationStatus::authorized
                                                      : MusicKitAuthorizationStatus::denied });
                    co_return;
                });
            },
            [&](const CatalogConsentStored &stored) {
                state.musicKitStatus = stored.status;
                selectSettingsTabIfAllGranted(state);
                return Effect<Action>::none();
            },
            [&](const OpenSoundSettings &) {
                const SoundSettingsClient client = dependency<SoundSettingsClient>();
                return Effect<Action>::run([client](Send<Action>, CancellationToken) -> QCoro::Task<void> {
                    client.open();
                    co_return;
                });
            },
        },
        action);
}

// Runs only after an answer, so a tab opened with both already granted does not switch by itself.
// With the microphone authorized and the catalog notDetermined nothing happens; "Grant Access" for
// the catalog then makes both authorized and selects the tab through sharedKeys, which must be
// set.
void PermissionsFeature::selectSettingsTabIfAllGranted(const State &state) const
{
    if (state.micStatus == MicrophoneAuthorizationStatus::authorized
        && state.musicKitStatus == MusicKitAuthorizationStatus::authorized)
        settings_tab_id::select(*sharedKeys, SettingsTabID::settings);
}

QDebug operator<<(QDebug debug, const PermissionsFeature::State &state)
{
    // Restores the caller's stream settings on return, so nospace() does not affect what is
    // printed next.
    QDebugStateSaver saver(debug);
    debug.nospace() << "PermissionsFeature::State(mic " << int(state.micStatus) << ", catalog "
                    << int(state.musicKitStatus) << ')';
    return debug;
}

} // namespace tunestead
