/*
 * Checks the reading of Last.fm answers: the conversion of track data, the choice of artwork, the
 * rejection of malformed answers, and the detection of error objects and ignored scrobbles. Most
 * tests are table-driven: a slot ending in _data fills the rows, and Qt Test runs the slot of the
 * same name once for each row. Bodies are parsed by a local helper, except for the error objects,
 * whose reader takes raw bytes.
 */
#include "app/channels/lastfm/lastfm_responses.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "testing/test_metatypes.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using tunestead::testing::fixture;

namespace {

// Aborts the run on invalid JSON, so a typing mistake in a fixture cannot pass for an answer the
// decoder rejected.
QJsonDocument json(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", text.constData());
    return document;
}

// Wraps the object as the value of "track" and runs both stages, decode and then from, so a row
// states only the fields it is about.
TrackInfo trackInfoOf(const QByteArray &trackObject)
{
    return TrackInfo::from(TrackInfoResponse::decode(json("{\"track\":" + trackObject + "}")).track);
}

} // namespace

// Needed for the optional to travel through test columns. The macro has to stand at global scope,
// hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)

class LastFMResponsesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An answer without any field must equal a default TrackInfo, so every optional is unset and
    // userLoved is false.
    void emptyTrackHasNothing() { QCOMPARE(trackInfoOf("{}"), TrackInfo()); }

    void duration_data()
    {
        QTest::addColumn<QByteArray>("duration");
        QTest::addColumn<std::optional<qint64>>("milliseconds");

        // Zero is a real duration here and must not be confused with none.
        QTest::newRow("0") << QByteArray("\"0\"") << std::optional<qint64>(0);
        QTest::newRow("digits") << QByteArray("\"240\"") << std::optional<qint64>(240);
        QTest::newRow("plus sign") << QByteArray("\"+5\"") << std::optional<qint64>(5);
        QTest::newRow("minus sign") << QByteArray("\"-5\"") << std::optional<qint64>(-5);
        QTest::newRow("empty") << QByteArray("\"\"") << std::optional<qint64>();
        // Last.fm's value is taken as a plain integer, so a clock notation is dropped rather than
        // converted.
        QTest::newRow("minutes") << QByteArray("\"2:40\"") << std::optional<qint64>();
        QTest::newRow("decimal") << QByteArray("\"240.5\"") << std::optional<qint64>();
        QTest::newRow("space") << QByteArray("\" 240\"") << std::optional<qint64>();
        // One more than the largest qint64: it passes the digit pattern and fails only in the
        // conversion.
        QTest::newRow("overflow") << QByteArray("\"9223372036854775808\"") << std::optional<qint64>();
        // Goes in without quotes, as JSON null, which the decoder treats as an absent key and not
        // as a wrong type.
        QTest::newRow("null") << QByteArray("null") << std::optional<qint64>();
    }

    void duration()
    {
        QFETCH(QByteArray, duration);
        QFETCH(std::optional<qint64>, milliseconds);
        QCOMPARE(trackInfoOf("{\"duration\":" + duration + "}").durationMs, milliseconds);
    }

    void fields_data()
    {
        QTest::addColumn<QByteArray>("track");
        QTest::addColumn<bool>("userLoved");
        QTest::addColumn<std::optional<QString>>("mbid");
        QTest::addColumn<std::optional<QString>>("albumTitle");
        QTest::addColumn<std::optional<QString>>("url");

        // Stands for an unset column; fields that a row does not mention are expected to be none.
        const std::optional<QString> none;
        QTest::newRow("loved") << QByteArray(fixture("{'userloved':'1'}")) << true << none << none << none;
        QTest::newRow("loved 0") << QByteArray(fixture("{'userloved':'0'}")) << false << none << none << none;
        // Only the exact text "1" means loved, so a word such as "true" gives false.
        QTest::newRow("loved true") << QByteArray(fixture("{'userloved':'true'}")) << false << none << none << none;
        // Empty texts decode without error and are then turned into none by TrackInfo::from.
        QTest::newRow("empty mbid and album title")
            << QByteArray(fixture("{'mbid':'','album':{'title':''}}")) << false << none << none << none;
        QTest::newRow("mbid, album title, page")
            << QByteArray(fixture("{'mbid':'m-1','album':{'title':'Takk'},'url':'https://www.last.fm/music/A/_/T'}"))
            << false << std::optional(QStringLiteral("m-1")) << std::optional(QStringLiteral("Takk"))
            << std::optional(QStringLiteral("https://www.last.fm/music/A/_/T"));
        QTest::newRow("empty page") << QByteArray(fixture("{'url':''}")) << false << none << none << none;
        // The space in the host and the escape "%zz" are both invalid under strict parsing, so the
        // page is dropped while the rest of the track stays usable.
        QTest::newRow("page that does not parse")
            << QByteArray(fixture("{'url':'http://exa mple.org/%zz'}")) << false << none << none << none;
    }

    void fields()
    {
        QFETCH(QByteArray, track);
        QFETCH(bool, userLoved);
        QFETCH(std::optional<QString>, mbid);
        QFETCH(std::optional<QString>, albumTitle);
        QFETCH(std::optional<QString>, url);

        const TrackInfo info = trackInfoOf(track);
        QCOMPARE(info.userLoved, userLoved);
        QCOMPARE(info.mbid, mbid);
        QCOMPARE(info.albumTitle, albumTitle);
        // Compared as optional texts, so that an unset URL matches only an unset expectation.
        QCOMPARE(info.url ? std::optional(info.url->toString()) : std::nullopt, url);
    }

    void artwork_data()
    {
        QTest::addColumn<QByteArray>("album");
        QTest::addColumn<QString>("artwork"); // empty: none

        // An empty album column makes the test send a track without the "album" key.
        QTest::newRow("no album") << QByteArray() << QString();
        QTest::newRow("no images") << QByteArray(fixture("{'title':'T'}")) << QString();
        // "medium" is listed before "extralarge" to show that the size decides, not the position.
        QTest::newRow("extralarge first")
            << QByteArray(fixture("{'image':[{'#text':'https://i/m','size':'medium'},{'#text':'https://i/"
                                  "xl','size':'extralarge'},{'#text':'https://i/l','size':'large'}]}"))
            << QStringLiteral("https://i/xl");
        // An empty address does not end the search; it moves on to the next smaller size.
        QTest::newRow("empty extralarge, then large") << QByteArray(
            fixture("{'image':[{'#text':'','size':'extralarge'},{'#text':'https://i/l','size':'large'}]}"))
                                                      << QStringLiteral("https://i/l");
        // The empty first "extralarge" uses up that size, so "xl2" is passed over. There is no
        // "large", which leaves "medium".
        QTest::newRow("only the first extralarge counts")
            << QByteArray(fixture("{'image':[{'#text':'','size':'extralarge'},{'#text':'https://i/"
                                  "xl2','size':'extralarge'},{'#text':'https://i/m','size':'medium'}]}"))
            << QStringLiteral("https://i/m");
        // As above, but with no smaller size to fall back on, so the result is none even though
        // "xl2" has an address.
        QTest::newRow("only the first extralarge counts, nothing else") << QByteArray(
            fixture("{'image':[{'#text':'','size':'extralarge'},{'#text':'https://i/xl2','size':'extralarge'}]}"))
                                                                        << QString();
        // "mega" is not taken either, since only the three listed sizes are looked for.
        QTest::newRow("other sizes are never chosen") << QByteArray(
            fixture("{'image':[{'#text':'https://i/s','size':'small'},{'#text':'https://i/mega','size':'mega'}]}"))
                                                      << QString();
        QTest::newRow("size labels are case-sensitive")
            << QByteArray(fixture("{'image':[{'#text':'https://i/XL','size':'ExtraLarge'}]}")) << QString();
    }

    void artwork()
    {
        QFETCH(QByteArray, album);
        QFETCH(QString, artwork);

        const TrackInfo info = trackInfoOf(album.isEmpty() ? QByteArray("{}") : "{\"album\":" + album + "}");
        // None is shown as an empty text, which the rows use for "no artwork".
        QCOMPARE(info.artworkURL ? info.artworkURL->toString() : QString(), artwork);
    }

    void malformedAnswersFail_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("body");

        // The root is a proper object, so the failure comes from the missing "track" key.
        QTest::newRow("getInfo: empty object") << QStringLiteral("track") << QByteArray("{}");
        // The image list is optional, but every entry in it needs both keys; one incomplete entry
        // rejects the whole answer.
        QTest::newRow("getInfo: image without size") << QStringLiteral(
            "track") << QByteArray(fixture("{'track':{'album':{'image':[{'#text':'https://i/l'}]}}}"));
        QTest::newRow("getInfo: image without #text")
            << QStringLiteral("track") << QByteArray(fixture("{'track':{'album':{'image':[{'size':'large'}]}}}"));
        // Optional keys are still checked for type: the number 1 is not accepted in place of the
        // text "1".
        QTest::newRow("getInfo: userloved as a number")
            << QStringLiteral("track") << QByteArray(fixture("{'track':{'userloved':1}}"));
        QTest::newRow("getInfo: duration as a number")
            << QStringLiteral("track") << QByteArray(fixture("{'track':{'duration':240000}}"));
        // Valid JSON, so it passes the parsing helper and is rejected by the check for an object
        // at the root.
        QTest::newRow("getInfo: a list") << QStringLiteral("track") << QByteArray("[]");
        // The reverse of the rows above: this key must be a JSON number, and digits in a text are
        // not converted.
        QTest::newRow("getSession: subscriber as text")
            << QStringLiteral("session") << QByteArray(fixture("{'session':{'name':'rj','key':'k','subscriber':'0'}}"));
        QTest::newRow("getSession: no key")
            << QStringLiteral("session") << QByteArray(fixture("{'session':{'name':'rj','subscriber':0}}"));
        // A null counts as missing, and a required key may not be missing.
        QTest::newRow("getToken: null token") << QStringLiteral("token") << QByteArray(fixture("{'token':null}"));
        QTest::newRow("getInfo of a user: no name") << QStringLiteral("user") << QByteArray(fixture("{'user':{}}"));
    }

    void malformedAnswersFail()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);

        const QJsonDocument document = json(body);
        bool failed = false;
        // Only LastFMDecodingError counts as the expected failure. Any other exception is not
        // caught here and so cannot make the row pass.
        try {
            if (record == u"track")
                TrackInfoResponse::decode(document);
            else if (record == u"session")
                SessionResponse::decode(document);
            else if (record == u"token")
                TokenResponse::decode(document);
            else
                UserInfoResponse::decode(document);
        } catch (const LastFMDecodingError &) {
            failed = true;
        }
        QVERIFY(failed);
    }

    void wellFormedAnswers()
    {
        // The additional key "extra" shows that unknown keys are ignored and do not fail the
        // answer.
        const SessionResponse session = SessionResponse::decode(
            json(fixture("{'session':{'name':'rj','key':'k-1','subscriber':1},'extra':true}")));
        QCOMPARE(session.session.name, QStringLiteral("rj"));
        QCOMPARE(session.session.key, QStringLiteral("k-1"));
        QCOMPARE(session.session.subscriber, 1);
        QCOMPARE(TokenResponse::decode(json(fixture("{'token':'t'}"))).token, QStringLiteral("t"));
    }

    void serviceErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The marker works because the check below tests for code >= 0, so a row cannot expect an
        // error object with a negative code.
        QTest::addColumn<qint64>("code"); // -1: not an error object
        QTest::addColumn<QString>("message");

        QTest::newRow("error object") << QByteArray(fixture("{'error':9,'message':'Invalid session key','links':[]}"))
                                      << qint64(9) << QStringLiteral("Invalid session key");
        // The code alone is enough; the missing message is read as an empty text.
        QTest::newRow("without message") << QByteArray(fixture("{'error':29}")) << qint64(29) << QString();
        QTest::newRow("an answer") << QByteArray(fixture("{'token':'t'}")) << qint64(-1) << QString();
        // The code must be a JSON number, so this body is not taken for an error object.
        QTest::newRow("error as text") << QByteArray(fixture("{'error':'9'}")) << qint64(-1) << QString();
        // Bodies that cannot be parsed must give none without throwing, which is why this test
        // passes raw bytes and does not use the aborting helper.
        QTest::newRow("not JSON") << QByteArray("<html>") << qint64(-1) << QString();
        QTest::newRow("empty") << QByteArray() << qint64(-1) << QString();
    }

    void serviceErrors()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, code);
        QFETCH(QString, message);

        const std::optional<LastFMServiceError> error = LastFMServiceError::read(body);
        QCOMPARE(error.has_value(), code >= 0);
        // The values are compared only when an error was found; for the other rows the check above
        // is the whole test.
        if (error) {
            QCOMPARE(error->code, code);
            QCOMPARE(error->message, message);
        }
    }

    void ignoredScrobbles_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason"); // empty: accepted

        // A present ignoredMessage does not mean ignored by itself: with count 0 and code "0" the
        // scrobble was accepted.
        QTest::newRow("accepted") << QByteArray(fixture(
            "{'scrobbles':{'@attr':{'accepted':1,'ignored':0},'scrobble':{'ignoredMessage':{'code':'0','#text':''}}}}"))
                                  << QString();
        // With no count and no code there is no sign of refusal, so the answer counts as accepted.
        QTest::newRow("no counts at all") << QByteArray("{}") << QString();
        // The service's text wins over the built-in wording for code 2, "Track was ignored".
        QTest::newRow("ignored with a text")
            << QByteArray(fixture("{'scrobbles':{'@attr':{'accepted':0,'ignored':1},'scrobble':{'ignoredMessage':{'"
                                  "code':'2','#text':'Track name failed filter'}}}}"))
            << QStringLiteral("Track name failed filter");
        // The count of 1 marks it as ignored; as there is no message to read a code from, the
        // generic wording is used.
        QTest::newRow("ignored count only") << QByteArray(fixture("{'scrobbles':{'@attr':{'accepted':0,'ignored':1}}}"))
                                            << QStringLiteral("no reason given");
        // Covers three things at once: no count, the scrobble inside a list, and the code as a
        // number. The 5 becomes "5", which alone marks the scrobble as ignored and selects the
        // wording.
        QTest::newRow("ignored code only, in a list")
            << QByteArray(fixture("{'scrobbles':{'scrobble':[{'ignoredMessage':{'code':5,'#text':''}}]}}"))
            << QStringLiteral("Daily scrobble limit exceeded");
    }

    void ignoredScrobbles()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);

        const std::optional<QString> found = ignoredScrobbleReason(json(body));
        QCOMPARE(found.value_or(QString()), reason);
        // The comparison above cannot tell none from an empty reason, because value_or maps both
        // to an empty text. This check makes sure that accepted means none.
        QCOMPARE(found.has_value(), !reason.isEmpty());
    }
};

// Q_OBJECT is used in a source file here, so the moc output has to be included below, after the
// class is complete.
TUNESTEAD_TEST(LastFMResponsesTest)
#include "lastfm_responses_test.moc"
