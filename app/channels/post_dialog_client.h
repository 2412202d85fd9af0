#pragma once

#include "app/channels/channel_track_action.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>

namespace tunestead {

/// Opens the post dialogs of the social channels, whose windows live above the channels: their
/// "post" track actions reach them through this client, which the application shell provides.
struct PostDialogClient
{
    std::function<void(TrackWithContext)> showActivityPub;
    std::function<void(TrackWithContext)> showBluesky;

    static constexpr const char *dependencyName = "postDialogClient";
    /// Opens nothing until the shell provides the windows.
    static PostDialogClient liveValue()
    {
        return { [](TrackWithContext) {}, [](TrackWithContext) {} };
    }
    static PostDialogClient testValue() { return liveValue(); }

    /// The "post" action of a social channel: the label, the "paperplane" image, always
    /// available and enabled; performing it opens the dialog on the GUI thread and never fails.
    static ChannelTrackAction postAction(QString label, std::function<void(TrackWithContext)> show)
    {
        ChannelTrackAction action;
        action.id = QStringLiteral("post");
        action.label = ChannelTrackAction::fixedLabel(std::move(label));
        action.systemImage = QStringLiteral("paperplane");
        action.isAvailable = [](const TrackWithContext &) { return true; };
        action.isEnabled = [](const TrackWithContext &) { return true; };
        action.perform = [show = std::move(show)](TrackWithContext track) -> QCoro::Task<void> {
            QCoreApplication *application = QCoreApplication::instance();
            if (!application || QThread::currentThread() == application->thread())
                show(std::move(track));
            else
                QMetaObject::invokeMethod(
                    application, [show, track] { show(track); }, Qt::QueuedConnection);
            co_return;
        };
        return action;
    }
};

} // namespace tunestead
