#pragma once

#include "app/persistence/database/track_with_context.h"
#include "app/services/track_action_outcome.h"
#include "kit/state/effect.h"

#include <QList>

#include <variant>

namespace tunestead {

/// The tray menu's feature: the listens the menu lists, loaded from the track store, and the
/// like, unlike and forget commands of a track's submenu, each followed by a reload.
///
/// Loads may overlap (a burst of notifications); each load is numbered when it starts and a
/// result older than the one shown is dropped, so the list never goes back in time. A failed
/// load is logged and keeps the list shown.
///
/// A command that could not be stored, or that a channel did not take, is told as a desktop
/// notification per failure, naming the channel (`actionFailureClient`).
///
/// Dependencies: `recognitionPersistence` (`fetchRecentListensWithContext`), `trackActionClient`
/// and `actionFailureClient`.
struct MenuBarFeature
{
    static constexpr const char *featureName = "MenuBarFeature";
    /// How many listens one load asks for.
    static constexpr int recentTrackLimit = 10;

    struct State
    {
        /// Newest listen first, as the newest completed load delivered them.
        QList<TrackWithContext> recentTracks;
        /// How many loads have started; the number of the latest.
        int loadsStarted = 0;
        /// The number of the load whose result is shown (0: none yet).
        int shownLoad = 0;

        bool operator==(const State &) const = default;
    };

    struct LoadRecentTracks
    {
        bool operator==(const LoadRecentTracks &) const = default;
    };
    struct Refresh
    {
        bool operator==(const Refresh &) const = default;
    };
    struct LikeTrack
    {
        TrackWithContext track;
        bool operator==(const LikeTrack &) const = default;
    };
    struct UnlikeTrack
    {
        TrackWithContext track;
        bool operator==(const UnlikeTrack &) const = default;
    };
    struct ForgetTrack
    {
        TrackWithContext track;
        bool operator==(const ForgetTrack &) const = default;
    };
    struct RecentTracksLoaded
    {
        QList<TrackWithContext> tracks;
        /// The number the load got when it started.
        int load = 0;
        bool operator==(const RecentTracksLoaded &) const = default;
    };
    struct ActionCompleted
    {
        bool operator==(const ActionCompleted &) const = default;
    };

    using Action = std::variant<LoadRecentTracks, Refresh, LikeTrack, UnlikeTrack, ForgetTrack, RecentTracksLoaded,
        ActionCompleted>;

    Effect<Action> reduce(State &state, const Action &action);

    enum class TrackCommandKind
    {
        like,
        unlike,
        forget
    };
    /// "Action Failed".
    static QString failureTitle();
    /// What the user is told of `outcome`: nothing when it succeeded.
    static QStringList failureMessages(TrackCommandKind kind, const TrackActionOutcome &outcome);
};

} // namespace tunestead
