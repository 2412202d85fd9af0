/*
 * Exercises the holder of the export folder permission against real temporary folders, in-memory
 * settings and a scripted chooser, so no dialog opens. Each case builds a Fixture, usually stores
 * a bookmark or sets the chooser's answer, and then checks three places that have to agree: the
 * holder's fields, the stored setting and the signals. Making a second holder over the same
 * settings stands for a restart of the application. The later cases cover access itself: the count
 * while a body runs, errors from the body, and folders that cannot be used.
 */
#include "app/services/folder_access/exports_folder_access.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

// QTest::addColumn and QFETCH look a column's type up as a metatype; the macro has to stand at
// global scope, outside the namespaces.
Q_DECLARE_METATYPE(std::optional<QUrl>)

namespace {

// Computes the bookmark apart from makeBookmark, which refuses anything but an existing local
// folder. That lets the tests store bookmarks of missing, relative or plain file paths: "exports"
// becomes "ZXhwb3J0cw==".
QString bookmarkOf(const QString &path)
{
    return QString::fromLatin1(path.toUtf8().toBase64());
}

/// A chooser that answers the folder the test set and records what it was asked.
struct ScriptedChooser
{
    // Shared, because the holder keeps its own copy of the chooser function: an answer set after
    // the holder was made still reaches it, and its requests are visible to the test.
    std::shared_ptr<std::optional<QUrl>> answer = std::make_shared<std::optional<QUrl>>();
    std::shared_ptr<QList<FolderChooserRequest>> requests = std::make_shared<QList<FolderChooserRequest>>();

    FolderChooser client() const
    {
        return { .chooseFolder
            = [answer = answer, requests = requests](FolderChooserRequest request) -> QCoro::Task<std::optional<QUrl>> {
            requests->append(request);
            const std::optional<QUrl> chosen = *answer;
            co_return chosen;
        } };
    }
};

// The holder refers to these settings, so a test declares its Fixture first and the holder after
// it; destruction then runs in the safe order. The temporary folder is deleted with the Fixture.
struct Fixture
{
    QTemporaryDir root;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    ScriptedChooser chooser;

    QString folder(const QString &name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Each call builds a fresh holder, which restores from whatever the settings contain at that
    // moment.
    std::unique_ptr<ExportsFolderAccess> holder()
    {
        return std::make_unique<ExportsFolderAccess>(*settings, chooser.client());
    }
    QString stored() const { return settings->value(ExportsFolderAccess::bookmarkSetting()); }
};

// The unreachable co_return is what makes this a coroutine. Without it the exception would leave
// the plain call instead of travelling through the awaited task.
QCoro::Task<void> failingBody()
{
    throw std::runtime_error("disk on fire");
    co_return;
}

} // namespace

class ExportsFolderAccessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restoreReadsTheStoredFolder_data()
    {
        QTest::addColumn<QString>("stored"); // "<folder>" stands for the bookmark of an existing folder
        QTest::addColumn<bool>("granted");

        // A null string means that nothing is written to the settings, which differs from storing
        // an empty text.
        QTest::newRow("nothing stored") << QString() << false;
        QTest::newRow("an existing folder") << u"<folder>"_s << true;
        QTest::newRow("a folder that is gone (stale)") << bookmarkOf(u"/no/such/folder/anywhere"_s) << false;
        // Decoding has to be strict: the text is a good bookmark with one extra character, and a
        // lenient decoder would skip the line break and grant the folder.
        QTest::newRow("a line break in the text") << u"<folder>\n"_s << false;
        QTest::newRow("not Base64") << u"%%%not base64%%%"_s << false;
        QTest::newRow("a relative path") << bookmarkOf(u"exports"_s) << false;
        QTest::newRow("a file, not a folder") << u"<file>"_s << false;
    }

