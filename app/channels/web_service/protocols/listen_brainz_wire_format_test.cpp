/*
 * Compares the JSON built by makeListen and by ListenPayload with objects written out by hand.
 * Each slot ending in _data fills a table, and the slot of the same name runs once per row,
 * fetching the columns by name. Most listens start as a copy of one bare track with some fields
 * added, so an expected object differs from the bare one just by what those fields cause.
 */
#include "app/channels/web_service/protocols/listen_brainz_wire_format.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "basics/app_details/app_details.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// Name and version are read from AppDetails, so a new application version leaves the expected
// objects right.
QJsonObject clientInfo()
{
    return { { u"submission_client"_qs, QString(AppDetails::name() + u" for Linux"_qs) },
        { u"submission_client_version"_qs, AppDetails::version() } };
}

// The status is failed, yet rows below expect the album title and the URL of such an enrichment in
// the listen. The builder must therefore not filter on the status.
ServiceEnrichment enrichment(
    ChannelType type, std::optional<QUrl> url, std::optional<QString> albumTitle = std::nullopt)
{
    ServiceEnrichment value;
    value.channelID = type;
    value.status = ServiceEnrichmentStatus::failed;
    value.url = std::move(url);
    value.albumTitle = std::move(albumTitle);
    return value;
}

} // namespace

class ListenBrainzWireFormatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listensCarryWhatTheTrackHas_data()
    {
        QTest::addColumn<TrackWithContext>("context");
        QTest::addColumn<bool>("withTime");
        QTest::addColumn<QJsonObject>("expected");

        TrackWithContext bare = listenAt(aLateInTheSecondDate());
        QTest::newRow("bare track, time cut to the second")
            << bare << true
            << QJsonObject { { u"listened_at"_qs, qint64(1714564800) },
                   { u"track_metadata"_qs,
                       QJsonObject { { u"artist_name"_qs, u"Artist"_qs }, { u"track_name"_qs, u"Title"_qs },
                           { u"additional_info"_qs, clientInfo() } } } };
        QTest::newRow("playing now has no time at all")
            << bare << false
            << QJsonObject { { u"track_metadata"_qs,
                   QJsonObject { { u"artist_name"_qs, u"Artist"_qs }, { u"track_name"_qs, u"Title"_qs },
                       { u"additional_info"_qs, clientInfo() } } } };

        TrackWithContext full = bare;
        // 0.9996 s is 999.6 ms: cutting gives the expected 999, while rounding would give 1000.
        full.track.duration = 0.9996;
        full.track.isrc = u"GBAYE0601498"_qs;
        // Set but empty still counts as the track's own album, so release_name is expected as ""
        // although the Last.fm enrichment offers a title.
        full.track.albumTitle = u""_qs;
        full.enrichments.insert(
            ChannelType::lastfm, enrichment(ChannelType::lastfm, std::nullopt, u"Last.fm album"_qs));
        full.enrichments.insert(ChannelType::spotify,
            enrichment(ChannelType::spotify, QUrl(u"https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC"_qs)));
        QJsonObject fullInfo = clientInfo();
        fullInfo.insert(u"duration_ms"_qs, qint64(999));
        fullInfo.insert(u"isrc"_qs, u"GBAYE0601498"_qs);
        // spotify_id carries the whole page address, not just the last part of its path.
        fullInfo.insert(u"spotify_id"_qs, u"https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC"_qs);
        QTest::newRow("duration cut to whole ms, an empty own album wins, Spotify URL")
            << full << true
            << QJsonObject { { u"listened_at"_qs, qint64(1714564800) },
                   { u"track_metadata"_qs,
                       QJsonObject { { u"artist_name"_qs, u"Artist"_qs }, { u"track_name"_qs, u"Title"_qs },
                           { u"release_name"_qs, u""_qs }, { u"additional_info"_qs, fullInfo } } } };

        TrackWithContext lastFmAlbum = bare;
        // The bare track brings no album, so the Last.fm title fills release_name. The Spotify
        // enrichment without a URL must add no spotify_id key.
        lastFmAlbum.enrichments.insert(ChannelType::lastfm, enrichment(ChannelType::lastfm, std::nullopt, u"LF"_qs));
        lastFmAlbum.enrichments.insert(ChannelType::spotify, enrichment(ChannelType::spotify, std::nullopt));
        QTest::newRow("album from Last.fm, Spotify enrichment without URL")
            << lastFmAlbum << false
            << QJsonObject { { u"track_metadata"_qs,
                   QJsonObject { { u"artist_name"_qs, u"Artist"_qs }, { u"track_name"_qs, u"Title"_qs },
                       { u"release_name"_qs, u"LF"_qs }, { u"additional_info"_qs, clientInfo() } } } };

        // -1500 ms is -1.5 s: cutting toward zero gives the expected -1, while rounding down would
        // give -2.
        TrackWithContext beforeEpoch = listenAt(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC));
        beforeEpoch.track.duration = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("time before 1970 cut toward zero, no duration when not finite")
            << beforeEpoch << true
            << QJsonObject { { u"listened_at"_qs, qint64(-1) },
                   { u"track_metadata"_qs,
                       QJsonObject { { u"artist_name"_qs, u"Artist"_qs }, { u"track_name"_qs, u"Title"_qs },
                           { u"additional_info"_qs, clientInfo() } } } };
    }

    void listensCarryWhatTheTrackHas()
    {
        QFETCH(TrackWithContext, context);
        QFETCH(bool, withTime);
        QFETCH(QJsonObject, expected);
        // Whole objects are compared, so a key too many fails the row just as a missing one does.
        QCOMPARE(makeListen(context, withTime).toJson(), expected);
    }

    void payloadsNameTheirType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("single") << int(ListenPayload::ListenType::single) << u"single"_qs;
        QTest::newRow("playing now") << int(ListenPayload::ListenType::playingNow) << u"playing_now"_qs;
        QTest::newRow("import") << int(ListenPayload::ListenType::importing) << u"import"_qs;
    }

    void payloadsNameTheirType()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        // The list of listens is left empty, which must still give "payload": [] and not drop the
        // key.
        const ListenPayload payload { ListenPayload::ListenType(type), {} };
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(jsonObject(payload.toJson()),
            (QJsonObject { { u"listen_type"_qs, text }, { u"payload"_qs, QJsonArray() } }));
    }
};

// Q_OBJECT is used in a .cpp here, so the generated .moc has to be included below the class;
// without it the meta-object would be undefined at link time.
TUNESTEAD_TEST(ListenBrainzWireFormatTest)
#include "listen_brainz_wire_format_test.moc"
