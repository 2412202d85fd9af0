/*
 * Fills the submenu of one listen in the tray menu and later refills it in place. `refill` walks
 * the content from top to bottom and asks a `MenuFiller` for each row by key; the filler hands
 * back the QAction it had for that key or makes a new one, and its `finish` then orders the menu
 * and drops the rest. Until `finish` runs, new rows are not in the menu, so each filler, nested
 * ones too, must end with it. Clicks go to the menu's store, to a channel action's button store or
 * to the look-up callback, and a button store's `changed` signal updates its label between
 * refills.
 */
#include "app/ui/menu_bar/track_menu_item.h"

#include "app/ui/label_text.h"
#include "app/ui/menu_bar/track_action_stores.h"
#include "basics/custom_views/symbol.h"
#include "platform/tray/dbus_menu_exporter.h"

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

// The dynamic property that holds an entry's key on its QAction. An action without it is unknown
// to the filler: `finish` takes it out of the menu but does not delete it.
constexpr const char *kEntryKey = "trackMenuEntryKey";

// Qt reads a single ampersand in a menu text as a mnemonic mark, so each is doubled: "Rock & Roll"
// becomes "Rock && Roll" and shows as written. Apply it once only; a second pass would show two.
QString menuText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

// Copies of one QIcon share a cache key and null icons compare equal, so neither counts as a
// change. An icon painted anew has a new key even if it looks the same.
void setIconOf(QAction *action, const QIcon &icon)
{
    // Every icon set is an update to look at; one that is the same stays.
    if (action->icon().cacheKey() != icon.cacheKey())
        action->setIcon(icon);
}

// Fills a menu anew and keeps the entries that stand: each entry has a key within its menu, and
// an entry whose key comes again stays the same QAction, which a panel holds by its id. Only the
// texts, icons and states that changed change, and only entries that came or went change the
// layout.
class MenuFiller
{
public:
    // One filler serves one pass over one menu. It records the keyed actions present now; whatever
    // is not asked for again before `finish` is dropped there.
    explicit MenuFiller(QMenu *menu)
        : m_menu(menu)
    {
        for (QAction *action : menu->actions()) {
            const QString key = action->property(kEntryKey).toString();
            if (!key.isEmpty())
                m_before.insert(key, action);
        }
    }

    // A command or a line. Its earlier connections are gone; `context` is the receiver for new ones.
    QAction *entry(const QString &key, const QIcon &icon, const QString &text, QObject **context = nullptr)
    {
        // The prefix keeps the kinds apart, so a command and a submenu may carry the same key in
        // one menu.
        const QString fullKey = QStringLiteral("entry/") + key;
        QAction *action = take(fullKey, false);
        if (!action) {
            action = new QAction(m_menu);
            action->setProperty(kEntryKey, fullKey);
        }
        // The text is taken as it is; the caller doubles the ampersands of names that come from
        // data.
        action->setText(text);
        setIconOf(action, icon);
        // A reused action may have been disabled in the previous pass. Callers that want it
        // disabled must do so after this call.
        action->setEnabled(true);
        // Whoever connects to the entry must ask for a context and use it as receiver. Connected
        // without one, a reused action would gain one more handler with every refill and run them
        // all on a click.
        if (context)
            *context = freshContext(action);
        m_wanted.append(action);
        return action;
    }

    // A disabled line without an icon. It doubles ampersands itself, so pass plain text. The
    // description is cleared because a reused line may still carry one.
    QAction *info(const QString &key, const QString &text)
    {
        QAction *line = entry(key, QIcon(), menuText(text));
        line->setEnabled(false);
        DBusMenuExporter::setAccessibleDescription(line, QString());
        return line;
    }

    // A line of the program's own words with a mark drawn beside them, which is not spoken.
    QAction *markedInfo(const QString &key, const QString &text, const QString &spoken = {})
    {
        // `info` clears the description, so the spoken text has to be set after it. Without a text
        // of its own, the line is spoken as `label_text::spoken` makes it from the shown one.
        QAction *line = info(key, text);
        DBusMenuExporter::setAccessibleDescription(line, spoken.isEmpty() ? label_text::spoken(text) : spoken);
        return line;
    }

