#include "app/ui/menu_bar/track_menu_item.h"

#include "app/ui/menu_bar/track_action_stores.h"
#include "basics/custom_views/symbol.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace tunestead {

namespace {

using ButtonStore = TrackActionStores::ButtonStore;
using Content = TrackMenuContent;
using Button = TrackActionButtonFeature;

QString menuText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

QAction *addInfo(QMenu *menu, const QString &text)
{
    QAction *info = menu->addAction(menuText(text));
    info->setEnabled(false);
    return info;
}

QIcon iconOf(const std::optional<QString> &systemImage)
{
    return systemImage ? TrackMenuItem::symbol(*systemImage) : QIcon();
}

// The first action of the group with this id.
const ChannelTrackAction *actionWithID(const Content::ChannelActions &group, const QString &id)
{
    for (const ChannelTrackAction &action : group.actions) {
        if (action.id == id)
            return &action;
    }
    return nullptr;
}

void addSubActionEntry(
    QMenu *menu, ButtonStore *store, const ChannelTrackSubAction &subAction, const QString &text, const QIcon &icon)
{
    QAction *entry = menu->addAction(icon, menuText(text));
    const QPointer<ButtonStore> guarded(store);
    QObject::connect(entry, &QAction::triggered, entry, [guarded, id = subAction.id] {
        if (guarded)
            guarded->send(Button::SubActionPressed { id });
    });
}

// A command whose label the action computes: a button, or the submenu of its sub-actions.
void addActionButton(QMenu *menu, ButtonStore *store, const ChannelTrackAction &action)
{
    const QPointer<ButtonStore> guarded(store);
    if (action.subActions.isEmpty()) {
        QAction *button = menu->addAction(iconOf(action.systemImage), menuText(store->state().label));
        QObject::connect(store, &StoreBase::changed, button,
            [button, guarded] { button->setText(menuText(guarded->state().label)); });
        QObject::connect(button, &QAction::triggered, button, [guarded] {
            if (guarded)
                guarded->send(Button::Pressed {});
        });
        return;
    }
    QMenu *submenu = menu->addMenu(iconOf(action.systemImage), menuText(store->state().label));
    QObject::connect(store, &StoreBase::changed, submenu,
        [submenu, guarded] { submenu->setTitle(menuText(guarded->state().label)); });
    for (const ChannelTrackSubAction &subAction : action.subActions)
        addSubActionEntry(submenu, store, subAction, subAction.label, iconOf(subAction.systemImage));
}

void addLinkChannel(
    QMenu *menu, const TrackWithContext &track, const Content::ChannelActions &group, TrackActionStores &buttons)
{
    QMenu *links = menu->addMenu(menuText(group.channelName));
    if (const ChannelTrackAction *open = actionWithID(group, QStringLiteral("open"))) {
        ButtonStore *store = buttons.store(track, group.channelID, *open, group.channelName, false);
        QAction *button = links->addAction(QStringLiteral("Open track"));
        button->setEnabled(!open->isEnabled || open->isEnabled(track));
        const QPointer<ButtonStore> guarded(store);
        QObject::connect(button, &QAction::triggered, button, [guarded] {
            if (guarded)
                guarded->send(Button::Pressed {});
        });
    }
    if (const ChannelTrackAction *copy = actionWithID(group, QStringLiteral("copyLink"))) {
        ButtonStore *store = buttons.store(track, group.channelID, *copy, group.channelName, false);
        const bool enabled = !copy->isEnabled || copy->isEnabled(track);
        const int before = int(links->actions().size());
        for (const ChannelTrackSubAction &subAction : copy->subActions)
            addSubActionEntry(links, store, subAction, Content::copyLinkText(subAction.id), QIcon());
        for (int i = before; i < links->actions().size(); ++i)
            links->actions().at(i)->setEnabled(enabled);
    }
    if (const ChannelTrackAction *scrobble = actionWithID(group, QStringLiteral("scrobble"))) {
        links->addSeparator();
        addActionButton(links, buttons.store(track, group.channelID, *scrobble, group.channelName, true), *scrobble);
    }
}

} // namespace

