/*
 * Exercises the logger against real files, each test in a temporary folder of its own. Entries are
 * written through the public calls and read back with entries(), so encoding, decoding and
 * trimming are tested together. The cases cover content, reopening, the size limit, a broken line,
 * a failed set-up and parallel writers.
 */
#include "basics/diagnosing/diagnostics_logger.h"
#include "testing/test_registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace tunestead;

class DiagnosticsLoggerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsMessagesAndErrors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("location");
        QTest::newRow("absolute path") << u"/work/app/channels/lastfm/lastfm_channel.cpp"_qs
                                       << u"lastfm_channel.cpp:L12"_qs;
        QTest::newRow("relative path") << u"app/services/global_track_action_service.cpp"_qs
                                       << u"global_track_action_service.cpp:L12"_qs;
        QTest::newRow("bare name") << u"main.cpp"_qs << u"main.cpp:L12"_qs;
    }

    void keepsMessagesAndErrors()
    {
        QFETCH(QString, file);
        QFETCH(QString, location);
        QTemporaryDir folder;
        DiagnosticsLogger logger(folder.path());
        // The line break matters: were it written raw, this entry would spread over two lines of
        // the file and fail to decode.
        logger.log(u"Saved <track> & listen\nsecond line"_qs, file, 12);
        logger.logError(u"The server answered 503"_qs, u"Scrobble failed"_qs, file, 12);

        const auto entries = logger.entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].location, location);
        // Kept as written; the report escapes it when it renders the page.
        QCOMPARE(entries[0].message, u"Saved <track> & listen\nsecond line"_qs);
        QVERIFY(!entries[0].isError);
        QVERIFY(entries[0].date.isValid());
        QCOMPARE(entries[1].message, u"Scrobble failed"_qs);
        QVERIFY(entries[1].isError);
        QCOMPARE(entries[1].errorText, u"The server answered 503"_qs);
    }

    void survivesARelaunch()
    {
        QTemporaryDir folder;
        {
            // The inner scope closes the first logger, so the second one opens a file that already
            // has content and must append to it.
            DiagnosticsLogger first(folder.path());
            first.log(u"first launch"_qs, u"a.cpp"_qs, 1);
        }
        DiagnosticsLogger second(folder.path());
        second.log(u"second launch"_qs, u"a.cpp"_qs, 2);
        const auto entries = second.entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].message, u"first launch"_qs);
        QCOMPARE(entries[1].message, u"second launch"_qs);
    }

    void keepsTheNewestWithinTheSizeLimit()
    {
        QTemporaryDir folder;
        // An entry here takes roughly 80 bytes, so 200 of them come to about 16 KB and force
        // several trims, each keeping at most 2048 bytes.
        constexpr qint64 limit = 4096;
        DiagnosticsLogger logger(folder.path(), limit);
        for (int i = 0; i < 200; ++i)
            logger.log(QStringLiteral("line %1").arg(i), u"a.cpp"_qs, uint(i));
        QVERIFY(QFileInfo(logger.filePath()).size() <= limit);
        const auto entries = logger.entries();
        QVERIFY(!entries.isEmpty());
        QVERIFY(entries.size() < 200);
        QCOMPARE(entries.last().message, u"line 199"_qs);
        // Consecutive lines up to the newest: nothing lost in between, nothing half kept.
        const int first = entries.first().message.mid(5).toInt();
        for (int i = 0; i < entries.size(); ++i)
            QCOMPARE(entries[i].message, QStringLiteral("line %1").arg(first + i));
    }

    void aLineCutShortIsSkipped()
    {
        QTemporaryDir folder;
        {
            DiagnosticsLogger logger(folder.path());
            logger.log(u"whole"_qs, u"a.cpp"_qs, 1);
            QFile file(logger.filePath());
            QVERIFY(file.open(QIODevice::Append));
            // Stops in the middle of the date, with no closing brace, so the line cannot be parsed
            // and only "whole" is counted.
            file.write("{\"date\":\"2025-01-01T00:");
        }
        DiagnosticsLogger reopened(folder.path());
        QCOMPARE(reopened.entries().size(), 1);
    }

    void setUpFailsWhenTheFolderCannotBeMade()
    {
        QTemporaryDir folder;
        // A plain file stands where the parent folder would have to be, so "blocker/Diagnostics"
        // cannot be created.
        QFile blocker(folder.filePath(u"blocker"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(DiagnosticsLoggerError, DiagnosticsLogger(blocker.fileName() + u"/Diagnostics"));
    }

    void writesFromManyThreads()
    {
        QTemporaryDir folder;
        DiagnosticsLogger logger(folder.path());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because the loop goes on changing t while the
            // threads run.
            threads.emplace_back(QThread::create([&logger, t] {
                for (int i = 0; i < 200; ++i)
                    logger.log(QStringLiteral("thread %1 line %2").arg(t).arg(i), u"a.cpp"_qs, uint(i));
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(10000));
        // 4 threads with 200 lines each give 800 entries, far below the default limit of 2 MiB, so
        // no trim may reduce the count.
        QCOMPARE(logger.entries().size(), 800);
    }
};

TUNESTEAD_TEST(DiagnosticsLoggerTest)
#include "diagnostics_logger_test.moc"
