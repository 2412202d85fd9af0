/*
 * Checks the shared JSON file and the folders around it on a real file system: values survive and
 * keep each other, bad input leaves a readable state, a write swaps the file in one step, and
 * folders and files end up open to their owner alone while the targets of links keep their modes.
 * A default-constructed SharedSuite fixes its path at once, so the temporary data folder has to be
 * set up before it. Modes are set with chmod and read back with lstat, which takes the process's
 * umask out of the starting state.
 */
#include "kit/settings/application_paths.h"
#include "kit/settings/settings_backend.h"
#include "kit/settings/shared_suite.h"
#include "testing/environment_override.h"
#include "testing/temporary_data_folder.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Puts bytes in place without going through the suite, so a test can start from contents that
// SharedSuite::write would not produce. The file closes on return, so the bytes are flushed before
// the caller reads them.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission bits: 0100644 becomes 0644. A failed call gives mode_t(-1), which no
// masked mode can equal, so a missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

} // namespace

// Covers the JSON file itself: its name, the round trip of values, refused and damaged contents,
// and the replacement on write.
class SharedSuiteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void suiteFileIsNamedAfterTheGroup()
    {
        testing::TemporaryDataFolder folder;
        QCOMPARE(ApplicationPaths::sharedSuiteName(), QStringLiteral("group.") + ApplicationPaths::bundleIdentifier());
        QCOMPARE(
            SharedSuite().filePath(), folder.filePath(ApplicationPaths::sharedSuiteName() + QStringLiteral(".json")));
    }

    void valuesRoundTripAndKeepEachOther()
    {
        testing::TemporaryDataFolder folder;
        SharedSuite suite;
        // Nothing has been written yet, so this is the reading of a missing file.
        QVERIFY(suite.read().isEmpty());
        QVERIFY(suite.value(QStringLiteral("a")).isUndefined());

        QVERIFY(suite.setValue(QStringLiteral("a"), QStringLiteral("text")));
        QVERIFY(suite.setValue(QStringLiteral("b"), 2));
        // New objects are used for reading, so the values must come from the file. That "a" is
        // still there shows that writing "b" kept it.
        QCOMPARE(SharedSuite().value(QStringLiteral("a")), QJsonValue(QStringLiteral("text")));
        QCOMPARE(SharedSuite().value(QStringLiteral("b")), QJsonValue(2));

        QVERIFY(suite.remove(QStringLiteral("a")));
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping, and the commas inside would split the macro's arguments.
        QCOMPARE(suite.read(), (QJsonObject { { QStringLiteral("b"), 2 } }));
    }

    void jsonDataIsStoredAsJson()
    {
        testing::TemporaryDataFolder folder;
        SharedSuite suite;
        const QByteArray record = "{\"title\":\"Song\",\"recognitionDate\":731001600.5,\"artwork\":\"AAEC\"}";
        QVERIFY(suite.setJsonData(QStringLiteral("nowPlayingWidgetData"), record));

        const auto read = suite.jsonData(QStringLiteral("nowPlayingWidgetData"));
        QVERIFY(read);
        // Compared as parsed documents, because the text differs: QJsonObject sorts its keys, so
        // "artwork" comes out ahead of "title".
        QCOMPARE(QJsonDocument::fromJson(*read), QJsonDocument::fromJson(record));
        // The file itself is one JSON object holding the record as an object, readable by the widget.
        const QJsonObject whole = QJsonDocument::fromJson(contents(suite.filePath())).object();
        QCOMPARE(whole.value(QStringLiteral("nowPlayingWidgetData")).toObject().value(QStringLiteral("title")),
            QJsonValue(QStringLiteral("Song")));
    }

    void notJsonIsRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"title\":\"So");
        QTest::newRow("plain words") << QByteArray("hello");
    }

    void notJsonIsRefused()
    {
        QFETCH(QByteArray, text);
        testing::TemporaryDataFolder folder;
        SharedSuite suite;
        // Stored first, so the test can show that a refusal leaves existing entries alone and does
        // not merely leave an empty file.
        QVERIFY(suite.setValue(QStringLiteral("keep"), true));
        QVERIFY(!suite.setJsonData(QStringLiteral("nowPlayingWidgetData"), text));
        QCOMPARE(suite.read(), (QJsonObject { { QStringLiteral("keep"), true } }));
        QCOMPARE(suite.jsonData(QStringLiteral("nowPlayingWidgetData")), std::nullopt);
    }

    void corruptFileReadsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("half written") << QByteArray("{\"nowPlayingWidgetData\":{\"title\":\"So");
        // The length is given because the text contains a zero byte: three leading bytes and seven
        // letters make 10.
        QTest::newRow("garbage") << QByteArray("\xff\xfe\x00garbage", 10);
        // Valid JSON but not an object, so it is turned down by the shape of the document and not
        // by a parse error.
        QTest::newRow("array at top") << QByteArray("[1,2,3]");
        QTest::newRow("plain value at top") << QByteArray("\"text\"");
    }

    void corruptFileReadsAsEmpty()
    {
        QFETCH(QByteArray, bytes);
        testing::TemporaryDataFolder folder;
        SharedSuite suite;
        // Works before any suite write because the temporary data folder already exists.
        writeRaw(suite.filePath(), bytes);

        QVERIFY(suite.read().isEmpty());
        QVERIFY(suite.value(QStringLiteral("nowPlayingWidgetData")).isUndefined());
        QCOMPARE(suite.jsonData(QStringLiteral("nowPlayingWidgetData")), std::nullopt);

        // The next write replaces it with a sound file.
        QVERIFY(suite.setValue(QStringLiteral("a"), 1));
        QCOMPARE(suite.read(), (QJsonObject { { QStringLiteral("a"), 1 } }));
    }

    void writeReplacesTheFileWhole()
    {
        testing::TemporaryDataFolder folder;
        SharedSuite suite;
        QVERIFY(suite.write(QJsonObject { { QStringLiteral("old"), QStringLiteral("record") } }));
        const QByteArray before = contents(suite.filePath());

        // A reader that opened the old file keeps reading the old whole file: the new one is
        // written beside it and renamed over it, never rewritten in place.
        const QString readerView = folder.filePath(QStringLiteral("reader-view"));
        // A hard link is a second name for the same file. Writing in place would show through it,
        // while a rename only moves the suite's name to a new file and leaves the old contents
        // under this one.
        QCOMPARE(::link(QFile::encodeName(suite.filePath()).constData(), QFile::encodeName(readerView).constData()), 0);

        QJsonArray big;
        // Makes the new contents far larger than the old, so a partial or in-place write would be
        // plain to see.
        for (int i = 0; i < 5000; ++i)
            big.append(QStringLiteral("entry %1").arg(i));
        QVERIFY(suite.write(QJsonObject { { QStringLiteral("new"), big } }));

        QCOMPARE(contents(readerView), before);
        QCOMPARE(suite.read().value(QStringLiteral("new")).toArray().size(), 5000);
        // Hidden files are listed as well, so a temporary file with a leading dot would be
        // counted.
        const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 2); // the suite and the reader's view: no temporary file left behind
    }

    // The parent of the suite's path is an ordinary file, so the folder cannot be made and write
    // gives up before opening anything. This fails for a privileged user too, whom permission bits
    // would not stop. setValue reads the suite as empty and passes the same failure on.
    void failedWriteReportsFailure()
    {
        testing::TemporaryDataFolder folder;
        writeRaw(folder.filePath(QStringLiteral("not-a-folder")), "x");
        SharedSuite suite(folder.filePath(QStringLiteral("not-a-folder/group.json")));
        QVERIFY(!suite.write(QJsonObject { { QStringLiteral("a"), 1 } }));
        QVERIFY(!suite.setValue(QStringLiteral("a"), 1));
    }
};

