/*
 * Checks the exported record mainly through its exact JSON text. Small builders make a full track,
 * a bare track, enrichment rows and a listen; the data rows combine them and state the bytes
 * expected from jsonLine(), which must also survive being read back. Further tests cover a track
 * without a listen, a channel listed twice, the indented form and the input that fromJson() must
 * refuse.
 */
#include "app/channels/exportable_track.h"
#include "basics/codable_extensions/json_coding.h"
#include "testing/test_registry.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// Fixed to UTC so that the expected texts do not depend on the time zone of the machine running
// the tests.
QDateTime utcAt(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The track and the listen have different identifiers, so a record that takes the wrong one fails
// the comparison.
const QUuid kTrackID = QUuid::fromString(u"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"_s);
const QUuid kListenID = QUuid::fromString(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s);

// Sets every track field the export reads. The title has a slash, an ampersand and non-ASCII
// letters to show that they are written unescaped, and the duration has a fraction that must be
// cut off.
Track fullTrack()
{
    Track track;
    track.id = kTrackID;
    track.shazamID = u"1440857781"_s;
    track.isrc = u"GBAYE0601498"_s;
    track.title = u"Hey/Ho – Élan"_s;
    track.artist = u"Band & Co"_s;
    track.genre = u"Rock"_s;
    track.artworkURL = QUrl(u"https://img.example.org/a/b.jpg"_s);
    track.appleMusicID = u"1440857781"_s;
    track.appleMusicURL = QUrl(u"https://music.apple.com/us/album/x?i=1440857781"_s);
    track.duration = 215.9;
    track.albumTitle = u"Album"_s;
    track.firstReleaseDate = u"1999-04-12"_s;
    // Differs from the listen's time in contextOf(), so that using the wrong one would show.
    track.firstHeardAt = utcAt(2024, 12, 24, 18, 0, 5, 250);
    return track;
}

// Leaves every optional field not set here absent, so the expected JSON shows which keys are
// written regardless.
Track bareTrack()
{
    Track track;
    track.id = kTrackID;
    track.title = u"Song"_s;
    track.artist = u"Band"_s;
    track.firstHeardAt = utcAt(2024, 12, 24, 18, 0, 5);
    return track;
}

// Fills only the bookkeeping fields. Callers add data where they need it; without any, the export
// of the row is an empty object.
ServiceEnrichment enrichment(ChannelType type, ServiceEnrichmentStatus status)
{
    ServiceEnrichment row;
    row.trackID = kTrackID;
    row.channelID = type;
    row.status = status;
    row.createdAt = utcAt(2025, 1, 1, 0, 0, 0);
    row.updatedAt = row.createdAt;
    return row;
}

TrackWithContext contextOf(Track track)
{
    TrackWithContext context;
    context.track = std::move(track);
    // The 789 milliseconds are there to be dropped: the expected text ends in 12:34:56Z.
    context.listen = { kListenID, kTrackID, utcAt(2025, 3, 1, 12, 34, 56, 789) };
    return context;
}

using ContextFactory = std::function<TrackWithContext()>;

const QList<ChannelType> kActive { ChannelType::deezer, ChannelType::lastfm, ChannelType::listenbrainz,
    ChannelType::spotify };

} // namespace

// Lets Qt Test carry the factory in a data column. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ContextFactory)

class ExportableTrackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this first and then runs encodesAsOneLineOfJson() once per row. The column
    // names and types must match the QFETCH lines there.
    void encodesAsOneLineOfJson_data()
    {
        QTest::addColumn<ContextFactory>("context");
        QTest::addColumn<QList<ChannelType>>("channels");
        QTest::addColumn<QByteArray>("json");

        // Deezer is pending without data and still appears as {}, whereas ListenBrainz and Spotify
        // are active but have no row and are left out. The last piece of the expected text is an
        // ordinary literal, because a raw string would not turn the \x escapes into bytes.
        QTest::newRow("everything known")
            << ContextFactory([] {
                   TrackWithContext context = contextOf(fullTrack());
                   ServiceEnrichment lastfm = enrichment(ChannelType::lastfm, ServiceEnrichmentStatus::completed);
                   lastfm.url = QUrl(u"https://www.last.fm/music/Band/_/Song"_s);
                   lastfm.externalID = u"mbid-1"_s;
                   lastfm.releaseYear = 1999;
                   lastfm.albumTitle = u"LF Album"_s;
                   lastfm.artworkURL = QUrl(u"https://lastfm.example/art.png"_s);
                   context.enrichments.insert(ChannelType::lastfm, lastfm);
                   context.enrichments.insert(
                       ChannelType::deezer, enrichment(ChannelType::deezer, ServiceEnrichmentStatus::pending));
                   context.sentiment = TrackSentiment { kTrackID, SentimentValue::liked, utcAt(2025, 3, 1, 13, 0, 0) };
                   return context;
               })
            << kActive
            << QByteArray(R"({"albumTitle":"Album","appleMusicID":"1440857781",)"
                          R"("appleMusicURL":"https://music.apple.com/us/album/x?i=1440857781","artist":"Band & Co",)"
                          R"("artworkURL":"https://img.example.org/a/b.jpg","durationSeconds":215,)"
                          R"("enrichments":{"deezer":{},"lastfm":{"albumTitle":"LF Album",)"
                          R"("artworkURL":"https://lastfm.example/art.png","id":"mbid-1","releaseYear":1999,)"
                          R"("url":"https://www.last.fm/music/Band/_/Song"}},"genres":["Rock"],)"
                          R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isLiked":true,"isrc":"GBAYE0601498",)"
                          R"("recognizedAt":"2025-03-01T12:34:56Z","releaseYear":1999,"shazamID":"1440857781",)"
                          "\"title\":\"Hey/Ho \xE2\x80\x93 \xC3\x89lan\"}");

        QTest::newRow("as little as a track can hold")
            << ContextFactory([] { return contextOf(bareTrack()); }) << kActive
            << QByteArray(R"({"artist":"Band","enrichments":{},"genres":[],)"
                          R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isLiked":false,)"
                          R"("recognizedAt":"2025-03-01T12:34:56Z","title":"Song"})");

        // The failed Last.fm row is exported all the same and also supplies the record's album
        // title, since the track has none. Spotify has a completed row but is not in the channel
        // list, so it does not appear. 59.99 seconds become 59, not 60.
        QTest::newRow("year-only release date, album from Last.fm, inactive service left out")
            << ContextFactory([] {
                   Track track = bareTrack();
                   track.firstReleaseDate = u"2001"_s;
                   track.duration = 59.99;
                   TrackWithContext context = contextOf(track);
                   ServiceEnrichment lastfm = enrichment(ChannelType::lastfm, ServiceEnrichmentStatus::failed);
                   lastfm.albumTitle = u"From Last.fm"_s;
                   context.enrichments.insert(ChannelType::lastfm, lastfm);
                   ServiceEnrichment spotify = enrichment(ChannelType::spotify, ServiceEnrichmentStatus::completed);
                   spotify.url = QUrl(u"https://open.spotify.com/track/abc"_s);
                   context.enrichments.insert(ChannelType::spotify, spotify);
                   return context;
               })
            << QList<ChannelType> { ChannelType::lastfm }
            << QByteArray(R"({"albumTitle":"From Last.fm","artist":"Band","durationSeconds":59,)"
                          R"("enrichments":{"lastfm":{"albumTitle":"From Last.fm"}},"genres":[],)"
                          R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isLiked":false,)"
                          R"("recognizedAt":"2025-03-01T12:34:56Z","releaseYear":2001,"title":"Song"})");

        // Neither value can be converted, so releaseYear and durationSeconds are missing and the
        // result equals that of the bare track.
        QTest::newRow("release date that is no year, duration that is no number")
            << ContextFactory([] {
                   Track track = bareTrack();
                   track.firstReleaseDate = u"unknown"_s;
                   track.duration = std::numeric_limits<double>::quiet_NaN();
                   return contextOf(track);
               })
            << kActive
            << QByteArray(R"({"artist":"Band","enrichments":{},"genres":[],)"
                          R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isLiked":false,)"
                          R"("recognizedAt":"2025-03-01T12:34:56Z","title":"Song"})");
    }

    void encodesAsOneLineOfJson()
    {
        QFETCH(ContextFactory, context);
        QFETCH(QList<ChannelType>, channels);
        QFETCH(QByteArray, json);
        // The row holds a factory, so the context is built here, when the row runs.
        const ExportableTrack record = ExportableTrack::from(context(), channels);
        // Compares bytes, so key order, spacing and slash escaping all count.
        QCOMPARE(record.jsonLine(), json);
        QVERIFY(!record.jsonLine().contains('\n'));
        // Read back, it writes the same text (the fraction of a second is gone by then).
        QCOMPARE(ExportableTrack::fromJson(QJsonDocument::fromJson(json).object()).jsonLine(), json);
    }

    // With no listen, the id is the track's own and the time is firstHeardAt, 18:00:05. No
    // sentiment means isLiked is false.
    void aTrackWithoutListenCarriesTheTracksIdentityAndTime()
    {
        TrackWithEnrichments track { bareTrack(), {}, std::nullopt };
        const ExportableTrack record = ExportableTrack::from(track, kActive);
        QCOMPARE(record.id, kTrackID);
        QCOMPARE(record.jsonLine(),
            QByteArray(R"({"artist":"Band","enrichments":{},"genres":[],)"
                       R"("id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","isLiked":false,)"
                       R"("recognizedAt":"2024-12-24T18:00:05Z","title":"Song"})"));
    }

    void aListedTypeTwiceWritesOneEntry()
    {
        QMap<ChannelType, ServiceEnrichment> enrichments { { ChannelType::deezer,
            enrichment(ChannelType::deezer, ServiceEnrichmentStatus::inProgress) } };
        const auto exports
            = ExportableTrack::enrichmentExports(enrichments, { ChannelType::deezer, ChannelType::deezer });
        // Compares the keys, which would also reveal an entry stored under anything but the raw
        // value.
        QCOMPARE(exports.keys(), QStringList { u"deezer"_s });
    }

    void prettyFormIsIndentedWithTheSameContent()
    {
        const ExportableTrack record = ExportableTrack::from(contextOf(fullTrack()), kActive);
        const QByteArray pretty = record.prettyJson();
        // The line break and four spaces fix the indentation of a top-level key.
        QVERIFY(pretty.contains("\n    \"albumTitle\": \"Album\""));
        // Comparing the parsed documents ignores white space, so only a difference in content
        // fails.
        QCOMPARE(QJsonDocument::fromJson(pretty), QJsonDocument::fromJson(record.jsonLine()));
    }

    // The first three rows each lack one required key and are otherwise complete. The last has
    // them all, but its date cannot be parsed. Optional keys are absent throughout, which must not
    // matter.
    void readingRequiresTheAlwaysWrittenKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no id") << QByteArray(
            R"({"recognizedAt":"2025-03-01T12:34:56Z","genres":[],"isLiked":false,"enrichments":{}})");
        QTest::newRow("no genres") << QByteArray(
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","recognizedAt":"2025-03-01T12:34:56Z","isLiked":false,"enrichments":{}})");
        QTest::newRow("no enrichments") << QByteArray(
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","recognizedAt":"2025-03-01T12:34:56Z","genres":[],"isLiked":false})");
        QTest::newRow("date that is no date") << QByteArray(
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","recognizedAt":"yesterday","genres":[],"isLiked":false,"enrichments":{}})");
    }

    void readingRequiresTheAlwaysWrittenKeys()
    {
        QFETCH(QByteArray, json);
        // Rows must be well-formed JSON: text that does not parse becomes an empty object, which
        // is refused too, whatever the row was meant to show.
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, ExportableTrack::fromJson(QJsonDocument::fromJson(json).object()));
    }
};

// The .moc file included below holds the meta-object code for the Q_OBJECT class defined in this
// source file; the class would not link without it.
TUNESTEAD_TEST(ExportableTrackTest)
#include "exportable_track_test.moc"
