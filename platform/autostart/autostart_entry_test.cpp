/*
 * Checks the login item against real files in temporary folders: switching it on and off, the
 * choice of folder, the quoting of the program path, the refresh of an existing entry and the
 * exception for a folder that cannot be made. Functions ending in _data fill a table, and Qt Test
 * runs the function of the same name once for each row. Expected entries are partly spelled out as
 * bytes and partly taken from AutostartEntry::contents(), so the spelled-out ones are what pins
 * the format itself.
 */
#include "platform/autostart/autostart_entry.h"

#include "testing/environment_override.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

// Qt Test finds its test functions among the private slots, so a new test has to stand in that
// section to be run.
class AutostartEntryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryAppearsAndDisappearsInTheConfigFolder()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        // Has to be in place before defaultFolder() is called, which reads the variable at that
        // moment. The autostart folder does not exist yet, so the first switch-on also has to
        // create it.
        EnvironmentOverride home("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString folder = AutostartEntry::defaultFolder();
        QCOMPARE(folder, config.path() + QStringLiteral("/autostart"));

        const LoginItemClient item = LoginItemClient::over(AutostartEntry(folder, QStringLiteral("/opt/tunestead/bin/tunestead")));
        const QString path = folder + QStringLiteral("/org.tunestead.Tunestead.desktop");
        QVERIFY(!item.isEnabled());

        item.setEnabled(true);
        QVERIFY(item.isEnabled());
        QVERIFY(QFileInfo(path).isFile());
        QSettings entry(path, QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Tunestead"));
        // The Exec line is compared as raw bytes because QSettings would interpret the quotes and
        // backslashes by its own INI rules. The line feeds at both ends of the pattern make sure
        // that the whole line matches.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\nExec=\"/opt/tunestead/bin/tunestead\" --hidden\n"));

        // Switching on twice leaves one entry; off twice is no failure.
        item.setEnabled(true);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList { QStringLiteral("org.tunestead.Tunestead.desktop") });
        item.setEnabled(false);
        QVERIFY(!item.isEnabled());
        QVERIFY(!QFileInfo::exists(path));
        item.setEnabled(false);
        QVERIFY(!item.isEnabled());
    }

    void fallsBackToTheHomeConfigFolder_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("unset") << QByteArray();
        // This value is not empty, so only the isAbsolutePath() test sends it to the fallback.
        QTest::newRow("relative") << QByteArray("config");
    }
    void fallsBackToTheHomeConfigFolder()
    {
        QFETCH(QByteArray, value);
        EnvironmentOverride home("XDG_CONFIG_HOME", value);
        QCOMPARE(AutostartEntry::defaultFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
    }

    void executablePathIsQuotedForTheExecLine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("argument");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/tunestead") << QStringLiteral("\"/usr/bin/tunestead\"");
        QTest::newRow("blank") << QStringLiteral("/home/a b/tunestead") << QStringLiteral("\"/home/a b/tunestead\"");
        // Without the C++ escapes, the expected text has two backslashes before the dollar sign,
        // the backquote and the double quote, and four for the single backslash of the path.
        QTest::newRow("reserved") << QStringLiteral("/x/$HOME`\"\\/t")
                                  << QStringLiteral("\"/x/\\\\$HOME\\\\`\\\\\"\\\\\\\\/t\"");
        QTest::newRow("percent") << QStringLiteral("/x/100%/t") << QStringLiteral("\"/x/100%%/t\"");
    }
    void executablePathIsQuotedForTheExecLine()
    {
        QFETCH(QString, path);
        QFETCH(QString, argument);
        QCOMPARE(AutostartEntry::quotedArgument(path), argument);
    }

    // At start an entry that another build wrote is made to start this program; one the user
    // made to start a command of the PATH, or this program already, stays as it is.
    void anEntryOfAnotherBuildIsRefreshed_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("expected"); // empty: the entry as written
        const QString current = QStringLiteral("/opt/new build/tunestead");
        // Comes from contents(), so a refreshed entry has to equal a newly written one byte for
        // byte.
        const QByteArray ours = AutostartEntry::contents(current);
        QTest::newRow("another build's path")
            << AutostartEntry::contents(QStringLiteral("/home/me/old/build/tunestead")) << current << ours;
        // The old path holds each character that quotedArgument() treats specially. Were the
        // reading to stop at the escaped quote, the remainder of the old path would be left in the
        // new line as arguments.
        QTest::newRow("reserved characters in both paths")
            << AutostartEntry::contents(QStringLiteral("/x/$HOME`\"\\/100%/t")) << QStringLiteral("/y/a\\b$%/t")
            << AutostartEntry::contents(QStringLiteral("/y/a\\b$%/t"));
        QTest::newRow("this program already") << ours << current << QByteArray();
        // The old path has no quotes, which takes the other branch of firstArgument(). The
        // disabled flag and the Exec line of the second group have to come through unchanged.
        QTest::newRow("the user's lines and arguments are kept")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=/old/tunestead --hidden --verbose\n"
                          "X-GNOME-Autostart-enabled=false\n[Desktop Action x]\nExec=/old/other\n")
            << current
            << QByteArray("[Desktop Entry]\nType=Application\nExec=\"/opt/new build/tunestead\" --hidden --verbose\n"
                          "X-GNOME-Autostart-enabled=false\n[Desktop Action x]\nExec=/old/other\n");
        QTest::newRow("a command of the PATH")
            << QByteArray("[Desktop Entry]\nExec=tunestead --hidden\n") << current << QByteArray();
        // Here refresh() runs through all lines without a match and reports false at its end.
        QTest::newRow("no Exec line") << QByteArray("[Desktop Entry]\nType=Application\n") << current << QByteArray();
    }

    void anEntryOfAnotherBuildIsRefreshed()
    {
        QFETCH(QByteArray, written);
        QFETCH(QString, executable);
        QFETCH(QByteArray, expected);
        QTemporaryDir folder;
        const AutostartEntry entry(folder.path(), executable);
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written);
        file.close();

        // An empty expectation serves twice: refresh() has to return false, and the file has to
        // hold what was written.
        QCOMPARE(entry.refresh(), !expected.isEmpty());
        // Opened again by name, because a refresh puts a new file in the place of the one written
        // above.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected.isEmpty() ? written : expected);
        file.close();
        // Once it starts this program, a later start changes nothing.
        QVERIFY(!entry.refresh());
    }

    // The entry is the user's choice: a refresh makes none, and a link to this program is this program.
    void aRefreshMakesNoEntryAndFollowsLinks()
    {
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("tunestead"));
        // An empty file will do as the program: it has to exist for its canonical path to be
        // found, but nothing starts it.
        QFile made(program);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        const QString link = folder.filePath(QStringLiteral("linked"));
        QVERIFY(QFile::link(program, link));
        const AutostartEntry entry(folder.filePath(QStringLiteral("autostart")), program);
        QVERIFY(!entry.refresh());
        QVERIFY(!entry.isEnabled());
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("autostart"))));

        // Writes to the same folder through a second entry whose executable is the link. The Exec
        // path then differs as text from the program of the first entry but leads to the same
        // file.
        AutostartEntry(folder.filePath(QStringLiteral("autostart")), link).setEnabled(true);
        QVERIFY(!entry.refresh());
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing with the link's contents, not the program's, shows that the refresh left the
        // file alone.
        QCOMPARE(file.readAll(), AutostartEntry::contents(link));
    }

    void unwritableFolderThrows()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        // A file where the folder should be.
        const QString blocked = config.path() + QStringLiteral("/autostart");
        // mkpath() cannot make a folder where a file stands, so setEnabled() throws before it
        // writes. Unlike removed write permission, this also stops a privileged user.
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const AutostartEntry entry(blocked, QStringLiteral("/usr/bin/tunestead"));
        QVERIFY_THROWS_EXCEPTION(AutostartError, entry.setEnabled(true));
        QVERIFY(!entry.isEnabled());
    }
};

// The moc include below has to stay behind the class: a Q_OBJECT class defined in a .cpp file gets
// its meta-object code from there, and that code needs the full definition.
TUNESTEAD_TEST(AutostartEntryTest)
#include "autostart_entry_test.moc"
