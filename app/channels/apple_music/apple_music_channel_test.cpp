/*
 * Checks the Apple Music channel through the kind it builds, from its identity to what its two
 * track actions open and copy. The URL opener and the pasteboard are replaced by closures that
 * append to local lists, and the test reads the results back from there.
 */
#include "app/channels/apple_music/apple_music_channel.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

class AppleMusicChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theTrackRecordGivesTheLink()
    {
        QList<QUrl> opened;
        QStringList copied;
        // Declared after the two lists and so destroyed before them: the closures installed below
        // hold references to both.
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [&opened](QUrl url) {
            opened.append(url);
            return true;
        } });
        scope.set<PasteboardClient>({ .setString = [&copied](QString text) { copied.append(text); } });

        const ChannelKindPointer kind = AppleMusicChannel::makeKind();
        QCOMPARE(kind->channelType(), ChannelType::appleMusic);
        QCOMPARE(kind->defaultDisplayName(), u"Apple Music"_s);
        QVERIFY(kind->isTypeConfigured());
        const QList<ChannelTrackAction> actions = kind->trackActions();
        QCOMPARE(actions.size(), 2);

        // Artist and title alone must not make the actions available; only the URL does.
        TrackWithContext listen;
        listen.track.artist = u"Sigur Rós"_s;
        listen.track.title = u"Hoppípolla"_s;
        QVERIFY(!actions[0].isAvailable(listen));
        QVERIFY(!actions[1].isAvailable(listen));

        // The percent-encoded letter has to come out unchanged in both the opened URL and the
        // copied text.
        const QString page = u"https://music.apple.com/us/album/hopp%C3%ADpolla/1?i=2"_s;
        listen.track.appleMusicURL = QUrl(page, QUrl::StrictMode);
        QCOMPARE(waitForTask(actions[0].label(listen)), u"Show track in Apple Music"_s);
        QCOMPARE(waitForTask(actions[1].label(listen)), u"Copy Apple Music track link"_s);
        QVERIFY(actions[0].isAvailable(listen));
        waitForTask(actions[0].perform(listen));
        // Copying offers two forms: the first sub-action gives the bare link, the second a
        // Markdown link with "artist - title" as its text.
        waitForTask(actions[1].subActions[0].perform(listen));
        waitForTask(actions[1].subActions[1].perform(listen));
        QCOMPARE(opened, QList<QUrl> { QUrl(page, QUrl::StrictMode) });
        QCOMPARE(copied, (QStringList { page, u"[Sigur Rós - Hoppípolla]("_s + page + u')' }));
    }
};

TUNESTEAD_TEST(AppleMusicChannelTest)
#include "apple_music_channel_test.moc"
