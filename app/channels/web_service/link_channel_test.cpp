/*
 * Checks a link channel kind built from a handful of strings and one link getter: when its track
 * actions are offered, what they open and copy, and what kind of channel it makes. The opener and
 * the pasteboard are replaced through a DependencyScope by lambdas that append to two member
 * lists, so no browser or clipboard is touched. The data-driven slots build a listen, run the
 * actions through one helper and compare those lists, which have to be emptied between runs.
 */
#include "app/channels/channel_factory.h"
#include "app/channels/web_service/link_channel.h"
#include "app/dependencies/open_url_client.h"
#include "app/persistence/database/channel_instance.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

TrackWithContext listenWithLink(const QString &artist, const QString &title, const QString &link)
{
    TrackWithContext context;
    context.track.artist = artist;
    context.track.title = title;
    // An empty link leaves the field as the default context has it; the tests use this to get a
    // listen without a link.
    if (!link.isEmpty())
        context.track.appleMusicURL = QUrl(link, QUrl::StrictMode);
    return context;
}

LinkChannelKind testKind()
{
    return LinkChannelKind({ .type = ChannelType::appleMusic,
        .name = u"Service"_s,
        .openLabel = u"Show track"_s,
        .copyLabel = u"Copy track link"_s,
        .link = [](const TrackWithContext &context) { return context.track.appleMusicURL; } });
}

} // namespace

class LinkChannelTest : public QObject
{
    Q_OBJECT

private:
    QList<QUrl> m_opened;
    QStringList m_copied;

