#pragma once

#include "app/ui/menu_bar/menu_bar_feature.h"
#include "app/ui/menu_bar/track_menu_content.h"
#include "kit/state/store.h"

#include <QIcon>
#include <QString>
#include <QUuid>

#include <functional>

class QMenu;
class QWidget;

namespace tunestead {

class TrackActionStores;

/// The submenu of one recent listen in the tray menu: like or unlike, forget (after a second
/// choice), a submenu of links per ready link channel, the look-up status of the others, a
/// section per posting or workflow channel, and the facts of the listen. Like, unlike and
/// forget go to the menu's store; channel commands run through their button stores.
class TrackMenuItem
{
public:
    struct Environment
    {
        Store<MenuBarFeature> *store = nullptr;
        TrackActionStores *buttons = nullptr;
        /// Starts the immediate look-up of the track (not the listen) on one service.
        std::function<void(QUuid trackID, ChannelType channel)> findTrack;
        /// The setting "lbCompatible1DisplayName".
        QString lbCompatibleDisplayName;
        /// The title row's picture; the note symbol while there is none.
        QIcon artwork;
    };

    TrackMenuItem() = delete;

    /// The submenu for `track`, with `parent` as its parent widget.
    static QMenu *make(const TrackWithContext &track, const QList<TrackMenuContent::ChannelActions> &groups,
        const Environment &environment, QWidget *parent);
    /// Puts what `track` shows now into its row's submenu in place of what was there. The row
    /// itself (its entry in the menu) stays, and so does every entry that is still shown, at any
    /// depth: only its text, icon or state changes. No two separators follow each other.
    static void refill(QMenu *menu, const TrackWithContext &track, const QList<TrackMenuContent::ChannelActions> &groups,
        const Environment &environment);

    /// The icon of a symbol name the channels and the menu use ("heart", "trash", ...), from
    /// the desktop's icon theme; null when the theme has none.
    static QIcon symbol(const QString &name);
};

} // namespace tunestead