    // A reused submenu comes back with its old content. The caller runs a second filler over it,
    // which lets the entries inside stand as well.
    QMenu *submenu(const QString &key, const QIcon &icon, const QString &title, QObject **context = nullptr)
    {
        const QString fullKey = QStringLiteral("menu/") + key;
        QAction *action = take(fullKey, true);
        QMenu *menu = action ? action->menu() : nullptr;
        if (!menu) {
            menu = new QMenu(m_menu);
            menu->menuAction()->setProperty(kEntryKey, fullKey);
        }
        menu->setTitle(title);
        setIconOf(menu->menuAction(), icon);
        if (context)
            *context = freshContext(menu->menuAction());
        m_wanted.append(menu->menuAction());
        return menu;
    }

    // A line between groups: never first, never right after another one.
    void separator()
    {
        // Looks at the rows wanted so far, not at the menu, so groups that turned out empty leave
        // no double line.
        if (m_wanted.isEmpty() || isPlainSeparator(m_wanted.last()))
            return;
        // Separators are keyed by their order, "separator/0", "separator/1", and only drawn ones
        // count. The same number of lines in the next pass reuses the same actions.
        const QString key = QStringLiteral("separator/") + QString::number(m_separators++);
        QAction *line = take(key, false);
        if (!line) {
            line = new QAction(m_menu);
            line->setSeparator(true);
            line->setProperty(kEntryKey, key);
        }
        m_wanted.append(line);
    }

    // A heading is a separator that carries text. Because of the text it is not plain: `separator`
    // may draw a line right after it, and `finish` keeps it even as the last row.
    void section(const QString &key, const QString &text)
    {
        const QString fullKey = QStringLiteral("section/") + key;
        QAction *heading = take(fullKey, false);
        if (!heading) {
            heading = new QAction(m_menu);
            heading->setSeparator(true);
            heading->setProperty(kEntryKey, fullKey);
        }
        heading->setText(text);
        m_wanted.append(heading);
    }

    // Puts the entries in order and drops those that did not come again.
    void finish()
    {
        // Nothing follows the last separator, so it goes. It has already left `m_before` or is
        // new, which is why it is put on the list for deletion here.
        if (!m_wanted.isEmpty() && isPlainSeparator(m_wanted.last()))
            m_gone.append(m_wanted.takeLast());
        // What is still in `m_before` was not asked for in this pass.
        for (QAction *left : std::as_const(m_before))
            m_gone.append(left);
        m_before.clear();
        // Removal comes first, so the placing below compares wanted rows only and leaves unmoved
        // ones alone. `actions()` returns a copy, so removing while looping does not disturb the
        // loop.
        for (QAction *action : m_menu->actions()) {
            if (!m_wanted.contains(action))
                m_menu->removeAction(action);
        }
        // Rows before `i` are already in place. With A, B in the menu and A, X, B wanted, A is
        // skipped, X is inserted before B, and B then matches at index 2. The list is read again
        // each round because an insertion shifts it; a null position appends.
        for (qsizetype i = 0; i < m_wanted.size(); ++i) {
            const QList<QAction *> now = m_menu->actions();
            if (i < now.size() && now.at(i) == m_wanted.at(i))
                continue;
            m_menu->insertAction(i < now.size() ? now.at(i) : nullptr, m_wanted.at(i));
        }
        // Later: one of them may be the sender of what led here.
        for (QAction *gone : std::as_const(m_gone)) {
            // A submenu's action belongs to its QMenu, so deleting the menu takes the action with
            // it.
            if (gone->menu())
                gone->menu()->deleteLater();
            else
                gone->deleteLater();
        }
        m_gone.clear();
    }

private:
    static bool isPlainSeparator(const QAction *action) { return action->isSeparator() && action->text().isEmpty(); }

    // Taking removes the key from `m_before`, so an action is handed out once per pass; a repeated
    // key gets a new action. One of the wrong kind is retired, and the caller makes a replacement.
    QAction *take(const QString &key, bool withMenu)
    {
        QAction *action = m_before.take(key);
        if (!action)
            return nullptr;
        if (bool(action->menu()) != withMenu) {
            m_gone.append(action);
            return nullptr;
        }
        return action;
    }

