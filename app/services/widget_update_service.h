#pragma once

#include "app/persistence/services/recognition_persistence.h"
#include "app/services/artwork_downloader.h"
#include "basics/widget_data/now_playing_widget_data.h"
#include "kit/settings/shared_suite.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

class NotificationCenter;

/// Writes the widget's record. On each ".trackEnriched" it builds `NowPlayingWidgetData` from
/// the track store and stores it in the shared suite under "nowPlayingWidgetData", unless a
/// record of a later recognition is stored already. A forgotten listen that the record shows is
/// replaced by the newest one left. The suite file is rewritten atomically, which is what makes
/// the widget reload. GUI thread; never throws to its callers.
class WidgetUpdateService : public QObject
{
    Q_OBJECT

public:
    struct Environment
    {
        RecognitionPersistence persistence;
        std::function<QCoro::Task<ArtworkImage>(QUrl)> downloadArtwork;
        /// The suite shared with the widget; none when the application has no bundle identifier
        /// or no data folder, and then nothing is written.
        std::optional<SharedSuite> suite;
        /// Where "trackEnriched" arrives; must outlive the service.
        NotificationCenter *notificationCenter = nullptr;

        /// The container's persistence, live downloads, the suite of the data folder and the
        /// default notification centre.
        static Environment live();
    };

    explicit WidgetUpdateService(Environment environment, QObject *parent = nullptr);

    /// The process's one instance, made on first use; making it registers the observer.
    static WidgetUpdateService &shared();

    QCoro::Task<void> handleTrackEnriched(QUuid trackID);
    /// After a forget: when the record shows that listen (its track and time), it is rewritten
    /// from the newest listen left, or removed, which gives the widget its empty state.
    QCoro::Task<void> handleListenForgotten(ListenEvent forgotten);

    /// The record stored now; none when nothing readable is stored.
    std::optional<NowPlayingWidgetData> storedRecord() const;

Q_SIGNALS:
    /// The record was rewritten, and with it the widget reloads.
    void widgetDataWritten(const QUuid &trackID);

private:
    /// Writes the record of the track heard last at its newest listen, unless a later one is
    /// stored; `replacing` is a stored record that no longer counts.
    QCoro::Task<void> writeRecord(QUuid trackID, std::optional<NowPlayingWidgetData> replacing, const char *operation);

    Environment m_environment;
};

} // namespace tunestead
