/*
 * Turns each menu action into a state change, an effect, or both. A track command runs as an
 * effect, posts a notification per failure and then sends `ActionCompleted`, which leads through
 * `Refresh` to `LoadRecentTracks`, so commands and refreshes share one loading path. Effects never
 * touch the state; they report back by sending actions. The two load counters in the state decide
 * whether an arriving list is shown.
 */
#include "app/ui/menu_bar/menu_bar_feature.h"

#include "app/persistence/services/recognition_persistence.h"
#include "app/services/track_action_client.h"
#include "app/ui/menu_bar/action_failure_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

namespace tunestead {

namespace {

using MenuFeature = MenuBarFeature;
using MenuAction = MenuFeature::Action;
using MenuEffect = Effect<MenuAction>;

using TrackCommand = std::function<QCoro::Task<TrackActionOutcome>(TrackWithContext)>;
using Command = MenuFeature::TrackCommandKind;

// The menu has closed by the time a command ends: what did not happen is told as a desktop
// notification, one per failure; the list is read again either way.
QCoro::Task<void> tellFailures(ActionFailureClient client, Command kind, TrackActionOutcome outcome)
{
    // Each post is awaited before the next starts, so notifications keep the order of the
    // messages.
    for (const QString &message : MenuFeature::failureMessages(kind, outcome)) {
        QCoro::Task<void> posting = client.postNotification(MenuFeature::failureTitle(), message);
        co_await std::move(posting);
    }
}

// Shared by like, unlike and forget, which differ only in the function called and the `kind` that
// words the failure. The client is looked up while the reducer runs and captured by value together
// with the command and the track, so the effect depends on no reference to the state or the
// action.
MenuEffect runTrackCommand(TrackCommand command, Command kind, TrackWithContext track)
{
    const ActionFailureClient client = dependency<ActionFailureClient>();
    return MenuEffect::run([command = std::move(command), kind, track = std::move(track), client](
                               Send<MenuAction> send, CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<TrackActionOutcome> running = command(track);
        const TrackActionOutcome outcome = co_await std::move(running);
        if (!outcome.succeeded()) {
            QCoro::Task<void> telling = tellFailures(client, kind, outcome);
            co_await std::move(telling);
        }
        // Sent after success and failure alike, and only once the notifications have been awaited,
        // so whoever receives it can count on them having been posted.
        send(MenuFeature::ActionCompleted {});
    });
}

} // namespace

Effect<MenuAction> MenuBarFeature::reduce(State &state, const MenuAction &action)
{
    return std::visit(Overloaded {
                          [&](const LoadRecentTracks &) -> MenuEffect {
                              // The number is taken before the effect starts, so it follows the
                              // order of starting, not of finishing: two loads begun on a fresh
                              // state get 1 and 2 whichever ends first. The effect captures its
                              // own copy. A failed load leaves a gap in the numbers, which does no
                              // harm since they are only compared for being newer.
                              const int load = ++state.loadsStarted;
                              const RecognitionPersistence persistence = dependency<RecognitionPersistence>();
                              return MenuEffect::run(
                                  [persistence, load](Send<MenuAction> send, CancellationToken) -> QCoro::Task<void> {
                                      QList<TrackWithContext> tracks
                                          = co_await persistence.fetchRecentListensWithContext(recentTrackLimit);
                                      send(RecentTracksLoaded { std::move(tracks), load });
                                  },
                                  MenuEffect::logFailure(QString::fromUtf8(featureName),
                                      QStringLiteral("Failed to load recent tracks: ")));
                          },
                          [&](const Refresh &) { return MenuEffect::send(LoadRecentTracks {}); },
                          [&](const LikeTrack &like) {
                              return runTrackCommand(dependency<TrackActionClient>().likeTrack, Command::like, like.track);
                          },
                          [&](const UnlikeTrack &unlike) {
                              return runTrackCommand(
                                  dependency<TrackActionClient>().unlikeTrack, Command::unlike, unlike.track);
                          },
                          [&](const ForgetTrack &forget) {
                              return runTrackCommand(
                                  dependency<TrackActionClient>().forgetTrack, Command::forget, forget.track);
                          },
                          [&](const RecentTracksLoaded &loaded) -> MenuEffect {
                              // A slower, older load must not replace what a newer one brought.
                              if (loaded.load <= state.shownLoad)
                                  return {};
                              // On a fresh state load 1 passes, as 1 > 0. With load 2 shown, a
                              // late load 1 gives 1 <= 2 and leaves both fields as they were.
                              // Number and list change together, so `shownLoad` keeps naming the
                              // load the list came from.
                              state.shownLoad = loaded.load;
                              state.recentTracks = loaded.tracks;
                              return {};
                          },
                          [&](const ActionCompleted &) { return MenuEffect::send(Refresh {}); },
                      },
        action);
}

QString MenuBarFeature::failureTitle()
{
    return QStringLiteral("Action Failed");
}

// A store failure yields exactly one message and hides any channel failures, because the texts for
// channels speak of what holds "here" and so assume the command was stored. Otherwise there is one
// message per channel failure, in the order of the outcome, and an empty list when there is none.
QStringList MenuBarFeature::failureMessages(TrackCommandKind kind, const TrackActionOutcome &outcome)
{
    const auto verb = [kind] {
        switch (kind) {
        case TrackCommandKind::like:
            return QStringLiteral("like");
        case TrackCommandKind::unlike:
            return QStringLiteral("unlike");
        case TrackCommandKind::forget:
            // Forget leaves the switch for the return below it, so every path returns a word;
            // without a default label, compilers can warn about a kind added later.
            break;
        }
        return QStringLiteral("forget");
    };
    if (outcome.storeFailure)
        return { QStringLiteral("Couldn't ") + verb() + QStringLiteral(" the track: ") + *outcome.storeFailure };
    // The channel and its reason first: a banner shows the first line only.
    const auto here = [kind, &outcome](const QString &channel) -> QString {
        switch (kind) {
        case TrackCommandKind::like:
            // `putBack` is read for a like only; the other two kinds are worded the same whatever
            // it holds.
            return outcome.putBack ? QStringLiteral("The track is not liked.")
                                   : QStringLiteral("The track stays liked here.");
        case TrackCommandKind::unlike:
            return QStringLiteral("The track stays unliked here.");
        case TrackCommandKind::forget:
            break;
        }
        return QStringLiteral("The listen is forgotten here; ") + channel + QStringLiteral(" still has it.");
    };
    QString command = verb();
    // Indexing is valid as `verb()` never returns an empty string; "like" becomes "Like".
    command[0] = command[0].toUpper();
    QStringList messages;
    for (const TrackActionOutcome::ChannelFailure &failure : outcome.channelFailures) {
        QString reason = failure.message;
        // The reason is followed by another sentence, so it needs an end mark: "The listen was not
        // found" gains a full stop, while "Try again!" stays as it is.
        if (!reason.endsWith(u'.') && !reason.endsWith(u'!') && !reason.endsWith(u'?'))
            reason += u'.';
        messages << failure.channelName + QStringLiteral(" refused the ") + command + QStringLiteral(": ") + reason
                + u' ' + here(failure.channelName);
    }
    return messages;
}

} // namespace tunestead
