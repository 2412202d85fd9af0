#include "app/ui/settings_window/click_action_options.h"

namespace tunestead::click_action_options {

namespace {

// The link services a click can open, in the order the pickers offer them.
constexpr ChannelType kLinkServices[] = { ChannelType::appleMusic, ChannelType::spotify, ChannelType::lastfm,
    ChannelType::listenbrainz, ChannelType::deezer };

QList<ClickAction> linkOptions(const IsEnabled &isEnabled)
{
    QList<ClickAction> options { std::nullopt };
    for (const ChannelType type : kLinkServices) {
        if (isEnabled(type))
            options.append(type);
    }
    return options;
}

} // namespace

QList<ClickAction> notificationClickOptions(const IsEnabled &isEnabled)
{
    QList<ClickAction> options = linkOptions(isEnabled);
    if (isEnabled(ChannelType::shortcuts))
        options.append(ChannelType::shortcuts);
    return options;
}

QList<ClickAction> widgetClickOptions(const IsEnabled &isEnabled)
{
    // The widget's click route has no link rule for Spotify: offering it would promise a click
    // that never opens anything.
    QList<ClickAction> options = linkOptions(isEnabled);
    options.removeAll(ClickAction(ChannelType::spotify));
    return options;
}

QString notificationLabel(const ClickAction &option)
{
    if (!option)
        return QStringLiteral("Do nothing");
    if (*option == ChannelType::shortcuts)
        return QStringLiteral("Run workflow");
    return QStringLiteral("Open in ") + displayName(*option);
}

QString widgetLabel(const ClickAction &option)
{
    if (!option)
        return QStringLiteral("Do nothing");
    return QStringLiteral("Open track in ") + displayName(*option);
}

ClickAction decode(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    return fromRawValue<ChannelType>(*stored);
}

std::optional<QString> encode(const ClickAction &option)
{
    if (!option)
        return std::nullopt;
    return rawValue(*option);
}

} // namespace tunestead::click_action_options