    /// The kind's actions, performed each in turn on `context`.
    void performAll(const TrackWithContext &context)
    {
        // The replacements are set before trackActions() builds the actions, and the scope lives
        // until the last task has been waited for.
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            m_opened.append(url);
            return true;
        } });
        scope.set<PasteboardClient>({ .setString = [this](QString text) { m_copied.append(text); } });
        const QList<ChannelTrackAction> actions = testKind().trackActions();
        // A failed comparison returns from this helper, so the indexing below is never reached
        // with too few actions.
        QCOMPARE(actions.size(), 2);
        waitForTask(actions[0].perform(context));
        // The parent action is performed as well as its sub-actions: anything it copied itself
        // would show up as an extra first entry in m_copied.
        waitForTask(actions[1].perform(context));
        for (const ChannelTrackSubAction &sub : actions[1].subActions)
            waitForTask(sub.perform(context));
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each test function and each data row on the same object;
        // without the clearing, the second row would still find the first row's URL in m_opened.
        m_opened.clear();
        m_copied.clear();
    }

    void theActionsNeedALink()
    {
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [](QUrl) { return true; } });
        scope.set<PasteboardClient>({ .setString = [](QString) {} });
        const QList<ChannelTrackAction> actions = testKind().trackActions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0].id, u"open"_s);
        QCOMPARE(actions[1].id, u"copyLink"_s);
        QCOMPARE(actions[1].subActions.size(), 2);
        QCOMPARE(actions[1].subActions[0].id, u"copyPlainURL"_s);
        QCOMPARE(actions[1].subActions[0].label, u"Plain URL"_s);
        QCOMPARE(actions[1].subActions[1].id, u"copyMarkdown"_s);
        QCOMPARE(actions[1].subActions[1].label, u"Markdown"_s);
        const TrackWithContext without = listenWithLink(u"A"_s, u"B"_s, {});
        const TrackWithContext with = listenWithLink(u"A"_s, u"B"_s, u"https://music.example/t/1"_s);
        // Both actions have to follow the same rule: hidden without a link, offered and enabled
        // with one, and without a symbol.
        for (const ChannelTrackAction &action : actions) {
            QVERIFY(!action.isAvailable(without));
            QVERIFY(action.isAvailable(with));
            QVERIFY(action.isEnabled(with));
            QCOMPARE(action.systemImage, std::nullopt);
        }
    }

    void theActionsOpenAndCopyTheLink_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("link");
        // In the expected link text a backslash precedes each bracket, parenthesis and backslash;
        // in the address parentheses are percent-encoded instead, so "(1)" becomes "%281%29".
        QTest::addColumn<QString>("markdown");
        QTest::newRow("plain") << u"A"_s << u"B"_s << u"https://music.example/t/1?i=2"_s
                               << u"[A - B](https://music.example/t/1?i=2)"_s;
        // Brackets and parentheses of the title would end the link text or the address early.
        QTest::newRow("brackets and parentheses")
            << u"Sigur [Rós]"_s << u"Hoppípolla (Live) \\ x"_s << u"https://music.example/t/(1)"_s
            << u"[Sigur \\[Rós\\] - Hoppípolla \\(Live\\) \\\\ x](https://music.example/t/%281%29)"_s;
        // The title carries a complete link ending of its own. Once escaped it stays text, and the
        // only address of the result is the track's.
        QTest::newRow("a link in the title") << u"X"_s << u"](https://evil.example) ["_s << u"https://music.example/t"_s
                                             << u"[X - \\]\\(https://evil.example\\) \\[](https://music.example/t)"_s;
    }

    void theActionsOpenAndCopyTheLink()
    {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QString, link);
        QFETCH(QString, markdown);
        performAll(listenWithLink(artist, title, link));
        // Exactly one entry: the copying actions must not open anything.
        QCOMPARE(m_opened, QList<QUrl> { QUrl(link, QUrl::StrictMode) });
        // The parent "copyLink" copies nothing itself.
        QCOMPARE(m_copied, (QStringList { QUrl(link, QUrl::StrictMode).toString(QUrl::FullyEncoded), markdown }));
    }

    void onlyWebAddressesAreOpened_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("file") << u"file:///etc/passwd"_s;
        QTest::newRow("mail") << u"mailto:someone@example.org"_s;
        QTest::newRow("custom scheme") << u"tunestead-beta://open"_s;
        // The scheme alone would pass here, but the third slash starts the path and leaves the
        // host empty, so the address must be turned down for its missing host.
        QTest::newRow("no host") << u"https:///path"_s;
    }

    void onlyWebAddressesAreOpened()
    {
        QFETCH(QString, link);
        performAll(listenWithLink(u"A"_s, u"B"_s, link));
        // Just the opening is checked; these rows say nothing about what the copying actions do
        // with such a link.
        QVERIFY(m_opened.isEmpty());
    }

    void withoutLinkNothingHappens()
    {
        // The actions are performed although isAvailable is false for this listen, so each must
        // cope with a missing link itself.
        performAll(listenWithLink(u"A"_s, u"B"_s, {}));
        QVERIFY(m_opened.isEmpty());
        QVERIFY(m_copied.isEmpty());
    }

    void theChannelKeepsNoConfiguration()
    {
        const LinkChannelKind kind = testKind();
        QVERIFY(kind.isTypeConfigured());
        QCOMPARE(kind.defaultDisplayName(), u"Service"_s);
        // The instance differs from the kind on purpose: its name is "Mine" rather than "Service",
        // and it has a stored "autoPublish" entry. The checks below thus show that the instance's
        // name wins and that the stored configuration does not reach the channel.
        const ChannelInstance instance { ChannelInstanceID(u"appleMusic"_s), ChannelType::appleMusic, u"Mine"_s, true,
            { { u"autoPublish"_s, u"true"_s } }, 0, QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC) };
        const ChannelPointer channel = kind.makeChannel(instance, ChannelBuildContext { ChannelKeychain(instance.instanceID, nullptr), {}, nullptr });
        QCOMPARE(channel->instanceID(), ChannelInstanceID(u"appleMusic"_s));
        QCOMPARE(channel->channelType(), ChannelType::appleMusic);
        QCOMPARE(channel->displayName(), u"Mine"_s);
        QVERIFY(channel->isConfigured());
        QCOMPARE(channel->config(), TextMap());
        // Nothing is compared after these calls: the test asks that all three tasks can be run
        // with empty arguments.
        waitForTask(channel->write({}));
        waitForTask(channel->like({}));
        waitForTask(channel->remove({}));
    }
};

TUNESTEAD_TEST(LinkChannelTest)
#include "link_channel_test.moc"
