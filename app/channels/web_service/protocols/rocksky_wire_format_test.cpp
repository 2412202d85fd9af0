/*
 * Checks the Rocksky readers and matchers with tables of cases: choosing a listen's scrobble,
 * building page URLs, and decoding scrobble lists and token answers. Each `_data` slot fills a
 * table, and Qt Test runs the slot of the same name once per row. The matching rows are all
 * measured against one fixed listening time, so their timestamps only make sense relative to it.
 */
#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/protocols/rocksky_wire_format.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

// Moving this moment would change the distances in the matching rows, which are written out as
// absolute times.
const QDateTime kListenedAt = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800000), Qt::UTC); // 2024-05-01 12:00:00Z

// Takes the artist first, whereas `RockskyScrobble` starts with the title; the return statement
// swaps them back. An empty `uri` stands for a missing one.
RockskyScrobble scrobble(
    const QString &artist, const QString &title, std::optional<QString> createdAt, const QString &uri = QString())
{
    return { title, artist, std::nullopt, std::nullopt, uri.isEmpty() ? std::nullopt : std::optional<QString>(uri),
        std::move(createdAt) };
}

std::optional<QString> at(const char *time)
{
    return QString::fromLatin1(time);
}

} // namespace

// The class sits in a source file and uses `Q_OBJECT`, so the generated .moc has to be included at
// the end of the file.
class RockskyWireFormatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchingPicksTheListensScrobble_data()
    {
        QTest::addColumn<QList<RockskyScrobble>>("scrobbles");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("chosen"); // index, or -1 for none

        const QString title = u"Title"_qs;
        // Entry 0 is only 0.1 seconds away but has other names; entry 1 has no time at all and
        // still wins, which shows that names are tried before times.
        QTest::newRow("exact match ignores letter case and beats a closer one")
            << QList<RockskyScrobble> { scrobble(u"X"_qs, u"Y"_qs, at("2024-05-01T12:00:00.100Z")),
                   scrobble(u"ARTIST"_qs, u"title"_qs, std::nullopt) }
            << title << 1;
        // The list holds "e" plus a combining accent, the wanted title the single character.
        // Without normalisation no name would match and, with no time either, nothing would be
        // chosen.
        QTest::newRow("canonically equal texts match")
            << QList<RockskyScrobble> { scrobble(u"Artist"_qs, QStringLiteral("Caf\u0065\u0301"), std::nullopt) }
            << QStringLiteral("Caf\u00e9") << 0;
        // The title alone is not enough for the first pass. In the fallback entry 0 drops out for
        // want of a time and entry 1, one second away, is taken.
        QTest::newRow("right title, other artist: only by time")
            << QList<RockskyScrobble> { scrobble(u"Other"_qs, u"Title"_qs, std::nullopt),
                   scrobble(u"Other"_qs, u"Title"_qs, at("2024-05-01T12:00:01Z")) }
            << title << 1;
        QTest::newRow("exactly 2 s away is not chosen")
            << QList<RockskyScrobble> { scrobble(u"X"_qs, u"Y"_qs, at("2024-05-01T12:00:02Z")) } << title << -1;
        // Both entries are 1.5 seconds away, one before and one after. Half seconds are exact in a
        // double, so this is a true tie and not a matter of rounding.
        QTest::newRow("equal distances: the earlier in the list")
            << QList<RockskyScrobble> { scrobble(u"X"_qs, u"Y"_qs, at("2024-05-01T11:59:58.500Z")),
                   scrobble(u"X"_qs, u"Z"_qs, at("2024-05-01T12:00:01.500Z")) }
            << title << 0;
        // With its offset taken off, the second time is 12:00:00.400 UTC, 0.4 seconds away against
        // 1.8 for the first. Ignoring the offset would put it an hour off and choose entry 0.
        QTest::newRow("the closest wherever it stands")
            << QList<RockskyScrobble> { scrobble(u"X"_qs, u"Y"_qs, at("2024-05-01T12:00:01.800Z")),
                   scrobble(u"X"_qs, u"Z"_qs, at("2024-05-01T13:00:00.400+01:00")) }
            << title << 1;
        QTest::newRow("time without fraction is read")
            << QList<RockskyScrobble> { scrobble(u"X"_qs, u"Y"_qs, at("2024-05-01T12:00:01Z")) } << title << 0;
        // The last of the three times has the right moment but a space in place of the "T", so it
        // counts as unreadable.
        QTest::newRow("missing or unreadable times are never chosen")
            << QList<RockskyScrobble> { scrobble(u"X"_qs, u"Y"_qs, std::nullopt),
                   scrobble(u"X"_qs, u"Y"_qs, at("yesterday")), scrobble(u"X"_qs, u"Y"_qs, at("2024-05-01 12:00:00Z")) }
            << title << -1;
        QTest::newRow("empty list") << QList<RockskyScrobble> {} << title << -1;
    }

    void matchingPicksTheListensScrobble()
    {
        QFETCH(QList<RockskyScrobble>, scrobbles);
        QFETCH(QString, title);
        QFETCH(int, chosen);
        // The wanted artist is the same for each row, so a row steers the name pass through its
        // title and the artists in its list.
        const std::optional<RockskyScrobble> match = bestMatchingScrobble(scrobbles, u"artist"_qs, title, kListenedAt);
        // The whole scrobble is compared, so two candidates in a row must differ in some field for
        // the index to mean anything. The check for -1 also keeps `at()` from a negative index.
        QCOMPARE(match,
            chosen < 0 ? std::optional<RockskyScrobble>() : std::optional<RockskyScrobble>(scrobbles.at(chosen)));
    }

    void pageURLsFollowTheRecordURI_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("webBase");
        QTest::addColumn<QString>("page");

        const QString site = u"https://rocksky.app"_qs;
        QTest::newRow("three-part collection") << u"at://did:plc:abc/app.rocksky.scrobble/3kxyz"_qs << site
                                               << u"https://rocksky.app/did:plc:abc/scrobble/3kxyz"_qs;
        QTest::newRow("other scheme") << u"https://did:plc:abc/app.rocksky.scrobble/3kxyz"_qs << site << QString();
        QTest::newRow("scheme in capitals") << u"AT://did:plc:abc/app.rocksky.scrobble/3kxyz"_qs << site << QString();
        QTest::newRow("only DID and collection") << u"at://did:plc:abc/app.rocksky.scrobble"_qs << site << QString();
        // The slash adds no third part, so the result equals that of the row without it.
        QTest::newRow("trailing slash after the collection")
            << u"at://did:plc:abc/app.rocksky.scrobble/"_qs << site << QString();
        QTest::newRow("doubled slash before the collection")
            << u"at://did:plc:abc//app.rocksky.scrobble/3kxyz"_qs << site
            << u"https://rocksky.app/did:plc:abc/scrobble/3kxyz"_qs;
        QTest::newRow("slashes in the record key are kept") << u"at://did:plc:abc/app.rocksky.scrobble/a/b"_qs << site
                                                            << u"https://rocksky.app/did:plc:abc/scrobble/a/b"_qs;
        QTest::newRow("collection without a dot")
            << u"at://did:plc:abc/scrobble/3kxyz"_qs << site << u"https://rocksky.app/did:plc:abc/scrobble/3kxyz"_qs;
        QTest::newRow("web base ending in a slash")
            << u"at://did:plc:abc/app.rocksky.scrobble/3kxyz"_qs << u"https://rocksky.app/"_qs
            << u"https://rocksky.app//did:plc:abc/scrobble/3kxyz"_qs;
        // The URI does split into three parts; it is the spaces that make strict parsing refuse
        // the finished address.
        QTest::newRow("not a valid URL") << u"at://did plc/app.rocksky.scrobble/3k xyz"_qs << site << QString();
    }

    void pageURLsFollowTheRecordURI()
    {
        QFETCH(QString, uri);
        QFETCH(QString, webBase);
        QFETCH(QString, page);
        const std::optional<QUrl> url = pageURL(uri, webBase);
        // A missing URL is compared as an empty string, which is why the rows without a page hold
        // `QString()`.
        QCOMPARE(url ? url->toString() : QString(), page);
    }

    void scrobbleAnswersDecodeStrictly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count"); // -1: fails to decode

        QTest::newRow("empty list") << QByteArray(R"({"scrobbles":[]})") << 0;
        // Null is treated like an absent key: "createdAt" is left out altogether here, and the
        // entry still counts.
        QTest::newRow("optional keys null")
            << QByteArray(R"({"scrobbles":[{"title":"T","artist":"A","album":null,"albumArt":null,"trackUri":null}]})")
            << 1;
        // The first entry is complete, yet the expected result is failure and not a count of 1,
        // since no partial list is returned.
        QTest::newRow("one without artist")
            << QByteArray(R"({"scrobbles":[{"title":"T","artist":"A"},{"title":"U"}]})") << -1;
        QTest::newRow("no scrobbles key") << QByteArray("{}") << -1;
    }

    void scrobbleAnswersDecodeStrictly()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        // Either way out is checked. If decoding succeeds where -1 is expected, the size can never
        // equal -1; if it throws where a count is expected, the comparison in the handler fails.
        try {
            const QList<RockskyScrobble> scrobbles = RockskyAnswers::actorScrobbles(QJsonDocument::fromJson(body));
            QCOMPARE(int(scrobbles.size()), count);
        } catch (const WireFormatError &) {
            QCOMPARE(count, -1);
        }
    }

    void validationAnswersKeepTheDID_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("did");
        QTest::newRow("with DID") << QByteArray(R"({"valid":true,"did":"did:plc:abc"})")
                                  << std::optional<QString>(u"did:plc:abc"_qs);
        QTest::newRow("empty DID stays empty")
            << QByteArray(R"({"valid":true,"did":""})") << std::optional<QString>(u""_qs);
        QTest::newRow("without DID") << QByteArray(R"({"valid":true})") << std::optional<QString>();
    }

    void validationAnswersKeepTheDID()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, did);
        // Every body in the table has "valid", because its absence would throw and nothing here
        // catches that.
        QCOMPARE(RockskyAnswers::validateToken(QJsonDocument::fromJson(body)).did, did);
    }
};

TUNESTEAD_TEST(RockskyWireFormatTest)
#include "rocksky_wire_format_test.moc"
