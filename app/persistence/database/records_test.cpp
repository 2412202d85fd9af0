/*
 * Checks that the generic record functions store, find, change and decode rows correctly against a
 * migrated SQLite database. Each test starts with a new database built by init(), puts rows in
 * through records::insert or through raw SQL, and reads them back either as typed records or as
 * raw column values. Raw SQL is used where the input must have a form that the record types would
 * not write themselves. The sample builders supply records with their optional fields filled, and
 * tests that relate tables reuse the same numbered identifiers, so parent rows go in before the
 * rows that point at them.
 */
#include "app/persistence/database/artist.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/database/database_migrations.h"
#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track.h"
#include "app/persistence/database/track_artist.h"
#include "app/persistence/database/track_sentiment.h"
#include "testing/temporary_data_folder.h"
#include "testing/test_values.h"
#include "testing/test_registry.h"

#include <QJsonDocument>
#include <QTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>

using namespace tunestead;
using testing::numberedUuid;
using testing::utc;

namespace {

// Sets the optional fields too, so a column lost in either direction shows up as an inequality.
// Both dates carry milliseconds (1 and 123), which a format with whole seconds would drop.
Track sampleTrack()
{
    Track track;
    track.id = numberedUuid(1);
    track.shazamID = QStringLiteral("audd:123");
    track.isrc = QStringLiteral("USRC17607839");
    track.title = QStringLiteral("Song");
    track.artist = QStringLiteral("Band");
    track.genre = QStringLiteral("Pop");
    track.artworkURL = QUrl(QStringLiteral("https://img.example/600x600.jpg"));
    track.appleMusicID = QStringLiteral("1440857781");
    track.appleMusicURL = QUrl(QStringLiteral("https://music.apple.com/us/song/1440857781"));
    track.duration = 213.5;
    track.albumTitle = QStringLiteral("Album");
    // Deliberately not a date: the field is plain text and has to come back unparsed.
    track.firstReleaseDate = QStringLiteral("not a date");
    track.baselineEnrichedAt = utc(2025, 3, 2, 8, 0, 0, 1);
    track.firstHeardAt = utc(2025, 3, 1, 14, 5, 9, 123);
    return track;
}

// Uses the identifier of sampleTrack() as its trackID, so a test running with foreign keys on
// inserts that track first.
ServiceEnrichment sampleEnrichment()
{
    ServiceEnrichment e;
    e.trackID = numberedUuid(1);
    e.channelID = ChannelType::deezer;
    e.status = ServiceEnrichmentStatus::inProgress;
    e.url = QUrl(QStringLiteral("https://www.deezer.com/track/3135556"));
    e.externalID = QStringLiteral("3135556");
    e.releaseYear = 2001;
    e.albumTitle = QStringLiteral("Discovery");
    e.artworkURL = QUrl(QStringLiteral("https://cdn.example/cover.jpg"));
    e.attempts = 2;
    e.lastAttemptAt = utc(2025, 3, 1, 15, 0, 0);
    e.createdAt = utc(2025, 3, 1, 14, 0, 0);
    e.updatedAt = utc(2025, 3, 1, 15, 0, 0, 999);
    return e;
}

} // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, and again
// for each row of a data-driven test. Tests therefore share no rows and can run in any order.
class RecordsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::TemporaryDataFolder> m_folder;
    // Declared after m_folder so that default destruction also closes the connection before the
    // folder object goes away.
    std::unique_ptr<SQLite::Database> m_db;

    SQLite::Database &db() { return *m_db; }

    // Reads the first column of the first row without going through StoredForm, so tests see what
    // SQLite holds. An invalid QVariant means either NULL or no row at all; a caller that must
    // tell them apart needs a second check. A REAL value falls through to the last line and comes
    // back as text.
    QVariant columnValue(const char *sql)
    {
        SQLite::Statement statement(db(), sql);
        if (!statement.executeStep())
            return {};
        const SQLite::Column column = statement.getColumn(0);
        if (column.isNull())
            return {};
        // Blobs are taken by pointer and length because they may contain zero bytes.
        if (column.isBlob())
            return QByteArray(static_cast<const char *>(column.getBlob()), column.getBytes());
        if (column.isInteger())
            return qint64(column.getInt64());
        return QString::fromStdString(column.getString());
    }

    // Inserts the record, reads it back through SQL and then through JSON. The table of R must be
    // empty beforehand, since exactly one row is expected. A failed check returns from this helper
    // only, so the calling test carries on, although Qt has already recorded the failure.
    template<typename R> void verifyRoundTrip(const R &record)
    {
        records::insert(db(), record);
        SQLite::Statement statement(db(), records::selectAllSql<R>());
        const QList<R> read = records::fetchAll<R>(statement);
        QCOMPARE(read.size(), 1);
        QVERIFY(read.first() == record);
        // The same columns as JSON keys, and back.
        const QJsonObject json = records::toJson(record);
        // Comparing the counts as well as the names catches both a missing key and two columns
        // that share one name, which would collapse into a single JSON key.
        QCOMPARE(json.keys().size(), int(R::columnNames.size()));
        for (const char *name : R::columnNames)
            QVERIFY2(json.contains(QLatin1String(name)), name);
        // Going through serialized bytes, not just the in-memory object, proves that the values
        // survive as JSON text.
        const QJsonObject reparsed = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object();
        QVERIFY(records::fromJson<R>(reparsed) == record);
    }

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<testing::TemporaryDataFolder>();
        m_db = std::make_unique<SQLite::Database>(m_folder->filePath(QStringLiteral("tracks.sqlite")).toStdString(),
            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The real schema: every migration, run as the database runs them at start-up.
        db().exec("PRAGMA foreign_keys = OFF");
        DatabaseMigrations::migrator().migrate(db());
        db().exec("PRAGMA foreign_keys = ON");
    }

    void cleanup()
    {
        // The database file lies inside the folder, so the connection is closed before the folder
        // is released.
        m_db.reset();
        m_folder.reset();
    }

    // The order matters while foreign keys are on: the track comes before its listen, and the
    // artist before the track-artist link. The listen's numberedUuid(10) is then reused by the
    // outbox and publication records.
    void everyRecordRoundTrips()
    {
        Track track = sampleTrack();
        verifyRoundTrip(track);
        // Values are given by position: identifier, two empty optionals, title, artist, eight
        // empty optionals, first-heard date. A field added to Track in the middle shifts
        // everything after it.
        Track sparse { numberedUuid(2), {}, {}, QStringLiteral("T"), QStringLiteral("A"), {}, {}, {}, {}, {}, {}, {}, {},
            utc(2025, 1, 1, 0, 0, 0) };
        // verifyRoundTrip() would fail here because the table already holds the first track, so
        // this one is looked up by key.
        records::insert(db(), sparse);
        QCOMPARE(records::fetchByKey<Track>(db(), { sparse.id }), std::optional(sparse));

        verifyRoundTrip(ListenEvent { numberedUuid(10), track.id, utc(2025, 3, 1, 14, 5, 9, 124) });
        verifyRoundTrip(Artist { QStringLiteral("artist-1"), QStringLiteral("Daft Punk") });
        verifyRoundTrip(TrackArtist { track.id, QStringLiteral("artist-1") });
        verifyRoundTrip(TrackSentiment { track.id, SentimentValue::liked, utc(2025, 3, 3, 3, 3, 3, 3) });
        verifyRoundTrip(ChannelOutbox { numberedUuid(20), numberedUuid(10), ChannelInstanceID(QStringLiteral("lbCompatible:07be")),
            OutboxStatus::inFlight, 1, utc(2025, 3, 1, 14, 10, 0), QStringLiteral("boom") });
        verifyRoundTrip(ChannelPublication { numberedUuid(30), numberedUuid(10), ChannelInstanceID(QStringLiteral("bluesky")),
            utc(2025, 3, 1, 14, 11, 0), QStringLiteral("at://did/post"), QStringLiteral("{\"x\":1}") });
        verifyRoundTrip(sampleEnrichment());
        verifyRoundTrip(ChannelInstance { ChannelInstanceID(QStringLiteral("customRocksky:f3a0")),
            ChannelType::customRocksky, QStringLiteral("My Rocksky"), true,
            { { QStringLiteral("autoPublish"), QStringLiteral("true") } }, 3, utc(2025, 1, 2, 3, 4, 5, 6) });
    }

    // A round trip alone would still pass if writing and reading changed in the same way. These
    // checks pin the actual column contents: a 16-byte blob for the identifier, and date text with
    // three fraction digits.
    void trackColumnsHoldTheStoredForms()
    {
        records::insert(db(), sampleTrack());
        QCOMPARE(columnValue("SELECT id FROM tracks"), QVariant(numberedUuid(1).toRfc4122()));
        QCOMPARE(columnValue("SELECT first_heard_at FROM tracks"), QVariant(QStringLiteral("2025-03-01 14:05:09.123")));
        // Asks SQLite for the storage class, since columnValue() would return the number itself as
        // text.
        QCOMPARE(columnValue("SELECT typeof(duration) FROM tracks"), QVariant(QStringLiteral("real")));
        QCOMPARE(
            columnValue("SELECT artwork_url FROM tracks"), QVariant(QStringLiteral("https://img.example/600x600.jpg")));
    }

    // SQLite never treats a TEXT value as equal to a BLOB, so a key bound as text finds nothing
    // and raises no error. Keys have to be bound through StoredForm, as exists() does.
    void uuidIsComparedAsBlob()
    {
        records::insert(db(), sampleTrack());
        SQLite::Statement byText(db(), "SELECT COUNT(*) FROM tracks WHERE id = ?");
        byText.bind(1, numberedUuid(1).toString(QUuid::WithoutBraces).toStdString());
        QVERIFY(byText.executeStep());
        QCOMPARE(byText.getColumn(0).getInt(), 0);
        QVERIFY(records::exists<Track>(db(), { numberedUuid(1) }));
    }

    // An update writes every column, so an optional that was reset must overwrite the old value
    // with NULL rather than leave it in place.
    void updateClearsEmptyOptionals()
    {
        Track track = sampleTrack();
        records::insert(db(), track);
        track.genre.reset();
        track.title = QStringLiteral("Renamed");
        records::update(db(), track);
        QVERIFY(!columnValue("SELECT genre FROM tracks").isValid());
        // Also shows that the row still exists, which the invalid value above could not prove by
        // itself.
        QCOMPARE(records::fetchByKey<Track>(db(), { track.id }), std::optional(track));

        ServiceEnrichment enrichment = sampleEnrichment();
        records::insert(db(), enrichment);
        enrichment.url.reset();
        // The row exists, so save() finishes in its update step and never reaches the insert.
        records::save(db(), enrichment);
        QVERIFY(!columnValue("SELECT url FROM service_enrichments").isValid());
    }

    // Each row holds an SQL literal, quotes included, for the same instant. The two epoch rows
    // produce 1740837909 and 1740837909.0.
    void olderDateFormsReadBack_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("text without fraction") << QStringLiteral("'2025-03-01 14:05:09'");
        QTest::newRow("epoch INTEGER") << QString::number(utc(2025, 3, 1, 14, 5, 9).toSecsSinceEpoch());
        QTest::newRow("epoch REAL") << QString::number(utc(2025, 3, 1, 14, 5, 9).toSecsSinceEpoch())
                + QStringLiteral(".0");
        QTest::newRow("text UUID") << QStringLiteral("'2025-03-01 14:05:09.000'");
    }

    void olderDateFormsReadBack()
    {
        QFETCH(QString, sql);
        // The "text UUID" row also stores the identifier as hyphenated text, which must read too.
        const bool textID = QByteArray(QTest::currentDataTag()) == "text UUID";
        const QString id = textID ? QStringLiteral("'00000000-0000-0000-0000-000000000001'")
                                  : QStringLiteral("X'00000000000000000000000000000001'");
        // The literals are spliced into the statement instead of bound, because binding through
        // StoredForm would turn them into the current form and defeat the test.
        db().exec((QStringLiteral("INSERT INTO tracks (id, title, artist, first_heard_at) VALUES (%1, 'T', 'A', %2)")
                       .arg(id, sql))
                      .toStdString());
        SQLite::Statement statement(db(), records::selectAllSql<Track>());
        const auto track = records::fetchOne<Track>(statement);
        QVERIFY(track);
        QCOMPARE(track->id, numberedUuid(1));
        QCOMPARE(track->firstHeardAt, utc(2025, 3, 1, 14, 5, 9));
    }

    // Each row gives the SQL that plants a bad value, the record type to read it as, and a
    // fragment expected in the error message. The INSERTs without a column list depend on the
    // column order of the migrated schema.
    void badRowsFailToDecode_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown sentiment")
            << QStringLiteral("INSERT INTO track_sentiments VALUES (X'00000000000000000000000000000001', 'loved', "
                              "'2025-03-01 00:00:00')")
            << QStringLiteral("TrackSentiment") << QStringLiteral("\"loved\" is not a valid SentimentValue");
        QTest::newRow("legacy channel type")
            << QStringLiteral("INSERT INTO channel_instances VALUES ('lbCompatible1', 'lbCompatible1', 'LB', 1, NULL, "
                              "0, '2025-03-01 00:00:00')")
            << QStringLiteral("ChannelInstance") << QStringLiteral("\"lbCompatible1\" is not a valid ChannelType");
        // The config is valid JSON, but its value is the number 1 where a string is required.
        QTest::newRow("config not an object of strings")
            << QStringLiteral("INSERT INTO channel_instances VALUES ('files', 'files', 'Files', 1, '{\"a\":1}', 0, "
                              "'2025-03-01 00:00:00')")
            << QStringLiteral("ChannelInstance") << QStringLiteral("ChannelInstance.config");
        QTest::newRow("outbox status in_flight")
            << QStringLiteral("INSERT INTO channel_outbox VALUES (X'00000000000000000000000000000009', "
                              "X'00000000000000000000000000000010', 'files', 'in_flight', 0, NULL, NULL)")
            << QStringLiteral("ChannelOutbox") << QStringLiteral("\"in_flight\" is not a valid OutboxStatus");
        // Together with the row above, this shows that neither the underscore spelling nor a
        // capital first letter is accepted.
        QTest::newRow("outbox status InFlight")
            << QStringLiteral("INSERT INTO channel_outbox VALUES (X'00000000000000000000000000000009', "
                              "X'00000000000000000000000000000010', 'files', 'InFlight', 0, NULL, NULL)")
            << QStringLiteral("ChannelOutbox") << QStringLiteral("\"InFlight\" is not a valid OutboxStatus");
        // The enumerator is called inProgress, yet that text is rejected: the stored spelling of a
        // status need not match its C++ name.
        QTest::newRow("enrichment status inProgress")
            << QStringLiteral("INSERT INTO service_enrichments (track_id, channel_id, status, created_at, updated_at) "
                              "VALUES (X'00000000000000000000000000000001', 'deezer', 'inProgress', "
                              "'2025-03-01 00:00:00', '2025-03-01 00:00:00')")
            << QStringLiteral("ServiceEnrichment")
            << QStringLiteral("\"inProgress\" is not a valid ServiceEnrichmentStatus");
        // An instance identifier with a suffix is valid in the outbox, but an enrichment's channel
        // must be a plain ChannelType.
        QTest::newRow("enrichment of an instance identifier")
            << QStringLiteral("INSERT INTO service_enrichments (track_id, channel_id, status, created_at, updated_at) "
                              "VALUES (X'00000000000000000000000000000001', 'lbCompatible:07be', 'pending', "
                              "'2025-03-01 00:00:00', '2025-03-01 00:00:00')")
            << QStringLiteral("ServiceEnrichment") << QStringLiteral("is not a valid ChannelType");
        // The blob has 15 bytes where a UUID needs 16. Both statements run in one exec() call, in
        // order.
        QTest::newRow("short identifier blob")
            << QStringLiteral("INSERT INTO artists VALUES ('a', 'A'); INSERT INTO track_artists VALUES "
                              "(X'000000000000000000000000000001', 'a')")
            << QStringLiteral("TrackArtist") << QStringLiteral("TrackArtist.track_id: expected a UUID");
        QTest::newRow("date that does not parse")
            << QStringLiteral("INSERT INTO listens VALUES (X'00000000000000000000000000000010', "
                              "X'00000000000000000000000000000001', 'soon')")
            << QStringLiteral("ListenEvent") << QStringLiteral("ListenEvent.recognized_at: expected a date");
        // Column affinity does not convert a blob to text, so the value reaches the reader still
        // as a blob.
        QTest::newRow("blob where text is needed")
            << QStringLiteral("INSERT INTO artists VALUES ('a', X'05')") << QStringLiteral("Artist")
            << QStringLiteral("Artist.name: expected text");
    }

    void badRowsFailToDecode()
    {
        QFETCH(QString, insert);
        QFETCH(QString, select);
        QFETCH(QString, message);
        // The planted rows mostly refer to parents that do not exist; with enforcement on, the
        // INSERT would fail before any decoding took place.
        db().exec("PRAGMA foreign_keys = OFF");
        db().exec(insert.toStdString());
        QString error;
        try {
            // The record type is a template argument, so the name has to be mapped to a type by
            // hand. A name that matches no branch is read as Artist, so a new type in the data
            // needs its own branch here.
            if (select == u"TrackSentiment") {
                SQLite::Statement s(db(), records::selectAllSql<TrackSentiment>());
                records::fetchAll<TrackSentiment>(s);
            } else if (select == u"ChannelInstance") {
                SQLite::Statement s(db(), records::selectAllSql<ChannelInstance>());
                records::fetchAll<ChannelInstance>(s);
            } else if (select == u"ChannelOutbox") {
                SQLite::Statement s(db(), records::selectAllSql<ChannelOutbox>());
                records::fetchAll<ChannelOutbox>(s);
            } else if (select == u"ServiceEnrichment") {
                SQLite::Statement s(db(), records::selectAllSql<ServiceEnrichment>());
                records::fetchAll<ServiceEnrichment>(s);
            } else if (select == u"TrackArtist") {
                SQLite::Statement s(db(), records::selectAllSql<TrackArtist>());
                records::fetchAll<TrackArtist>(s);
            } else if (select == u"ListenEvent") {
                SQLite::Statement s(db(), records::selectAllSql<ListenEvent>());
                records::fetchAll<ListenEvent>(s);
            } else {
                SQLite::Statement s(db(), records::selectAllSql<Artist>());
                records::fetchAll<Artist>(s);
            }
        } catch (const RecordDecodingError &e) {
            error = e.message();
        }
        // If nothing was thrown, the error is still empty and cannot contain the expected
        // fragment, so a bad row that decodes quietly fails the test.
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    void requiredNullFails()
    {
        db().exec("INSERT INTO artists VALUES ('a', 'A')");
        // NOT NULL cannot be switched off, so read a row without the column through a projection.
        SQLite::Statement statement(db(), "SELECT artist_id, NULL AS name FROM artists");
        // The name column is present in the result but NULL, so this exercises the check on the
        // value, not the lookup of the column.
        QVERIFY_THROWS_EXCEPTION(RecordDecodingError, records::fetchAll<Artist>(statement));
    }

    // A NULL config, and a result without that column, both read as an empty map, while writing an
    // empty map stores {} rather than NULL.
    void instanceConfigDefaultsAndOrder()
    {
        db().exec("INSERT INTO channel_instances VALUES ('files', 'files', 'Local Files', 1, NULL, 0, "
                  "'2025-03-01 00:00:00')");
        auto instance = records::fetchByKey<ChannelInstance>(db(), { QStringLiteral("files") });
        QVERIFY(instance);
        QVERIFY(instance->config.isEmpty());
        // Saving the unchanged record is enough to turn the NULL into {}, because update() writes
        // all columns.
        records::update(db(), *instance);
        QCOMPARE(columnValue("SELECT config FROM channel_instances"), QVariant(QStringLiteral("{}")));

        // A projection without the column reads as an empty map too.
        SQLite::Statement withoutConfig(db(),
            "SELECT instance_id, channel_type, display_name, is_enabled, "
            "sort_order, created_at FROM channel_instances");
        QVERIFY(records::fetchOne<ChannelInstance>(withoutConfig)->config.isEmpty());

        // The same two entries are inserted in opposite orders. The stored text must come out
        // sorted by key, and the two maps must compare equal.
        TextMap later, earlier;
        later.insert(QStringLiteral("b"), QStringLiteral("2"));
        later.insert(QStringLiteral("a"), QStringLiteral("1"));
        earlier.insert(QStringLiteral("a"), QStringLiteral("1"));
        earlier.insert(QStringLiteral("b"), QStringLiteral("2"));
        instance->config = later;
        records::update(db(), *instance);
        QCOMPARE(columnValue("SELECT config FROM channel_instances"), QVariant(QStringLiteral(R"({"a":"1","b":"2"})")));
        ChannelInstance other = *instance;
        other.config = earlier;
        QVERIFY(other == *instance);
    }

    // Covers the failure paths: a duplicate insert throws and keeps the old row, an update without
    // a match throws, and a removal without a match returns false.
    void constraintsAreNotReplaced()
    {
        const Track track = sampleTrack();
        records::insert(db(), track);
        Track clash = track;
        clash.title = QStringLiteral("Other");
        // The default Conflict::abort issues a plain INSERT. With Conflict::replace the old row
        // would be overwritten and the title check below would fail.
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, records::insert(db(), clash));
        QCOMPARE(records::fetchByKey<Track>(db(), { track.id })->title, track.title);

        Track missing = track;
        missing.id = numberedUuid(99);
        missing.shazamID.reset();
        try {
            // No row has numberedUuid(99), so the statement changes zero rows, which update()
            // turns into the exception.
            records::update(db(), missing);
            QFAIL("update of a missing row succeeded");
        } catch (const RecordNotFoundError &error) {
            QCOMPARE(error.table(), QStringLiteral("tracks"));
        }
        QVERIFY(records::remove(db(), track));
        QVERIFY(!records::exists<Track>(db(), { track.id }));
        // The same call returned true just before; now the row is gone, zero rows change and the
        // result is false.
        QVERIFY(!records::remove(db(), track));
    }
};

// The include after this line is needed because a Q_OBJECT class defined in a .cpp file must have
// its moc code compiled in the same file, after the class.
TUNESTEAD_TEST(RecordsTest)
#include "records_test.moc"
