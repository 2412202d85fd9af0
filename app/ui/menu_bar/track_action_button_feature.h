#pragma once

#include "app/channels/channel_track_action.h"
#include "app/persistence/database/track_with_context.h"
#include "kit/state/effect.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <variant>

namespace tunestead {

/// One channel command of a track's submenu: a button whose label the action computes, or the
/// submenu of its sub-actions. A press runs the command in the background; a failure becomes
/// the "Action Failed" notification ("Couldn't " + the label in lower case + " on " + the
/// channel + ": " + the error) and an error-tracking report with "trackID" (the listen),
/// "action" or "subAction", and "channel".
///
/// While a run of the command (or of one sub-action) is under way, pressing it again does
/// nothing: a second scrobble or post of the same listen would reach the service twice.
///
/// The menu keeps one store per shown command across rebuilds of the menu, so a run outlives
/// the rows it was started from. Dependency: `actionFailureClient`.
struct TrackActionButtonFeature
{
    static constexpr const char *featureName = "TrackActionButtonFeature";
    /// What a button shows until its action has computed the label.
    static QString initialLabel() { return QStringLiteral("…"); }

    /// The command shown and run.
    ChannelTrackAction action;
    /// The name of the channel that offers it, for messages and reports.
    QString channelName;
    /// False for the entries whose text is fixed ("Open track", the copy-link entries): their
    /// label closure is asked only to word a failure.
    bool computesLabel = true;

    struct State
    {
        /// The listen the command applies to; none until the row was first shown.
        std::optional<TrackWithContext> trackWithContext;
        QString label = initialLabel();
        /// A run of the command itself is under way.
        bool isRunning = false;
        /// The sub-actions whose run is under way.
        QStringList runningSubActions;

        bool operator==(const State &) const = default;
    };

    /// The row is shown for this listen (again); its label is computed anew when the listen
    /// changed (a like, a publication) or was not known yet.
    struct Appeared
    {
        TrackWithContext trackWithContext;
        bool operator==(const Appeared &) const = default;
    };
    struct Pressed
    {
        bool operator==(const Pressed &) const = default;
    };
    struct SubActionPressed
    {
        QString id;
        bool operator==(const SubActionPressed &) const = default;
    };
    struct LabelComputed
    {
        QString label;
        bool operator==(const LabelComputed &) const = default;
    };
    /// The run ended; a successful one carries the label computed afterwards.
    struct RunEnded
    {
        std::optional<QString> label;
        bool operator==(const RunEnded &) const = default;
    };
    struct SubActionRunEnded
    {
        QString id;
        bool operator==(const SubActionRunEnded &) const = default;
    };

    using Action = std::variant<Appeared, Pressed, SubActionPressed, LabelComputed, RunEnded, SubActionRunEnded>;

    enum class CancelID
    {
        label
    };

    Effect<Action> reduce(State &state, const Action &action);

    /// "Couldn't " + `label` in lower case + " on " + `channelName` + ": " + the error's
    /// user-facing description.
    static QString failureMessage(const QString &label, const QString &channelName, const std::exception_ptr &error);
    /// The report's context: the listen's identifier as upper-case UUID text, the command's id
    /// under `idKey` ("action" or "subAction") and the channel's name.
    static QVariantMap failureMetadata(
        const TrackWithContext &track, const QString &idKey, const QString &id, const QString &channelName);
};

} // namespace tunestead
