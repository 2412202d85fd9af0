// One main for every folder's test executable: sets test mode, the offscreen platform and a
// private data folder, then runs each registered QtTest class.
//
// Built three times: with a QCoreApplication (the default), a QGuiApplication (pixmaps, fonts,
// the clipboard, opening URLs) or a QApplication (widgets). Most tests need no GUI, and a core
// application starts without loading a platform plugin or fonts.
//
// Runtime issues (an unimplemented dependency call, a test store's unmet expectation) fail the
// running test; one reported outside any test function, or from another thread, fails the
// executable.
//
// TUNESTEAD_TEST_CLASS=Name runs one class only; other arguments go to QtTest as usual.
#include "kit/deps/dependency_scope.h" // test mode selects the test values
#include "kit/deps/issue_reporting.h"
#include "testing/test_registry.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#if defined(TUNESTEAD_TEST_WIDGETS)
#include "basics/view_extensions/accessible_item_views.h"
#include "basics/view_extensions/button_actions.h"
#include "basics/view_extensions/accessible_text.h"

#include <QApplication>
using TestApplication = QApplication;
#elif defined(TUNESTEAD_TEST_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace tunestead::testing {

namespace {
std::vector<std::pair<QByteArray, TestFactory>> &tests()
{
    static std::vector<std::pair<QByteArray, TestFactory>> list;
    return list;
}
} // namespace

int registerTest(const char *name, TestFactory factory)
{
    tests().emplace_back(QByteArray(name), std::move(factory));
    return int(tests().size());
}

namespace {
std::atomic<int> issuesOutsideTests{0};

void failRunningTest(const tunestead::Issue &issue)
{
    const QByteArray text = issue.text().toUtf8();
    const QByteArray file = issue.file.isEmpty() ? QByteArray("unknown") : issue.file;
    if (QThread::currentThread() == QCoreApplication::instance()->thread() && QTest::currentTestFunction()) {
        QTest::qFail(text.constData(), file.constData(), issue.line);
        return;
    }
    ++issuesOutsideTests;
    qCritical("Runtime issue outside a test function: %s (%s:%d)", text.constData(), file.constData(), issue.line);
}

/// QtTest's crash handler stays installed after a class's run wherever the signal had its
/// default action, and the next class's handler then takes it for the action to hand the signal
/// on to: a fault would print its trace and fault again, without end. Each class starts from the
/// actions the process had.
class FatalSignalActions
{
public:
    FatalSignalActions()
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], nullptr, &m_saved[i]);
    }
    void restore() const
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &m_saved[i], nullptr);
    }

private:
    // The signals QtTest's crash handler takes.
    static constexpr std::array kSignals { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGPIPE,
        SIGTERM };
    std::array<struct sigaction, kSignals.size()> m_saved {};
};

/// What a class left posted when it ended (a coroutine's wake-up that a test clock or a latch
/// fired, a deleteLater) runs before the next class starts and before the application ends:
/// otherwise the application drops it unrun, with the frames and objects it would have freed.
void finishPostedWork()
{
    // Each round runs what the one before posted; a chain of resumptions is short.
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
} // namespace

} // namespace tunestead::testing

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    tunestead::setIssueReporter(tunestead::testing::failRunningTest);

    QTemporaryDir dataDir;
    qputenv("TUNESTEAD_DATA_DIR", dataDir.path().toUtf8());

    TestApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("TunesteadTests"));
    app.setApplicationName(QStringLiteral("Tunestead"));
#if defined(TUNESTEAD_TEST_WIDGETS)
    // As the program's composition root does: Qt's own answers for a text field's words hang,
    // its list items report the focus wherever it is, and a check box's action does not click it.
    tunestead::accessible_text::installForQtTextFields();
    tunestead::installForQtItemViews();
    tunestead::installClickingButtonActions();
#endif

    const QByteArray only = qgetenv("TUNESTEAD_TEST_CLASS");
    const tunestead::testing::FatalSignalActions signalActions;
    int failures = 0;
    for (auto &[name, factory] : tunestead::testing::tests()) {
        if (!only.isEmpty() && only != name)
            continue;
        // Each class starts from fresh dependency values.
        tunestead::resetDependencies();
        std::unique_ptr<QObject> test(factory());
        failures += QTest::qExec(test.get(), argc, argv);
        signalActions.restore();
        test.reset();
        tunestead::testing::finishPostedWork();
    }
    // The last class's dependency values (its test clocks among them) go while the application
    // can still run what their going posts.
    tunestead::resetDependencies();
    tunestead::testing::finishPostedWork();
    failures += tunestead::testing::issuesOutsideTests;
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
