#pragma once

#include "app/persistence/database/channel_type.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// What a click on a track notification or on the widget may do: nothing (none) or open the
/// track on a link service, and for notifications also run a workflow.
using ClickAction = std::optional<ChannelType>;

namespace click_action_options {

/// Whether some instance of the type is enabled (the registry's `isEnabled`).
using IsEnabled = std::function<bool(ChannelType)>;
/// Completes once the channel instances have first loaded (the registry's `waitUntilReady`);
/// until then `IsEnabled` answers from the stored list of enabled channels.
using WaitUntilReady = std::function<QCoro::Task<void>()>;

/// "Do nothing", then Apple Music, Spotify, Last.fm, ListenBrainz, Deezer as far as enabled,
/// then the workflow type when enabled. `chosen` is among them even when not enabled.
QList<ClickAction> notificationClickOptions(const IsEnabled &isEnabled, const ClickAction &chosen = std::nullopt);
/// The same without the workflow type, and without Spotify, which the widget's click route
/// cannot open.
QList<ClickAction> widgetClickOptions(const IsEnabled &isEnabled, const ClickAction &chosen = std::nullopt);

/// What a click on a notification acts on for the stored value, whether any instance of the
/// type is enabled or not: the type when it is one of the options, none otherwise.
ClickAction notificationClickChoice(const std::optional<QString> &stored);
/// The same for a click on the widget.
ClickAction widgetClickChoice(const std::optional<QString> &stored);

/// "Do nothing", "Run workflow", or "Open in " and the type's name.
QString notificationLabel(const ClickAction &option);
/// "Do nothing", or "Open track in " and the type's name.
QString widgetLabel(const ClickAction &option);

/// The type a stored raw value names; none for none and for a text that names no type.
ClickAction decode(const std::optional<QString> &stored);
std::optional<QString> encode(const ClickAction &option);

} // namespace click_action_options

} // namespace tunestead