    // Gives the action a new child object to serve as receiver for this pass's connections. The
    // old one is deleted at once rather than later, so handlers holding the previous track or
    // store cannot fire after the refill. Being a child, it also ends with the action.
    static QObject *freshContext(QAction *action)
    {
        // The connections of the entry's earlier content end with their context.
        for (QObject *old :
            action->findChildren<QObject *>(QStringLiteral("trackMenuConnections"), Qt::FindDirectChildrenOnly))
            delete old;
        auto *context = new QObject(action);
        context->setObjectName(QStringLiteral("trackMenuConnections"));
        return context;
    }

    QMenu *m_menu;
    // Keyed actions from the last pass that this pass has not asked for yet.
    QHash<QString, QAction *> m_before;
    // The rows of this pass in the order they will be shown.
    QList<QAction *> m_wanted;
    // Actions to delete once the menu no longer holds them.
    QList<QAction *> m_gone;
    int m_separators = 0;
};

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
    // A found action is returned as a pointer into the group's list, so it must not outlive the
    // group.
    return nullptr;
}

// All sub-actions of an action share its store; the id, copied into the handler, tells them apart.
// `text` is plain here and escaped inside.
void addSubActionEntry(MenuFiller &menu, const QString &key, ButtonStore *store, const ChannelTrackSubAction &subAction,
    const QString &text, const QIcon &icon, bool enabled = true)
{
    QObject *context = nullptr;
    QAction *entry = menu.entry(key, icon, menuText(text), &context);
    // Has to follow `menu.entry`, which enables the entry.
    entry->setEnabled(enabled);
    const QPointer<ButtonStore> guarded(store);
    QObject::connect(entry, &QAction::triggered, context, [guarded, id = subAction.id] {
        if (guarded)
            guarded->send(Button::SubActionPressed { id });
    });
}

// A command whose label the action computes: a button, or the submenu of its sub-actions.
void addActionButton(MenuFiller &menu, const QString &key, ButtonStore *store, const ChannelTrackAction &action)
{
    const QPointer<ButtonStore> guarded(store);
    QObject *context = nullptr;
    if (action.subActions.isEmpty()) {
        QAction *button = menu.entry(key, iconOf(action.systemImage), menuText(store->state().label), &context);
        // The label follows the store between refills. The store is the sender here and so exists
        // while the handler runs, whereas a click can come after it is gone and has to check.
        QObject::connect(store, &StoreBase::changed, context,
            [button, guarded] { button->setText(menuText(guarded->state().label)); });
        QObject::connect(button, &QAction::triggered, context, [guarded] {
            if (guarded)
                guarded->send(Button::Pressed {});
        });
        return;
    }
    QMenu *submenu = menu.submenu(key, iconOf(action.systemImage), menuText(store->state().label), &context);
    QObject::connect(store, &StoreBase::changed, context,
        [submenu, guarded] { submenu->setTitle(menuText(guarded->state().label)); });
    // The submenu has its own set of keys, so the bare sub-action id is enough.
    MenuFiller inner(submenu);
    for (const ChannelTrackSubAction &subAction : action.subActions)
        addSubActionEntry(inner, subAction.id, store, subAction, subAction.label, iconOf(subAction.systemImage));
    inner.finish();
}

