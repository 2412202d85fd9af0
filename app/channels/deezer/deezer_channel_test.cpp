/*
 * Checks the Deezer channel kind's track actions from a table of enrichment states. Each row
 * builds one track, compares the labels and availability, then performs the actions while fakes
 * for the URL opener and the pasteboard record what reaches them. The recorded lists must match
 * the row's link, or stay empty when no link is expected.
 */
#include "app/channels/deezer/deezer_channel.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<tunestead::ServiceEnrichmentStatus>)

class DeezerChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theEnrichmentGivesTheLink_data()
    {
        QTest::addColumn<std::optional<ServiceEnrichmentStatus>>("status");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("available");
        // An empty optional means no Deezer enrichment is inserted at all; the next two rows
        // insert one that has no link. All three must leave the actions unavailable.
        QTest::newRow("no enrichment") << std::optional<ServiceEnrichmentStatus>() << QString() << false;
        QTest::newRow("pending, no link") << std::optional(ServiceEnrichmentStatus::pending) << QString() << false;
        QTest::newRow("failed, no link") << std::optional(ServiceEnrichmentStatus::failed) << QString() << false;
        QTest::newRow("completed") << std::optional(ServiceEnrichmentStatus::completed)
                                   << u"https://www.deezer.com/track/3135556"_s << true;
        // The channel reads the link whatever the state; the menu hides the group while pending.
        QTest::newRow("in progress with a link") << std::optional(ServiceEnrichmentStatus::inProgress)
                                                 << u"https://www.deezer.com/track/1"_s << true;
    }

    void theEnrichmentGivesTheLink()
    {
        QFETCH(std::optional<ServiceEnrichmentStatus>, status);
        QFETCH(QString, url);
        QFETCH(bool, available);
        // The fakes capture both lists by reference, so the lists are declared before the scope
        // and outlive it.
        QList<QUrl> opened;
        QStringList copied;
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [&opened](QUrl link) {
            opened.append(link);
            return true;
        } });
        scope.set<PasteboardClient>({ .setString = [&copied](QString text) { copied.append(text); } });

        TrackWithContext listen;
        listen.track.artist = u"Sigur Rós"_s;
        listen.track.title = u"Hoppípolla"_s;
        if (status) {
            ServiceEnrichment deezer;
            deezer.channelID = ChannelType::deezer;
            deezer.status = *status;
            // Without a link the member keeps its default value, which gives the case of an
            // enrichment that exists but has nothing to open.
            if (!url.isEmpty())
                deezer.url = QUrl(url, QUrl::StrictMode);
            listen.enrichments.insert(ChannelType::deezer, deezer);
        }
        // Another service's link is not Deezer's.
        ServiceEnrichment lastfm;
        lastfm.channelID = ChannelType::lastfm;
        lastfm.url = QUrl(u"https://www.last.fm/music/x"_s);
        // Inserted in every row, so a look-up that accepted some other service's entry would make
        // the three unavailable rows fail.
        listen.enrichments.insert(ChannelType::lastfm, lastfm);

        const ChannelKindPointer kind = DeezerChannel::makeKind();
        QCOMPARE(kind->channelType(), ChannelType::deezer);
        QCOMPARE(kind->defaultDisplayName(), u"Deezer"_s);
        QVERIFY(kind->isTypeConfigured());
        const QList<ChannelTrackAction> actions = kind->trackActions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(waitForTask(actions[0].label(listen)), u"Show track in Deezer"_s);
        QCOMPARE(waitForTask(actions[1].label(listen)), u"Copy Deezer track link"_s);
        QCOMPARE(actions[0].isAvailable(listen), available);
        QCOMPARE(actions[1].isAvailable(listen), available);

        // Performed even when the actions are unavailable: they must then do nothing by
        // themselves, not merely be hidden by the caller.
        waitForTask(actions[0].perform(listen));
        waitForTask(actions[1].subActions[0].perform(listen));
        waitForTask(actions[1].subActions[1].perform(listen));
        if (!available) {
            QVERIFY(opened.isEmpty());
            QVERIFY(copied.isEmpty());
            return;
        }
        // The order of the copied texts counts: the first sub-action gives the bare link, the
        // second a Markdown link with "artist - title" in the brackets.
        QCOMPARE(opened, QList<QUrl> { QUrl(url, QUrl::StrictMode) });
        QCOMPARE(copied, (QStringList { url, u"[Sigur Rós - Hoppípolla]("_s + url + u')' }));
    }
};

TUNESTEAD_TEST(DeezerChannelTest)
#include "deezer_channel_test.moc"
