#pragma once

#include "app/ui/menu_bar/track_action_button_feature.h"
#include "kit/state/store.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>

namespace tunestead {

/// The stores of the channel commands the tray menu shows, one per listen, channel and
/// command, kept across rebuilds of the menu: a run started from a row goes on (and keeps its
/// button from starting a second run) when the list is reloaded under it. A store whose
/// command is no longer shown is dropped at the end of the next build once its runs ended.
/// A build that keeps a row as it is keeps that row's stores.
class TrackActionStores : public QObject
{
    Q_OBJECT

public:
    using ButtonStore = Store<TrackActionButtonFeature>;

    explicit TrackActionStores(QObject *parent = nullptr);
    ~TrackActionStores() override;

    /// Starts a build: every store counts as not shown until `store` hands it out again.
    void beginBuild();
    /// The store of this command for the listen, made on first use, told that it is shown.
    ButtonStore *store(const TrackWithContext &track, ChannelType channel, const ChannelTrackAction &action,
        const QString &channelName, bool computesLabel);
    /// Counts every store of the listen as shown: its row stays as it was.
    void keep(const QUuid &listenID);
    /// Drops the stores not handed out since `beginBuild` whose runs have ended.
    void endBuild();

    int count() const { return int(m_stores.size()); }

private:
    std::map<QString, std::unique_ptr<ButtonStore>> m_stores;
    QSet<QString> m_shown;
};

} // namespace tunestead