// Covers where the programs keep their files and how access to them is narrowed, with the suite
// and the INI backend as two of the writers under test.
class ApplicationPathsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dataFolderFollowsTheEnvironmentAndIsCreated()
    {
        testing::TemporaryDataFolder folder;
        const QString nested = folder.filePath(QStringLiteral("a/b"));
        // Set after the temporary folder is in place, so dataFolder has to follow the variable as
        // it is now. Neither a nor b exists, so both levels must be created.
        qputenv("TUNESTEAD_DATA_DIR", nested.toUtf8());
        QCOMPARE(ApplicationPaths::dataFolder(), nested);
        QVERIFY(QDir(nested).exists());
        QCOMPARE(QFileInfo(ApplicationPaths::sharedSuiteFilePath()).absolutePath(), nested);
    }

    void dataFolderDefaultsToTheUserDataFolder()
    {
        testing::TemporaryDataFolder folder;
        // Without the variable, the folder is named after the application's identifier below Qt's
        // generic data location.
        qunsetenv("TUNESTEAD_DATA_DIR");
        const QString expected
            = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                  .filePath(ApplicationPaths::applicationIdentifier(ApplicationPaths::bundleIdentifier()));
        QCOMPARE(ApplicationPaths::dataFolder(), expected);
        QVERIFY(QDir(expected).exists());
    }

    void configFolderHoldsTheSettingsFile()
    {
        QCOMPARE(QFileInfo(ApplicationPaths::settingsFilePath()).absolutePath(), ApplicationPaths::configFolder());
        QVERIFY(QDir(ApplicationPaths::configFolder()).exists());
    }

    // Each folder and file the programs keep is the user's alone (0700, 0600), made so or
    // tightened from what an earlier version left (0755, 0644).
    void theProgramsFilesAreTheUsersAlone_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<bool>("earlier");
        // Five things, each with and without existing files, make ten rows. The names are also the
        // keys of the path table in the test, so they must match there exactly.
        for (const char *made : { "data folder", "config folder", "settings.ini", "widget.ini", "shared suite" }) {
            QTest::addRow("%s, new", made) << QString::fromLatin1(made) << false;
            QTest::addRow("%s, of an earlier version", made) << QString::fromLatin1(made) << true;
        }
    }

    void theProgramsFilesAreTheUsersAlone()
    {
        QFETCH(QString, made);
        QFETCH(bool, earlier);
        testing::TemporaryDataFolder home;
        // The folders below a home of its own, as neither exists yet.
        testing::EnvironmentOverride homeFolder("HOME", home.path().toUtf8());
        qputenv("TUNESTEAD_DATA_DIR", home.filePath(u"data"_s).toUtf8());
        // Asked for after HOME is set, because Qt works the location out from the environment at
        // the time of the call.
        const QString config
            = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(u"tunestead"_s);
        const QString data = home.filePath(u"data"_s);
        const QHash<QString, QString> paths {
            { u"data folder"_s, data },
            { u"config folder"_s, config },
            { u"settings.ini"_s, QDir(config).filePath(u"settings.ini"_s) },
            { u"widget.ini"_s, QDir(config).filePath(u"widget.ini"_s) },
            { u"shared suite"_s, QDir(data).filePath(ApplicationPaths::sharedSuiteName() + u".json"_s) },
        };
        // A name missing from the table would give an empty path here, not an error.
        const QString path = paths.value(made);
        const bool isFolder = made.endsWith(u"folder");
        if (earlier) {
            // The mode of a folder made by mkpath depends on the umask, so 0755 is set explicitly
            // afterwards.
            QVERIFY(QDir().mkpath(data) && QDir().mkpath(config));
            QVERIFY(::chmod(QFile::encodeName(data).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(config).constData(), 0755) == 0);
            if (!isFolder) {
                // QSettings reads entries of the [General] section without a group prefix, so this
                // line loads as plain "kept".
                writeRaw(path, made.endsWith(u".ini") ? "[General]\nkept=1\n" : "{\"kept\":1}");
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
            }
        }

        if (made == u"data folder") {
            QCOMPARE(ApplicationPaths::dataFolder(), path);
        } else if (made == u"config folder") {
            QCOMPARE(ApplicationPaths::configFolder(), path);
        } else if (made.endsWith(u".ini")) {
            // Asking for the folder creates or tightens it, so it is ready before the backend puts
            // a file in it.
            QCOMPARE(QFileInfo(ApplicationPaths::configFolder()).absoluteFilePath(), config);
            IniSettingsBackend settings(path);
            settings.store(u"written"_s, 2);
            QVERIFY(settings.sync());
            // Tightening must not cost the contents: an existing file still gives 1, while a new
            // one has no such entry and an invalid variant converts to 0.
            QCOMPARE(settings.load().value(u"kept"_s).toInt(), earlier ? 1 : 0);
        } else {
            SharedSuite suite;
            QVERIFY(suite.setValue(u"written"_s, 2));
            QCOMPARE(suite.value(u"kept"_s).toInt(), earlier ? 1 : 0);
        }
        // Checked after the write, so a file that was replaced by a new one has to carry the
        // narrow mode as well.
        QCOMPARE(modeOf(path), mode_t(isFolder ? 0700 : 0600));
        // The folder around the file must be private too: the data folder for the suite, the
        // config folder for the INI files.
        if (!isFolder)
            QCOMPARE(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
    }

    // An earlier version's folders and files in the program's folders are tightened at start,
    // what a link leads to is left alone.
    void everythingWithinIsTightened()
    {
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString root = folder.filePath(u"data"_s);
        QVERIFY(QDir().mkpath(root + u"/Diagnostics"_s));
        writeRaw(root + u"/tracks.sqlite"_s, "x");
        writeRaw(root + u"/Diagnostics/diagnostics.log"_s, "x");
        writeRaw(elsewhere.filePath(u"other"_s), "x");
        // chmod follows links, so a walk that handled this entry like a file would change the
        // target outside the root from 0644 to 0600.
        QVERIFY(QFile::link(elsewhere.filePath(u"other"_s), root + u"/link"_s));
        // The empty entry stands for the root itself.
        for (const char *entry : { "", "/Diagnostics" })
            QVERIFY(::chmod(QFile::encodeName(root + QLatin1String(entry)).constData(), 0755) == 0);
        for (const QString &file : QStringList { root + u"/tracks.sqlite"_s, root + u"/Diagnostics/diagnostics.log"_s,
                 elsewhere.filePath(u"other"_s) })
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);

        ApplicationPaths::keepPrivateWithin(root);
        QCOMPARE(modeOf(root), mode_t(0700));
        QCOMPARE(modeOf(root + u"/Diagnostics"_s), mode_t(0700));
        QCOMPARE(modeOf(root + u"/tracks.sqlite"_s), mode_t(0600));
        QCOMPARE(modeOf(root + u"/Diagnostics/diagnostics.log"_s), mode_t(0600));
        // Asks for the target by its own path, since lstat on the link would tell nothing about
        // it.
        QCOMPARE(modeOf(elsewhere.filePath(u"other"_s)), mode_t(0644));
    }

    // Within the program's folders only the group's and others' access goes: a workflow stays
    // executable, a file the user made read-only stays so.
    void theOwnersAccessIsKeptWithin_data()
    {
        // The expected mode is the starting mode with the group and other bits cleared, made &
        // 0700: 0755 becomes 0700, 0644 becomes 0600 and 0444 becomes 0400. Setting a fixed 0600
        // would take the execute bit from the first row and add a write bit to the read-only one.
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<uint>("made");
        QTest::addColumn<uint>("kept");
        QTest::newRow("an executable") << false << 0755u << 0700u;
        QTest::newRow("an executable for the owner alone") << false << 0750u << 0700u;
        QTest::newRow("a file") << false << 0644u << 0600u;
        QTest::newRow("a read-only file") << false << 0444u << 0400u;
        QTest::newRow("a private executable") << false << 0700u << 0700u;
        QTest::newRow("a folder") << true << 0755u << 0700u;
    }

    void theOwnersAccessIsKeptWithin()
    {
        QFETCH(bool, isFolder);
        QFETCH(uint, made);
        QFETCH(uint, kept);
        QTemporaryDir folder;
        const QString root = folder.filePath(u"config"_s);
        // Two levels below the root, so the walk has to descend to reach it.
        const QString path = root + u"/workflows/entry"_s;
        QVERIFY(QDir().mkpath(root + u"/workflows"_s));
        if (isFolder)
            QVERIFY(QDir().mkpath(path));
        else
            writeRaw(path, "#!/bin/sh\n");
        // Comes after the contents are written, because a file already set to 0444 could not be
        // opened for writing by an ordinary user.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(made)) == 0);

        // Each start tightens the folders again; the second changes nothing more.
        for (int start = 0; start < 2; ++start) {
            ApplicationPaths::keepPrivateWithin(root);
            QCOMPARE(modeOf(path), mode_t(kept));
        }
    }

    // A link in place of one of the program's folders or files is not followed: what it leads to
    // is not the program's to change.
    void aLinkInPlaceOfAFolderOrFileIsLeftAlone_data()
    {
        // The column holds the name of the function to call; the test picks the call by comparing
        // this text.
        QTest::addColumn<QString>("call");
        QTest::newRow("a file kept private") << u"keepPrivate"_s;
        QTest::newRow("a private folder") << u"ensurePrivateFolder"_s;
        QTest::newRow("a folder kept private within") << u"keepPrivateWithin"_s;
    }

    void aLinkInPlaceOfAFolderOrFileIsLeftAlone()
    {
        QFETCH(QString, call);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const bool isFile = call == u"keepPrivate";
        const QString target = elsewhere.filePath(u"target"_s);
        if (isFile)
            writeRaw(target, "x");
        else
            QVERIFY(QDir().mkpath(target));
        // Starts wide open on purpose: if the link were followed, 0644 would turn into 0600 or
        // 0755 into 0700, and the last check would see it.
        const mode_t open = isFile ? 0644 : 0755;
        QVERIFY(::chmod(QFile::encodeName(target).constData(), open) == 0);
        const QString link = folder.filePath(u"link"_s);
        QVERIFY(QFile::link(target, link));

        // Only the effect on the target is checked. What ensurePrivateFolder returns for a link is
        // left open here.
        if (call == u"keepPrivate")
            ApplicationPaths::keepPrivate(link);
        else if (call == u"ensurePrivateFolder")
            ApplicationPaths::ensurePrivateFolder(link);
        else
            ApplicationPaths::keepPrivateWithin(link);
        QCOMPARE(modeOf(target), open);
    }

    void widgetFindsTheApplicationsFiles_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("application") << QStringLiteral("org.tunestead.Tunestead")
                                     << QStringLiteral("org.tunestead.Tunestead");
        // The widget's identifier loses its last part and gives the application's, so both
        // programs arrive at the same folders.
        QTest::newRow("widget") << QStringLiteral("org.tunestead.Tunestead.widget")
                                << QStringLiteral("org.tunestead.Tunestead");
        // Only a trailing ".widget" is dropped; in the middle of an identifier it is part of the
        // name and stays.
        QTest::newRow("widget inside a name") << QStringLiteral("org.widget.App") << QStringLiteral("org.widget.App");
    }

    void widgetFindsTheApplicationsFiles()
    {
        QFETCH(QString, bundleId);
        QFETCH(QString, expected);
        QCOMPARE(ApplicationPaths::applicationIdentifier(bundleId), expected);
    }
};

// Both classes use Q_OBJECT inside a .cpp, so the moc output for the two is included once, at the
// end, after their definitions.
TUNESTEAD_TEST(SharedSuiteTest)
TUNESTEAD_TEST(ApplicationPathsTest)

#include "shared_suite_test.moc"