// Shows the actions with the ids "open", "copyLink" and "scrobble", each only when the group has
// it. Other actions of a link channel get no entry here.
void addLinkChannel(
    MenuFiller &menu, const TrackWithContext &track, const Content::ChannelActions &group, TrackActionStores &buttons)
{
    QMenu *linksMenu
        = menu.submenu(QStringLiteral("links/") + rawValue(group.channelID), QIcon(), menuText(group.channelName));
    MenuFiller links(linksMenu);
    if (const ChannelTrackAction *open = actionWithID(group, QStringLiteral("open"))) {
        ButtonStore *store = buttons.store(track, group.channelID, *open, group.channelName, false);
        QObject *context = nullptr;
        QAction *button = links.entry(QStringLiteral("open"), QIcon(), QStringLiteral("Open track"), &context);
        // An action without an `isEnabled` test counts as enabled. The test runs at fill time, so
        // a change shows with the next refill.
        button->setEnabled(!open->isEnabled || open->isEnabled(track));
        const QPointer<ButtonStore> guarded(store);
        QObject::connect(button, &QAction::triggered, context, [guarded] {
            if (guarded)
                guarded->send(Button::Pressed {});
        });
    }
    if (const ChannelTrackAction *copy = actionWithID(group, QStringLiteral("copyLink"))) {
        ButtonStore *store = buttons.store(track, group.channelID, *copy, group.channelName, false);
        // One answer for the whole action: its copy entries are enabled or disabled together.
        const bool enabled = !copy->isEnabled || copy->isEnabled(track);
        for (const ChannelTrackSubAction &subAction : copy->subActions)
            addSubActionEntry(links, QStringLiteral("copy/") + subAction.id, store, subAction,
                Content::copyLinkText(subAction.id), QIcon(), enabled);
    }
    if (const ChannelTrackAction *scrobble = actionWithID(group, QStringLiteral("scrobble"))) {
        // Draws nothing when the channel offered neither an open nor a copy entry above.
        links.separator();
        addActionButton(links, QStringLiteral("scrobble"),
            buttons.store(track, group.channelID, *scrobble, group.channelName, true), *scrobble);
    }
    links.finish();
}

} // namespace

QIcon TrackMenuItem::symbol(const QString &name)
{
    // Both hearts lead to the same theme icon, so with a theme only the text tells like from
    // unlike. A name not listed is looked up as it is.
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
    // The 26-pixel character leaves a margin in the 32-pixel square. It is painted in the
    // palette's text colour of this moment, so after a palette change the icon has to be made
    // again.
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
    // An empty menu has no keys to find, so this first fill creates every row through the same
    // path as later ones.
    auto *menu = new QMenu(parent);
    refill(menu, track, groups, environment);
    return menu;
}