    void restoreReadsTheStoredFolder()
    {
        QFETCH(QString, stored);
        QFETCH(bool, granted);
        Fixture f;
        const QString folder = f.folder(u"exports"_s);
        QFile file(f.root.filePath(u"plain.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The temporary paths exist only now, not when the rows were made, so the placeholders are
        // filled in here. "<folder>\n" becomes the valid bookmark followed by a line break; a null
        // text has nothing to replace and stays null.
        stored.replace(u"<folder>"_s, bookmarkOf(folder)).replace(u"<file>"_s, bookmarkOf(file.fileName()));
        if (!stored.isNull())
            f.settings->setValue(ExportsFolderAccess::bookmarkSetting(), stored);

        const auto holder = f.holder();
        QCOMPARE(holder->isGranted(), granted);
        if (granted) {
            QCOMPARE(holder->status(), SecurityScopedFolderBookmarkStatus::granted());
            QCOMPARE(holder->bookmarkURL(), std::optional<QUrl>(QUrl::fromLocalFile(folder)));
            QCOMPARE(holder->bookmarkBase64(), std::optional<QString>(stored));
            QCOMPARE(f.stored(), stored);
        } else {
            // A failed restore leaves no folder and an emptied setting, so the user picks again.
            QCOMPARE(holder->status(), SecurityScopedFolderBookmarkStatus::none());
            QCOMPARE(holder->bookmarkURL(), std::nullopt);
            QCOMPARE(holder->bookmarkBase64(), std::nullopt);
            QCOMPARE(f.stored(), QString());
            // The key exists even in the row that stored nothing: a failed restore writes an empty
            // value instead of removing the setting.
            QVERIFY(f.settings->contains(ExportsFolderAccess::bookmarkSetting().name));
        }
    }

    void choosingAFolderGrantsIt()
    {
        Fixture f;
        const auto holder = f.holder();
        const QString folder = f.folder(u"my exports"_s);
        *f.chooser.answer = QUrl::fromLocalFile(folder);
        // The spy starts after construction, when nothing is granted, so the single signal counted
        // below is the change from false to true.
        QSignalSpy granted(holder.get(), &ExportsFolderAccess::isGrantedChanged);

        const FolderAccessResult result = waitForTask(holder->requestFolderAccess());
        QCOMPARE(result, FolderAccessResult(true));
        QCOMPARE(holder->status(), SecurityScopedFolderBookmarkStatus::granted());
        QCOMPARE(holder->bookmarkURL(), std::optional<QUrl>(QUrl::fromLocalFile(folder)));
        QCOMPARE(f.stored(), bookmarkOf(folder));
        QCOMPARE(granted.count(), 1);

        QCOMPARE(f.chooser.requests->size(), 1);
        const FolderChooserRequest request = f.chooser.requests->first();
        QCOMPARE(request.startFolder, ExportsFolderAccess::defaultExportsFolder());
        QVERIFY(request.startFolder.endsWith(u"/Tunestead"_s));
        QCOMPARE(request.message, u"Select a folder for Tunestead exports"_s);
        QCOMPARE(request.confirmButton, u"Select Folder"_s);

        // The next start finds the same folder.
        QCOMPARE(f.holder()->bookmarkURL(), std::optional<QUrl>(QUrl::fromLocalFile(folder)));
    }

    // Both rows must count as a cancellation: no answer at all, and an answer that holds an empty
    // URL.
    void cancellingKeepsTheGrant_data()
    {
        QTest::addColumn<std::optional<QUrl>>("answer");
        QTest::newRow("closed without a folder") << std::optional<QUrl>();
        QTest::newRow("confirmed without a URL") << std::optional<QUrl>(QUrl());
    }

    void cancellingKeepsTheGrant()
    {
        QFETCH(std::optional<QUrl>, answer);
        Fixture f;
        const QString folder = f.folder(u"exports"_s);
        f.settings->setValue(ExportsFolderAccess::bookmarkSetting(), bookmarkOf(folder));
        const auto holder = f.holder();
        *f.chooser.answer = answer;

        const FolderAccessResult result = waitForTask(holder->requestFolderAccess());
        QCOMPARE(result, FolderAccessResult(SecurityScopedFolderBookmarkError::userCancelledPermissionsDialog));
        QVERIFY(holder->isGranted());
        QCOMPARE(holder->bookmarkURL(), std::optional<QUrl>(QUrl::fromLocalFile(folder)));
        QCOMPARE(f.stored(), bookmarkOf(folder));
    }

    // An sftp URL is not a local folder, so no bookmark can be made from it. The holder loses its
    // grant and reports the error, but the earlier URL and the stored text stay, which is why a
    // new holder over the same settings is granted again.
    void aFolderWithoutBookmarkFailsAndKeepsTheOldOne()
    {
        Fixture f;
        const QString folder = f.folder(u"exports"_s);
        f.settings->setValue(ExportsFolderAccess::bookmarkSetting(), bookmarkOf(folder));
        const auto holder = f.holder();
        *f.chooser.answer = QUrl(u"sftp://server.example/music"_s);

        const FolderAccessResult result = waitForTask(holder->requestFolderAccess());
        QCOMPARE(result, FolderAccessResult(SecurityScopedFolderBookmarkError::unableToRestoreBookmark));
        QCOMPARE(holder->status(),
            SecurityScopedFolderBookmarkStatus::failed(SecurityScopedFolderBookmarkError::unableToRestoreBookmark));
        QVERIFY(!holder->isGranted());
        QCOMPARE(holder->bookmarkURL(), std::optional<QUrl>(QUrl::fromLocalFile(folder)));
        QCOMPARE(f.stored(), bookmarkOf(folder));

        // After a restart the old folder is granted again.
        QVERIFY(f.holder()->isGranted());
    }

    // The answer differs from the stored folder only by a trailing slash. The path has to be
    // normalised before it is compared and stored, otherwise the URL would seem to change and its
    // signal would fire.
    void choosingTheSameFolderAgainKeepsTheStatusQuiet()
    {
        Fixture f;
        const QString folder = f.folder(u"exports"_s);
        f.settings->setValue(ExportsFolderAccess::bookmarkSetting(), bookmarkOf(folder));
        const auto holder = f.holder();
        *f.chooser.answer = QUrl::fromLocalFile(folder + u"/"_s);
        QSignalSpy status(holder.get(), &ExportsFolderAccess::statusChanged);
        QSignalSpy url(holder.get(), &ExportsFolderAccess::bookmarkURLChanged);

        QCOMPARE(waitForTask(holder->requestFolderAccess()), FolderAccessResult(true));
        QCOMPARE(status.count(), 0);
        QCOMPARE(url.count(), 0);
        QCOMPARE(f.stored(), bookmarkOf(folder));
    }

    void accessRunsTheBodyAndEndsWithIt()
    {
        Fixture f;
        f.settings->setValue(ExportsFolderAccess::bookmarkSetting(), bookmarkOf(f.folder(u"exports"_s)));
        const auto holder = f.holder();

        // The explicit std::function type is needed: withFolderAccess deduces T from it, and a
        // bare lambda would not match. The body itself compares the count, since it is 1 only
        // while the body runs.
        std::function<QCoro::Task<bool>()> answering
            = [&holder]() -> QCoro::Task<bool> { co_return holder->activeAccessCount() == 1; };
        QVERIFY(waitForTask(holder->withFolderAccess(answering)));
        QCOMPARE(holder->activeAccessCount(), 0);

        // A failing body ends the access too, and its own error reaches the caller.
        std::function<QCoro::Task<void>()> failing = failingBody;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitForTask(holder->withFolderAccess(failing)));
        QCOMPARE(holder->activeAccessCount(), 0);
    }

    void accessWithoutAUsableFolderThrows_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("no folder") << false;
        QTest::newRow("the folder was removed") << true;
    }

