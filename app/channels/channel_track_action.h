#pragma once

#include "app/persistence/database/track_with_context.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// One entry of a track action's submenu.
struct ChannelTrackSubAction
{
    QString id;
    QString label;
    std::optional<QString> systemImage;
    /// Carries the entry out; a failure goes back to the track menu, which reports it.
    std::function<QCoro::Task<void>(TrackWithContext)> perform;
};

/// One per-track command a channel type offers in the track menu. A type's list is static: the
/// same records serve every track, and what differs per track comes from the callables. The
/// menu tells actions apart by `id`. Every callable may be called from any thread except
/// `isAvailable`, which runs on the GUI thread.
struct ChannelTrackAction
{
    /// Unique within the channel type ("open", "copyLink", "scrobble").
    QString id;
    /// The text shown, worked out from the track (see `fixedLabel`).
    std::function<QCoro::Task<QString>(TrackWithContext)> label;
    /// The icon name shown with the label.
    std::optional<QString> systemImage;
    /// Whether the action is offered for the track at all.
    std::function<bool(const TrackWithContext &)> isAvailable;
    /// Whether an offered action can be chosen now.
    std::function<bool(const TrackWithContext &)> isEnabled;
    /// Carries the action out; a failure goes back to the track menu, which reports it.
    std::function<QCoro::Task<void>(TrackWithContext)> perform;
    /// Not empty: the action is a submenu of these entries instead of a single command.
    QList<ChannelTrackSubAction> subActions;

    /// A label that is the same for every track.
    static std::function<QCoro::Task<QString>(TrackWithContext)> fixedLabel(QString text);
};

} // namespace tunestead
