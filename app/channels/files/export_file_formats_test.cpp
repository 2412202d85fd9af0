/*
 * Checks the month names, month ranges, cell escaping and file texts of the Files channel against
 * fixed rows and stored golden files. Listens from the shared fixtures become records through
 * `exported`, and the resulting bytes must equal the golden files for March 2024. The last tests
 * write real files to a temporary folder to check the header count and the search for a listen.
 * Slots ending in `_data` supply rows; Qt Test runs the slot of the same name once for each.
 */
#include "app/channels/exportable_track.h"
#include "app/channels/files/export_file_formats.h"
#include "app/channels/files/export_file_store.h"
#include "app/channels/files/files_channel_error.h"
#include "app/channels/files/files_test_support.h"
#include "platform/recognition/audd_recognition.h"
#include "testing/test_registry.h"

#include <QLocale>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// Records come out in the order of the listens, which the byte comparison with the golden files
// depends on.
QList<ExportableTrack> exported(const QList<TrackWithContext> &listens, const QList<ChannelType> &channels)
{
    QList<ExportableTrack> records;
    for (const TrackWithContext &listen : listens)
        records.append(ExportableTrack::from(listen, channels));
    return records;
}

/// Restores the default locale when it goes away.
struct DefaultLocale
{
    // The member initializer of m_previous runs before this body, so it captures the default
    // locale before it is replaced.
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }
    QLocale m_previous = QLocale();
};

} // namespace

class ExportFileFormatsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void monthsFollowTheTimeZone_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("month");

        // Berlin is at UTC+1 in winter: 23:00 UTC on 29 February is midnight on 1 March there, and
        // one millisecond earlier is still February.
        QTest::newRow("first instant of March in Berlin") << utc(2024, 2, 29, 23) << u"2024-03"_s;
        QTest::newRow("last instant of February in Berlin") << utc(2024, 2, 29, 22, 59, 59, 999) << u"2024-02"_s;
        // Summer time began that morning, so the offset is now UTC+2 and the month ends at 22:00
        // UTC instead of 23:00.
        QTest::newRow("23:59:59 on 31 March, summer time") << utc(2024, 3, 31, 21, 59, 59) << u"2024-03"_s;
        QTest::newRow("midnight into April") << utc(2024, 3, 31, 22) << u"2024-04"_s;
        QTest::newRow("new year's night") << utc(2024, 12, 31, 23, 30) << u"2025-01"_s;
    }

    void monthsFollowTheTimeZone()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, month);
        QCOMPARE(monthString(date, berlin()), month);
    }

    void monthsAreGregorianWhateverTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Persian (its own calendar)") << u"fa_IR"_s;
        QTest::newRow("Arabic (Eastern Arabic digits)") << u"ar_EG"_s;
        QTest::newRow("Thai (Buddhist era)") << u"th_TH"_s;
    }

    void monthsAreGregorianWhateverTheLocale()
    {
        QFETCH(QString, locale);
        // A named variable keeps the locale in force to the end of the slot and restores it even
        // when a failed check returns early; a bare temporary would put it back at once.
        const DefaultLocale chosen { QLocale(locale) };
        QCOMPARE(monthString(utc(2024, 3, 15), QTimeZone::utc()), u"2024-03"_s);
        QCOMPARE(jsonLinesFileName(u"2024-03"_s), u"tracks-2024-03.jsonl"_s);
        QCOMPARE(csvFileName(u"2024-03"_s), u"tracks-2024-03.csv"_s);
        const std::optional<MonthRange> range = monthRange(u"2024-03"_s, QTimeZone::utc());
        QVERIFY(range);
        QCOMPARE(range->start, utc(2024, 3, 1));
        // The whole files are built under the foreign locale too, so a date or number formatted by
        // locale can show as a difference from the golden bytes.
        const QList<ExportableTrack> records = exported(goldenListens(), goldenChannels());
        QCOMPARE(csvFileText(records, goldenChannels(), true), goldenFile(u"tracks-2024-03.csv"_s));
        QCOMPARE(jsonLinesText(records), goldenFile(u"tracks-2024-03.jsonl"_s));
    }

    void monthRangesRunToTheNextMonth_data()
    {
        QTest::addColumn<QString>("month");
        QTest::addColumn<QDateTime>("start"); // invalid: not a month
        QTest::addColumn<QDateTime>("end");

        // The start is at UTC+1 and the end at UTC+2, so this March is one hour short of 31 days;
        // adding a fixed length to the start would miss the end.
        QTest::newRow("March, into summer time") << u"2024-03"_s << utc(2024, 2, 29, 23) << utc(2024, 3, 31, 22);
        QTest::newRow("December") << u"2024-12"_s << utc(2024, 11, 30, 23) << utc(2024, 12, 31, 23);
        // Months 13 and 00 match the digit pattern and are turned down by the check for 1 to 12;
        // the rows after them already fail the pattern.
        QTest::newRow("month 13") << u"2024-13"_s << QDateTime() << QDateTime();
        QTest::newRow("month 00") << u"2024-00"_s << QDateTime() << QDateTime();
        QTest::newRow("words") << u"May 2024"_s << QDateTime() << QDateTime();
        QTest::newRow("one-digit month") << u"2024-5"_s << QDateTime() << QDateTime();
        QTest::newRow("a space in front") << u" 2024-05"_s << QDateTime() << QDateTime();
        QTest::newRow("Eastern Arabic digits") << u"٢٠٢٤-٠٥"_s << QDateTime() << QDateTime();
    }

    void monthRangesRunToTheNextMonth()
    {
        QFETCH(QString, month);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        const std::optional<MonthRange> range = monthRange(month, berlin());
        QCOMPARE(range.has_value(), start.isValid());
        if (range) {
            QCOMPARE(range->start, start);
            QCOMPARE(range->end, end);
        }
    }

    void csvCellsAreQuotedAndDisarmed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell");

        QTest::newRow("plain") << u"Song"_s << u"Song"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("comma") << u"a,b"_s << u"\"a,b\""_s;
        QTest::newRow("double quote") << u"say \"hi\""_s << u"\"say \"\"hi\"\"\""_s;
        QTest::newRow("line feed") << u"a\nb"_s << u"\"a\nb\""_s;
        QTest::newRow("lone carriage return") << u"a\rb"_s << u"\"a\rb\""_s;
        QTest::newRow("formula") << u"=1+2"_s << u"'=1+2"_s;
        QTest::newRow("plus") << u"+49 30"_s << u"'+49 30"_s;
        QTest::newRow("minus") << u"-Live-"_s << u"'-Live-"_s;
        QTest::newRow("at") << u"@handle"_s << u"'@handle"_s;
        // The comma calls for quotes and the equals sign for an apostrophe; the apostrophe goes in
        // first and so sits inside the quotes.
        QTest::newRow("formula with a comma") << u"=SUM(A1,A2)"_s << u"\"'=SUM(A1,A2)\""_s;
        QTest::newRow("tab before a formula") << u"\t=1+1"_s << u"'\t=1+1"_s;
        QTest::newRow("carriage return before a formula") << u"\r=1+1"_s << u"\"'\r=1+1\""_s;
        QTest::newRow("tab first") << u"\tSong"_s << u"'\tSong"_s;
        // Only the first character decides on the apostrophe, so these three texts pass unchanged.
        QTest::newRow("tab further in") << u"a\tb"_s << u"a\tb"_s;
        QTest::newRow("a sign further in") << u"a=b-c"_s << u"a=b-c"_s;
        QTest::newRow("a space before the sign") << u" =1"_s << u" =1"_s;
    }

    void csvCellsAreQuotedAndDisarmed()
    {
        QFETCH(QString, text);
        QFETCH(QString, cell);
        QCOMPARE(csvCell(text), cell);
    }

    void csvHeadersNameFiveColumnsPerType()
    {
        const QStringList fixed { u"id"_s, u"shazamID"_s, u"recognizedAt"_s, u"title"_s, u"artist"_s, u"artworkURL"_s,
            u"isrc"_s, u"genres"_s, u"explicitContent"_s, u"durationSeconds"_s, u"appleMusicID"_s, u"appleMusicURL"_s,
            u"releaseYear"_s, u"albumTitle"_s, u"isLiked"_s };
        QCOMPARE(ExportableTrack::csvHeaders({}), fixed);
        // Five columns for each type, one type's five together before the next type's; with two
        // types, 15 + 2 × 5 gives the 25 fields counted below.
        const QStringList perType { u"deezerURL"_s, u"deezerID"_s, u"deezerReleaseYear"_s, u"deezerAlbumTitle"_s,
            u"deezerArtworkURL"_s, u"lastfmURL"_s, u"lastfmID"_s, u"lastfmReleaseYear"_s, u"lastfmAlbumTitle"_s,
            u"lastfmArtworkURL"_s };
        QCOMPARE(ExportableTrack::csvHeaders(goldenChannels()), fixed + perType);
        for (const TrackWithContext &listen : goldenListens()) {
            const ExportableTrack record = ExportableTrack::from(listen, goldenChannels());
            QCOMPARE(record.csvFields(goldenChannels()).size(), 25);
            QCOMPARE(record.csvFields({}).size(), 15);
        }
    }

    void goldenFilesHoldEveryCase()
    {
        const QList<ExportableTrack> records = exported(goldenListens(), goldenChannels());
        QCOMPARE(jsonLinesText(records), goldenFile(u"tracks-2024-03.jsonl"_s));
        QCOMPARE(csvFileText(records, goldenChannels(), true), goldenFile(u"tracks-2024-03.csv"_s));

        // Record by record, the files are the same: what an append writes.
        QByteArray lines;
        // The header is made once from no records, then each row is added without one. This
        // matches the batch output only because every record ends in its own line feed and none
        // depends on the one before.
        QByteArray rows = csvFileText({}, goldenChannels(), true);
        for (const ExportableTrack &record : records) {
            lines += jsonLinesText({ record });
            rows += csvFileText({ record }, goldenChannels(), false);
        }
        QCOMPARE(lines, goldenFile(u"tracks-2024-03.jsonl"_s));
        QCOMPARE(rows, goldenFile(u"tracks-2024-03.csv"_s));
    }

    void noRecordsGiveAnEmptyFileOrTheHeaderAlone()
    {
        QCOMPARE(jsonLinesText({}), QByteArray());
        QCOMPARE(csvFileText({}, {}, true),
            QByteArray("id,shazamID,recognizedAt,title,artist,artworkURL,isrc,genres,explicitContent,durationSeconds,"
                       "appleMusicID,appleMusicURL,releaseYear,albumTitle,isLiked\n"));
    }

    void textUtf8CannotCarryIsAnEncodingFailure()
    {
        TrackWithContext listen = goldenListens().at(1);
        // U+D800 is the first half of a surrogate pair; the letter after it can't complete the
        // pair, so the title has no UTF-8 form.
        listen.track.title = QString(QChar(0xD800)) + u"lone surrogate"_s;
        const ExportableTrack record = ExportableTrack::from(listen, {});
        try {
            csvFileText({ record }, {}, false);
            QFAIL("encoded");
        } catch (const FilesChannelError &error) {
            QCOMPARE(error.kind(), FilesChannelError::Kind::encodingFailed);
            QCOMPARE(error.message(), u"Failed to encode track for file export"_s);
        }
    }

    // A service may escape a surrogate alone; the answer's reader makes it U+FFFD, so the listen
    // is written like any other.
    void anAnswerWithAnUnpairedSurrogateReachesTheCsvFile()
    {
        HttpResponse answer;
        answer.statusCode = 200;
        answer.body = R"({"status":"success","result":{"title":"Lone \ud800 high","artist":"Lone \uDC00 low",)"
                      R"("song_link":"https://lis.tn/abc"}})";
        const SessionResult result = AudDRecognition::parseAnswer(answer);
        QVERIFY(result.isMatch() && result.asMatch().mediaItems.size() == 1);
        const MatchedMediaItem item = result.asMatch().mediaItems.first();
        TrackWithContext listen = goldenListens().at(1);
        listen.track.title = item.title.value_or(QString());
        listen.track.artist = item.artist.value_or(QString());
        const ExportableTrack record = ExportableTrack::from(listen, {});
        // A record the file cannot take fails this test alone, with the reason, not the executable.
        QByteArray rows;
        QByteArray lines;
        try {
            rows = csvFileText({ record }, {}, false);
            lines = jsonLinesText({ record });
        } catch (const std::exception &error) {
            QFAIL(qPrintable(u"The listen was not written: "_s + describe(error)));
        }
        // EF BF BD is U+FFFD in UTF-8. Title and artist are neighbouring columns, so one search
        // covers both and the comma between them.
        QVERIFY2(rows.contains("Lone \xEF\xBF\xBD high,Lone \xEF\xBF\xBD low"), rows.constData());
        QVERIFY(lines.contains("Lone \xEF\xBF\xBD high"));
    }

    void headerCheckCountsTheFirstLine_data()
    {
        QTest::addColumn<QByteArray>("contents"); // "<none>": no file
        QTest::addColumn<bool>("mismatch");

        const QByteArray header = csvFileText({}, goldenChannels(), true);
        const QByteArray shortHeader = csvFileText({}, {}, true);
        // A second line whose three-byte character begins at the 4,096th byte.
        const auto straddling = [](const QByteArray &first) -> QByteArray {
            // The padding fills up to 4,095 bytes, header included, so a read of 4,096 bytes gets
            // only the first of the character's three. The header must be no longer than 4,095
            // bytes, or the padding length goes negative.
            return first + QByteArray(4095 - first.size(), 'x') + QString(u"京"_s).toUtf8() + '\n';
        };

        QTest::newRow("no file") << QByteArray("<none>") << false;
        QTest::newRow("the same columns") << header + "a,b\n" << false;
        QTest::newRow("fewer columns") << shortHeader << true;
        QTest::newRow("an empty file has one column") << QByteArray() << true;
        // 24 commas separate 25 empty names: the count fits, though no name does.
        QTest::newRow("names are not compared") << QByteArray(",").repeated(24) + "\n" << false;
        QTest::newRow("a carriage return ends the line") << header.chopped(1) + "\r\n" << false;
        QTest::newRow("a character cut at byte 4,096, header fits") << straddling(header) << false;
        QTest::newRow("a character cut at byte 4,096, header does not fit") << straddling(shortHeader) << true;
        // The line has only three columns, yet no mismatch is expected: for a first line that
        // isn't UTF-8 the answer does not follow the column count.
        QTest::newRow("a first line that is not UTF-8") << QByteArray("id,\xff\xfe,x\n") << false;
    }

    void headerCheckCountsTheFirstLine()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, mismatch);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"tracks-2024-03.csv"_s);
        if (contents != "<none>") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        // 25 is the column count with the golden channels, the same number
        // csvHeadersNameFiveColumnsPerType checks.
        QCOMPARE(export_files::csvHeadersMismatch(path, 25), mismatch);
    }

    void aListenIsFoundByItsOwnIdentifier()
    {
        QTemporaryDir folder;
        TrackWithContext listen = goldenListens().first();
        // The Deezer entry carries another listen's identifier as its external id.
        listen.enrichments[ChannelType::deezer].externalID = uuidString(numberedUuid(999));
        const ExportableTrack record = ExportableTrack::from(listen, goldenChannels());
        const QString jsonPath = folder.filePath(u"tracks.jsonl"_s);
        const QString csvPath = folder.filePath(u"tracks.csv"_s);
        export_files::appendBytes(jsonPath, jsonLinesText({ record }));
        export_files::appendBytes(csvPath, csvFileText({ record }, goldenChannels(), true));

        QVERIFY(export_files::jsonLinesHoldsListen(jsonPath, listen.listen.id));
        QVERIFY(export_files::csvHoldsListen(csvPath, listen.listen.id));
        QVERIFY(!export_files::jsonLinesHoldsListen(jsonPath, numberedUuid(999)));
        QVERIFY(!export_files::csvHoldsListen(csvPath, numberedUuid(999)));
        // A file that doesn't exist answers "not held" instead of failing.
        QVERIFY(!export_files::jsonLinesHoldsListen(folder.filePath(u"none.jsonl"_s), listen.listen.id));
    }
};

TUNESTEAD_TEST(ExportFileFormatsTest)
#include "export_file_formats_test.moc"
