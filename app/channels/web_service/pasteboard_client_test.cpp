#include "app/channels/web_service/copy_link_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "kit/async/clock.h"
#include "kit/async/spawn.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

/// A clipboard that takes what it is given or keeps what it held. A Wayland compositor refuses
/// the text of a program the user's input did not go to, which still reads back its own offer:
/// only its missing focus tells.
struct FakeClipboard
{
    enum class Desktop
    {
        takes,
        refuses,
        waylandUnfocused,
    };
    Desktop desktop = Desktop::takes;
    QString held = u"what was copied before"_s;

    PasteboardClient::Clipboard access()
    {
        return { .setText =
                     [this](const QString &text) {
                         if (desktop != Desktop::refuses)
                             held = text;
                     },
            .text = [this] { return held; },
            .takesText = [this] { return desktop != Desktop::waylandUnfocused; } };
    }
};

} // namespace

Q_DECLARE_METATYPE(FakeClipboard::Desktop)

class PasteboardClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "Copy link": a text the clipboard did not take is shown to be copied by hand, once the
    // desktop has had its time to refuse it.
    void aLinkTheClipboardDidNotTakeIsShownToCopy_data()
    {
        const QString plain = u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_s;
        const QString markdown = u"[Neil Young - Harvest Moon](https://www.last.fm/music/Neil+Young/_/Harvest+Moon)"_s;
        using Desktop = FakeClipboard::Desktop;
        QTest::addColumn<Desktop>("desktop");
        // The sub-actions chosen in turn: 0 the plain URL, 1 the Markdown link.
        QTest::addColumn<QList<int>>("copies");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("taken") << Desktop::takes << QList<int> { 0 } << QStringList {};
        QTest::newRow("refused: plain URL") << Desktop::refuses << QList<int> { 0 } << QStringList { plain };
        QTest::newRow("refused: Markdown") << Desktop::refuses << QList<int> { 1 } << QStringList { markdown };
        QTest::newRow("Wayland, no window of ours focused")
            << Desktop::waylandUnfocused << QList<int> { 0 } << QStringList { plain };
        // Only the text copied last is the user's.
        QTest::newRow("copied again before the answer")
            << Desktop::refuses << QList<int> { 0, 1 } << QStringList { markdown };
        QTest::newRow("taken the second time") << Desktop::takes << QList<int> { 1, 0 } << QStringList {};
    }

    void aLinkTheClipboardDidNotTakeIsShownToCopy()
    {
        QFETCH(FakeClipboard::Desktop, desktop);
        QFETCH(QList<int>, copies);
        QFETCH(QStringList, shown);
        FakeClipboard clipboard;
        clipboard.desktop = desktop;
        const auto clock = std::make_shared<TestClock>();
        QStringList alerts;
        const PasteboardClient pasteboard
            = PasteboardClient::live(clipboard.access(), clock, [&alerts](const QString &text) { alerts << text; });

        TrackWithContext context;
        context.track.artist = u"Neil Young"_s;
        context.track.title = u"Harvest Moon"_s;
        const ChannelTrackAction copyLink = CopyLinkAction::make(
            u"Copy track link"_s, [](const TrackWithContext &) { return true; },
            [](const TrackWithContext &) { return true; },
            [](const TrackWithContext &) { return std::optional(QUrl(u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_s)); },
            pasteboard);
        QCOMPARE(copyLink.subActions.size(), 2);
        for (const int copy : copies)
            waitForTask(copyLink.subActions[copy].perform(context));

        clock->advance(PasteboardClient::refusalWait - std::chrono::milliseconds(1));
        QCOMPARE(alerts, QStringList {});
        clock->advance(std::chrono::milliseconds(1));
        waitForTask(waitUntilIdle());
        QCOMPARE(alerts, shown);
    }
};

TUNESTEAD_TEST(PasteboardClientTest)
#include "pasteboard_client_test.moc"
