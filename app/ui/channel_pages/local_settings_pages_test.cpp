/*
 * Tests the settings pages for the Apple Music and Deezer links, for exported files and for
 * workflows. The pages are hosted over in-memory settings and a recorder of sent actions, with
 * scripted versions of the folder chooser, the export actions and the workflow listing. Clicking a
 * switch or choosing a workflow sends an action and does not change the config by itself, so the
 * tests compare the recorded actions. Choosing a folder, regenerating files and listing workflows
 * are coroutines, which is why a settling step stands between a trigger and its checks.
 */
#include "app/services/folder_access/exports_folder_access.h"
#include "app/ui/channel_pages/apple_music_settings_page.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/deezer_settings_page.h"
#include "app/ui/channel_pages/files_settings_model.h"
#include "app/ui/channel_pages/files_settings_page.h"
#include "app/ui/channel_pages/shortcuts_settings_page.h"
#include "app/ui/channel_pages/workflow_list_model.h"
#include "app/ui/hint.h"
#include "app/ui/wheel_test_support.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// Lets spawned coroutines end and then delivers the events they left behind. It must not be called
// while a listing sleeps on the test clock, since only the test itself can end that wait.
void settleLocalPage()
{
    waitForTask(waitUntilIdle());
    QCoreApplication::processEvents();
}

// Walks the actions from the newest back, so after several clicks the latest config change is the
// one returned. Other kinds of action are passed over, and nullopt means that no config change was
// sent.
std::optional<ChannelsTabFeature::UpdateConfig> lastConfigChange(const SentActions &sent)
{
    for (auto it = sent.actions.crbegin(); it != sent.actions.crend(); ++it) {
        if (const auto *change = std::get_if<ChannelsTabFeature::UpdateConfig>(&*it))
            return *change;
    }
    return std::nullopt;
}

/// The Files page over its own export-folder holder (in-memory settings, a scripted chooser) and a
/// fake of the channel's two actions.
struct FilesPageFixture
{
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    QTemporaryDir folder;
    // Read when the chooser runs, so a test can set it after the page is built. Left unset, it
    // makes the chooser answer as if it had been cancelled.
    std::optional<QUrl> chosen;
    std::shared_ptr<ExportsFolderAccess> access;
    DependencyScope scope;
    SentActions sent;
    QList<ChannelInstance> regenerated;
    QList<ChannelInstance> opened;
    // Runs for each regeneration after the instance has been recorded. An exception thrown here
    // makes the regeneration fail, and the call still counts in `regenerated`.
    std::function<void()> regeneration = [] {};
    FilesSettingsPage *page = nullptr;
    std::unique_ptr<PageHost> host;

    /// With a folder, it is `inside` the temporary folder (the temporary folder itself when empty).
    explicit FilesPageFixture(bool withFolder, TextMap config = {}, bool enabled = true, const QString &inside = {})
        : exportPath(inside.isEmpty() ? folder.path() : folder.filePath(inside))
    {
        if (withFolder) {
            // The folder is created first, because `inside` can name one that does not exist yet.
            // The bookmark then goes into the settings before the holder is built over them, so
            // the holder starts out with access granted.
            QDir().mkpath(exportPath);
            settings->setValue(ExportsFolderAccess::bookmarkSetting(), *ExportsFolderAccess::makeBookmark(url()));
        }
        // This callback and the channel actions below capture `this`, so the fixture must not be
        // copied or moved once it is built.
        FolderChooser chooser { .chooseFolder = [this](FolderChooserRequest) -> QCoro::Task<std::optional<QUrl>> {
            co_return chosen;
        } };
        access = std::make_shared<ExportsFolderAccess>(*settings, chooser);
        scope.set<ExportsFolderAccessKey>(access);
        scope.set<FilesPageChannel>({
            .openFolder = [this](const ChannelInstance &instance) { opened.append(instance); },
            .regenerateAllMonthFiles = [this](const ChannelInstance &instance) -> QCoro::Task<void> {
                regenerated.append(instance);
                regeneration();
                co_return;
            },
        });
        const ChannelInstance instance = pageInstance(ChannelType::files, u"files"_qs, enabled, config, u"My exports"_qs);
        page = new FilesSettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
    }