void TrackMenuItem::refill(QMenu *menu, const TrackWithContext &track,
    const QList<TrackMenuContent::ChannelActions> &groups, const Environment &environment)
{
    // The entries that stand keep their ids on a panel: an open submenu stays open, and a
    // panel's copy of it still clicks.
    menu->setTitle(Content::rowText(track));
    // Set on every refill, since an empty text has to replace the one given while the sign was
    // shown.
    DBusMenuExporter::setAccessibleDescription(menu->menuAction(), Content::spokenRowText(track));
    setIconOf(
        menu->menuAction(), environment.artwork.isNull() ? symbol(QStringLiteral("music.note")) : environment.artwork);
    MenuFiller entries(menu);

    // The handlers hold the store weakly: an entry clicked after the store is gone does nothing.
    const QPointer<Store<MenuBarFeature>> store(environment.store);
    const auto sendToStore = [store](MenuBarFeature::Action action) {
        if (store)
            store->send(std::move(action));
    };

    // Like or unlike, and forget behind a second choice.
    const bool liked = track.sentiment.has_value();
    // Shared by the rows below: each call that gets `&context` overwrites it, so a row must be
    // connected before the next one is asked for.
    QObject *context = nullptr;
    QAction *like
        = entries.entry(QStringLiteral("like"), symbol(liked ? QStringLiteral("heart.fill") : QStringLiteral("heart")),
            liked ? QStringLiteral("Unlike track") : QStringLiteral("Like track"), &context);
    // The entry keeps its key in both states, so its handler must be bound anew on each refill. It
    // acts on the track and the liked state copied here, not on those at the time of the click.
    QObject::connect(like, &QAction::triggered, context, [sendToStore, track, liked] {
        if (liked)
            sendToStore(MenuBarFeature::UnlikeTrack { track });
        else
            sendToStore(MenuBarFeature::LikeTrack { track });
    });
    // Opening this submenu forgets nothing; only the entry inside it sends the action.
    QMenu *forgetMenu
        = entries.submenu(QStringLiteral("forget"), symbol(QStringLiteral("trash")), QStringLiteral("Forget track"));
    {
        MenuFiller forget(forgetMenu);
        QAction *confirm = forget.entry(QStringLiteral("confirm"), QIcon(), QStringLiteral("Yes, forget it"), &context);
        QObject::connect(confirm, &QAction::triggered, context,
            [sendToStore, track] { sendToStore(MenuBarFeature::ForgetTrack { track }); });
        forget.finish();
    }
    entries.separator();

    // With a ready link channel or a section, `environment.buttons` must be set. When a channel's
    // look-up ends, its key changes from "entry/checking/…" to "menu/links/…", so the status line
    // is retired and a submenu made.
    const Content::Channels channels = Content::channels(groups);
    for (const Content::ChannelActions &group : channels.readyLinkChannels)
        addLinkChannel(entries, track, group, *environment.buttons);
    for (const Content::ChannelActions &group : channels.checkingLinkChannels)
        entries.info(QStringLiteral("checking/") + rawValue(group.channelID), Content::checkingText(group.channelName));
    for (const Content::ChannelActions &group : channels.failedLinkChannels) {
        QAction *find = entries.entry(QStringLiteral("find/") + rawValue(group.channelID), QIcon(),
            menuText(Content::findTrackText(group.channelName)), &context);
        // Copies the callback, so `environment` need not outlive this call. Without a callback the
        // entry does nothing.
        QObject::connect(find, &QAction::triggered, context,
            [findTrack = environment.findTrack, trackID = track.track.id, channel = group.channelID] {
                if (findTrack)
                    findTrack(trackID, channel);
            });
    }
    for (const Content::ChannelActions &group : channels.sectionChannels) {
        const QString channel = rawValue(group.channelID);
        entries.section(channel, menuText(group.channelName));
        // The channel is part of the key because two sections may offer actions with the same id.
        for (const ChannelTrackAction &action : group.actions)
            addActionButton(entries, channel + u'/' + action.id,
                environment.buttons->store(track, group.channelID, action, group.channelName, true), action);
    }
    // If no channel added a row, this directly follows the separator after "Forget track" and
    // draws nothing.
    entries.separator();

    // The facts of the listen.
    entries.info(QStringLiteral("recognized"), Content::recognizedText(track));
    const QList<Content::PublicationEntry> publications
        = Content::publicationEntries(track, environment.lbCompatibleDisplayName);
    if (!publications.isEmpty()) {
        entries.info(QStringLiteral("scrobbledTo"), QStringLiteral("Scrobbled to\u2026"));
        QHash<QString, int> seen;
        for (const Content::PublicationEntry &entry : publications) {
            // Two publications may share a channel name, so a count completes the key: the first
            // gets "/0", the second "/1". Without it the second row would find no action to reuse
            // and be made anew on every refill.
            const int repeat = seen[entry.channelName]++;
            entries.markedInfo(QStringLiteral("publication/") + entry.channelName + u'/' + QString::number(repeat),
                Content::publicationText(entry), Content::spokenPublicationText(entry));
        }
    }
    // Where the listen did not go, and why: a failure that lasted, or what a channel waits for.
    const QList<Content::UnreachedEntry> unreached
        = Content::unreachedEntries(track, environment.lbCompatibleDisplayName);
    if (!unreached.isEmpty()) {
        entries.info(QStringLiteral("notScrobbledTo"), QStringLiteral("Not scrobbled to\u2026"));
        QHash<QString, int> seen;
        for (const Content::UnreachedEntry &entry : unreached) {
            // Counts from zero again; the "unreached/" prefix keeps these keys apart from those of
            // the publications.
            const int repeat = seen[entry.channelName]++;
            entries.info(QStringLiteral("unreached/") + entry.channelName + u'/' + QString::number(repeat),
                Content::unreachedText(entry));
        }
    }
    if (liked)
        entries.markedInfo(QStringLiteral("liked"), QStringLiteral("\u2665 Liked!"));
    entries.finish();
}

} // namespace tunestead
