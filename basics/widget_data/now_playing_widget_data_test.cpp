/*
 * Pins down the stored JSON from both sides. theStoredForm() fills one record in two steps, first
 * the required fields and then the optional ones, compares the written keys and values with
 * literals, and reads the result back. reading() feeds hand-written JSON to fromJson() and checks
 * only whether a record comes out, not what it holds.
 */
#include "basics/widget_data/now_playing_widget_data.h"
#include "testing/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {
// Lower-case here, so that the upper-case text expected below shows toJson() converting it.
const QUuid kTrackID(u"{6f1c2a3b-0000-4000-8000-00000000abcd}"_s);
} // namespace

class NowPlayingWidgetDataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theStoredForm()
    {
        NowPlayingWidgetData data;
        data.title = u"Harder"_s;
        data.artist = u"Daft Punk"_s;
        data.recognizedAt = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800900), Qt::UTC);
        data.trackID = kTrackID;
        const QJsonObject bare = QJsonDocument::fromJson(data.toJson()).object();
        // QJsonObject lists its keys sorted, so the order does not depend on toJson(); an optional
        // key written without a value would make the list longer.
        QCOMPARE(bare.keys(), (QStringList { u"artist"_s, u"recognizedAt"_s, u"title"_s, u"trackID"_s }));
        // 1714564800.9 s since 1970 less the 978307200 s up to 2001.
        QCOMPARE(bare.value(u"recognizedAt"_s).toDouble(), 736257600.9);
        QCOMPARE(bare.value(u"trackID"_s).toString(), u"6F1C2A3B-0000-4000-8000-00000000ABCD"_s);

        data.artworkData = QByteArray("\x89PNG\r\n", 6);
        data.releaseYear = 2001;
        data.albumTitle = u"Discovery"_s;
        const QJsonObject full = QJsonDocument::fromJson(data.toJson()).object();
        // Six bytes make two groups of three, so eight characters and no padding.
        QCOMPARE(full.value(u"artworkData"_s).toString(), u"iVBORw0K"_s);
        QCOMPARE(full.value(u"releaseYear"_s).toVariant(), QVariant(qlonglong(2001)));
        QCOMPARE(full.value(u"albumTitle"_s).toString(), u"Discovery"_s);
        // The defaulted comparison covers all fields, so the date has to survive to the
        // millisecond.
        QCOMPARE(NowPlayingWidgetData::fromJson(data.toJson()), std::optional<NowPlayingWidgetData>(data));
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        // No braces yet: the rows add them, and can put further keys before the closing one.
        const QByteArray base
            = R"json("title": "T", "artist": "A", "recognizedAt": 1.5, "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD")json";
        QTest::newRow("required keys only") << "{" + base + "}" << true;
        // Null counts as left out, and "extra" is not looked at.
        QTest::newRow("null optionals and unknown keys")
            << "{" + base + R"json(, "albumTitle": null, "artworkData": null, "extra": [1]})json" << true;
        QTest::newRow("lower-case identifier") << QByteArray(
            R"json({"title": "T", "artist": "A", "recognizedAt": 0, "trackID": "6f1c2a3b-0000-4000-8000-00000000abcd"})json")
                                               << true;
        QTest::newRow("no title") << QByteArray(
            R"json({"artist": "A", "recognizedAt": 1, "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD"})json")
                                  << false;
        QTest::newRow("date as text") << QByteArray(
            R"json({"title": "T", "artist": "A", "recognizedAt": "2024-01-01", "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD"})json")
                                      << false;
        QTest::newRow("identifier that is no UUID")
            << QByteArray(R"json({"title": "T", "artist": "A", "recognizedAt": 1, "trackID": "track-1"})json") << false;
        QTest::newRow("artwork that is no Base64") << "{" + base + R"json(, "artworkData": "***"})json" << false;
        // This is a JSON number, so it is the truncation check that refuses it.
        QTest::newRow("year with a fraction") << "{" + base + R"json(, "releaseYear": 2001.5})json" << false;
        QTest::newRow("not JSON") << QByteArray("nowPlaying") << false;
    }
    void reading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QCOMPARE(NowPlayingWidgetData::fromJson(json).has_value(), readable);
    }
};

TUNESTEAD_TEST(NowPlayingWidgetDataTest)
#include "now_playing_widget_data_test.moc"
