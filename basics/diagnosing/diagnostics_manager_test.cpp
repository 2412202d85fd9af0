/*
 * Tests how DiagnosticsManager is set up, how its log calls are recorded, and how a report gets
 * from memory to a saved file, a mail window and a closing alert. A fake desktop answers for the
 * folders, the save panel and the mail programs and notes what it was asked; its clock is advanced
 * by hand, so delays cost no real time. init() empties the test folder and installs the fakes, and
 * cleanup() lets pending delays run out before it removes them. The manager and its log outlive a
 * single test, so log checks count from a mark taken earlier.
 */
#include "basics/app_details/app_details.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "basics/diagnosing/diagnostics_test_support.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "testing/environment_override.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tunestead;
using namespace std::chrono_literals;

namespace {

const QString kSupport = QStringLiteral("support@tunestead.org");

// The parameters are taken by value so that the coroutine owns them: a suspended answer keeps its
// clock alive even if init() has meanwhile put a new FakeDesktop in place.
QCoro::Task<std::optional<QString>> answerPanel(std::shared_ptr<TestClock> clock, Duration delay,
                                                std::optional<QString> answer)
{
    // Without a delay the answer is there at once and a test need not touch the clock. With one,
    // the sharing stays suspended until the clock has been advanced that far.
    if (delay > Duration::zero())
        co_await clock->sleep(delay);
    co_return answer;
}

/// Records what the report flow asks of the desktop.
struct FakeDesktop
{
    // The closures made by client() read these settings when they are called, not when the client
    // is made, so a change takes effect on the next call.
    QString desktop;
    QString downloads;
    QString home;
    bool sandboxed = false;
    // No value means that the user cancelled the panel; otherwise this is the full path of the
    // file to write, folder and name.
    std::optional<QString> panelAnswer;
    Duration panelDelay = Duration::zero();
    LauncherAnswer composer = LauncherAnswer::opened;
    /// Whether a mail program takes the feedback mail.
    bool feedbackMailOpens = true;

    // From here on come the recordings, in the order of the calls. A test starts with them empty
    // because init() assigns a fresh FakeDesktop.
    QList<SavePanelRequest> panels;
    QStringList revealed;
    QList<MailComposition> mails;
    QStringList feedbackMails;
    /// What the feedback mail's alert would add, should no mail program open it.
    QStringList feedbackNotes;
    QList<PostSaveAlert> alerts;
    /// The notes of the alerts that told, without opening anything, that no mail program opened.
    QStringList unopenedMailNotes;
    // Shared with the client and with a panel answer that is still waiting. A fresh FakeDesktop
    // brings a new clock, so time advanced in one test does not count in the next.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();

    // The closures hold a pointer to this object, so it must stay at its address for as long as
    // the client may be called. Assigning a new FakeDesktop to the same member, as init() does,
    // keeps that address valid.
    DiagnosticsSharingClient client()
    {
        // The members are filled by position: the order here has to follow the declaration of
        // DiagnosticsSharingClient. The first three closures have the same shape, so swapping two
        // of them would still compile.
        return {
            [this] { return desktop; },
            [this] { return downloads; },
            [this] { return home; },
            [this] { return sandboxed; },
            [this](SavePanelRequest request) {
                panels << request;
                return answerPanel(clock, panelDelay, panelAnswer);
            },
            [this](QString path) { revealed << path; },
            [this](MailComposition mail) -> QCoro::Task<LauncherAnswer> {
                // Neither mail callback awaits anything, so its body ends during the call. A body
                // that suspends would reach its captured pointer through the closure, which would
                // then have to live until it resumed.
                mails << mail;
                co_return composer;
            },
            [this](QString text, QString note) -> QCoro::Task<bool> {
                feedbackMails << text;
                feedbackNotes << note;
                co_return feedbackMailOpens;
            },
            [this](QString, QString note) { unopenedMailNotes << note; },
            [this](PostSaveAlert alert) { alerts << alert; },
            clock,
        };
    }
};

QByteArray contents(const QString &path)
{
    // A missing file and an empty one both give an empty array, so a check that a report was
    // written has to ask for content.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList logMessagesSince(qsizetype mark)
{
    // The mark is an earlier logSize(): with a mark of 3 and five entries now, the messages at
    // index 3 and 4 come back. A mark equal to the current size gives an empty list.
    QStringList messages;
    const auto entries = DiagnosticsManager::logger()->entries();
    for (qsizetype i = mark; i < entries.size(); ++i)
        messages << entries[i].message;
    return messages;
}

qsizetype logSize()
{
    // The logger is used without a null check, so a successful DiagnosticsManager::create() has to
    // come first.
    return DiagnosticsManager::logger()->entries().size();
}

DiagnosticsReporter section(const QString &title, const QString &label, const QString &value)
{
    // The strings are captured by value because the reporter is called later, when the report is
    // generated, and by then the arguments are gone.
    return [=] { return DiagnosticsReportSection{title, {{label, value}}}; };
}

} // namespace

class DiagnosticsManagerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Declared before m_scope and therefore destroyed after it, since the client installed in that
    // scope points back to this object.
    FakeDesktop m_desktop;
    // The receiving end of the ErrorTracking installed by init(). Since each test gets a new one,
    // the event counts start from zero.
    std::shared_ptr<testing::RecordingErrorTransport> m_errors;
    std::unique_ptr<DependencyScope> m_scope;

