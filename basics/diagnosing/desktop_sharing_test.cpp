#include "basics/diagnosing/desktop_sharing.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QAccessible>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// Finds the first visible top-level widget of type T, or null. Hidden widgets are passed over, so
// a dialog that is closed but not yet deleted is not found.
template<typename T>
T *topLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *match = qobject_cast<T *>(widget); match && match->isVisible())
            return match;
    }
    return nullptr;
}

/// A stand-in xdg-email in `bin` running `script`.
void writeXdgEmail(const QTemporaryDir &bin, const QByteArray &script)
{
    QFile file(bin.filePath(u"xdg-email"_qs));
    // A failed QVERIFY returns from this helper only; the calling test goes on, but is still
    // recorded as failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    // findExecutable() accepts only files that may be executed; without ExeOwner the script would
    // count as not installed.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

/// Stands in for the file manager on the test session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    // The slot's name and parameter types form the D-Bus method, a list of strings and one string,
    // so renaming or retyping it would make the call fail with an error reply.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        shown << uris;
        startupIds << startupId;
    }
};

class DesktopSharingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void composeMailHandsTheAttachmentToXdgEmail()
    {
        QTemporaryDir bin;
        // The script writes one argument per line to args.tmp and then renames it, so once
        // args.txt exists it is complete.
        writeXdgEmail(bin, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                           "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");

        // The space in the folder name checks that the path reaches the program as a single
        // argument.
        const MailComposition mail{u"Tunestead 0.1.0 (1) feedback"_qs, {u"support@tunestead.org"_qs},
                                   u"/tmp/some folder/Tunestead-Diagnostics-Report.html"_qs};
        QCOMPARE(testing::waitForTask(composeMailWithXdgEmail(mail, {bin.path()})), LauncherAnswer::opened);
        QTRY_VERIFY(QFile::exists(bin.filePath(u"args.txt"_qs)));
        QFile args(bin.filePath(u"args.txt"_qs));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{u"--subject"_qs, mail.subject, u"--attach"_qs, mail.attachmentPath,
                              u"support@tunestead.org"_qs}));
    }

    void composeMailWithoutXdgEmailIsUnavailable()
    {
        // With a search path given, findExecutable() looks there and not in PATH, so an xdg-email
        // installed on the machine does not affect the result.
        QTemporaryDir empty;
        const MailComposition mail{u"s"_qs, {u"a@b.org"_qs}, u"/tmp/r.html"_qs};
        QCOMPARE(testing::waitForTask(composeMailWithXdgEmail(mail, {empty.path()})), LauncherAnswer::nothingToOpenWith);
    }

    // xdg-email without a mail program says "no method available" and ends with status 3: no
    // mail was composed, whatever started.
    void composeMailWhenXdgEmailFindsNoMailProgram()
    {
        QTemporaryDir bin;
        writeXdgEmail(bin, "#!/bin/sh\necho \"xdg-email: no method available for opening 'mailto:'\" >&2\nexit 3\n");
        const MailComposition mail{u"s"_qs, {u"a@b.org"_qs}, u"/tmp/r.html"_qs};
        QCOMPARE(testing::waitForTask(composeMailWithXdgEmail(mail, {bin.path()})), LauncherAnswer::nothingToOpenWith);
    }

    // xdg-email's other failures: the mail program or the desktop's chooser failed or was turned
    // down (4), or xdg-email refused the mail (1 syntax, 2 attachment missing, 5 no permission).
    // There is a mail handler; trying the same handler again through a mailto link would not help.
    void composeMailThatXdgEmailFailsIsDeclined_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("action failed or declined") << 4;
        QTest::newRow("syntax error") << 1;
        QTest::newRow("attachment missing") << 2;
        QTest::newRow("no permission") << 5;
    }

    void composeMailThatXdgEmailFailsIsDeclined()
    {
        QFETCH(int, status);
        QTemporaryDir bin;
        // For status 4 the script reads "exit 4" after its first line. It prints nothing, so the
        // status alone has to lead to declined.
        writeXdgEmail(bin, "#!/bin/sh\nexit " + QByteArray::number(status) + "\n");
        const MailComposition mail{u"s"_qs, {u"a@b.org"_qs}, u"/tmp/r.html"_qs};
        QCOMPARE(testing::waitForTask(composeMailWithXdgEmail(mail, {bin.path()})), LauncherAnswer::declined);
    }

    // XFCE's xdg-email shows "Choose Preferred Application" and ends once the user answers: a
    // choice cancelled after the launchers' grace is no mail either, as one cancelled before it.
    void composeMailWhenTheUserCancelsTheDesktopsChoiceLate()
    {
        QTemporaryDir bin;
        // The chooser: up until the user (here the test) answers, then ended as exo-open ends.
        writeXdgEmail(bin, "#!/bin/sh\nhere=$(dirname \"$0\")\ntouch \"$here/asking\"\n"
                   "while [ ! -e \"$here/cancelled\" ]; do sleep 0.05; done\nexit 4\n");
        const MailComposition mail{u"s"_qs, {u"a@b.org"_qs}, u"/tmp/r.html"_qs};
        // The task starts running at once and is awaited only at the end, which leaves the test
        // free to play the user in between.
        QCoro::Task<LauncherAnswer> composing = composeMailWithXdgEmail(mail, {bin.path()});
        QTRY_VERIFY(QFile::exists(bin.filePath(u"asking"_qs)));
        QElapsedTimer asking;
        asking.start();
        // Lets half a second more than the launchers' grace go by before cancelling. An
        // implementation that took a program still running after the grace for a success would
        // answer opened here.
        QTRY_VERIFY_WITH_TIMEOUT(asking.elapsed() > (desktopLauncherGrace + std::chrono::milliseconds(500)).count(),
            int((desktopLauncherGrace + std::chrono::seconds(10)).count()));
        // Creating this empty file is the user's cancellation.
        QFile cancelled(bin.filePath(u"cancelled"_qs));
        QVERIFY(cancelled.open(QIODevice::WriteOnly));
        cancelled.close();
        QCOMPARE(testing::waitForTask(std::move(composing)), LauncherAnswer::declined);
    }

    void revealWithoutABusOpensTheFolder()
    {
        QList<QUrl> opened;
        // A connection made from a name that was not connected before is a disconnected one. The
        // fallback then runs inside the call, so the result is checked without waiting.
        revealInFileManager(u"/tmp/reports/r.html"_qs, QDBusConnection(u"not connected"_qs),
                            [&](const QUrl &folder) { opened << folder; });
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(u"/tmp/reports"_qs)});
    }

    void revealAsksTheFileManager()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        // Registering the name would fail while another program owns it, and the call would reach
        // that program instead of the fake.
        if (bus.interface()->isServiceRegistered(kFileManagerService))
            QSKIP("a real file manager owns the name on this bus");
        FakeFileManager fake;
        // The object is registered before the name, so that whoever finds the service also finds
        // the object behind it.
        QVERIFY(bus.registerObject(u"/org/freedesktop/FileManager1"_qs, &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kFileManagerService));
        QList<QUrl> opened;
        revealInFileManager(u"/tmp/my reports/r.html"_qs, bus, [&](const QUrl &folder) { opened << folder; });
        QTRY_COMPARE(fake.shown.size(), 1);
        // The space in the folder name must arrive as %20.
        QCOMPARE(fake.shown[0], QStringList{u"file:///tmp/my%20reports/r.html"_qs});
        QCOMPARE(fake.startupIds, QStringList{QString()});
        QTest::qWait(50); // the reply reaches the caller; it must not fall back
        QVERIFY(opened.isEmpty());
        // Frees the name again; otherwise the fallback test would find the service registered and
        // skip itself.
        bus.unregisterService(kFileManagerService);
        bus.unregisterObject(u"/org/freedesktop/FileManager1"_qs);
    }

    void revealFallsBackWhenNoFileManagerAnswers()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        // A service that is not running may still be activatable: the bus would start it on the
        // call and it would answer, so no fallback would happen.
        const auto activatable = bus.interface()->activatableServiceNames().value();
        if (bus.interface()->isServiceRegistered(kFileManagerService) || activatable.contains(kFileManagerService))
            QSKIP("this bus has a real file manager");
        QList<QUrl> opened;
        revealInFileManager(u"/tmp/reports/r.html"_qs, bus, [&](const QUrl &folder) { opened << folder; });
        // Here the bus is connected and the error comes as a reply, so unlike the case without a
        // bus, the folder opens only after the event loop has run.
        QTRY_COMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(u"/tmp/reports"_qs)});
    }

    void savePanel_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("saved") << true;
        QTest::newRow("cancelled") << false;
    }

    void savePanel()
    {
        QFETCH(bool, accept);
        QTemporaryDir desktop;
        const SavePanelRequest request{desktop.path(), u"Tunestead-Diagnostics-Report.html"_qs,
                                       u"Save Diagnostics Report"_qs, u"Choose where to save it."_qs,
                                       {u"text/html"_qs}};
        auto choosing = chooseSaveLocationWithFileDialog(request);
        QFileDialog *dialog = nullptr;
        // The inner parentheses hold an assignment, repeated on each try until the dialog is
        // visible; `dialog` then points to it.
        QTRY_VERIFY((dialog = topLevel<QFileDialog>()));
        QCOMPARE(dialog->windowTitle(), request.title);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // Compared as QDir objects, so that a different spelling of the same folder does not
        // matter.
        QCOMPARE(QDir(dialog->directory()), QDir(desktop.path()));
        QCOMPARE(dialog->selectedFiles().value(0), desktop.filePath(request.proposedName));
        QCOMPARE(dialog->mimeTypeFilters(), request.mimeTypes);
        QVERIFY(!dialog->isModal());

        // Differs from the proposed name, so the result shows that the user's choice is returned
        // and not the proposal.
        const QString chosen = desktop.filePath(u"edited name.html"_qs);
        if (accept) {
            dialog->selectFile(chosen);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides it
        } else {
            dialog->reject();
        }
        // A task cannot be copied, so it is moved into the wait.
        const std::optional<QString> result = testing::waitForTask(std::move(choosing));
        QCOMPARE(result.has_value(), accept);
        if (accept)
            QCOMPARE(*result, chosen);
        QTRY_VERIFY(!topLevel<QFileDialog>());
    }

    void postSaveAlert()
    {
        showPostSaveAlertBox({u"Diagnostics report saved"_qs, u"Saved as r.html."_qs, u"OK"_qs});
        QMessageBox *box = nullptr;
        // The box is shown without blocking, so the test finds it the way a user would, as a
        // visible window.
        QTRY_VERIFY((box = topLevel<QMessageBox>()));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->text(), u"Diagnostics report saved"_qs);
        QCOMPARE(box->informativeText(), u"Saved as r.html."_qs);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), u"OK"_qs);
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        // A screen reader reads it as an alert, its icon by the kind of alert, and Tab stays on OK.
        box->activateWindow();
        // Keyboard focus needs an active window, which the walk through the buttons below relies
        // on.
        QVERIFY(QTest::qWaitForWindowActive(box));
        TUNESTEAD_VERIFY_ACCESSIBLE(box);
        // The icon label is found by the object name that QMessageBox gives it; a Qt that named it
        // differently would make this lookup return null.
        QCOMPARE(QAccessible::queryAccessibleInterface(box->findChild<QLabel *>(u"qt_msgboxex_icon_label"_qs))
                     ->text(QAccessible::Name),
            u"Information"_qs);
        TUNESTEAD_VERIFY_KEYBOARD_WALK(box);
        // The guard turns null when the box is deleted. The deletion happens after the click has
        // returned, hence the repeated check.
        QPointer<QMessageBox> guard(box);
        box->buttons().first()->click();
        QTRY_VERIFY(!guard);
    }
};

TUNESTEAD_TEST(DesktopSharingTest)
#include "desktop_sharing_test.moc"
