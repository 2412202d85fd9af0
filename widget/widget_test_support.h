#pragma once

// What the widget's tests share: a settable date, sample records and a made-up cover.

#include "basics/widget_data/now_playing_widget_data.h"
#include "kit/async/generators.h"
#include "kit/settings/shared_suite.h"
#include "testing/test_values.h"
#include "widget/now_playing_provider.h"
#include "widget/now_playing_widget.h"

#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QMetaType>
#include <QRadialGradient>

#include <memory>

namespace tunestead::testing {

/// The wall clock of a test: it says what the test set last.
class TestDate
{
public:
    explicit TestDate(const QDateTime &start = utc(2024, 5, 1, 12))
        : m_now(std::make_shared<QDateTime>(start))
    {
    }

    QDateTime now() const { return *m_now; }
    void set(const QDateTime &date) { *m_now = date; }
    void advance(qint64 seconds) { *m_now = m_now->addSecs(seconds); }
    DateGenerator generator() const
    {
        return { [now = m_now] { return *now; } };
    }

private:
    std::shared_ptr<QDateTime> m_now;
};

inline const QUuid kWidgetTrackID { QStringLiteral("{6f1c2a3b-0000-4000-8000-00000000abcd}") };

/// A made-up square cover: a warm gradient with a sun, as PNG bytes.
inline QByteArray coverPng(int side = 300)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, side);
    sky.setColorAt(0, QColor(0x2E, 0x6B, 0xC6));
    sky.setColorAt(0.6, QColor(0xF2, 0x8C, 0x38));
    sky.setColorAt(1, QColor(0x6A, 0x1B, 0x4D));
    painter.fillRect(image.rect(), sky);
    QRadialGradient sun(side * 0.62, side * 0.42, side * 0.2);
    sun.setColorAt(0, QColor(0xFF, 0xF4, 0xC2));
    sun.setColorAt(1, QColor(0xFF, 0xC8, 0x4A));
    painter.setBrush(sun);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(side * 0.62, side * 0.42), side * 0.2, side * 0.2);
    painter.setBrush(QColor(0x1B, 0x12, 0x2E));
    painter.drawRect(QRectF(0, side * 0.72, side, side * 0.28));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// A record with every field, recognized at `recognizedAt`.
inline NowPlayingWidgetData fullRecord(const QDateTime &recognizedAt, const QString &title = QStringLiteral("Harder"))
{
    NowPlayingWidgetData record;
    record.title = title;
    record.artist = QStringLiteral("Daft Punk");
    record.artworkData = coverPng();
    record.releaseYear = 2001;
    record.albumTitle = QStringLiteral("Discovery");
    record.recognizedAt = recognizedAt;
    record.trackID = kWidgetTrackID;
    return record;
}

/// A provider's environment over a record the test holds (none until it stores one), on the
/// test's date.
class HeldRecord
{
public:
    TestDate date;

    NowPlayingProvider::Environment environment() const
    {
        return { [record = m_record] { return *record; }, date.generator() };
    }

    /// Holds the full record of a track heard `seconds` before the test's date.
    NowPlayingWidgetData storeHeardSecondsAgo(qint64 seconds, const QString &title = QStringLiteral("Harder"))
    {
        *m_record = fullRecord(date.now().addSecs(-seconds), title);
        return **m_record;
    }
    void clear() { m_record->reset(); }

private:
    std::shared_ptr<std::optional<NowPlayingWidgetData>> m_record
        = std::make_shared<std::optional<NowPlayingWidgetData>>();
};

/// The entry of `menu` that reads `text`, if it has one.
inline QAction *actionNamed(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

/// Stores `record` in the suite at `path` as the application does: an atomic rewrite.
inline bool storeRecord(const QString &path, const NowPlayingWidgetData &record)
{
    return SharedSuite(path).setJsonData(NowPlayingWidgetData::storageKey(), record.toJson());
}

} // namespace tunestead::testing

Q_DECLARE_METATYPE(tunestead::WidgetFamily)