    void accessWithoutAUsableFolderThrows()
    {
        QFETCH(bool, withFolder);
        Fixture f;
        const QString folder = f.folder(u"exports"_s);
        if (withFolder)
            f.settings->setValue(ExportsFolderAccess::bookmarkSetting(), bookmarkOf(folder));
        const auto holder = f.holder();
        // Removed only after the holder has restored it. The holder therefore still knows the
        // folder, and the check made when access starts has to notice that it is gone; removing it
        // earlier would repeat the first row.
        QDir(folder).removeRecursively();

        bool ran = false;
        std::function<QCoro::Task<void>()> body = [&ran]() -> QCoro::Task<void> {
            ran = true;
            co_return;
        };
        try {
            waitForTask(holder->withFolderAccess(body));
            QFAIL("the body ran without a folder");
        } catch (const SecurityScopedFolderBookmarkException &error) {
            QCOMPARE(error.error(), SecurityScopedFolderBookmarkError::unableToWrite);
            QCOMPARE(QString::fromUtf8(error.what()), u"Unable to write to folder"_s);
        }
        // The access must be refused before the body starts, and a refused access must not be
        // counted.
        QVERIFY(!ran);
        QCOMPARE(holder->activeAccessCount(), 0);
    }

    // The text for unableToWrite is not checked here; accessWithoutAUsableFolderThrows compares it
    // through what().
    void errorsDescribeThemselves()
    {
        QCOMPARE(userFacingDescription(SecurityScopedFolderBookmarkError::unableToRestoreBookmark),
            u"Unable to restore folder bookmark"_s);
        QCOMPARE(
            userFacingDescription(SecurityScopedFolderBookmarkError::unableToRead), u"Unable to read from folder"_s);
        QCOMPARE(userFacingDescription(SecurityScopedFolderBookmarkError::userCancelledPermissionsDialog),
            u"Folder selection was cancelled"_s);
    }
};

TUNESTEAD_TEST(ExportsFolderAccessTest)
#include "exports_folder_access_test.moc"