    // An empty path stays empty instead of naming the root folder, because the data rows use it
    // for "nothing".
    QString inRoot(const QString &relative) const { return relative.isEmpty() ? QString() : m_root.filePath(relative); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_root.isValid());
        // One temporary folder serves the whole class, so what the previous test left must go.
        // This removes the root itself too, which is why it is made again right after.
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
        // Folders, answers, recordings and clock are all replaced here, so whatever a test changes
        // on the fake ends with that test.
        m_desktop = FakeDesktop();
        m_desktop.home = m_root.filePath(u"home"_qs);
        m_desktop.desktop = m_root.filePath(u"Desktop"_qs);
        m_desktop.downloads = m_root.filePath(u"Downloads"_qs);
        for (const QString &folder : {m_desktop.home, m_desktop.desktop, m_desktop.downloads})
            QDir().mkpath(folder);
        auto [tracking, transport] = testing::RecordingErrorTransport::client();
        m_errors = transport;
        m_scope = std::make_unique<DependencyScope>();
        m_scope->set<ErrorTracking>(tracking);
        m_scope->set<DiagnosticsSharingClient>(m_desktop.client());
    }

    void cleanup()
    {
        // A test that failed half-way leaves its post-save alert waiting on this clock; left
        // there, it keeps a later test's wait for idle from ever ending.
        m_desktop.clock->advance(std::chrono::minutes(1));
        // The scope is dropped only after this, so that work which the advanced clock has released
        // still runs with the fakes installed.
        TestClock::drainPostedWork();
        m_scope.reset();
    }

    // create() hands back the manager and also makes it the one that shared() returns. A second
    // call replaces the shared manager, so the latest one counts.
    void createNamesTheFileAndBecomesShared()
    {
        const auto first = DiagnosticsManager::create({section(u"A"_qs, u"a"_qs, u"1"_qs)}, std::nullopt, {},
                                                      u"first@tunestead.org"_qs);
        QCOMPARE(first->filename, DiagnosticsManager::filenameFor(AppDetails::name()));
        QCOMPARE(first->supportEmail, u"first@tunestead.org"_qs);
        QCOMPARE(first->reporters.size(), 1);
        // Passing std::nullopt has to remain "no filters at all", which is a different value from
        // an empty list of filters.
        QVERIFY(!first->filters);
        QCOMPARE(DiagnosticsManager::shared(), first);
        const auto second = DiagnosticsManager::create({}, std::nullopt, {}, kSupport);
        QCOMPARE(DiagnosticsManager::shared(), second);
        QVERIFY(DiagnosticsManager::logger());
    }

    void logCallsReachTheLog()
    {
        DiagnosticsManager::create({}, std::nullopt, {}, kSupport);
        // Tests that ran earlier in this process may have left entries, so only those after this
        // mark are compared.
        const qsizetype mark = logSize();
        // The line after this call must stay directly below it: it takes __LINE__ - 1 as the line
        // that the entry's location has to name. Anything put between the two would shift the
        // expected number.
        DiagnosticsManager::log(u"Recognized <a> song"_qs);
        const int line = __LINE__ - 1;
        DiagnosticsManager::log(u"[Migration] v3 applied"_qs, u"/src/app/persistence/migrator.cpp"_qs, u"migrate()"_qs, 88);
        DiagnosticsManager::log(std::runtime_error("disk full"), u"🔴 Export failed"_qs);
        DiagnosticsManager::log(std::runtime_error("timeout"));

        const auto entries = DiagnosticsManager::logger()->entries().mid(mark);
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0].message, u"Recognized <a> song"_qs);
        QCOMPARE(entries[0].location, u"diagnostics_manager_test.cpp:L"_qs + QString::number(line));
        QCOMPARE(entries[1].location, u"migrator.cpp:L88"_qs);
        QVERIFY(entries[2].isError);
        QCOMPARE(entries[2].message, u"🔴 Export failed"_qs);
        QCOMPARE(entries[2].errorText, u"disk full"_qs);
        QVERIFY(entries[3].isError);
        QCOMPARE(entries[3].errorText, u"timeout"_qs);
    }

    // The log stays on once it was set up, even when a later set-up fails.
    void laterFailedSetUpIsReportedAndTheLogStaysOn()
    {
        // Sets the log up even when this test is run alone; without a logger from before there
        // would be nothing that could stay on.
        DiagnosticsManager::create({}, std::nullopt, {}, kSupport);
        const auto before = DiagnosticsManager::logger();
        // An ordinary file takes the place of the data folder, and no folder can be created at a
        // path where a file exists.
        QFile blocker(m_root.filePath(u"blocker"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        {
            // The override lasts for this block only, so the checks after it run with the usual
            // data folder again.
            const testing::EnvironmentOverride dataFolder("TUNESTEAD_DATA_DIR", blocker.fileName().toUtf8());
            // These expectations must come before create(). They also act as checks, since Qt Test
            // fails a test whose announced message never arrives.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Could not create the folder"_qs));
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Failed to setup Diagnostics Logger: "_qs));
            DiagnosticsManager::create({}, std::nullopt, {}, kSupport);
        }

        QCOMPARE(m_errors->events().size(), 1);
        QCOMPARE(m_errors->events()[0][u"contexts"_qs][u"Custom Metadata"_qs].toObject(), QJsonObject());
        // The logger has to be the very same one as before, not a replacement that happens to
        // work.
        QCOMPARE(DiagnosticsManager::logger(), before);
        const qsizetype mark = logSize();
        DiagnosticsManager::log(u"still logging"_qs);
        QCOMPARE(logMessagesSince(mark), QStringList{u"still logging"_qs});
    }

    // The first five columns set up the fake desktop, the last four say what must come of it.
    // Values are matched to columns by position, so a new column needs a value at the same place
    // in every row.
    void sharingFlow_data()
    {
        QTest::addColumn<bool>("sandboxed");
        QTest::addColumn<QString>("panelAnswer"); // relative to the test root; empty: cancelled
        QTest::addColumn<QStringList>("missing"); // folders of the test root that do not exist
        QTest::addColumn<LauncherAnswer>("composer");
        QTest::addColumn<bool>("feedbackMailOpens");
        QTest::addColumn<QString>("saved"); // relative; empty: nothing saved
        QTest::addColumn<QStringList>("feedbackMails"); // "%root%" stands for the test root
        // A piece of text that exactly one of the messages logged during the sharing must contain.
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("errorEvents");

        const QString report = DiagnosticsManager::filenameFor(AppDetails::name());
        const QString onDesktop = u"Desktop/"_qs + report;
        const QStringList none;
        const LauncherAnswer opened = LauncherAnswer::opened;
        const LauncherAnswer noComposer = LauncherAnswer::nothingToOpenWith;
        QTest::newRow("outside the sandbox: straight to the Desktop")
            << false << QString() << none << opened << true << onDesktop << QStringList{}
            << u"Writing diagnostic report to "_qs << 0;
        // This row and the next remove folders one by one to pin down the fallback order: Desktop,
        // then downloads, then home.
        QTest::newRow("no Desktop folder: the downloads folder")
            << false << QString() << QStringList{u"Desktop"_qs} << opened << true << u"Downloads/"_qs + report
            << QStringList{}
            << u"Writing diagnostic report to "_qs << 0;
        QTest::newRow("no Desktop nor downloads folder: home")
            << false << QString() << QStringList{u"Desktop"_qs, u"Downloads"_qs} << opened << true << u"home/"_qs + report
            << QStringList{} << u"Writing diagnostic report to "_qs << 0;
        // The path from the panel is used as it stands, with both its folder and its name, so the
        // name proposed by the manager does not appear in the result.
        QTest::newRow("inside the sandbox: the chosen folder and name")
            << true << u"Reports/support report.html"_qs << none << opened << true << u"Reports/support report.html"_qs
            << QStringList{} << u"Writing diagnostic report to "_qs << 0;
        // The empty answer becomes std::nullopt in sharingFlow(). Cancelling is no error: the text
        // goes into a feedback mail, nothing is written and no error event is sent.
        QTest::newRow("panel cancelled: feedback mail without attachment")
            << true << QString() << none << opened << true << QString()
            << QStringList{u"Opted to not save diagnostic report"_qs}
            << u"Customer cancelled saving diagnostic report"_qs << 0;
        // The expected list holds one empty string, which means one feedback mail without prepared
        // text. An empty list would mean that no feedback mail was asked for.
        QTest::newRow("no mail composer: plain feedback mail, still revealed")
            << false << QString() << none << noComposer << true << onDesktop << QStringList{QString()}
            << u"Email composition service not available"_qs << 0;
        // Neither the composer nor the feedback mail opened: the mail's alert is the only one, and
        // it says where the report was saved.
        QTest::newRow("no mail program at all: one alert, naming the report")
            << false << QString() << none << noComposer << false << onDesktop << QStringList{QString()}
            << u"Email composition service not available"_qs << 0;
        // The desktop's mail handler failed, or its chooser was cancelled: the mailto link would
        // bring the same handler up again, so it is not opened, and no "attach it" follows.
        QTest::newRow("mail declined: one alert at once, no link opened")
            << false << QString() << none << LauncherAnswer::declined << true << onDesktop << QStringList{}
            << u"Email composition declined"_qs << 0;
        // Home is the last folder tried, so with all three gone the write is attempted there and
        // fails. The text names that folder, and the failure is sent to error tracking once.
        QTest::newRow("not even a home folder: write fails")
            << false << QString() << QStringList{u"Desktop"_qs, u"Downloads"_qs, u"home"_qs} << opened << true << QString()
            << QStringList{u"Diagnostics report couldn't be written to %root%/home"_qs}
            << u"🔴 Failed to write diagnostic report to file"_qs << 1;
        // The chosen folder is not created on the user's behalf, nor is the report put elsewhere:
        // the write fails and the mail says where.
        QTest::newRow("chosen folder missing: the text names it")
            << true << u"Gone/report.html"_qs << none << opened << true << QString()
            << QStringList{u"Diagnostics report couldn't be written to %root%/Gone"_qs}
            << u"🔴 Failed to write diagnostic report to file"_qs << 1;
    }

    void sharingFlow()
    {
        QFETCH(bool, sandboxed);
        QFETCH(QString, panelAnswer);
        QFETCH(QStringList, missing);
        QFETCH(LauncherAnswer, composer);
        QFETCH(bool, feedbackMailOpens);
        QFETCH(QString, saved);
        QFETCH(QStringList, feedbackMails);
        QFETCH(QString, logged);
        QFETCH(int, errorEvents);

        // Made for every row, though only the row with a chosen report name saves into it. The
        // folder "Gone" is deliberately not made.
        QDir().mkpath(m_root.filePath(u"Reports"_qs));
        // init() has just created the three standard folders, so a row takes away the ones it
        // wants to be absent.
        for (const QString &folder : missing)
            QDir(m_root.filePath(folder)).removeRecursively();
        m_desktop.sandboxed = sandboxed;
        m_desktop.panelAnswer = panelAnswer.isEmpty() ? std::nullopt : std::optional(inRoot(panelAnswer));
        m_desktop.composer = composer;
        m_desktop.feedbackMailOpens = feedbackMailOpens;
        m_scope->set<DiagnosticsSharingClient>(m_desktop.client());

        // The one section given here is what the saved HTML is searched for later on, which shows
        // that the manager's own reporters reached the file.
        const auto manager = DiagnosticsManager::create({section(u"App State"_qs, u"Baseline enrichment queue"_qs, u"4"_qs)},
                                                        std::nullopt, {}, kSupport);
        // Taken after create(), so messages logged by the set-up cannot be mistaken for those of
        // the sharing.
        const qsizetype mark = logSize();
        // Announced only for rows that expect a failed write, because an announced message that
        // stays away would fail the other rows.
        if (errorEvents)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Failed to write diagnostic report to file: "_qs));
        // The task ends without waiting for the closing alert, whose delay hangs on the test
        // clock. That leaves it to the steps below to move the time.
        testing::waitForTask(manager->shareReportViaEmail(manager->makeReport()));

        QCOMPARE(m_desktop.panels.size(), sandboxed ? 1 : 0);
        if (sandboxed) {
            const SavePanelRequest &panel = m_desktop.panels.first();
            QCOMPARE(panel.startFolder, m_desktop.desktop);
            QCOMPARE(panel.proposedName, manager->filename);
            QCOMPARE(panel.mimeTypes, QStringList{u"text/html"_qs});
            QVERIFY(!panel.title.isEmpty());
            QVERIFY(!panel.message.isEmpty());
        }
        // The root's path is known only at run time, so the rows carry a placeholder. With a root
        // of /tmp/x, "%root%/Gone" turns into "/tmp/x/Gone".
        for (QString &mail : feedbackMails)
            mail.replace(u"%root%"_qs, m_root.path());
        QCOMPARE(m_desktop.feedbackMails, feedbackMails);
        // On failure the whole list of messages is printed, as a bare count would not tell which
        // one was missing or doubled.
        QVERIFY2(logMessagesSince(mark).filter(logged).size() == 1, qPrintable(logMessagesSince(mark).join(u'\n')));
        QCOMPARE(m_errors->events().size(), errorEvents);
        if (errorEvents)
            QCOMPARE(m_errors->events()[0][u"contexts"_qs][u"Custom Metadata"_qs].toObject(), QJsonObject());

        // Without a saved file there is nothing to reveal, attach or announce. Ten seconds are
        // well beyond the alert's delay of three, so an alert started by mistake would have shown
        // by then.
        if (saved.isEmpty()) {
            QVERIFY(m_desktop.revealed.isEmpty());
            QVERIFY(m_desktop.mails.isEmpty());
            m_desktop.clock->advance(10s);
            QVERIFY(m_desktop.alerts.isEmpty());
            QVERIFY(!QFile::exists(m_root.filePath(u"Desktop/"_qs + manager->filename)));
            return;
        }

        const QString path = inRoot(saved);
        QVERIFY(!contents(path).isEmpty());
        QVERIFY(QString::fromUtf8(contents(path)).contains(u"<h2>App State</h2>"_qs));
        QCOMPARE(m_desktop.revealed, QStringList{path});
        QCOMPARE(m_desktop.mails.size(), 1);
        QCOMPARE(m_desktop.mails[0].subject, AppDetails::name() + u' ' + AppDetails::versionWithBuild() + u" feedback");
        QCOMPARE(m_desktop.mails[0].recipients, QStringList{kSupport});
        QCOMPARE(m_desktop.mails[0].attachmentPath, path);
        QVERIFY(logMessagesSince(mark).contains(u"Writing diagnostic report to "_qs + QUrl::fromLocalFile(path).toString()));

        // The sentence is built from the real path, so it follows the report to the fallback
        // folders and to a name chosen in the panel.
        const QString note = u"A diagnostics report was saved as \u201c"_qs + QFileInfo(path).fileName() + u"\u201d in "_qs
            + QFileInfo(path).absolutePath() + u". Please attach it to your mail."_qs;
        // The note goes along with the feedback mail because no composer could attach the file;
        // the user has to be told where to find it.
        if (composer == LauncherAnswer::nothingToOpenWith)
            QCOMPARE(m_desktop.feedbackNotes, QStringList{note});
        QCOMPARE(m_desktop.unopenedMailNotes,
            composer == LauncherAnswer::declined ? QStringList{note} : QStringList{});
        // Two cases end here, each having shown its alert already: a declined mail, and a missing
        // composer whose feedback mail did not open either. A missing composer with a working
        // feedback mail goes on to the delayed alert.
        if (composer == LauncherAnswer::declined || (composer != LauncherAnswer::opened && !feedbackMailOpens)) {
            // No second alert comes up after it.
            m_desktop.clock->advance(10s);
            QVERIFY(m_desktop.alerts.isEmpty());
            return;
        }

        // The alert comes 3 s after the write, whatever the mail window does.
        m_desktop.clock->advance(2999ms);
        QVERIFY(m_desktop.alerts.isEmpty());
        m_desktop.clock->advance(1ms);
        QCOMPARE(m_desktop.alerts.size(), 1);
        // It says where the report went, which is not always the Desktop.
        QVERIFY2(m_desktop.alerts[0].informativeText.contains(u"\u201c"_qs + QFileInfo(path).fileName() + u"\u201d in "_qs
                                                              + QFileInfo(path).absolutePath()),
                 qPrintable(m_desktop.alerts[0].informativeText));
        QVERIFY(!m_desktop.alerts[0].messageText.isEmpty());
        QVERIFY(!m_desktop.alerts[0].buttonTitle.isEmpty());
        // The note on attaching the report only where a mail opened.
        QCOMPARE(m_desktop.alerts[0].informativeText.contains(u"attach"_qs), composer == LauncherAnswer::opened || feedbackMailOpens);
    }

    void anEarlierReportIsReplaced()
    {
        const auto manager = DiagnosticsManager::create({}, std::nullopt, {}, kSupport);
        const QString path = QDir(m_desktop.desktop).filePath(manager->filename);
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier report");
        old.close();
        // The report is put together by hand, so the file can be compared byte for byte; the text
        // of a generated one holds the time and system details.
        testing::waitForTask(manager->shareReportViaEmail({DiagnosticsManager::reportName(), "<html>new</html>"}));
        QCOMPARE(contents(path), QByteArray("<html>new</html>"));
        // Lets the alert's delay run out, so that nothing of this sharing is still waiting when
        // the test ends.
        m_desktop.clock->run();
    }

    // The report carries the log's listens: only its user reads it, whatever the umask, also
    // where an earlier report was readable by others.
    void theReportIsTheUsersAlone_data()
    {
        QTest::addColumn<bool>("earlierReport");
        QTest::newRow("new") << false;
        QTest::newRow("replacing one of mode 0644") << true;
    }

    void theReportIsTheUsersAlone()
    {
        QFETCH(bool, earlierReport);
        const auto manager = DiagnosticsManager::create({}, std::nullopt, {}, kSupport);
        const QString path = QDir(m_desktop.desktop).filePath(manager->filename);
        // With this mask a file created with the usual 0666 would end up as 0644. The 0600
        // expected below can then only come from the writing code, not from a strict mask of the
        // environment.
        const mode_t previousMask = ::umask(022);
        if (earlierReport) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an earlier report");
            old.close();
            // The old file's mode is set outright and does not depend on the mask. If the new
            // content simply went into that file, it would keep 0644 and the check below would
            // fail.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                    | QFileDevice::ReadOther));
        }
        testing::waitForTask(manager->shareReportViaEmail({DiagnosticsManager::reportName(), "<html>new</html>"}));
        ::umask(previousMask);
        QCOMPARE(contents(path), QByteArray("<html>new</html>"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // st_mode also carries the file type; masking with 0777 leaves the permission bits, which
        // must be read and write for the owner and nothing else.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        m_desktop.clock->run();
    }

    // A write that fails half-way leaves the earlier report as it was.
    void aFailedWriteKeepsTheEarlierReport()
    {
        const auto manager = DiagnosticsManager::create({}, std::nullopt, {}, kSupport);
        const QString path = QDir(m_desktop.desktop).filePath(manager->filename);
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier report");
        old.close();

        // Files may not grow past 64 KiB while the 1 MiB report is written.
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write returns an error instead, and that is the failure wanted here.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process
        // may raise the soft one again afterwards.
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Failed to write diagnostic report to file: "_qs));
        // The 1,048,576 bytes are sixteen times the 65,536 allowed, so the write starts normally
        // and breaks off on the way.
        testing::waitForTask(manager->shareReportViaEmail({DiagnosticsManager::reportName(), QByteArray(1024 * 1024, 'x')}));
        // The limit and the signal handler are restored before the checks, so that they do not
        // affect other files this process writes.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        QCOMPARE(contents(path), QByteArray("an earlier report"));
        QCOMPARE(m_desktop.feedbackMails, QStringList{u"Diagnostics report couldn't be written to Desktop"_qs});
        QVERIFY(m_desktop.revealed.isEmpty());
        // The earlier report must be the only file listed: a partly written one may not be left
        // beside it.
        QCOMPARE(QDir(m_desktop.desktop).entryList(QDir::Files), QStringList{manager->filename});
    }

    // The report starts from `shared()`, so the latest manager's sections and address count.
    void shareDiagnosticReportReturnsOnceTheSharingStarted()
    {
        DiagnosticsManager::create({section(u"First"_qs, u"x"_qs, u"1"_qs)}, std::nullopt, {}, u"first@tunestead.org"_qs);
        DiagnosticsManager::create({section(u"Second"_qs, u"y"_qs, u"2"_qs)}, std::nullopt, {}, u"second@tunestead.org"_qs);
        // The delayed panel holds the sharing at a known point, so the test can tell "started"
        // from "finished".
        m_desktop.sandboxed = true;
        m_desktop.panelAnswer = m_root.filePath(u"Desktop/chosen.html"_qs);
        m_desktop.panelDelay = 1s;
        m_scope->set<DiagnosticsSharingClient>(m_desktop.client());

        // This returns although the clock has not moved and the panel has not answered. The two
        // checks after it confirm that the panel was asked for and that no file exists yet.
        testing::waitForTask(DiagnosticsManager::shared()->shareDiagnosticReport());
        QCOMPARE(m_desktop.panels.size(), 1);
        QVERIFY(!QFile::exists(m_desktop.panelAnswer.value()));

        m_desktop.clock->advance(1s);
        // Retried for a while, because the steps after the panel's answer may need further turns
        // of the event loop.
        QTRY_COMPARE(m_desktop.mails.size(), 1);
        QCOMPARE(m_desktop.mails[0].recipients, QStringList{u"second@tunestead.org"_qs});
        const QString html = QString::fromUtf8(contents(m_desktop.panelAnswer.value()));
        QVERIFY(html.contains(u"<h2>Second</h2>"_qs));
        QVERIFY(!html.contains(u"<h2>First</h2>"_qs));
        // The write happened at second 1 of the test clock, so its alert is due at second 4, which
        // this step reaches.
        m_desktop.clock->advance(3s);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QVERIFY(m_desktop.alerts[0].informativeText.contains(u"chosen.html"_qs));
        // The sharing went on by itself after its call had returned; waiting here keeps it from
        // running into the next test.
        testing::waitForTask(waitUntilIdle());
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included below
// it.
TUNESTEAD_TEST(DiagnosticsManagerTest)
#include "diagnostics_manager_test.moc"
