/*
 * Tests the lookups and derived values of the two read models, which join a track with its listen,
 * publications, outbox entries and enrichments. Small builders make records whose ids come from
 * numbers, so a check can tell which entry a lookup returned. Where a value depends on several
 * inputs, a `_data` function supplies the rows and the test of the same name runs once per row.
 */
#include "app/persistence/database/track_with_context.h"
#include "app/persistence/database/track_with_enrichments.h"
#include "testing/test_registry.h"
#include "testing/test_values.h"

#include <QTest>

using namespace tunestead;
using testing::numberedUuid;

namespace {

// `n` drives the id, the time (n seconds after the epoch) and the text: 2 gives numberedUuid(2),
// second 2 and "ext-2". The second value, numberedUuid(100), is the id of the listen made by
// `context()`.
ChannelPublication publication(int n, const QString &instance)
{
    return { numberedUuid(n), numberedUuid(100), ChannelInstanceID(instance), QDateTime::fromSecsSinceEpoch(n, Qt::UTC),
        QStringLiteral("ext-%1").arg(n), {} };
}

ChannelOutbox outbox(int n, const QString &instance, OutboxStatus status)
{
    return { numberedUuid(n), numberedUuid(100), ChannelInstanceID(instance), status, 0, {}, {} };
}

// Sets the fields the lookups depend on; a test adds an album title or external id where it needs
// one.
ServiceEnrichment enrichment(ChannelType type, ServiceEnrichmentStatus status)
{
    ServiceEnrichment e;
    e.trackID = numberedUuid(1);
    e.channelID = type;
    e.status = status;
    return e;
}

TrackWithContext context()
{
    TrackWithContext c;
    c.track.id = numberedUuid(1);
    // Fields go in by position: listen id 100, track id 1, time. Both ids have to agree with the
    // other builders.
    c.listen = { numberedUuid(100), numberedUuid(1), QDateTime::fromSecsSinceEpoch(0, Qt::UTC) };
    return c;
}

} // namespace

class ReadModelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entriesForATypeOrAnInstance()
    {
        TrackWithContext c = context();
        c.publications
            = { publication(1, QStringLiteral("nonsense:1")), publication(2, QStringLiteral("lbCompatible:07be")),
                  publication(3, QStringLiteral("lbCompatible:a1b2")), publication(4, QStringLiteral("lastfm")) };
        // Entries 2 and 3 are both of this type; asking by type returns the earlier one in the
        // list, while asking by instance below picks out 3.
        QCOMPARE(c.publication(ChannelType::lbCompatible)->id, numberedUuid(2));
        QCOMPARE(c.publication(ChannelInstanceID(QStringLiteral("lbCompatible:a1b2")))->id, numberedUuid(3));
        // Instances are matched on the whole id: the bare type name finds nothing, although two
        // entries begin with it.
        QVERIFY(!c.publication(ChannelInstanceID(QStringLiteral("lbCompatible"))));
        QCOMPARE(c.publication(ChannelType::lastfm)->id, numberedUuid(4));
        QVERIFY(!c.publication(ChannelType::spotify));
        // Entry 1 has an instance id that belongs to no known type, so no type may lead to it.
        for (const ChannelType type : allCases<ChannelType>())
            QVERIFY(!c.publication(type) || c.publication(type)->id != numberedUuid(1));

        c.outboxEntries = { outbox(5, QStringLiteral("customRocksky:0001"), OutboxStatus::completed),
            outbox(6, QStringLiteral("customRocksky:0002"), OutboxStatus::failed) };
        // Completed and failed entries are found as well: the lookup does not filter by status.
        QCOMPARE(c.outboxEntry(ChannelType::customRocksky)->id, numberedUuid(5));
        QCOMPARE(c.outboxEntry(ChannelInstanceID(QStringLiteral("customRocksky:0002")))->id, numberedUuid(6));
        // "customRocksky" entries must not be taken for the separate type rocksky.
        QVERIFY(!c.outboxEntry(ChannelType::rocksky));
    }

    void albumTitle_data()
    {
        QTest::addColumn<std::optional<QString>>("trackAlbum");
        QTest::addColumn<std::optional<QString>>("lastfmAlbum");
        QTest::addColumn<bool>("hasLastfm");
        QTest::addColumn<std::optional<QString>>("expected");
        const auto text = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        QTest::newRow("track's own") << text("Own") << text("Lastfm") << true << text("Own");
        // An empty title is still a present one, so it beats the Last.fm title; the fallback
        // applies when the optional itself is empty.
        QTest::newRow("empty own wins") << text("") << text("Lastfm") << true << text("");
        QTest::newRow("from Last.fm") << std::optional<QString>() << text("Lastfm") << true << text("Lastfm");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>() << false
                              << std::optional<QString>();
    }

    void albumTitle()
    {
        QFETCH(std::optional<QString>, trackAlbum);
        QFETCH(std::optional<QString>, lastfmAlbum);
        QFETCH(bool, hasLastfm);
        QFETCH(std::optional<QString>, expected);
        TrackWithContext c = context();
        c.track.albumTitle = trackAlbum;
        // The Deezer title is there in every row, including "none", where the expected result is
        // still no title. That shows that Deezer is not used as a fallback.
        ServiceEnrichment deezer = enrichment(ChannelType::deezer, ServiceEnrichmentStatus::completed);
        deezer.albumTitle = QStringLiteral("Deezer album");
        c.enrichments.insert(ChannelType::deezer, deezer);
        if (hasLastfm) {
            // The status is failed on purpose of the check: a title already held by the enrichment
            // counts whatever the status.
            ServiceEnrichment lastfm = enrichment(ChannelType::lastfm, ServiceEnrichmentStatus::failed);
            lastfm.albumTitle = lastfmAlbum;
            c.enrichments.insert(ChannelType::lastfm, lastfm);
        }
        QCOMPARE(c.albumTitle(), expected);
        // Built from the same track and enrichments, so both read models have to agree on the
        // title.
        const TrackWithEnrichments e { c.track, c.enrichments, c.sentiment };
        QCOMPARE(e.albumTitle(), expected);
    }

    void releaseYear_data()
    {
        QTest::addColumn<std::optional<QString>>("date");
        QTest::addColumn<std::optional<int>>("year");
        // The rows fit a year read as a signed number from at most the first four characters:
        // "1999-03-01" gives 1999, "99" gives 99 and "-200" gives -200. Text that is no number
        // gives no year rather than 0.
        QTest::newRow("full date") << std::optional(QStringLiteral("1999-03-01")) << std::optional(1999);
        QTest::newRow("year only") << std::optional(QStringLiteral("1999")) << std::optional(1999);
        QTest::newRow("shorter") << std::optional(QStringLiteral("99")) << std::optional(99);
        QTest::newRow("signed") << std::optional(QStringLiteral("-200")) << std::optional(-200);
        QTest::newRow("letters") << std::optional(QStringLiteral("abcd")) << std::optional<int>();
        // Here the optional holds an empty string, whereas the "absent" row holds no string at
        // all; both must give no year.
        QTest::newRow("empty") << std::optional(QString()) << std::optional<int>();
        QTest::newRow("absent") << std::optional<QString>() << std::optional<int>();
        QTest::newRow("sign only") << std::optional(QStringLiteral("+")) << std::optional<int>();
    }

    void releaseYear()
    {
        QFETCH(std::optional<QString>, date);
        QFETCH(std::optional<int>, year);
        TrackWithContext c = context();
        c.track.firstReleaseDate = date;
        QCOMPARE(c.releaseYear(), year);
    }

    void listenBrainzRecordingURL()
    {
        // Goes through three stages: no enrichment, an enrichment without an external id, and one
        // with it. Only the last yields a link, and the failed status does not prevent it.
        TrackWithEnrichments e;
        QVERIFY(!e.listenBrainzRecordingURL());
        ServiceEnrichment lb = enrichment(ChannelType::listenbrainz, ServiceEnrichmentStatus::failed);
        e.enrichments.insert(ChannelType::listenbrainz, lb);
        QVERIFY(!e.listenBrainzRecordingURL());
        lb.externalID = QStringLiteral("b1a9c0e9-d987-4042-ae91-78d6a3267d69");
        // Inserted again because the container holds a copy made before the id was set.
        e.enrichments.insert(ChannelType::listenbrainz, lb);
        QCOMPARE(e.listenBrainzRecordingURL(),
            std::optional(
                QUrl(QStringLiteral("https://listenbrainz.org/recording/b1a9c0e9-d987-4042-ae91-78d6a3267d69"))));
        // The base address ends in a slash, and the result must not contain a double one before
        // "recording".
        QCOMPARE(e.listenBrainzRecordingURL(QUrl(QStringLiteral("http://127.0.0.1:8080/")))->toString(),
            QStringLiteral("http://127.0.0.1:8080/recording/b1a9c0e9-d987-4042-ae91-78d6a3267d69"));
    }

    void pendingOutboxEntries_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("pending");
        QTest::newRow("none") << QList<int> {} << false;
        // Completed and failed are final states, so they do not count as pending; inFlight does,
        // and a single such entry among finished ones is enough.
        QTest::newRow("terminal only") << QList<int> { int(OutboxStatus::completed), int(OutboxStatus::failed) }
                                       << false;
        QTest::newRow("one in flight") << QList<int> { int(OutboxStatus::completed), int(OutboxStatus::inFlight) }
                                       << true;
        QTest::newRow("one pending") << QList<int> { int(OutboxStatus::pending) } << true;
    }

    void pendingOutboxEntries()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, pending);
        TrackWithContext c = context();
        // The index doubles as the entry's number, so entries get different ids; the stored int is
        // cast back to its status.
        for (int i = 0; i < statuses.size(); ++i)
            c.outboxEntries.append(outbox(i, QStringLiteral("files"), OutboxStatus(statuses.at(i))));
        QCOMPARE(c.hasPendingOutboxEntries(), pending);
    }

    void identityAndEquality()
    {
        TrackWithContext a = context();
        TrackWithContext b = a;
        // An added publication makes the two values unequal but leaves `id()` unchanged; removing
        // it makes them equal again.
        b.publications.append(publication(1, QStringLiteral("lastfm")));
        QCOMPARE(a.id(), b.id());
        QVERIFY(!(a == b));
        b.publications.clear();
        QVERIFY(a == b);
    }
};

TUNESTEAD_TEST(ReadModelsTest)
#include "read_models_test.moc"
