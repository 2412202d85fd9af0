/*
 * Turns the events of one command button into state changes and background runs. State changes
 * only in reduce: it sets the running marks before it returns an effect, and the effect answers by
 * sending another action, which clears them again. The helpers build those effects from copies of
 * the action, the track and the failure client, so a run reads nothing of State while it is under
 * way. An error thrown by perform goes through failureMessage and failureMetadata into
 * reportFailure before the closing action is sent.
 */
#include "app/ui/menu_bar/track_action_button_feature.h"

#include "app/channels/channel_error.h"
#include "app/ui/menu_bar/action_failure_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

namespace tunestead {

namespace {

using ButtonFeature = TrackActionButtonFeature;
using ButtonAction = ButtonFeature::Action;
using ButtonEffect = Effect<ButtonAction>;

QString failureTitle()
{
    return QStringLiteral("Action Failed");
}

// Tells the user and error tracking; the notification goes first.
QCoro::Task<void> reportFailure(
    ActionFailureClient client, std::exception_ptr error, QString message, QVariantMap metadata)
{
    const QString title = failureTitle();
    // The parameters are taken by value, so this coroutine's own frame holds error and metadata
    // until it resumes after the notification.
    co_await client.postNotification(title, message);
    client.handleError(error, metadata);
}

// The label closure is asynchronous: its text comes back as LabelComputed in a later call of
// reduce, and the button keeps its old label until then.
ButtonEffect computeLabel(const ChannelTrackAction &action, const TrackWithContext &track)
{
    return ButtonEffect::run([label = action.label, track](
                                 Send<ButtonAction> send, CancellationToken) -> QCoro::Task<void> {
        QString text = co_await label(track);
        send(ButtonFeature::LabelComputed { std::move(text) });
    }).cancellable(ButtonFeature::CancelID::label, true);
}

ButtonEffect runAction(const ButtonFeature &feature, const TrackWithContext &track)
{
    // Fetched while reduce runs and then captured, so the coroutine carries its own client and
    // looks nothing up later.
    const ActionFailureClient client = dependency<ActionFailureClient>();
    return ButtonEffect::run(
        [action = feature.action, channelName = feature.channelName, computesLabel = feature.computesLabel, track,
            client](Send<ButtonAction> send, CancellationToken) -> QCoro::Task<void> {
            // C++ does not allow co_await inside a catch handler, so the error is only stored
            // there and dealt with after the try block.
            std::exception_ptr failure;
            try {
                co_await action.perform(track);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                if (!computesLabel) {
                    // No label is attached, so reduce leaves the text as it is and the label
                    // closure is never asked.
                    send(ButtonFeature::RunEnded {});
                    co_return;
                }
                // Asked only after perform has finished, so the text can reflect the run, as when
                // "Scrobble" becomes "Scrobbled".
                QString label = co_await action.label(track);
                send(ButtonFeature::RunEnded { std::move(label) });
                co_return;
            }
            // The label may have changed with the attempt: word the message with the current one.
            const QString label = co_await action.label(track);
            const QString message = ButtonFeature::failureMessage(label, channelName, failure);
            const QVariantMap metadata
                = ButtonFeature::failureMetadata(track, QStringLiteral("action"), action.id, channelName);
            co_await reportFailure(client, failure, message, metadata);
            // Sent last, so isRunning stays true and presses are ignored until the notification
            // and the report are done.
            send(ButtonFeature::RunEnded {});
        });
}

// Unlike runAction, this never asks for a label: a sub-action has a plain label string, and
// success needs nothing but the closing action.
ButtonEffect runSubAction(
    const ChannelTrackSubAction &subAction, const QString &channelName, const TrackWithContext &track)
{
    const ActionFailureClient client = dependency<ActionFailureClient>();
    return ButtonEffect::run(
        [subAction, channelName, track, client](Send<ButtonAction> send, CancellationToken) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await subAction.perform(track);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                const QString message = ButtonFeature::failureMessage(subAction.label, channelName, failure);
                const QVariantMap metadata
                    = ButtonFeature::failureMetadata(track, QStringLiteral("subAction"), subAction.id, channelName);
                co_await reportFailure(client, failure, message, metadata);
            }
            // Sent after success and failure alike. Without it the id would stay in
            // runningSubActions and later presses of this sub-action would do nothing.
            send(ButtonFeature::SubActionRunEnded { subAction.id });
        });
}

} // namespace

Effect<ButtonAction> TrackActionButtonFeature::reduce(State &state, const ButtonAction &received)
{
    return std::visit(Overloaded {
                          [&](const Appeared &appeared) -> ButtonEffect {
                              // Compared before the assignment below overwrites the old value. On
                              // the first showing the optional is empty, which differs from any
                              // track, so the label is computed then too.
                              const bool changed = state.trackWithContext != appeared.trackWithContext;
                              state.trackWithContext = appeared.trackWithContext;
                              if (!changed || !computesLabel)
                                  return {};
                              return computeLabel(action, appeared.trackWithContext);
                          },
                          [&](const Pressed &) -> ButtonEffect {
                              // A command with sub-actions is only a submenu, so its own perform
                              // is not run from here. Before the first Appeared there is no track
                              // to run on.
                              if (state.isRunning || !state.trackWithContext || !action.subActions.isEmpty())
                                  return {};
                              state.isRunning = true;
                              return runAction(*this, *state.trackWithContext);
                          },
                          [&](const SubActionPressed &pressed) -> ButtonEffect {
                              // The guard is per id, so different sub-actions of one command may
                              // run at the same time. An id the command does not have falls
                              // through the loop and changes nothing.
                              if (!state.trackWithContext || state.runningSubActions.contains(pressed.id))
                                  return {};
                              for (const ChannelTrackSubAction &subAction : action.subActions) {
                                  if (subAction.id != pressed.id)
                                      continue;
                                  state.runningSubActions.append(pressed.id);
                                  return runSubAction(subAction, channelName, *state.trackWithContext);
                              }
                              return {};
                          },
                          [&](const LabelComputed &computed) -> ButtonEffect {
                              state.label = computed.label;
                              return {};
                          },
                          [&](const RunEnded &ended) -> ButtonEffect {
                              state.isRunning = false;
                              // An absent label means "keep the text shown", which is how failed
                              // runs and entries with computesLabel off end.
                              if (ended.label)
                                  state.label = *ended.label;
                              return {};
                          },
                          [&](const SubActionRunEnded &ended) -> ButtonEffect {
                              state.runningSubActions.removeAll(ended.id);
                              return {};
                          },
                      },
        received);
}

QString TrackActionButtonFeature::failureMessage(
    const QString &label, const QString &channelName, const std::exception_ptr &error)
{
    QString description = QStringLiteral("unknown error");
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, hence the check. A null pointer,
        // or an error not derived from std::exception, leaves "unknown error" in place.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        description = userFacingMessage(failure);
    } catch (...) {
    }
    // Only the label is lowered; the channel name keeps its case. "Open in Last.fm" on "Last.fm"
    // gives "Couldn't open in last.fm on Last.fm: " and the description.
    return QStringLiteral("Couldn't ") + label.toLower() + QStringLiteral(" on ") + channelName + QStringLiteral(": ")
        + description;
}

QVariantMap TrackActionButtonFeature::failureMetadata(
    const TrackWithContext &track, const QString &idKey, const QString &id, const QString &channelName)
{
    return {
        { QStringLiteral("trackID"), track.listen.id.toString(QUuid::WithoutBraces).toUpper() },
        { idKey, id },
        { QStringLiteral("channel"), channelName },
    };
}

} // namespace tunestead
