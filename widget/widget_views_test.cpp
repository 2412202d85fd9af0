/*
 * Checks the widget's labels, layouts and window against a fixed clock, so that an expected text
 * does not depend on when the tests run. Entries are made from one full record whose age alone
 * decides whether they are fresh or stale. Texts, boxes and opacities are mostly read from the
 * views' static layout functions, with no window shown. Clicks, drags, the menu, screen reader
 * output and screenshots need a real DesktopWidgetWindow, which is shown and waited for before
 * anything is checked. Qt Test calls a slot once for each row that its partner ending in _data has
 * filled in.
 */
#include "testing/test_registry.h"
#include "widget/album_year_label.h"
#include "widget/desktop_widget_window.h"
#include "widget/empty_state_view.h"
#include "widget/medium_track_view.h"
#include "widget/now_playing_provider.h"
#include "widget/small_track_view.h"
#include "widget/staleness_label.h"
#include "widget/widget_style.h"
#include "widget/widget_test_support.h"

#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QAccessible>
#include <QTest>

// The test tables keep their cells by metatype, and this makes the entry one. The macro
// specializes a template of Qt's, so it stands at global scope, outside any namespace, and names
// the type in full.
Q_DECLARE_METATYPE(tunestead::NowPlayingEntry)

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// Ages are counted back from this moment: a record heard 900 seconds before it reads "15m ago" on
// every run.
const QDateTime kNow = utc(2024, 5, 1, 12);

/// The entry of a record heard `ago` seconds before `kNow`, at `kNow`.
NowPlayingEntry entryHeard(qint64 ago, const NowPlayingWidgetData &base = fullRecord(kNow))
{
    // A copy, because `base` is const and the tests reuse one record for several ages.
    NowPlayingWidgetData record = base;
    record.recognizedAt = kNow.addSecs(-ago);
    // Staleness is asked of the provider instead of being passed in by the test, so the rows also
    // hold its limit in place: they expect 60 and 120 seconds to be fresh, 900 and 3900 to be
    // stale.
    return NowPlayingEntry::fromRecord(record, kNow, NowPlayingProvider::isStale(record.recognizedAt, kNow));
}

// Takes the entry by value and edits that copy. With both album and year gone, a fresh entry has
// nothing left for its third line, while a stale one still has its age.
NowPlayingEntry withoutDetails(NowPlayingEntry entry)
{
    entry.albumTitle.reset();
    entry.releaseYear.reset();
    return entry;
}

/// Texts of a layout's stack: title, artist and third line, each as its lines joined by "|".
QStringList stackTexts(const TextStack &stack)
{
    QStringList texts;
    // An item with no lines joins to an empty string and keeps its place in the list, so a missing
    // third line is compared as "" and not as a shorter list.
    for (const LaidOutText &item : stack.items)
        texts.append(item.lines.join(u'|'));
    return texts;
}

QStringList layoutTexts(WidgetFamily family, const NowPlayingEntry &entry)
{
    const QSize size = NowPlayingWidget::size(family);
    return family == WidgetFamily::systemMedium ? stackTexts(MediumTrackView::layout(entry, size, true).text)
                                                : stackTexts(SmallTrackView::layout(entry, size).text);
}

/// Sends a left-button press, moves and a release to the window, as a pointer would: `path` is
/// on the screen, from where the window was at the press.
void pointer(QWidget &window, const QList<QPoint> &path)
{
    // Taken once, before the press. The window moves during a drag, and an origin read again at
    // each step would add the window's own movement to the path.
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const auto send = [&](QEvent::Type type, const QPoint &point, Qt::MouseButtons buttons) {
        const QPoint global = origin + point;
        // The local position is worked out anew for each event. With the window at (100, 100), the
        // point (100, 90) is (200, 190) on the screen; once the window has followed to (120, 110),
        // that is (80, 80) inside it, the same spot as at the press.
        QMouseEvent event(type, QPointF(window.mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons, {});
        // Delivered at once, not queued: the window has dealt with this event, and perhaps moved,
        // before the next one is mapped.
        QApplication::sendEvent(&window, &event);
    };
    // The path needs at least one point. With exactly one, the loop below sends no move, and the
    // result is a plain click.
    send(QEvent::MouseButtonPress, path.first(), Qt::LeftButton);
    for (const QPoint &point : path.mid(1))
        send(QEvent::MouseMove, point, Qt::LeftButton);
    // Qt gives the buttons still held after the event, so a release of the only button carries
    // none.
    send(QEvent::MouseButtonRelease, path.last(), Qt::NoButton);
}

} // namespace

