// Texts in recognition answers are cleaned where they are read: what a service sends never
// reaches the store, the windows or the channels with control or direction characters, or longer
// than 1,000 characters.
#include "platform/recognition/acrcloud_recognition.h"
#include "platform/recognition/audd_recognition.h"
#include "testing/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// Wraps the body as a successful HTTP reply. The tests hand it straight to parseAnswer, so no
// request goes out.
HttpResponse answer(const QJsonObject &body)
{
    HttpResponse response;
    response.statusCode = 200;
    response.url = QUrl(u"https://api.example.org/"_s);
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return response;
}

// Puts the same text in title, artist and genre, so one answer exercises all three fields. The
// last part of the song link, "abc", comes back in the ID as "audd:abc".
HttpResponse auddMatch(const QString &text, const QString &appleMusicURL = u"https://music.apple.com/us/song/1"_s)
{
    return answer({ { u"status"_s, u"success"_s },
        { u"result"_s,
            QJsonObject { { u"title"_s, text }, { u"artist"_s, text }, { u"song_link"_s, u"https://lis.tn/abc"_s },
                { u"apple_music"_s,
                    QJsonObject { { u"genreNames"_s, QJsonArray { text } }, { u"url"_s, appleMusicURL } } } } } });
}

// The same three fields in ACRCloud's layout, where artists and genres are arrays of objects and
// status code 0 means success.
HttpResponse acrMatch(const QString &text)
{
    const QJsonObject music { { u"title"_s, text }, { u"acrid"_s, u"abc"_s },
        { u"artists"_s, QJsonArray { QJsonObject { { u"name"_s, text } } } },
        { u"genres"_s, QJsonArray { QJsonObject { { u"name"_s, text } } } } };
    return answer({ { u"status"_s, QJsonObject { { u"code"_s, 0 }, { u"msg"_s, u"Success"_s } } },
        { u"metadata"_s, QJsonObject { { u"music"_s, QJsonArray { music } } } } });
}

// Anything but exactly one match yields a default item. Its fields are empty, so callers must also
// check a field that has to be present.
MatchedMediaItem onlyItem(const SessionResult &result)
{
    if (!result.isMatch() || result.asMatch().mediaItems.size() != 1)
        return {};
    return result.asMatch().mediaItems.first();
}

QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

QString a(int count)
{
    return QString(count, u'a');
}

// Combines with the letter before it: "e" plus this mark is two code points but one visible
// character.
const QString kAcute = u"\u0301"_s;
// One code point, but two UTF-16 units, so QString::size() counts it as 2.
const QString kGrinning = u"\U0001F600"_s;
// Man, zero-width joiner, woman, zero-width joiner, girl: five code points, one character.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;

} // namespace

class RecognitionAnswerCleaningTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The length rows fix how the limit works: it counts code points after cleaning, and the cut
    // falls between visible characters, so a character that does not fit whole is dropped whole. A
    // single character that exceeds the limit by itself is the exception and is cut inside.
    void nastyTextsComeOutClean_data()
    {
        QTest::addColumn<QString>("sent");
        // Empty: the field is absent.
        QTest::addColumn<QString>("cleaned");

        // The family emoji is held together by zero-width joiners, which must survive although
        // other invisible characters are removed.
        QTest::newRow("plain text of any script") << u"Sigur Rós — Hoppípolla 日本 عمرو دياب "_s + kFamily
                                                  << u"Sigur Rós — Hoppípolla 日本 عمرو دياب "_s + kFamily;
        QTest::newRow("NUL") << u"Warr"_s + QChar(0) + u"iors"_s << u"Warriors"_s;
        // Only the escape character goes; the printable rest of each sequence stays as plain text.
        QTest::newRow("a terminal escape") << u"\u001B[2J\u001B[31mRed\u001B[0m"_s << u"[2J[31mRed[0m"_s;
        // U+0085 is a line break among the C1 controls, so it becomes a space while its neighbours
        // vanish.
        QTest::newRow("C1 controls and delete") << u"A\u009BB\u007FC\u0085D"_s << u"ABC D"_s;
        // Each control becomes its own space and runs are not merged, so the carriage return and
        // line feed leave two. Spaces at the ends are trimmed.
        QTest::newRow("tabs and line breaks become spaces") << u" Hello\tWorld\r\nAgain\n"_s << u"Hello World  Again"_s;
        QTest::newRow("a right-to-left override") << u"\u202Emp3.exe\u202C"_s << u"mp3.exe"_s;
        QTest::newRow("every embedding and override") << u"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee"_s << u"abcde"_s;
        QTest::newRow("isolates and marks") << u"\u2066x\u2067y\u2068z\u2069\u200E\u200F\u061C!"_s << u"xyz!"_s;
        QTest::newRow("nothing but controls") << u"\u0001\u0002\u202E\t"_s << QString();
        QTest::newRow("200,000 characters") << a(200000) << a(1000);
        // The limit falls between the "e" and its accent. Keeping the bare "e" would change the
        // letter, so 999 characters remain.
        QTest::newRow("a combining mark at the cut") << a(999) + u"e"_s + kAcute + u"zzz"_s << a(999);
        QTest::newRow("a combined letter just inside")
            << a(998) + u"e"_s + kAcute + u"zzz"_s << a(998) + u"e"_s + kAcute;
        // 999 letters and the emoji are 1,000 code points, though 1,001 UTF-16 units; a cut by
        // units would leave half a surrogate pair.
        QTest::newRow("a character outside the BMP at the cut") << a(999) + kGrinning + u"b"_s << a(999) + kGrinning;
        // 996 letters plus the five code points of the family make 1,001, one too many, so the
        // whole emoji goes.
        QTest::newRow("a joined emoji is not split") << a(996) + kFamily + u"x"_s << a(996);
        // All 5,001 code points form one character. Dropping it whole would leave nothing, so the
        // letter keeps its first 999 marks.
        QTest::newRow("one letter under 5,000 marks")
            << u"Z"_s + repeated(kAcute, 5000) << u"Z"_s + repeated(kAcute, 999);
        // 1,800 characters are sent and 1,200 remain without the overrides; the cut at 1,000
        // leaves 500 pairs.
        QTest::newRow("controls do not count toward the length")
            << repeated(u"\u202Eab"_s, 600) << repeated(u"ab"_s, 500);
        // The space is the 1,000th character, so trimming has to follow the cut.
        QTest::newRow("a space at the cut is trimmed") << a(999) + u" tail"_s << a(999);
    }

    void nastyTextsComeOutClean()
    {
        QFETCH(QString, sent);
        QFETCH(QString, cleaned);
        const std::optional<QString> expected = cleaned.isEmpty() ? std::nullopt : std::optional<QString>(cleaned);
        // A genre that cleans to nothing is left out, not kept as an empty string.
        const QStringList genres = cleaned.isEmpty() ? QStringList() : QStringList { cleaned };

        const MatchedMediaItem audd = onlyItem(AudDRecognition::parseAnswer(auddMatch(sent)));
        // Compared first because a failed parse also has no title, artist or genres, and would
        // otherwise pass the row where nothing remains.
        QCOMPARE(audd.shazamID, std::optional<QString>(u"audd:abc"_s));
        QCOMPARE(audd.title, expected);
        QCOMPARE(audd.artist, expected);
        QCOMPARE(audd.genres, genres);

        const MatchedMediaItem acr = onlyItem(ACRCloudRecognition::parseAnswer(acrMatch(sent)));
        QCOMPARE(acr.shazamID, std::optional<QString>(u"acr:abc"_s));
        QCOMPARE(acr.title, expected);
        QCOMPARE(acr.artist, expected);
        QCOMPARE(acr.genres, genres);

        // A service's own error text is shown to the user as well.
        const SessionResult error = AudDRecognition::parseAnswer(answer({ { u"status"_s, u"error"_s },
            { u"error"_s, QJsonObject { { u"error_code"_s, 700 }, { u"error_message"_s, sent } } } }));
        QVERIFY(error.isError());
        // A message that cleans to nothing is replaced by a text built from the error code, so the
        // user never sees an empty error.
        QCOMPARE(error.asError().description, cleaned.isEmpty() ? u"AudD reported error 700"_s : cleaned);
    }

    void manyArtistsStayWithinTheLength()
    {
        QJsonArray artists;
        for (int i = 0; i < 500; ++i)
            artists.append(QJsonObject { { u"name"_s, u"Artist %1"_s.arg(i) } });
        const QJsonObject music { { u"title"_s, u"Crowd"_s }, { u"acrid"_s, u"abc"_s }, { u"artists"_s, artists } };
        const MatchedMediaItem item
            = onlyItem(ACRCloudRecognition::parseAnswer(answer({ { u"status"_s, QJsonObject { { u"code"_s, 0 } } },
                { u"metadata"_s, QJsonObject { { u"music"_s, QJsonArray { music } } } } })));
        QVERIFY(item.artist);
        // The limit holds for the joined text, not for each name. The 500 names and their
        // separators come to 5,888 characters, and the 1,000th is the last digit of "Artist 91",
        // so no trailing space is trimmed here.
        QCOMPARE(item.artist->size(), 1000);
        QVERIFY(item.artist->startsWith(u"Artist 0, Artist 1, "_s));
    }

    // Unlike a title, a link with characters removed or its end cut off could lead somewhere else,
    // so it is dropped instead of repaired.
    void linksAreUsedAsSentOrNotAtAll_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a plain link") << u"https://music.apple.com/us/song/1"_s << true;
        QTest::newRow("an override inside") << u"https://music.apple.com/us/\u202Egnos/1"_s << false;
        // The prefix has 24 characters, so the link is 1,024 long.
        QTest::newRow("longer than 1,000 characters") << u"https://music.apple.com/"_s + a(1000) << false;
    }

    void linksAreUsedAsSentOrNotAtAll()
    {
        QFETCH(QString, link);
        QFETCH(bool, kept);
        const MatchedMediaItem item = onlyItem(AudDRecognition::parseAnswer(auddMatch(u"Song"_s, link)));
        // Shows that the match itself survives and that a bad link costs only the link.
        QCOMPARE(item.title, std::optional<QString>(u"Song"_s));
        QCOMPARE(item.appleMusicURL.has_value(), kept);
        if (kept)
            QCOMPARE(item.appleMusicURL->toString(), link);
    }
};

TUNESTEAD_TEST(RecognitionAnswerCleaningTest)
#include "recognition_answer_cleaning_test.moc"
