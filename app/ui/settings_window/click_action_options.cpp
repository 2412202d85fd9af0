#include "app/ui/settings_window/click_action_options.h"

namespace tunestead::click_action_options {

namespace {

// The link services a click can open, in the order the pickers offer them.
constexpr ChannelType kLinkServices[] = { ChannelType::appleMusic, ChannelType::spotify, ChannelType::lastfm,
    ChannelType::listenbrainz, ChannelType::deezer };

QList<ClickAction> linkOptions(const IsEnabled &isEnabled, const ClickAction &chosen)
{
    QList<ClickAction> options { std::nullopt };
    for (const ChannelType type : kLinkServices) {
        if (type == chosen || isEnabled(type))
            options.append(type);
    }
    return options;
}

bool everyType(ChannelType)
{
    return true;
}

// The clicks act on the stored type whether its channel is enabled or not, and on no other.
ClickAction choiceAmong(const QList<ClickAction> &options, const std::optional<QString> &stored)
{
    const ClickAction named = decode(stored);
    return options.contains(named) ? named : std::nullopt;
}

} // namespace

QList<ClickAction> notificationClickOptions(const IsEnabled &isEnabled, const ClickAction &chosen)
{
    QList<ClickAction> options = linkOptions(isEnabled, chosen);
    if (chosen == ChannelType::shortcuts || isEnabled(ChannelType::shortcuts))
        options.append(ChannelType::shortcuts);
    return options;
}

QList<ClickAction> widgetClickOptions(const IsEnabled &isEnabled, const ClickAction &chosen)
{
    // The widget's click route has no link rule for Spotify: offering it would promise a click
    // that never opens anything.
    QList<ClickAction> options = linkOptions(isEnabled, chosen);
    options.removeAll(ClickAction(ChannelType::spotify));
    return options;
}

ClickAction notificationClickChoice(const std::optional<QString> &stored)
{
    return choiceAmong(notificationClickOptions(everyType), stored);
}

ClickAction widgetClickChoice(const std::optional<QString> &stored)
{
    return choiceAmong(widgetClickOptions(everyType), stored);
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
