// Runs the built `tunestead` program twice, side by side, each with private folders and no
// session bus: the second launch must hand its URL to the first and end.
#include "testing/test_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kStartTimeoutMs = 20000;

class Instance
{
public:
    Instance()
    {
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(m_home.path()).mkpath(u"config/tunestead"_s);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        m_environment.insert(u"TUNESTEAD_DATA_DIR"_s, m_home.filePath(u"data"_s));
        m_environment.insert(u"HOME"_s, m_home.path());
        m_environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
        m_environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"share"_s));
        m_environment.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        m_environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // No keyring and no desktop services of the user who runs the test.
        m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_runtime.filePath(u"no-bus"_s));
        m_environment.insert(u"QT_LOGGING_RULES"_s, u"*.debug=false"_s);
    }

    void writeSettings(const QByteArray &ini)
    {
        QFile file(m_home.filePath(u"config/tunestead/settings.ini"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }

    /// The socket the first instance listens on.
    QString socketPath() const
    {
        return QDir(m_runtime.path()).filePath(QStringLiteral(TUNESTEAD_BUNDLE_ID ".%1.socket").arg(getuid()));
    }

    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(TUNESTEAD_EXECUTABLE), arguments);
    }

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
};

/// Ends a process this test started, and waits for it.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class SecondLaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSecondLaunchHandsItsURLToTheFirst()
    {
        Instance instance;
        // A click action, so the forwarded link reaches the track store and is answered in the log.
        instance.writeSettings("[General]\nwidgetClickAction=lastfm\nhasSeenWelcomeWindow=true\n");

        QProcess first;
        instance.start(first, { u"--hidden"_s });
        QVERIFY2(first.waitForStarted(kStartTimeoutMs), qPrintable(first.errorString()));
        QString firstLog;
        const auto readFirst = [&] {
            firstLog += QString::fromUtf8(first.readAllStandardError());
            return firstLog;
        };
        // Once its socket exists it takes what later launches hand over.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instance.socketPath()), kStartTimeoutMs);

        const QString trackID = u"6F1C2B4A-0D3E-4F5A-9B8C-7D6E5F4A3B2C"_s;
        QProcess second;
        instance.start(second, { u"tunestead-beta://widget/open?trackID="_s + trackID });
        QVERIFY(second.waitForFinished(kStartTimeoutMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second one never opened the database or started anything of its own.
        QVERIFY(!QString::fromUtf8(second.readAllStandardError()).contains(u"Starting PublishingService"));

        QTRY_VERIFY_WITH_TIMEOUT(readFirst().contains(u"Track not found for ID: "_s + trackID), kStartTimeoutMs);
        QVERIFY(first.state() == QProcess::Running);

        // A launch without a URL is a reopen of the running one.
        QProcess third;
        instance.start(third, {});
        QVERIFY(third.waitForFinished(kStartTimeoutMs));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(first.state() == QProcess::Running);

        stop(first);
    }
};

TUNESTEAD_TEST(SecondLaunchTest)
#include "second_launch_test.moc"
