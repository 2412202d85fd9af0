#pragma once

#include "app/persistence/database/channel_type.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tunestead {

/// What a click on a track notification or on the widget may do: nothing (none) or open the
/// track on a link service, and for notifications also run a workflow.
using ClickAction = std::optional<ChannelType>;

namespace click_action_options {

/// Whether some instance of the type is enabled (the registry's `isEnabled`).
using IsEnabled = std::function<bool(ChannelType)>;

/// "Do nothing", then Apple Music, Spotify, Last.fm, ListenBrainz, Deezer as far as enabled,
/// then the workflow type when enabled.
QList<ClickAction> notificationClickOptions(const IsEnabled &isEnabled);
/// The same without the workflow type, and without Spotify, which the widget's click route
/// cannot open.
QList<ClickAction> widgetClickOptions(const IsEnabled &isEnabled);

/// "Do nothing", "Run workflow", or "Open in " and the type's name.
QString notificationLabel(const ClickAction &option);
/// "Do nothing", or "Open track in " and the type's name.
QString widgetLabel(const ClickAction &option);

/// The type a stored raw value names; none for none and for a text that names no type.
ClickAction decode(const std::optional<QString> &stored);
std::optional<QString> encode(const ClickAction &option);

} // namespace click_action_options

} // namespace tunestead