    QUrl url() const { return QUrl::fromLocalFile(exportPath); }

    // Has to be declared after `folder`, whose path its initialiser reads, because members are
    // initialised in the order of their declaration.
    const QString exportPath;
};

/// A workflow list the page reads: waits `delay` on the test clock, then answers or fails.
struct ScriptedWorkflows
{
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    Duration delay {};
    std::function<QStringList()> answer = [] { return QStringList { u"Log track"_qs, u"Post to chat"_qs }; };
    int calls = 0;

    // The client points back to this object, which therefore has to outlive it.
    // WorkflowsPageFixture sees to that by declaring `workflows` before the scope that holds the
    // client.
    WorkflowNamesClient client()
    {
        return { .fetchWorkflowNames = [this]() -> QCoro::Task<QStringList> {
            // Counted before the wait, so a listing that is still held on the clock already shows
            // in `calls`.
            ++calls;
            if (delay > Duration::zero())
                co_await clock->sleep(delay);
            // Asked after the wait, so the answer in force when the delay ends is the one given.
            // If it throws, the listing fails with that exception.
            QStringList names = answer();
            co_return names;
        } };
    }
};

// The Workflows page over a scripted listing. Without a delay the constructor returns once the
// first listing is in; with one it returns while the listing still waits, and the test has to
// advance the clock.
struct WorkflowsPageFixture
{
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    ScriptedWorkflows workflows;
    DependencyScope scope;
    SentActions sent;
    ChannelInstance instance;
    ShortcutsSettingsPage *page = nullptr;
    std::unique_ptr<PageHost> host;

    explicit WorkflowsPageFixture(TextMap config = {}, bool enabled = true, Duration delay = {})
    {
        workflows.delay = delay;
        // Put in force before the page is built, because the page asks for its first listing
        // without any prompting from the test.
        scope.set<WorkflowNamesClient>(workflows.client());
        instance = pageInstance(ChannelType::shortcuts, u"shortcuts"_qs, enabled, std::move(config));
        page = new ShortcutsSettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
        // A listing held on the test clock must not be waited for.
        if (delay > Duration::zero()) {
            // Runs the work that is already due and no more, which leaves the listing pending on
            // the clock.
            TestClock::drainPostedWork();
            QCoreApplication::processEvents();
        } else {
            settleLocalPage();
        }
    }

    WorkflowPicker *picker(const QString &key) const { return page->picker(key); }
    QStringList allKeys() const
    {
        // The config keys of the five pickers, which also serve to look the pickers up on the
        // page.
        return { u"autoWorkflow"_qs, u"manualWorkflow"_qs, u"onLikeWorkflow"_qs, u"onUnlikeWorkflow"_qs,
            u"onForgetWorkflow"_qs };
    }
};

} // namespace