QIcon TrackMenuItem::symbol(const QString &name)
{
    static const QHash<QString, QString> themeNames {
        { QStringLiteral("heart"), QStringLiteral("emblem-favorite") },
        { QStringLiteral("heart.fill"), QStringLiteral("emblem-favorite") },
        { QStringLiteral("trash"), QStringLiteral("user-trash") },
        { QStringLiteral("music.note"), QStringLiteral("audio-x-generic") },
    };
    const QIcon themed = QIcon::fromTheme(themeNames.value(name, name));
    if (!themed.isNull())
        return themed;
    // Without an icon theme (a bare session) the symbol's character stands in.
    const QString glyph = Symbol::glyph(name);
    if (glyph.isEmpty())
        return {};
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = QApplication::font();
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::Text));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    painter.end();
    return QIcon(pixmap);
}

QMenu *TrackMenuItem::make(const TrackWithContext &track, const QList<TrackMenuContent::ChannelActions> &groups,
    const Environment &environment, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    refill(menu, track, groups, environment);
    return menu;
}

void TrackMenuItem::refill(QMenu *menu, const TrackWithContext &track,
    const QList<TrackMenuContent::ChannelActions> &groups, const Environment &environment)
{
    menu->clear();
    // The inner submenus are children that clear() keeps; later, as one may be the sender of
    // what led here.
    for (QMenu *inner : menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        inner->deleteLater();
    menu->setTitle(Content::rowText(track));
    menu->setIcon(environment.artwork.isNull() ? symbol(QStringLiteral("music.note")) : environment.artwork);

    const QPointer<Store<MenuBarFeature>> store(environment.store);
    const auto sendToStore = [store](MenuBarFeature::Action action) {
        if (store)
            store->send(std::move(action));
    };

    // Like or unlike, and forget behind a second choice.
    const bool liked = track.sentiment.has_value();
    QAction *like = menu->addAction(symbol(liked ? QStringLiteral("heart.fill") : QStringLiteral("heart")),
        liked ? QStringLiteral("Unlike track") : QStringLiteral("Like track"));
    QObject::connect(like, &QAction::triggered, like, [sendToStore, track, liked] {
        if (liked)
            sendToStore(MenuBarFeature::UnlikeTrack { track });
        else
            sendToStore(MenuBarFeature::LikeTrack { track });
    });
    QMenu *forget = menu->addMenu(symbol(QStringLiteral("trash")), QStringLiteral("Forget track"));
    QAction *confirm = forget->addAction(QStringLiteral("Yes, forget it"));
    QObject::connect(confirm, &QAction::triggered, confirm,
        [sendToStore, track] { sendToStore(MenuBarFeature::ForgetTrack { track }); });
    menu->addSeparator();

    const Content::Channels channels = Content::channels(groups);
    for (const Content::ChannelActions &group : channels.readyLinkChannels)
        addLinkChannel(menu, track, group, *environment.buttons);
    for (const Content::ChannelActions &group : channels.checkingLinkChannels)
        addInfo(menu, Content::checkingText(group.channelName));
    for (const Content::ChannelActions &group : channels.failedLinkChannels) {
        QAction *find = menu->addAction(menuText(Content::findTrackText(group.channelName)));
        QObject::connect(find, &QAction::triggered, find,
            [findTrack = environment.findTrack, trackID = track.track.id, channel = group.channelID] {
                if (findTrack)
                    findTrack(trackID, channel);
            });
    }
    for (const Content::ChannelActions &group : channels.sectionChannels) {
        menu->addSection(menuText(group.channelName));
        for (const ChannelTrackAction &action : group.actions)
            addActionButton(
                menu, environment.buttons->store(track, group.channelID, action, group.channelName, true), action);
    }
    menu->addSeparator();

    // The facts of the listen.
    addInfo(menu, Content::recognizedText(track));
    const QList<Content::PublicationEntry> publications
        = Content::publicationEntries(track, environment.lbCompatibleDisplayName);
    if (!publications.isEmpty()) {
        addInfo(menu, QStringLiteral("Scrobbled to\u2026"));
        for (const Content::PublicationEntry &entry : publications)
            addInfo(menu, Content::publicationText(entry));
    }
    if (liked)
        addInfo(menu, QStringLiteral("\u2665 Liked!"));
}

} // namespace tunestead