// Tests of pure text functions and of fitting one line into a width; none of them shows a widget.
class WidgetLabelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theStalenessLabel_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("15 minutes") << qint64(900) << u"Heard 15m ago"_s;
        QTest::newRow("1 hour 5 minutes") << qint64(3900) << u"Heard 1h 5m ago"_s;
        QTest::newRow("exactly 2 hours: zero minutes are hidden") << qint64(7200) << u"Heard 2h ago"_s;
        // 7259 seconds are 120 whole minutes and 59 seconds. Rounding up would give 121 minutes
        // and the text "2h 1m".
        QTest::newRow("seconds are dropped") << qint64(7259) << u"Heard 2h ago"_s;
        // 93660 seconds are 1561 minutes, that is 26 hours and 1 minute: hours run on past 24 and
        // do not turn into days.
        QTest::newRow("a day and more in hours") << qint64(26 * 3600 + 60) << u"Heard 26h 1m ago"_s;
    }
    void theStalenessLabel()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // The first time is when the song was heard, the second is the moment the label is read,
        // so the row's seconds are the age.
        QCOMPARE(StalenessLabel::text(kNow, kNow.addSecs(seconds)), text);
    }

    void theAlbumAndYearLabel_data()
    {
        QTest::addColumn<std::optional<QString>>("album");
        QTest::addColumn<std::optional<qint64>>("year");
        QTest::addColumn<QString>("text");
        // The album's optional type can be deduced, but the year's is written out: a bare 1999
        // would make an optional of int, which does not match the column's qint64.
        QTest::newRow("both") << std::optional(u"Quiet Fields"_s) << std::optional<qint64>(1999)
                              << u"Quiet Fields \u00B7 1999"_s;
        QTest::newRow("album only") << std::optional(u"Quiet Fields"_s) << std::optional<qint64>() << u"Quiet Fields"_s;
        QTest::newRow("year only") << std::optional<QString>() << std::optional<qint64>(1999) << u"1999"_s;
        // Formatting by locale could turn this into "12,000"; a year has to keep its bare digits.
        QTest::newRow("a year without grouping")
            << std::optional<QString>() << std::optional<qint64>(12000) << u"12000"_s;
        // With both parts missing, the separator must go too, leaving an empty text.
        QTest::newRow("neither") << std::optional<QString>() << std::optional<qint64>() << QString();
    }
    void theAlbumAndYearLabel()
    {
        QFETCH(std::optional<QString>, album);
        QFETCH(std::optional<qint64>, year);
        QFETCH(QString, text);
        QCOMPARE(AlbumYearLabel::text(album, year), text);
    }

    // Covers the two stages of fitting: the font shrinks down to the block's smallest scale of
    // 0.7, and only when that is still too wide is the text cut with an ellipsis.
    void aOneLineTextShrinksBeforeItIsCut()
    {
        const QFont font = WidgetStyle::caption2();
        const QString text = u"Heard 14h 45m ago"_s;
        // The widths below are fractions of this measured one, so the test holds with whatever
        // font the machine supplies.
        const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
        TextBlock block { text, font, Qt::white, 1, Qt::AlignRight, 0.7 };

        // 0.85 lies between the smallest scale and full size, so shrinking alone is enough and the
        // text must stay whole.
        const LaidOutText shrunk = LaidOutText::layout(block, natural * 0.85);
        QCOMPARE(shrunk.lines, QStringList { text });
        QVERIFY(shrunk.font.pixelSize() < font.pixelSize());
        QVERIFY(shrunk.width <= natural * 0.85);

        // 0.4 lies below the smallest scale, so even the smallest font is too wide and the text
        // has to lose its end.
        const LaidOutText cut = LaidOutText::layout(block, natural * 0.4);
        QCOMPARE(cut.lines.size(), 1);
        QVERIFY(cut.lines.first().endsWith(u'…'));
        // Pixel sizes are whole numbers, so the limit is rounded down: an 11 px font would stop at
        // 7 px, from 7.7. A font set in points would report -1 here, so the style has to set its
        // size in pixels.
        QCOMPARE(cut.font.pixelSize(), int(font.pixelSize() * 0.7));
    }
};