// A test with a `_data` partner runs once for each row and builds its page anew, so no page state
// passes from one row to the next.
class LocalSettingsPagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linkPagesShowTheirFixedTitleAndSwitch_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("Apple Music") << int(ChannelType::appleMusic) << u"Apple Music"_qs
                                     << u"Enable Apple Music actions"_qs << u"apple_music_page"_qs;
        QTest::newRow("Deezer") << int(ChannelType::deezer) << u"Deezer"_qs << u"Enable Deezer actions"_qs
                                << u"deezer_page"_qs;
    }
    void linkPagesShowTheirFixedTitleAndSwitch()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        QFETCH(QString, toggle);
        QFETCH(QString, screenshot);
        std::unique_ptr<Settings> settings = Settings::createInMemory();
        SentActions sent;
        const auto channelType = ChannelType(type);
        // The instance starts switched off and has a display name of its own, which lets the
        // checks show that the page keeps its fixed title instead of "Other name".
        const ChannelInstance instance = pageInstance(channelType, rawValue(channelType), false, {}, u"Other name"_qs);
        // Both branches of the conditional need a common type, so one pointer is cast to the base
        // class and the other converts to it.
        ChannelPageFrame *page = channelType == ChannelType::appleMusic
            ? static_cast<ChannelPageFrame *>(new AppleMusicSettingsPage(instance, sent.sender(), { settings.get() }))
            : new DeezerSettingsPage(instance, sent.sender(), { settings.get() });
        PageHost host(page, instance);
        QCOMPARE(page->header()->title(), title);
        QCOMPARE(page->enableToggle()->text(), toggle);
        QVERIFY(!page->enableToggle()->isChecked());
        QVERIFY(page->hint()->isVisible());
        host.saveScreenshot(screenshot);

        page->enableToggle()->click();
        QCOMPARE(sent.actions.size(), 1);
        QCOMPARE(sent.actions.first(), ChannelsTabFeature::Action(ChannelsTabFeature::SetEnabled { true }));
        // The toggle shows what the tab hands back, not the click.
        QVERIFY(!page->enableToggle()->isChecked());
        // Plays the part of the tab, which answers the action by handing the page an instance that
        // is switched on.
        ChannelInstance on = instance;
        on.isEnabled = true;
        page->update(on, {});
        QVERIFY(page->enableToggle()->isChecked());
        QCOMPARE(page->header()->title(), title);

        // The setting changes while the page is open. Once events are processed the hint is gone,
        // while the header and the switch stay.
        settings->setValue(Hint::showHintsKey(), false);
        QCoreApplication::processEvents();
        QVERIFY(!page->hint()->isVisible());
        QVERIFY(page->header()->isVisible());
        QVERIFY(page->enableToggle()->isVisible());
    }

    void theLinkPagesHints()
    {
        // The compared text stops at the opening bracket of the link, so the test does not depend
        // on the whole address. The next check just looks for the name of the help page in it.
        QVERIFY(AppleMusicSettingsPage::hintText().startsWith(
            u"When enabled, recognized tracks will show an *Open in Apple Music* action in their menu (if the track "
            "is known to Apple Music). [Learn more\u2026]("_qs));
        QVERIFY(AppleMusicSettingsPage::hintText().contains(u"channel-apple-music"_qs));
        const QString deezer = DeezerSettingsPage::hintText();
        QVERIFY(deezer.contains(u"No Deezer account required. [Learn more\u2026]("_qs));
        QVERIFY(deezer.contains(u"channel-deezer"_qs));
        // This hint goes on after the link, so its ending is checked as well, including the blank
        // line that makes it a paragraph of its own.
        QVERIFY(deezer.endsWith(
            u")\n\nTrack details from Deezer are only fetched and stored while this channel is active."_qs));
    }

    void onlyTheRealHomeFolderIsAbbreviated_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("inside the home") << u"/home/alice/Documents/Exports"_qs << u"~/Documents/Exports"_qs;
        QTest::newRow("the home itself") << u"/home/alice"_qs << u"~"_qs;
        QTest::newRow("another user's home") << u"/home/bob/Exports"_qs << u"/home/bob/Exports"_qs;
        QTest::newRow("a longer name") << u"/home/alicia/Exports"_qs << u"/home/alicia/Exports"_qs;
        QTest::newRow("elsewhere") << u"/media/Data/Exports"_qs << u"/media/Data/Exports"_qs;
        QTest::newRow("the other platform's folder") << u"/Users/Shared/Exports"_qs << u"/Users/Shared/Exports"_qs;
    }
    void onlyTheRealHomeFolderIsAbbreviated()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(FilesSettingsModel::abbreviatedPath(path, u"/home/alice"_qs), shown);
        // A trailing slash on the home folder must make no difference:
        // "/home/alice/Documents/Exports" is still shown as "~/Documents/Exports".
        QCOMPARE(FilesSettingsModel::abbreviatedPath(path, u"/home/alice/"_qs), shown);
        // With the root as home, every absolute path would lie inside it. Nothing is shortened
        // then, so "/media/Data/Exports" stays as it is.
        QCOMPARE(FilesSettingsModel::abbreviatedPath(path, u"/"_qs), path);
    }

    void withoutAFolderTheFilesPageAsksForOne()
    {
        FilesPageFixture fixture(false);
        QCOMPARE(fixture.page->header()->title(), u"Local Files"_qs);
        QCOMPARE(fixture.page->enableToggle()->text(), u"Enable file export"_qs);
        QVERIFY(fixture.page->notice()->isVisible());
        QVERIFY(!fixture.page->locationRow()->isVisible());
        QVERIFY(!fixture.page->openFolderButton()->isVisible());
        // With no folder chosen, choosing one is the step that comes next, so its button is the
        // default. The format switches and the regeneration are disabled, as there is nowhere to
        // write to.
        QVERIFY(fixture.page->changeFolderButton()->button()->isDefault());
        QVERIFY(!fixture.page->jsonlToggle()->isEnabled());
        QVERIFY(!fixture.page->csvToggle()->isEnabled());
        QVERIFY(!fixture.page->regenerateButton()->button()->isEnabled());
        fixture.host->saveScreenshot(u"files_page"_qs);
    }

    void aChosenFolderShowsItsLocation()
    {
        FilesPageFixture fixture(false);
        // Has to be set before the trigger, because the chooser reads it when it runs.
        fixture.chosen = fixture.url();
        fixture.page->changeFolderButton()->trigger();
        settleLocalPage();
        QVERIFY(fixture.page->locationRow()->isVisible());
        QVERIFY(!fixture.page->notice()->isVisible());
        // The expected text goes through the same helper with the real home folder, so the check
        // holds wherever the system puts its temporary folders.
        QCOMPARE(fixture.page->locationValue()->text(),
            FilesSettingsModel::abbreviatedPath(fixture.folder.path(), QDir::homePath()));
        QVERIFY(fixture.page->jsonlToggle()->isEnabled());
        QVERIFY(fixture.page->regenerateButton()->button()->isEnabled());
        fixture.host->saveScreenshot(u"files_page_with_folder"_qs);

        fixture.page->openFolderButton()->trigger();
        settleLocalPage();
        QCOMPARE(fixture.opened.size(), 1);
        // The display name shows that the page passes its own instance on to the channel.
        QCOMPARE(fixture.opened.first().displayName, u"My exports"_qs);
    }

    // The export folder goes while the page is open: the channel has no folder to write into
    // then, and the page says so at once, as it does before a folder is chosen. Back where it
    // was, it is the folder again; a newly chosen one takes its place.
    void aFolderThatGoesShowsAsNoFolder_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<QString>("gone");
        QTest::newRow("removed") << QString() << u"remove"_qs;
        QTest::newRow("renamed") << QString() << u"rename"_qs;
        // Here the export folder is a child of the temporary folder, and the parent is deleted.
        // Neither the folder nor the one above it is left to be found.
        QTest::newRow("with the folder above it") << u"exports"_qs << u"remove above"_qs;
    }
    void aFolderThatGoesShowsAsNoFolder()
    {
        QFETCH(QString, inside);
        QFETCH(QString, gone);
        FilesPageFixture fixture(true, {}, true, inside);
        FilesSettingsPage *page = fixture.page;
        QVERIFY(page->locationRow()->isVisible());
        const QString path = fixture.exportPath;
        if (gone == u"remove")
            QVERIFY(QDir(path).removeRecursively());
        else if (gone == u"rename")
            QVERIFY(QDir().rename(path, path + u"-old"_qs));
        else
            QVERIFY(QDir(fixture.folder.path()).removeRecursively());
        // The holder still names the folder; neither it nor the tab tells the page.
        QVERIFY(fixture.access->isGranted());
        // Nothing in the test prompts the page here, so it has to notice the change on disk by
        // itself, and the check polls until it does.
        QTRY_VERIFY(page->notice()->isVisible());
        QVERIFY(!page->locationRow()->isVisible());
        QVERIFY(!page->openFolderButton()->isVisible());
        QVERIFY(page->changeFolderButton()->button()->isDefault());
        QVERIFY(!page->jsonlToggle()->isEnabled());
        QVERIFY(!page->csvToggle()->isEnabled());
        QVERIFY(!page->regenerateButton()->button()->isEnabled());
        if (gone == u"remove")
            fixture.host->saveScreenshot(u"files_page_folder_removed"_qs);

        // Renaming back returns the very same folder. In the other cases a new, empty one is made
        // at the old path, and mkpath() also creates the missing folder above it.
        if (gone == u"rename")
            QVERIFY(QDir().rename(path + u"-old"_qs, path));
        else
            QVERIFY(QDir().mkpath(path));
        QTRY_VERIFY(page->locationRow()->isVisible());
        QVERIFY(!page->notice()->isVisible());
        QVERIFY(page->jsonlToggle()->isEnabled());
        QVERIFY(page->regenerateButton()->button()->isEnabled());

        QTemporaryDir other;
        // The folder is removed once more, so that the new choice is made from the state without a
        // folder.
        QVERIFY(QDir(path).removeRecursively());
        QTRY_VERIFY(page->notice()->isVisible());
        fixture.chosen = QUrl::fromLocalFile(other.path());
        page->changeFolderButton()->trigger();
        // No polling is needed this time: the new folder comes through the chooser that the page
        // itself started, and settling is enough to see it shown.
        settleLocalPage();
        QVERIFY(page->locationRow()->isVisible());
        QCOMPARE(page->locationValue()->text(), FilesSettingsModel::abbreviatedPath(other.path(), QDir::homePath()));
        QVERIFY(page->regenerateButton()->button()->isEnabled());
        if (gone == u"remove")
            fixture.host->saveScreenshot(u"files_page_folder_chosen_again"_qs);
    }

    void aCancelledChooserChangesNothing()
    {
        FilesPageFixture fixture(false);
        // `chosen` was left unset, so the chooser answers with no folder. The notice stays and no
        // access is granted.
        fixture.page->changeFolderButton()->trigger();
        settleLocalPage();
        QVERIFY(fixture.page->notice()->isVisible());
        QVERIFY(!fixture.access->isGranted());
    }

    void theFormatsFollowTheirRules_data()
    {
        QTest::addColumn<TextMap>("config");
        QTest::addColumn<bool>("jsonl");
        QTest::addColumn<bool>("csv");
        // The two formats have opposite defaults: JSONL is on unless its text is "false", and CSV
        // is off unless its text is "true". So "yes" leaves both where a missing key would, JSONL
        // on and CSV off.
        QTest::newRow("neither key") << TextMap {} << true << false;
        QTest::newRow("false and true") << TextMap { { u"exportJSONL"_qs, u"false"_qs }, { u"exportCSV"_qs, u"true"_qs } }
                                        << false << true;
        QTest::newRow("other texts") << TextMap { { u"exportJSONL"_qs, u"yes"_qs }, { u"exportCSV"_qs, u"yes"_qs } }
                                     << true << false;
    }
    void theFormatsFollowTheirRules()
    {
        QFETCH(TextMap, config);
        QFETCH(bool, jsonl);
        QFETCH(bool, csv);
        FilesPageFixture fixture(true, config);
        QCOMPARE(fixture.page->jsonlToggle()->isChecked(), jsonl);
        QCOMPARE(fixture.page->csvToggle()->isChecked(), csv);
        fixture.page->jsonlToggle()->click();
        // The text sent is the opposite of what the switch showed. In the row "other texts" JSONL
        // is on, so the click sends "false", not a variant of "yes".
        QCOMPARE(lastConfigChange(fixture.sent),
            std::optional(ChannelsTabFeature::UpdateConfig { u"exportJSONL"_qs, jsonl ? u"false"_qs : u"true"_qs }));
        fixture.page->csvToggle()->click();
        QCOMPARE(lastConfigChange(fixture.sent),
            std::optional(ChannelsTabFeature::UpdateConfig { u"exportCSV"_qs, csv ? u"false"_qs : u"true"_qs }));
    }

    void aFailedRegenerationIsShown()
    {
        FilesPageFixture fixture(true);
        // The text of the exception is what the page is expected to show, unchanged.
        fixture.regeneration = [] { throw std::runtime_error("No export folder selected"); };
        fixture.page->regenerateButton()->trigger();
        settleLocalPage();
        QCOMPARE(fixture.regenerated.size(), 1);
        QVERIFY(fixture.page->regenerationError()->isVisible());
        QCOMPARE(fixture.page->regenerationError()->text(), u"No export folder selected"_qs);
        // The button comes back after a failure, so the user can try again.
        QVERIFY(fixture.page->regenerateButton()->button()->isEnabled());

        // The next run that succeeds takes the message away.
        fixture.regeneration = [] {};
        fixture.page->regenerateButton()->trigger();
        settleLocalPage();
        QCOMPARE(fixture.regenerated.size(), 2);
        QVERIFY(!fixture.page->regenerationError()->isVisible());
    }

    void aSwitchedOffFilesInstanceShowsOnlyTheFirstSection()
    {
        // A folder is there, so being switched off is the one reason left for hiding the sections.
        FilesPageFixture fixture(true, {}, false);
        QVERIFY(fixture.page->enableToggle()->isVisible());
        QVERIFY(!fixture.page->sections()->isVisible());
    }

    void theWorkflowsPageWaitsForTheFirstListing()
    {
        // "autoPublish" is on so that the column with the automatic workflow is shown too, and all
        // five pickers can be checked alike. The 2 s delay keeps the first listing pending until
        // the clock is advanced.
        WorkflowsPageFixture fixture({ { u"autoPublish"_qs, u"true"_qs } }, true, 2s);
        QCOMPARE(fixture.page->header()->title(), u"Workflows"_qs);
        QCOMPARE(fixture.page->enableToggle()->text(), u"Enable Workflows channel"_qs);
        // One listing serves all five pickers; they do not ask for one each.
        QCOMPARE(fixture.workflows.calls, 1);
        for (const QString &key : fixture.allKeys()) {
            // The key is given as the message, since a plain failure inside the loop would not
            // tell which picker it was.
            QVERIFY2(fixture.picker(key)->progress()->isVisibleTo(fixture.page), qPrintable(key));
            QVERIFY(!fixture.picker(key)->pickerView()->isVisibleTo(fixture.page));
        }
        fixture.workflows.clock->advance(2s);
        settleLocalPage();
        for (const QString &key : fixture.allKeys()) {
            QVERIFY(!fixture.picker(key)->progress()->isVisibleTo(fixture.page));
            // The empty text comes first and stands for no workflow; the listed names follow in
            // the order they were returned.
            QCOMPARE(fixture.picker(key)->offeredValues(), (QStringList { QString(), u"Log track"_qs, u"Post to chat"_qs }));
        }
    }

    void theAutomaticWorkflowFollowsItsSwitch_data()
    {
        QTest::addColumn<TextMap>("config");
        QTest::addColumn<bool>("on");
        // Only the text "true" turns this switch on. A missing key and "yes" both leave it off, so
        // workflows do not run automatically unless that was asked for.
        QTest::newRow("absent") << TextMap {} << false;
        QTest::newRow("true") << TextMap { { u"autoPublish"_qs, u"true"_qs } } << true;
        QTest::newRow("other text") << TextMap { { u"autoPublish"_qs, u"yes"_qs } } << false;
    }
    void theAutomaticWorkflowFollowsItsSwitch()
    {
        QFETCH(TextMap, config);
        QFETCH(bool, on);
        WorkflowsPageFixture fixture(config);
        QCOMPARE(fixture.page->autoPublishToggle()->isChecked(), on);
        // The picker for the automatic workflow is of use only while the switch is on, so its
        // column follows the switch.
        QCOMPARE(fixture.page->autoWorkflowColumn()->isVisible(), on);
        fixture.page->autoPublishToggle()->click();
        QCOMPARE(lastConfigChange(fixture.sent),
            std::optional(ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, on ? u"false"_qs : u"true"_qs }));
    }

    void aChoiceIsSentAndNoneIsEmptyText()
    {
        WorkflowsPageFixture fixture({ { u"onLikeWorkflow"_qs, u"Log track"_qs } });
        QComboBox *combo = fixture.picker(u"onLikeWorkflow"_qs)->comboBox();
        QCOMPARE(combo->currentText(), u"Log track"_qs);
        QVERIFY(!fixture.picker(u"onLikeWorkflow"_qs)->warning()->isVisible());
        // The buttons are tested as pointers here: the picker for likes has no refresh button,
        // while the forget and manual ones do.
        QVERIFY(!fixture.picker(u"onLikeWorkflow"_qs)->refreshButton());
        QVERIFY(fixture.picker(u"onForgetWorkflow"_qs)->refreshButton());
        QVERIFY(fixture.picker(u"manualWorkflow"_qs)->refreshButton());
        // `activated` is emitted by hand, because a combo box sends it for a user's choice and not
        // when the index is set in code. Entry 0 is the one for no workflow and sends empty text;
        // entry 2 is "Post to chat", after "Log track" at 1.
        Q_EMIT combo->activated(0);
        QCOMPARE(lastConfigChange(fixture.sent), std::optional(ChannelsTabFeature::UpdateConfig { u"onLikeWorkflow"_qs, QString() }));
        Q_EMIT combo->activated(2);
        QCOMPARE(lastConfigChange(fixture.sent),
            std::optional(ChannelsTabFeature::UpdateConfig { u"onLikeWorkflow"_qs, u"Post to chat"_qs }));
    }

    // Scrolling the page over a workflow picker scrolls the page and chooses nothing.
    void theWheelScrollsPastAPickerThatWasNotChosen()
    {
        // The stored choice is the middle one of three entries, so a wheel turn that did act could
        // move the selection in either direction and would be noticed.
        WorkflowsPageFixture fixture({ { u"onLikeWorkflow"_qs, u"Log track"_qs } });
        QComboBox *combo = fixture.picker(u"onLikeWorkflow"_qs)->comboBox();
        QVERIFY(combo->isVisible());
        QVERIFY(!testing::turnWheel(combo));
        QCOMPARE(combo->currentText(), u"Log track"_qs);
        QCOMPARE(lastConfigChange(fixture.sent), std::nullopt);
    }

    void aStoredWorkflowThatIsGoneStaysSelectedWithAWarning_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("warned");
        QTest::newRow("gone") << u"Old workflow"_qs << true;
        // Blanks count as no choice at all, so there is no missing workflow to warn about and the
        // picker shows "None".
        QTest::newRow("only spaces") << u"   "_qs << false;
        QTest::newRow("listed") << u"Post to chat"_qs << false;
    }
    void aStoredWorkflowThatIsGoneStaysSelectedWithAWarning()
    {
        QFETCH(QString, stored);
        QFETCH(bool, warned);
        WorkflowsPageFixture fixture({ { u"manualWorkflow"_qs, stored } });
        WorkflowPicker *picker = fixture.picker(u"manualWorkflow"_qs);
        QCOMPARE(picker->warning()->isVisible(), warned);
        // The missing workflow is not among the offered values, although the combo box goes on
        // showing its name. The stored choice is thus not silently replaced.
        QCOMPARE(picker->offeredValues(), (QStringList { QString(), u"Log track"_qs, u"Post to chat"_qs }));
        if (warned) {
            QCOMPARE(picker->warning()->text(), u"Workflow \"Old workflow\" not found"_qs);
            QCOMPARE(picker->comboBox()->currentText(), stored);
            fixture.host->saveScreenshot(u"workflows_page"_qs);
        } else if (stored.trimmed().isEmpty()) {
            QCOMPARE(picker->comboBox()->currentText(), u"None"_qs);
        }
    }

    void aFailedListingOffersRetryAndKeepsTheNames()
    {
        WorkflowsPageFixture fixture({ { u"autoPublish"_qs, u"true"_qs }, { u"manualWorkflow"_qs, u"Log track"_qs } });
        // The listing made while the fixture was built has succeeded, so two names are known
        // before this failure. The refresh is therefore call number 2.
        fixture.workflows.answer = []() -> QStringList { throw std::runtime_error("Failed to list workflows: boom"); };
        fixture.picker(u"manualWorkflow"_qs)->refreshButton()->trigger();
        settleLocalPage();
        QCOMPARE(fixture.workflows.calls, 2);
        // The pickers share one listing, so its failure shows in all of them, not just in the one
        // that was refreshed.
        for (const QString &key : fixture.allKeys()) {
            QVERIFY(fixture.picker(key)->errorView()->isVisibleTo(fixture.page));
            QVERIFY(!fixture.picker(key)->pickerView()->isVisibleTo(fixture.page));
            QCOMPARE(fixture.picker(key)->errorText()->text(), u"Failed to list workflows: boom"_qs);
        }
        // The names from the last good listing stay in the model while the pickers show the error,
        // and the failure sends no config change that would lose a stored choice.
        QCOMPARE(fixture.page->workflows()->availableWorkflows(), (QStringList { u"Log track"_qs, u"Post to chat"_qs }));
        QVERIFY(fixture.sent.actions.isEmpty());
        fixture.host->saveScreenshot(u"workflows_page_listing_failed"_qs);

        fixture.workflows.answer = [] { return QStringList { u"Log track"_qs }; };
        // Retrying from a different picker than the one that was refreshed works just as well,
        // because both start the shared listing.
        fixture.picker(u"onLikeWorkflow"_qs)->retryButton()->trigger();
        settleLocalPage();
        QCOMPARE(fixture.workflows.calls, 3);
        QVERIFY(fixture.picker(u"onLikeWorkflow"_qs)->pickerView()->isVisible());
        // After a success the new answer replaces the old names: "Post to chat" is no longer
        // offered.
        QCOMPARE(fixture.picker(u"onLikeWorkflow"_qs)->offeredValues(), (QStringList { QString(), u"Log track"_qs }));
    }

    void anEmptyListingKeepsTheStoredChoice()
    {
        WorkflowsPageFixture fixture({ { u"onForgetWorkflow"_qs, u"Clean up"_qs } });
        fixture.workflows.answer = [] { return QStringList {}; };
        fixture.picker(u"onForgetWorkflow"_qs)->refreshButton()->trigger();
        settleLocalPage();
        WorkflowPicker *picker = fixture.picker(u"onForgetWorkflow"_qs);
        // With no names listed, only the empty entry is offered. The stored name is still shown
        // and gets the warning, so an empty answer does not erase the choice.
        QCOMPARE(picker->offeredValues(), QStringList { QString() });
        QCOMPARE(picker->comboBox()->currentText(), u"Clean up"_qs);
        QVERIFY(picker->warning()->isVisible());
        // A picker with nothing stored has nothing to miss and simply shows "None".
        QCOMPARE(fixture.picker(u"onLikeWorkflow"_qs)->comboBox()->currentText(), u"None"_qs);
    }

    void aSwitchedOffWorkflowsInstanceShowsOnlyTheFirstSection()
    {
        WorkflowsPageFixture fixture({}, false);
        QVERIFY(fixture.page->enableToggle()->isVisible());
        QVERIFY(!fixture.page->sections()->isVisible());
    }
};

TUNESTEAD_TEST(LocalSettingsPagesTest)
#include "local_settings_pages_test.moc"
