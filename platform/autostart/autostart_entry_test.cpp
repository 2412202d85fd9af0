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

class AutostartEntryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryAppearsAndDisappearsInTheConfigFolder()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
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

    void unwritableFolderThrows()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        // A file where the folder should be.
        const QString blocked = config.path() + QStringLiteral("/autostart");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const AutostartEntry entry(blocked, QStringLiteral("/usr/bin/tunestead"));
        QVERIFY_THROWS_EXCEPTION(AutostartError, entry.setEnabled(true));
        QVERIFY(!entry.isEnabled());
    }
};

TUNESTEAD_TEST(AutostartEntryTest)
#include "autostart_entry_test.moc"