// Tests of the views and their window, from layouts computed without a window up to the widget as
// shown, clicked, resized, closed and read aloud.
class WidgetViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theLayoutFollowsTheFamily_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("view");
        // The names carry the namespace because the meta-object reports a class with its full
        // scope.
        QTest::newRow("small") << WidgetFamily::systemSmall << false << u"tunestead::SmallTrackView"_s;
        QTest::newRow("medium") << WidgetFamily::systemMedium << false << u"tunestead::MediumTrackView"_s;
        QTest::newRow("empty, small") << WidgetFamily::systemSmall << true << u"tunestead::EmptyStateView"_s;
        QTest::newRow("empty, medium") << WidgetFamily::systemMedium << true << u"tunestead::EmptyStateView"_s;
    }
    void theLayoutFollowsTheFamily()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(bool, empty);
        QFETCH(QString, view);
        NowPlayingView shown(family);
        // Sized before the entry is set: the view then chosen for that entry has to take up the
        // size already there, which the last check compares.
        shown.resize(NowPlayingWidget::size(family));
        shown.setEntry(empty ? NowPlayingEntry::makeEmpty(kNow) : entryHeard(60));
        // The meta-object gives the actual class behind the pointer, so the choice of layout can
        // be checked without a cast.
        QCOMPARE(QString::fromLatin1(shown.layoutView()->metaObject()->className()), view);
        QCOMPARE(shown.layoutView()->size(), NowPlayingWidget::size(family));
    }

    void theThirdLine_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        QTest::addColumn<NowPlayingEntry>("entry");
        QTest::addColumn<QStringList>("texts");
        // Each state is listed for each supported family, so a family added there gets these rows
        // too, and the family's name keeps the row names apart.
        for (const WidgetFamily family : NowPlayingWidget::supportedFamilies()) {
            const QString name = NowPlayingWidget::familyName(family);
            QTest::addRow("%s, fresh: album and year", qPrintable(name))
                << family << entryHeard(60) << QStringList { u"Harder"_s, u"Daft Punk"_s, u"Discovery \u00B7 2001"_s };
            // Staleness wins over the details: this record still has its album and year, but its
            // age takes their line.
            QTest::addRow("%s, stale: the staleness label", qPrintable(name))
                << family << entryHeard(3900) << QStringList { u"Harder"_s, u"Daft Punk"_s, u"Heard 1h 5m ago"_s };
            QTest::addRow("%s, fresh without album or year: no third line", qPrintable(name))
                << family << withoutDetails(entryHeard(60)) << QStringList { u"Harder"_s, u"Daft Punk"_s, QString() };
            QTest::addRow("%s, stale without album or year", qPrintable(name))
                << family << withoutDetails(entryHeard(900))
                << QStringList { u"Harder"_s, u"Daft Punk"_s, u"Heard 15m ago"_s };
        }
    }
    void theThirdLine()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(NowPlayingEntry, entry);
        QFETCH(QStringList, texts);
        QCOMPARE(layoutTexts(family, entry), texts);
    }

    void longTextsAreCutToTheirLines_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        QTest::addColumn<int>("titleLines");
        QTest::addColumn<int>("artistLines");
        QTest::newRow("small") << WidgetFamily::systemSmall << 2 << 1;
        QTest::newRow("medium") << WidgetFamily::systemMedium << 3 << 2;
    }
    void longTextsAreCutToTheirLines()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(int, titleLines);
        QFETCH(int, artistLines);
        NowPlayingWidgetData record = fullRecord(kNow);
        record.title = u"A Remarkably Long Song Title That Goes On And On Well Past Any Line Limit Of A Widget"_s;
        record.artist = u"The Artists Whose Names Are Far Too Long For One Line Or Two Lines Of Any Widget"_s;
        const NowPlayingEntry entry = entryHeard(60, record);
        const QSize size = NowPlayingWidget::size(family);
        const TextStack stack = family == WidgetFamily::systemMedium ? MediumTrackView::layout(entry, size, true).text
                                                                     : SmallTrackView::layout(entry, size).text;
        QCOMPARE(stack.items[0].lines.size(), titleLines);
        // The line count alone could also come from a text that just fits; the ellipsis shows that
        // something was really cut.
        QVERIFY(stack.items[0].lines.last().endsWith(u'…'));
        QCOMPARE(stack.items[1].lines.size(), artistLines);
        QVERIFY(stack.items[1].lines.last().endsWith(u'…'));
        // Goes over the whole stack, the third line included. The limit is the widget's full
        // width, not the narrower box the text is given.
        for (const LaidOutText &item : stack.items)
            QVERIFY(item.width <= size.width());
    }

    // Being stale lowers both values. The medium background already starts at 0.7 when fresh, so
    // the expected values differ by family as well as by age.
    void aStaleEntryDims_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        QTest::addColumn<qint64>("heardAgo");
        QTest::addColumn<qreal>("contentOpacity");
        QTest::addColumn<qreal>("backgroundSaturation");
        QTest::newRow("small, fresh") << WidgetFamily::systemSmall << qint64(60) << 1.0 << 1.0;
        QTest::newRow("small, stale") << WidgetFamily::systemSmall << qint64(900) << 0.6 << 0.4;
        QTest::newRow("medium, fresh") << WidgetFamily::systemMedium << qint64(60) << 1.0 << 0.7;
        QTest::newRow("medium, stale") << WidgetFamily::systemMedium << qint64(900) << 0.6 << 0.3;
    }
    void aStaleEntryDims()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(qint64, heardAgo);
        QFETCH(qreal, contentOpacity);
        QFETCH(qreal, backgroundSaturation);
        const NowPlayingEntry entry = entryHeard(heardAgo);
        const QSize size = NowPlayingWidget::size(family);
        if (family == WidgetFamily::systemMedium) {
            const auto content = MediumTrackView::layout(entry, size, true);
            // QCOMPARE allows floating-point values a small tolerance, so computed opacities need
            // not match the literals bit for bit.
            QCOMPARE(content.contentOpacity, contentOpacity);
            QCOMPARE(content.backgroundSaturation, backgroundSaturation);
        } else {
            const auto content = SmallTrackView::layout(entry, size);
            QCOMPARE(content.contentOpacity, contentOpacity);
            QCOMPARE(content.backgroundSaturation, backgroundSaturation);
        }
    }

    void artworkThatIsNoImageCountsAsNone_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("artwork");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a cover") << std::optional(coverPng(64)) << true;
        QTest::newRow("no cover") << std::optional<QByteArray>() << false;
        // The first four bytes are those of a real PNG signature, so a check of the opening bytes
        // alone would take this for a cover. Only decoding the data shows that there is no image.
        QTest::newRow("bytes that are no image") << std::optional(QByteArray("\x89PNG not really", 15)) << false;
    }
    void artworkThatIsNoImageCountsAsNone()
    {
        QFETCH(std::optional<QByteArray>, artwork);
        QFETCH(bool, shown);
        NowPlayingEntry entry = entryHeard(60);
        entry.artworkData = artwork;
        SmallTrackView small(entry);
        MediumTrackView medium(entry);
        medium.resize(NowPlayingWidget::size(WidgetFamily::systemMedium));
        QCOMPARE(small.hasArtwork(), shown);
        QCOMPARE(medium.hasArtwork(), shown);
        // The cover keeps a padding of 8; the bare square reaches the edges.
        QCOMPARE(medium.content().artworkBox, shown ? QRectF(8, 8, 154, 154) : QRectF(0, 0, 170, 170));
        // With a cover the box ends at 8 + 154 = 162, so the text starts at 174 or later; with the
        // bare square it ends at 170, so at 182 or later.
        QVERIFY(medium.content().textBox.left() >= medium.content().artworkBox.right() + 12);
    }

    void theEmptyStateSaysWhatComes()
    {
        for (const WidgetFamily family : NowPlayingWidget::supportedFamilies()) {
            const QSize size = NowPlayingWidget::size(family);
            const EmptyStateView::Content content = EmptyStateView::layout(size);
            // Joining the lines with spaces restores the sentence wherever it wraps, and fails if
            // a word was cut off.
            QCOMPARE(content.message.lines.join(u' '), u"When Tunestead recognizes a song, it'll show up here."_s);
            QCOMPARE(content.opacity, 0.7);
            QVERIFY(content.symbolBox.bottom() + 8 <= content.messageBox.top());
            QVERIFY(QRectF(QPointF(), size).contains(content.messageBox));
        }
    }

    void aClickOpensTheTrackInTheApplication_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("drag");
        QTest::addColumn<QList<QUrl>>("opened");
        // The track ID has to be the one in the full record, since the whole link is compared.
        const QUrl link(u"tunestead-beta://widget/open?trackID=6F1C2A3B-0000-4000-8000-00000000ABCD"_s);
        QTest::newRow("a click on a track") << false << false << QList<QUrl> { link };
        QTest::newRow("a click on the empty state") << true << false << QList<QUrl> {};
        QTest::newRow("a drag moves and opens nothing") << false << true << QList<QUrl> {};
    }
    void aClickOpensTheTrackInTheApplication()
    {
        QFETCH(bool, empty);
        QFETCH(bool, drag);
        QFETCH(QList<QUrl>, opened);
        QList<QUrl> urls;
        // Collects links instead of opening them. The list is declared before the window, so it
        // outlives the callback that refers to it.
        DesktopWidgetWindow window(WidgetFamily::systemSmall, { [&urls](const QUrl &url) {
            urls.append(url);
            return true;
        } });
        window.setEntry(empty ? NowPlayingEntry::makeEmpty(kNow) : entryHeard(60));
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QPoint start(80, 80);
        // The drag ends 40 right and 20 down from the press, which takes the window from (100,
        // 100) to (140, 120).
        if (drag)
            pointer(window, { start, start + QPoint(20, 10), start + QPoint(40, 20) });
        else
            QTest::mouseClick(&window, Qt::LeftButton, {}, start);

        // Compares the complete list, so a link opened twice fails just as one not opened does.
        QCOMPARE(urls, opened);
        QCOMPARE(window.pos(), drag ? QPoint(140, 120) : QPoint(100, 100));
    }

    // The size menu near the screen's trailing edge: the window grows back into the screen.
    void aChangeOfSizeKeepsTheWindowOnItsScreen_data()
    {
        QTest::addColumn<QString>("corner");
        QTest::newRow("top trailing, where it starts") << u"top trailing"_s;
        QTest::newRow("bottom trailing") << u"bottom trailing"_s;
        QTest::newRow("top leading") << u"top leading"_s;
    }
    void aChangeOfSizeKeepsTheWindowOnItsScreen()
    {
        QFETCH(QString, corner);
        DesktopWidgetWindow window(WidgetFamily::systemSmall, {});
        const QRect area = window.screen()->availableGeometry();
        const QSize small = NowPlayingWidget::size(WidgetFamily::systemSmall);
        // Starts close to the chosen edge, so that widening from a trailing corner runs out of
        // room and the window has to move left.
        const int x = corner.endsWith(u"trailing"_s) ? area.right() - small.width() - 24 : area.left() + 24;
        const int y = corner.startsWith(u"bottom"_s) ? area.bottom() - small.height() - 24 : area.top() + 24;
        window.move(x, y);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The menu owns its actions, so `medium` is valid only as long as this pointer is held.
        const std::unique_ptr<QMenu> menu = window.makeContextMenu();
        QAction *medium = actionNamed(*menu, u"Medium"_s);
        QVERIFY(medium);
        medium->trigger();
        // Compared with no waiting: the new size has to be in place by the time trigger() returns.
        QCOMPARE(window.size(), NowPlayingWidget::size(WidgetFamily::systemMedium));
        QVERIFY2(area.contains(window.frameGeometry()), qPrintable(corner));
        // It moves only as far as it must.
        QCOMPARE(window.frameGeometry().top(), y);
        // From a leading corner there is room to widen, so the left edge must stay put. From a
        // trailing one it has to give way, and the containment check above covers that.
        if (!corner.endsWith(u"trailing"_s))
            QCOMPARE(window.frameGeometry().left(), x);
    }

    // "Close" ends the widget program: nothing of it is left running without a window.
    void closingEndsTheProgram()
    {
        DesktopWidgetWindow window(WidgetFamily::systemSmall, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::unique_ptr<QMenu> menu = window.makeContextMenu();
        QAction *close = actionNamed(*menu, u"Close"_s);
        QVERIFY(close);
        // Triggered from inside the event loop: a request to quit made before exec() runs would be
        // lost, and the loop would then wait for the timer.
        QTimer::singleShot(0, close, &QAction::trigger);
        // Bounded: a program that stays ends the loop with another code.
        QTimer bound;
        // The timer is local, so leaving the test stops it and it cannot end the loop of a later
        // one.
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        bound.start(5000);
        // Quitting normally returns 0, while the timer ends the loop with 1 after five seconds, so
        // a widget that stays open fails the test instead of hanging it.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!window.isVisible());
    }

    // A screen reader finds what the widget shows: the cover, the title, the artist and the
    // third line, or the empty state's message, below the window's "Now Playing".
    void aScreenReaderReadsTheTrack_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        QTest::addColumn<NowPlayingEntry>("entry");
        QTest::addColumn<QStringList>("read");
        NowPlayingWidgetData bare = fullRecord(kNow);
        // Without artwork there is no picture to announce, so this record's rows expect the texts
        // alone.
        bare.artworkData.reset();
        const QStringList track { u"text: Harder"_s, u"text: Daft Punk"_s };
        for (const WidgetFamily family : NowPlayingWidget::supportedFamilies()) {
            const QString name = NowPlayingWidget::familyName(family);
            QTest::addRow("%s", qPrintable(name)) << family << entryHeard(120)
                                                  << QStringList { u"picture: Cover of Discovery"_s } + track
                    + QStringList { u"text: Discovery \u00B7 2001"_s };
            QTest::addRow("%s, stale", qPrintable(name)) << family << entryHeard(3900)
                                                         << QStringList { u"picture: Cover of Discovery"_s } + track
                    + QStringList { u"text: Heard 1h 5m ago"_s };
            QTest::addRow("%s, no cover", qPrintable(name))
                << family << entryHeard(120, bare) << track + QStringList { u"text: Discovery \u00B7 2001"_s };
            QTest::addRow("%s, empty", qPrintable(name))
                << family << NowPlayingEntry::makeEmpty(kNow)
                << QStringList { u"text: When Tunestead recognizes a song, it'll show up here."_s };
        }
    }
    void aScreenReaderReadsTheTrack()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(NowPlayingEntry, entry);
        QFETCH(QStringList, read);
        DesktopWidgetWindow window(family, {});
        window.setEntry(entry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Qt keeps and owns this interface, as it does the child interfaces reached from it, so
        // nothing here deletes them.
        QAccessibleInterface *top = QAccessible::queryAccessibleInterface(&window);
        QCOMPARE(top->text(QAccessible::Name), NowPlayingWidget::displayName());
        QStringList found;
        // A std::function, because the lambda calls itself by name, which one declared with auto
        // could not do.
        const std::function<void(QAccessibleInterface *)> collect = [&](QAccessibleInterface *iface) {
            // Returns before the children are visited, so a hidden view drops out together with
            // everything below it.
            if (iface->state().invisible)
                return;
            const QAccessible::Role role = iface->role();
            // Other roles, such as the window's own, add nothing to the list, but their children
            // are still walked.
            if (role == QAccessible::StaticText || role == QAccessible::Graphic) {
                found << (role == QAccessible::Graphic ? u"picture: "_s : u"text: "_s) + iface->text(QAccessible::Name);
                // Accessible rectangles are in screen coordinates, so the window's rectangle is
                // mapped there before the two are compared.
                QVERIFY(QRect(window.mapToGlobal(QPoint()), window.size()).contains(iface->rect()));
            }
            for (int i = 0; i < iface->childCount(); ++i)
                collect(iface->child(i));
        };
        collect(top);
        // Children are visited in index order, parents first, so this checks the reading order as
        // well as the words.
        QCOMPARE(found, read);
    }

    void aScreenshotOfEveryState_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        QTest::addColumn<NowPlayingEntry>("entry");
        QTest::addColumn<QString>("file");
        NowPlayingWidgetData bare = fullRecord(kNow);
        bare.artworkData.reset();
        for (const WidgetFamily family : NowPlayingWidget::supportedFamilies()) {
            const QString name = NowPlayingWidget::familyName(family);
            // Family and state together make the file name, so no row overwrites another's
            // picture.
            QTest::addRow("%s", qPrintable(name)) << family << entryHeard(120) << u"widget-%1.png"_s.arg(name);
            QTest::addRow("%s, stale", qPrintable(name))
                << family << entryHeard(3900) << u"widget-%1-stale.png"_s.arg(name);
            QTest::addRow("%s, no cover", qPrintable(name))
                << family << entryHeard(120, bare) << u"widget-%1-no-artwork.png"_s.arg(name);
            QTest::addRow("%s, empty", qPrintable(name))
                << family << NowPlayingEntry::makeEmpty(kNow) << u"widget-%1-empty.png"_s.arg(name);
        }
    }
    void aScreenshotOfEveryState()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(NowPlayingEntry, entry);
        QFETCH(QString, file);
        DesktopWidgetWindow window(family, {});
        window.setEntry(entry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shot = window.grab().toImage();
        // The picture is in device pixels: at a ratio of 2 it is twice the widget's size each way.
        QCOMPARE(shot.size(), NowPlayingWidget::size(family) * shot.devicePixelRatio());
        // Inside the rounded corners something is drawn; in a corner nothing is.
        QVERIFY(qAlpha(shot.pixel(shot.width() / 2, shot.height() / 2)) == 255);
        // Holds only while the window's background is translucent; an opaque window would fill its
        // corners too.
        QCOMPARE(qAlpha(shot.pixel(0, 0)), 0);
        const QDir folder(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        // mkpath also succeeds when the folder is already there, so repeated runs pass.
        QVERIFY(folder.mkpath(u"."_s));
        QVERIFY(shot.save(folder.filePath(file)));
    }
};

// Both classes use Q_OBJECT in a source file and not in a header, so moc's output is included at
// the very end, after their definitions.
TUNESTEAD_TEST(WidgetLabelsTest)
TUNESTEAD_TEST(WidgetViewsTest)
#include "widget_views_test.moc"
