/*
 * Runs the main window's real content, with its sidebar, detail page, menus and notices, on a test
 * database, in-memory settings and keychain, and fake channels and recognition, then checks both
 * what the widgets show and what reached the database and the registry. init() builds the stores,
 * then what uses them; a case adds channels or sets up a fake, calls openWindow() and works the
 * widgets as a user would. Database work is asynchronous, so settle() or a retrying check comes
 * between an action and a look at its result. The fakes push their changes to the window through
 * the callbacks it registered. Cases about which window is active need a window manager and are
 * skipped off the X display.
 */
#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/fake_channels.h"
#include "app/music_recognition/recognition_test_support.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/ui/hint.h"
#include "app/ui/keyring_status_notice.h"
#include "app/ui/main_window/basic_channel_page.h"
#include "app/ui/main_window/channel_detail_pane.h"
#include "app/ui/main_window/main_window_content.h"
#include "app/ui/main_window/main_window_opener.h"
#include "app/ui/text_fit_test_support.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/view_extensions/announcement.h"
#include "kit/async/spawn.h"
#include "kit/async/ready_latch.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "basics/view_extensions/window_roles.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"
#include "testing/x_window_manager.h"

#include <QAccessible>
#include <QScopeGuard>
#include <QTimer>
#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using namespace tunestead;
using namespace tunestead::testing;

namespace {

// In the order shown, so comparing the list checks the order as well as the names.
QStringList rowTitles(const QListWidget *list)
{
    QStringList titles;
    for (int i = 0; i < list->count(); ++i)
        titles << list->item(i)->text();
    return titles;
}

// Takes each action as it comes; a separator would add an empty string.
QStringList menuTitles(const QMenu *menu)
{
    QStringList titles;
    for (const QAction *action : menu->actions())
        titles << action->text();
    return titles;
}

/// A control by its object name and class ("" for none), so a failure says where the focus went.
QString controlName(const QWidget *control)
{
    // Gives for example "removeButton QToolButton". The class is the control's own at run time, so
    // giving a control another class changes the text the focus cases expect.
    return control ? control->objectName() + u' ' + QString::fromLatin1(control->metaObject()->className()) : QString();
}

// Matches the whole label, so a mnemonic's ampersand would count as part of it. Gives nullptr when
// no button has that text.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

/// A recognition service that starts only when allowed.
struct FakeRecognition
{
    bool listening = false;
    // When false, start() changes nothing and sends no change either, so the switch that was
    // clicked must find out for itself that listening did not begin.
    bool allowed = true;
    bool audioServerMissing = false;
    std::optional<QString> serviceProblem;
    // Holds one observer: a later observe() replaces the earlier one, so only the window opened
    // last is told.
    std::function<void(bool)> changed;
    std::function<void(bool)> audioServerChanged;
    std::function<void()> serviceProblemChanged;

    // Every callback captures this object's address, so it must outlive the window and must not
    // move. init() assigns fresh values into the same object, which keeps the address. The QObject
    // passed to the observe functions is ignored, so a callback is not dropped when that object
    // goes.
    RecognitionSwitch client()
    {
        return {
            .isListening = [this] { return listening; },
            .start =
                [this] {
                    if (allowed)
                        set(true);
                },
            .stop = [this] { set(false); },
            .observe = [this](QObject *, std::function<void(bool)> onChange) { changed = std::move(onChange); },
            .isAudioServerMissing = [this] { return audioServerMissing; },
            .observeAudioServer
            = [this](QObject *, std::function<void(bool)> onChange) { audioServerChanged = std::move(onChange); },
            .serviceProblem = [this] { return serviceProblem; },
            .observeServiceProblem
            = [this](QObject *, std::function<void()> onChange) { serviceProblemChanged = std::move(onChange); },
        };
    }
    void setServiceProblem(std::optional<QString> problem)
    {
        // Stored before the call, because the callback carries no value: the observer has to read
        // it back through serviceProblem.
        serviceProblem = std::move(problem);
        if (serviceProblemChanged)
            serviceProblemChanged();
    }
    void setAudioServerMissing(bool value)
    {
        audioServerMissing = value;
        if (audioServerChanged)
            audioServerChanged(value);
    }
    void set(bool value)
    {
        // Set before the call, so an observer that asks isListening from within its callback gets
        // the new answer.
        listening = value;
        if (changed)
            changed(value);
    }
};

} // namespace

/// A keychain whose first read waits (on an unlock dialog) until the test ends it.
class FirstReadWaitingKeychainStore : public MemoryKeychainStore
{
public:
    // Loading until the first read ends. After that locked decides: false gives Available whatever
    // partial says, true gives Partial or Unavailable. refusedForGood does not change the status,
    // only the error.
    KeychainStatus status() const override
    {
        if (!m_read.isOpen())
            return KeychainStatus::Loading;
        return !locked ? KeychainStatus::Available : partial ? KeychainStatus::Partial : KeychainStatus::Unavailable;
    }
    std::optional<KeychainError> unavailableError() const override
    {
        // No error while the read is still waiting, nor once the keyring is open, so a caller must
        // check before using the value.
        if (!m_read.isOpen() || !locked)
            return std::nullopt;
        // Asked before partial, so a lasting refusal wins when both are set.
        if (refusedForGood)
            return KeychainError::accessRefusedForGood(u"1 items stayed locked"_qs, u"Passwords"_qs, false);
        return partial ? KeychainError::promptUnanswered(u"1 items stayed locked"_qs, u"C"_qs)
                       : KeychainError::locked(u"1 items stayed locked"_qs, u"kdewallet"_qs);
    }
    // Waits on the same latch that status() looks at, so one open() both lets the waiters go and
    // ends Loading.
    QCoro::Task<bool> ready(CancellationToken token) override { return m_read.wait(std::move(token)); }
    /// Its prompt dismissed, the keyring stays locked.
    void endFirstRead(bool stayedLocked = false)
    {
        // Set before the latch opens: from then on status() answers by this flag, and anything
        // that asks at once would otherwise see the old value.
        locked = stayedLocked;
        m_read.open();
        announceChange();
    }
    // Runs to its end without suspending and always succeeds, so the count has gone up by the time
    // the click that called it returns.
    QCoro::Task<void> unlock(CancellationToken) override
    {
        ++unlocks;
        locked = false;
        announceChange();
        co_return;
    }
    bool locked = false;
    /// Another keyring serves the rest: the store takes writes, and what the locked one holds waits.
    bool partial = false;
    /// The keyring refuses without asking: asking again cannot help.
    bool refusedForGood = false;
    int unlocks = 0;

private:
    ReadyLatch m_read;
};

class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_store;
    // Used by the channel factory. The keychain the window itself watches is m_windowKeychain.
    std::shared_ptr<MemoryKeychainStore> m_keychain;
    std::unique_ptr<Settings> m_defaults;
    std::unique_ptr<Settings> m_sharedKeys;
    std::shared_ptr<FakeChannelBehaviour> m_behaviour;
    std::shared_ptr<ChannelFactory> m_factory;
    std::unique_ptr<ChannelConfigurationState> m_counter;
    std::shared_ptr<TestClock> m_clock;
    std::unique_ptr<MainWindowOpener> m_opener;
    ChannelRegistry m_registry;
    FakeRecognition m_recognition;
    // The window's own callback, kept when it registers for update news; calling it plays that
    // news. Empty until a window has been opened.
    std::function<void(bool)> m_updateAvailable;
    int m_settingsOpened = 0;
    QStringList m_windowsOpened;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window through Qt's parent and child tree, so it is valid only from openWindow()
    // until m_window is reset.
    MainWindowContent *m_content = nullptr;
    // Put to use only on an X display, and kept for all cases rather than started for each.
    testing::XWindowManager m_windowManager;
    // Null unless a case sets it, which it must do before openWindow(), since the window receives
    // it when it is built.
    std::shared_ptr<KeychainStore> m_windowKeychain;

    ChannelInstancePersistence persistence() const { return ChannelInstancePersistence::live(m_store->context); }

    // The registry goes in as a copy, yet cases read what the window did through m_registry, so
    // copies have to share one state. The settings go in as plain pointers and must outlive the
    // window.
    ChannelsTabFeature feature() const
    {
        ChannelsTabFeature feature;
        feature.registry = m_registry;
        feature.persistence = persistence();
        feature.configurationState = m_counter.get();
        feature.settings = m_defaults.get();
        feature.sharedKeys = m_sharedKeys.get();
        return feature;
    }

    enum class WithMenuBar { no, yes };

    /// The main window as the application builds it: a window titled as the scene, 650 by 600
    /// when it opens, which the user can make larger; with its menu bar where the test needs it.
    void openWindow(WithMenuBar withMenuBar = WithMenuBar::no)
    {
        m_window = std::make_unique<QWidget>();
        m_window->setWindowTitle(MainWindowOpener::mainWindowTitle());
        m_window->setMinimumSize(650, 600);
        m_window->resize(650, 600);
        auto *layout = new QVBoxLayout(m_window.get());
        // Present only on request: the focus case needs it there, to show that the focus does not
        // end up in it.
        if (withMenuBar == WithMenuBar::yes) {
            auto *menuBar = new QMenuBar(m_window.get());
            menuBar->addMenu(u"&Tunestead"_qs)->addAction(u"Quit"_qs);
            menuBar->addMenu(u"&Help"_qs)->addAction(u"Visit website"_qs);
            layout->setMenuBar(menuBar);
        }
        layout->setContentsMargins(0, 0, 0, 0);
        // Parented to m_window, which deletes it. The callbacks capture this test object and
        // record what the window asked for instead of opening anything.
        m_content = new MainWindowContent(
            {
                .tab = {
                    .recognition = m_recognition.client(),
                    .openSettings = [this] { ++m_settingsOpened; },
                    .pageFactory = BasicChannelPage::factory(),
                    .settings = m_defaults.get(),
                    .sharedKeys = m_sharedKeys.get(),
                },
                .openWindow = [this](const QString &identifier) { m_windowsOpened << identifier; },
                .observeUpdateAvailable =
                    [this](QObject *, std::function<void(bool)> changed) { m_updateAvailable = std::move(changed); },
                .opener = m_opener.get(),
                .sharedKeys = m_sharedKeys.get(),
                .clock = m_clock,
                .keychain = m_windowKeychain,
            },
            feature(), m_window.get());
        layout->addWidget(m_content);
        // Wider at a font that needs it, as the application makes it.
        layout->activate();
        // The larger width wins: a layout that needs 700 gives a window of 700 by 600, one that
        // needs 620 keeps 650. The layout is activated first so that its minimum counts the
        // content just added.
        m_window->setMinimumSize(std::max(650, layout->totalMinimumSize().width()), 600);
        m_window->resize(m_window->minimumSize());
        m_window->show();
        settle();
    }

    /// Lets the effects and the database work finish.
    void settle()
    {
        m_clock->run(); // a closed window's Dock-icon refresh sleeps on it
        // A finished task can post events, and their handlers can start new tasks, so one pass is
        // not enough. Each round waits for the tasks and then delivers the events; a longer chain
        // needs another settle() or a retrying check.
        for (int round = 0; round < 3; ++round) {
            waitForTask(waitUntilIdle());
            QCoreApplication::processEvents();
        }
    }

    ChannelsTab *tab() const { return m_content->channelsTab(); }
    ChannelsTabFeature::State state() const { return m_content->channelsTab()->store().state(); }
    // Null while the placeholder shows or when the page is of another class, so cases call it only
    // with a channel selected.
    BasicChannelPage *page() const { return qobject_cast<BasicChannelPage *>(tab()->detailPane()->page()); }

    // Reads the rows from the database, not from the registry's memory, and waits for the result.
    // They come in the sidebar's order, which cases rely on when they index them.
    QList<ChannelInstance> stored() const { return waitForTask(persistence().fetchAll()); }

    // Finds the entry by its visible text. A type that allows one instance leaves the menu once
    // added, so asking for "Last.fm" twice ends in the failure below. That failure leaves only
    // this helper: the calling case goes on, already marked as failed.
    void addThroughMenu(const QString &title)
    {
        for (QAction *action : tab()->addMenu()->actions()) {
            if (action->text() == title) {
                // Returns straight after this: adding a channel can change the menu's entries, so
                // the remaining pointers in the list must not be used.
                action->trigger();
                settle();
                return;
            }
        }
        QFAIL(qPrintable(u"no menu item "_qs + title));
    }

    void selectRow(int row)
    {
        tab()->sidebar()->setCurrentRow(row);
        settle();
    }

    void commit(QLineEdit *field, const QString &text)
    {
        field->setText(text);
        // setText() does not send this signal, which Qt gives for Return or for leaving the field,
        // so it is sent by hand to make the page take the text.
        Q_EMIT field->editingFinished();
        settle();
    }

    // For tables the cases read in no other way. The statement must give one row with one number,
    // such as a COUNT.
    int rowCount(const std::string &sql) const
    {
        return m_store->read([sql](SQLite::Database &db) { return db.execAndGet(sql).getInt(); });
    }

private Q_SLOTS:
    // CTest runs the sidebar's check again on an X display, where a window manager frames it.
    void initTestCase()
    {
        // The program's accessible interfaces, as its main installs them.
        installWindowRoles();
        if (QGuiApplication::platformName() != u"xcb"_qs)
            return;
        // An empty text means the window manager is running; otherwise it says what is missing,
        // and the check prints it.
        const QString missing = m_windowManager.ensureRunning();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void cleanupTestCase() { removeWindowRoles(); }

    void init()
    {
        // The order matters from here on: the factory and the registry are given pointers to the
        // settings and the context of the store, so those must exist first.
        m_store = std::make_unique<PersistenceFixture>();
        m_keychain = std::make_shared<MemoryKeychainStore>();
        m_defaults = Settings::createInMemory();
        m_sharedKeys = Settings::createInMemory();
        m_behaviour = std::make_shared<FakeChannelBehaviour>();
        m_factory = std::make_shared<ChannelFactory>(fakeKindsForEveryType(m_behaviour),
            ChannelFactory::Sources {
                m_keychain, m_defaults.get(), ChannelPublicationPersistence::live(m_store->context) });
        m_counter = std::make_unique<ChannelConfigurationState>();
        m_clock = std::make_shared<TestClock>();
        m_opener = std::make_unique<MainWindowOpener>(*m_sharedKeys, m_clock);
        // Does nothing, so that no case takes the desktop's focus through the opener.
        m_opener->activateApplication = [](QWidget *) {};
        // Copied into the delete function below, which then does not need m_store itself. The date
        // function does: it calls m_store->now() through this object.
        const PersistenceContext context = m_store->context;
        m_registry = ChannelRegistry::makeLive({
            .persistence = persistence(),
            .deleteInstanceRows =
                [context](ChannelInstanceID id, bool deleteAssociatedData) {
                    return deleteChannelInstanceRows(context, std::move(id), deleteAssociatedData);
                },
            .factory = m_factory,
            .settings = m_defaults.get(),
            .date = DateGenerator { [this] { return m_store->now(); } },
            .generateInstanceID = &ChannelRegistry::drawInstanceID,
        });
        // The registry starts with what the database holds, and the load has to finish before a
        // case adds a channel or opens the window.
        waitForTask(m_registry.loadInstances());
        m_recognition = {};
        m_windowKeychain.reset();
        m_settingsOpened = 0;
        m_windowsOpened.clear();
        DockIcon::hide();
    }

    void cleanup()
    {
        // The window goes first, because its callbacks reach into the fakes and stores below. Then
        // the clock and the database work run out, and only after that are the things they use
        // taken away.
        m_window.reset();
        m_clock->run();
        settle();
        // Emptied before m_store is reset, since its date function reads the time from the store.
        m_registry = {};
        m_factory.reset();
        m_store.reset();
    }

    void anEmptyWindowOffersEveryTypeAndThePlaceholder()
    {
        openWindow();
        QCOMPARE(tab()->sidebar()->count(), 0);
        // All thirteen types, in menu order, since no channel exists yet that could take one off
        // the list.
        QCOMPARE(menuTitles(tab()->addMenu()),
            (QStringList { u"Last.fm"_qs, u"ListenBrainz"_qs, u"ListenBrainz-compatible"_qs, u"Apple Music"_qs,
                u"Deezer"_qs, u"Local Files"_qs, u"Workflows"_qs, u"Mastodon / ActivityPub"_qs, u"Rocksky"_qs,
                u"Custom Rocksky instance"_qs, u"Bluesky"_qs, u"Maloja"_qs, u"Spotify"_qs }));
        QVERIFY(!tab()->removeButton()->isEnabled());
        QVERIFY(tab()->detailPane()->placeholder()->isVisible());
        QCOMPARE(tab()->detailPane()->findChild<QLabel *>(u"placeholderTitle"_qs)->text(), u"Configure Your Channels"_qs);
        QCOMPARE(tab()->addMenu()->parentWidget()->accessibleName(), u"Add a new channel"_qs);
        QCOMPARE(tab()->removeButton()->accessibleName(), u"Remove selected channel"_qs);
        QCOMPARE(tab()->settingsButton()->accessibleName(), u"Open Settings"_qs);
        QCOMPARE(tab()->masterSwitch()->accessibleName(), u"Listen and recognize tracks around you"_qs);
        // Takes the first label found under the tab, so a label put ahead of the switch's would
        // fail here.
        QCOMPARE(tab()->findChild<QLabel *>()->text(), u"Listen and recognize tracks around you"_qs);
    }

    void addingStoresSelectsAndNamesEachInstance()
    {
        openWindow();
        addThroughMenu(u"Last.fm"_qs);
        addThroughMenu(u"ListenBrainz-compatible"_qs);
        addThroughMenu(u"ListenBrainz-compatible"_qs);
        // The second server gets the number 2 and the first keeps the plain name, since names
        // count within one type.
        QCOMPARE(rowTitles(tab()->sidebar()),
            (QStringList { u"Last.fm"_qs, u"ListenBrainz-compatible"_qs, u"ListenBrainz-compatible 2"_qs }));
        const QList<ChannelInstance> rows = stored();
        QCOMPARE(rows.size(), 3);
        // A new channel starts switched off; it takes the page's switch to enable it.
        QVERIFY(!rows[2].isEnabled);
        QCOMPARE(state().selection, std::optional<ChannelInstanceID>(rows[2].instanceID));
        QCOMPARE(tab()->sidebar()->currentRow(), 2);
        QCOMPARE(page()->instance().instanceID, rows[2].instanceID);
        // Last.fm allows one instance and so leaves the menu, while a server type stays for the
        // next one.
        QVERIFY(!menuTitles(tab()->addMenu()).contains(u"Last.fm"_qs));
        QVERIFY(menuTitles(tab()->addMenu()).contains(u"ListenBrainz-compatible"_qs));
        QVERIFY(tab()->removeButton()->isEnabled());
    }

    void enablingAndConfiguringReachTheRegistry()
    {
        openWindow();
        addThroughMenu(u"ListenBrainz-compatible"_qs);
        const ChannelInstanceID first = stored()[0].instanceID;

        page()->findChild<QCheckBox *>(u"enabledSwitch"_qs)->click();
        settle();
        // One click has to reach four places: the database row, the registry, the list of enabled
        // channels in the settings, and the version counter, which goes from 0 to 1.
        QVERIFY(stored()[0].isEnabled);
        QVERIFY(m_registry.isEnabled(ChannelType::lbCompatible));
        QVERIFY(m_defaults->value(ChannelRegistry::enabledChannelsSetting()).contains(first.rawValue));
        QCOMPARE(m_counter->configurationVersion(), 1);

        auto *address = page()->findChild<QLineEdit *>(u"baseURLField"_qs);
        auto *addressError = page()->findChild<QLabel *>(u"baseURLError"_qs);
        commit(address, u"ftp://lb.example.org"_qs);
        QVERIFY(addressError->isVisible());
        QCOMPARE(addressError->text(), u"Enter a valid http:// or https:// URL"_qs);
        // A refused address shows its message and is not written at all, so no key appears in the
        // configuration.
        QVERIFY(!stored()[0].config.contains(u"baseURL"_qs));

        // The spaces around it are deliberate: the stored value must be trimmed, in the database
        // and in the registry alike.
        commit(address, u" https://lb.example.org "_qs);
        QVERIFY(!addressError->isVisible());
        QCOMPARE(stored()[0].config.value(u"baseURL"_qs), u"https://lb.example.org"_qs);
        QCOMPARE(m_registry.allChannelInstances()[0].config.value(u"baseURL"_qs), u"https://lb.example.org"_qs);

        auto *name = page()->findChild<QLineEdit *>(u"displayNameField"_qs);
        commit(name, u"My server"_qs);
        QCOMPARE(stored()[0].displayName, u"My server"_qs);
        QCOMPARE(rowTitles(tab()->sidebar()), QStringList { u"My server"_qs });
        // Spaces alone count as no name: the field shows its message and the old name stays
        // stored.
        commit(name, u"  "_qs);
        QCOMPARE(page()->findChild<QLabel *>(u"displayNameError"_qs)->text(), u"Enter a name for this channel"_qs);
        QCOMPARE(stored()[0].displayName, u"My server"_qs);
    }

    void eachServerHasItsOwnPage()
    {
        openWindow();
        addThroughMenu(u"ListenBrainz-compatible"_qs);
        commit(page()->findChild<QLineEdit *>(u"baseURLField"_qs), u"https://a.example"_qs);
        commit(page()->findChild<QLineEdit *>(u"baseURLField"_qs), u"nonsense"_qs);
        // A QPointer turns null when its object is deleted, so the check below proves that the
        // page was destroyed, not just hidden.
        const QPointer<ChannelSettingsPage> firstPage = tab()->detailPane()->page();
        addThroughMenu(u"ListenBrainz-compatible"_qs);
        settle();
        // The new selection has a page of its own: no address or message of the first server.
        QVERIFY(!firstPage);
        QVERIFY(page()->findChild<QLineEdit *>(u"baseURLField"_qs)->text().isEmpty());
        QVERIFY(!page()->findChild<QLabel *>(u"baseURLError"_qs)->isVisible());
        commit(page()->findChild<QLineEdit *>(u"baseURLField"_qs), u"https://b.example"_qs);

        selectRow(0);
        // The page built anew shows the stored address, not the "nonsense" typed before leaving.
        QCOMPARE(page()->findChild<QLineEdit *>(u"baseURLField"_qs)->text(), u"https://a.example"_qs);
        const QList<ChannelInstance> rows = stored();
        QCOMPARE(rows[0].config.value(u"baseURL"_qs), u"https://a.example"_qs);
        QCOMPARE(rows[1].config.value(u"baseURL"_qs), u"https://b.example"_qs);
    }

    void removingAsksFirst_data()
    {
        // An empty choice means the Escape key. publicationsLeft tells the two ways of deleting
        // apart: plain Delete keeps the one publication row, the other removes it.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<int>("publicationsLeft");
        QTest::newRow("Delete") << u"Delete"_qs << true << 1;
        QTest::newRow("Delete and Remove All Local Data") << u"Delete and Remove All Local Data"_qs << true << 0;
        QTest::newRow("Cancel") << u"Cancel"_qs << false << 1;
        QTest::newRow("Escape") << QString() << false << 1;
    }

    void aChannelNoticeIsAnAlertOfItsOwn()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        openWindow();
        selectRow(0);
        // About a channel other than the selected one, so the case can tell a notice of its own
        // from a message on the page shown.
        const ChannelsTabFeature::Notice notice = ChannelsTabFeature::deletedWithPendingRemoval(u"Bluesky 2"_qs);
        // Sent straight to the store, so no deletion with a failing keychain has to be staged.
        m_content->channelsTab()->store().send(ChannelsTabFeature::ShowNotice { notice });
        settle();
        QMessageBox *alert = tab()->channelNotice();
        QVERIFY(alert);
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->text(), u"\u201CBluesky 2\u201D was deleted"_qs);
        QCOMPARE(alert->informativeText(), PendingKeychainRemovals::notice());
        QVERIFY(alert->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_channel_notice.png")));
        // The page shown is not told: the notice is not about it.
        QVERIFY(!state().saveError);
        QTest::keyClick(alert, Qt::Key_Return);
        settle();
        QVERIFY(!state().notice);
        // Either outcome will do: the alert may be gone already or merely hidden.
        QVERIFY(!tab()->channelNotice() || !tab()->channelNotice()->isVisible());
    }

    void removingAsksFirst()
    {
        QFETCH(QString, choice);
        QFETCH(bool, removed);
        QFETCH(int, publicationsLeft);
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        // The channel to be deleted stands in the middle, with a neighbour on each side, so the
        // case also shows which one is selected afterwards: Deezer, which moves into its row.
        waitForTask(m_registry.addInstance(ChannelType::files, u"Local Files"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::deezer, u"Deezer"_qs, {}));
        const Track track = m_store->addTrack();
        const ListenEvent listen = m_store->addListen(track, m_store->now());
        // One queued item and one publication, both for "files", so each count below is 1 before
        // the deletion and any change comes from the choice made.
        waitForTask(OutboxPersistence::live(m_store->context).enqueueForInstances(listen.id, { ChannelInstanceID(u"files"_qs) }));
        waitForTask(ChannelPublicationPersistence::live(m_store->context)
                        .store(listen.id, ChannelInstanceID(u"files"_qs), u"ext"_qs, std::nullopt));
        openWindow();
        selectRow(1);
        tab()->removeButton()->click();
        settle();
        QMessageBox *alert = tab()->deleteConfirmation();
        QVERIFY(alert);
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->text(), u"Delete Local Files?"_qs);
        QCOMPARE(alert->informativeText(), u"This will remove the channel from your sidebar."_qs);
        QVERIFY(button(alert, u"Delete"_qs));
        QVERIFY(button(alert, u"Delete and Remove All Local Data"_qs));
        QVERIFY(button(alert, u"Cancel"_qs));

        if (choice.isEmpty())
            QTest::keyClick(alert, Qt::Key_Escape);
        else
            button(alert, choice)->click();
        settle();
        // The state and the widget are checked separately: a dialog could close and leave the
        // request standing, or the other way round.
        QVERIFY(!state().deleteConfirmation);
        QVERIFY(!tab()->deleteConfirmation() || !tab()->deleteConfirmation()->isVisible());
        if (removed) {
            QCOMPARE(rowTitles(tab()->sidebar()), (QStringList { u"Last.fm"_qs, u"Deezer"_qs }));
            QCOMPARE(state().selection, std::optional<ChannelInstanceID>(ChannelInstanceID(u"deezer"_qs)));
            QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_instances WHERE instance_id = 'files'"), 0);
            // The queued item goes with either way of deleting, since nothing is left to send it;
            // only the publication depends on the choice.
            QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_outbox"), 0);
            QCOMPARE(m_counter->configurationVersion(), 1);
        } else {
            QCOMPARE(rowTitles(tab()->sidebar()), (QStringList { u"Last.fm"_qs, u"Local Files"_qs, u"Deezer"_qs }));
            QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_outbox"), 1);
        }
        QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_publications"), publicationsLeft);
    }

    // After an alert the focus goes back to the control that had it, or to the window's first
    // control when none had it (the alert asked for with a click), never nowhere or to the menu
    // bar, which a reader names nothing.
    void anAlertGivesTheFocusBack_data()
    {
        // focused is written as controlName() gives it, object name and class. Rows with the
        // keyboard expect the remove button again, rows with a click the window's first control.
        QTest::addColumn<bool>("withKeyboard");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("focused");
        QTest::newRow("Space on −, Escape") << true << QString() << u"removeButton QToolButton"_qs;
        QTest::newRow("Space on −, Cancel") << true << u"Cancel"_qs << u"removeButton QToolButton"_qs;
        QTest::newRow("a click, Escape") << false << QString() << u"masterSwitch QCheckBox"_qs;
        QTest::newRow("a click, Delete") << false << u"Delete"_qs << u"masterSwitch QCheckBox"_qs;
    }

    void anAlertGivesTheFocusBack()
    {
        QFETCH(bool, withKeyboard);
        QFETCH(QString, choice);
        QFETCH(QString, focused);
        // Bound for a loaded machine: the window manager activates each window in its turn.
        constexpr int kActivationWaitMs = 30000;
        if (QGuiApplication::platformName() != u"xcb"_qs)
            QSKIP("the offscreen platform activates no window again when an alert closes");
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::deezer, u"Deezer"_qs, {}));
        // With a menu bar, so that a focus wrongly handed to it would show up.
        openWindow(WithMenuBar::yes);
        selectRow(1);
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get(), kActivationWaitMs));
        QAbstractButton *remove = tab()->removeButton();
        if (withKeyboard) {
            remove->setFocus(Qt::TabFocusReason);
            QTest::keyClick(remove, Qt::Key_Space);
        } else {
            // A tool button takes no focus from a click.
            if (QWidget *focus = QApplication::focusWidget())
                focus->clearFocus();
            QTest::mouseClick(remove, Qt::LeftButton);
        }
        settle();
        QMessageBox *alert = tab()->deleteConfirmation();
        QVERIFY(alert);
        QVERIFY(QTest::qWaitForWindowActive(alert, kActivationWaitMs));
        if (choice.isEmpty())
            QTest::keyClick(alert, Qt::Key_Escape);
        else
            button(alert, choice)->click();
        // Where the program put the window's focus as the alert closed, before any event of the
        // window manager's: Qt focuses this control when the window is active again, or the first
        // control when the program left none, in whatever time the window manager takes.
        QCOMPARE(controlName(m_window->focusWidget()), focused);
        settle();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get(), kActivationWaitMs));
        // Bound for a loaded machine: the window manager activating the window again.
        QTRY_COMPARE_WITH_TIMEOUT(controlName(QApplication::focusWidget()), focused, 10000);
    }

    void draggingARowStoresTheNewOrder()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::files, u"Local Files"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::deezer, u"Deezer"_qs, {}));
        openWindow();
        QListWidget *list = tab()->sidebar();
        // The selected row is the one being dragged: the MIME data below is empty, so the drop has
        // to go by the selection.
        selectRow(0);
        const QRect last = list->visualItemRect(list->item(2));
        QMimeData data;
        data.setData(u"application/x-qabstractitemmodeldatalist"_qs, QByteArray());
        // Just inside the lower edge of the last row, which an item view takes as "below this
        // row". Last.fm thus goes from first to last.
        const QPoint target(last.center().x(), last.bottom() - 1);
        // Enter, move and drop in the order Qt sends them, since the view works out the drop
        // position from the move. They go to the viewport, where an item view receives its drag
        // events.
        QDragEnterEvent enter(target, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent move(target, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &move);
        QDropEvent drop(QPointF(target), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &drop);
        settle();
        QCOMPARE(rowTitles(list), (QStringList { u"Local Files"_qs, u"Deezer"_qs, u"Last.fm"_qs }));
        QStringList order;
        // The new order must be in the database and in the registry, not only in the list on
        // screen.
        for (const ChannelInstance &row : stored())
            order << row.instanceID.rawValue;
        QCOMPARE(order, (QStringList { u"files"_qs, u"deezer"_qs, u"lastfm"_qs }));
        QCOMPARE(m_registry.allChannelInstances().last().instanceID.rawValue, u"lastfm"_qs);
    }

    // Opened with the keys, the add menu has its first entry chosen, which a reader is told as
    // the focus (with none chosen it was told nothing, and Orca said the window).
    void theAddMenuOpenedWithTheKeysChoosesItsFirstEntry()
    {
        openWindow();
        QToolButton *add = tab()->addButton();
        add->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(add->hasFocus());
        QAction *chosen = nullptr;
        QString menuName;
        // The menu runs its own loop until it closes: looked at, then closed, from within it.
        QTimer::singleShot(0, tab(), [&] {
            // Closes the menu even when a check below fails and leaves the lambda early; otherwise
            // the menu's loop would go on and the key click that opened it would never return.
            const auto close = qScopeGuard([this] { tab()->addMenu()->close(); });
            QTRY_VERIFY(tab()->addMenu()->isVisible());
            QTRY_VERIFY(tab()->addMenu()->activeAction());
            chosen = tab()->addMenu()->activeAction();
            menuName = QAccessible::queryAccessibleInterface(tab()->addMenu())->text(QAccessible::Name);
        });
        // Returns only when the menu has closed, so chosen and menuName are filled in by then.
        QTest::keyClick(add, Qt::Key_Space);
        QTRY_VERIFY(!tab()->addMenu()->isVisible());
        QCOMPARE(chosen, tab()->addMenu()->actions().first());
        QCOMPARE(menuName, u"Add a new channel"_qs);
    }

    // The switches' actions, which a reader's "activate" calls, do what their clicks do.
    void theSwitchesActionsDoWhatTheirClicksDo()
    {
        openWindow();
        QAccessibleInterface *master = QAccessible::queryAccessibleInterface(tab()->masterSwitch());
        QVERIFY(master && master->actionInterface());
        master->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        // Checked at once, since the fake recognition answers within the call. The channel's
        // switch further down writes to the database and needs settle() first.
        QVERIFY(m_recognition.listening);
        QVERIFY(tab()->masterSwitch()->isChecked());

        addThroughMenu(u"ListenBrainz-compatible"_qs);
        auto *enabled = page()->findChild<QCheckBox *>(u"enabledSwitch"_qs);
        QAccessibleInterface *channel = QAccessible::queryAccessibleInterface(enabled);
        QVERIFY(channel && channel->actionInterface());
        channel->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        settle();
        QVERIFY(stored()[0].isEnabled);
        QVERIFY(m_registry.isEnabled(ChannelType::lbCompatible));
    }

    void theMasterSwitchShowsWhatRecognitionBecame()
    {
        openWindow();
        QCheckBox *masterSwitch = tab()->masterSwitch();
        masterSwitch->click();
        QVERIFY(m_recognition.listening);
        QVERIFY(masterSwitch->isChecked());
        // Plays a stop that did not come from the switch, which must follow it all the same.
        m_recognition.set(false); // stopped from the menu
        QVERIFY(!masterSwitch->isChecked());
        m_recognition.allowed = false; // no microphone
        // start() does nothing and reports nothing now, so the switch must go back by itself after
        // the click has turned it on.
        masterSwitch->click();
        QVERIFY(!masterSwitch->isChecked());
        tab()->settingsButton()->click();
        QCOMPARE(m_settingsOpened, 1);
    }

    // The launch starts listening once the keyring has been read: meanwhile the window's switch
    // shows it on, and the user's click switches it off.
    void theSwitchShowsTheStartTheLaunchIsAbout()
    {
        // Uses a recognition service of its own and no window: what is checked is the adapter the
        // window is given, RecognitionSwitch::of().
        recognition_testing::Harness h;
        MusicRecognitionService &service = h.make();
        const RecognitionSwitch recognition = RecognitionSwitch::of(service);
        QObject context;
        QList<bool> told;
        recognition.observe(&context, [&told](bool on) { told << on; });
        QVERIFY(!recognition.isListening());
        // Announces a start that has not happened yet, and isListening() already says yes. stop()
        // then withdraws the expectation.
        service.expectStart(true);
        QVERIFY(recognition.isListening());
        recognition.stop();
        QVERIFY(!recognition.isListening());
        QVERIFY(!service.isStartExpected());
        // One call for each change and no repeats.
        QCOMPARE(told, (QList<bool> { true, false }));
    }

    // Ctrl+L flips listening from anywhere in the window, as the switch does, and the command
    // the window's menu shows names what it will do.
    void theListeningKeyFlipsTheSwitch()
    {
        openWindow();
        // Shortcuts are matched in the active window, so the key presses below would do nothing
        // without this.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QAction *command = tab()->listeningCommand();
        QVERIFY(m_content->actions().contains(command));
        QCOMPARE(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
        QCOMPARE(command->text(), u"Start listening"_qs);
        // The focus elsewhere, a screen reader is told what the key did.
        tab()->sidebar()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window.get(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(m_recognition.listening);
        QVERIFY(tab()->masterSwitch()->isChecked());
        QCOMPARE(command->text(), u"Stop listening"_qs);
        QCOMPARE(lastAnnouncement(m_window.get()), u"Listening started"_qs);
        QTest::keyClick(m_window.get(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!m_recognition.listening);
        QCOMPARE(command->text(), u"Start listening"_qs);
        QCOMPARE(lastAnnouncement(m_window.get()), u"Listening stopped"_qs);
        // Clears the last announcement, so that the empty text at the end proves that a start
        // which did not succeed announces nothing.
        announce(m_window.get(), QString());
        m_recognition.allowed = false; // no microphone: the switch shows what recognition became
        QTest::keyClick(m_window.get(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!tab()->masterSwitch()->isChecked());
        QCOMPARE(command->text(), u"Start listening"_qs);
        QCOMPARE(lastAnnouncement(m_window.get()), QString());
    }

    // The switch's ring shows wherever the focus came without a click: when the window comes back
    // with the focus on it (Settings closed with Escape), before any Tab; a click shows none.
    void theSwitchShowsTheFocusThatCameWithoutAClick()
    {
        openWindow();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QCheckBox *masterSwitch = tab()->masterSwitch();
        const QColor ring = masterSwitch->palette().color(QPalette::Highlight);
        // Counts the pixels close to the highlight colour: the differences in red, green and blue
        // must add up to less than 60. With a ring of (50, 100, 200), a pixel of (60, 110, 190) is
        // off by 30 and counts, which lets softened edges in.
        const auto ringPixels = [&] {
            const QImage shown = masterSwitch->grab().toImage();
            int count = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green())
                            + std::abs(c.blue() - ring.blue()) < 60)
                        ++count;
                }
            }
            return count;
        };
        // Moves the focus away first, so that the switch really receives it in the next step.
        tab()->sidebar()->setFocus(Qt::MouseFocusReason);
        // Qt sets this attribute once Tab has been used. Cleared, it cannot account for the ring,
        // so only the reason given with the focus can.
        m_window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        masterSwitch->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY2(ringPixels() > 10, qPrintable(QString::number(ringPixels())));
        tab()->sidebar()->setFocus(Qt::MouseFocusReason);
        masterSwitch->setFocus(Qt::MouseFocusReason);
        // Exactly none, so no other part of the switch may be painted near the highlight colour
        // while it is off.
        QCOMPARE(ringPixels(), 0);
    }

    // Before a channel is picked, End picks the last one and Home the first, as they do after.
    void endAndHomePickTheLastAndTheFirstChannel_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("picked");
        QTest::newRow("End") << int(Qt::Key_End) << u"Files"_qs;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << u"Files"_qs;
        QTest::newRow("Home") << int(Qt::Key_Home) << u"Last.fm"_qs;
    }
    void endAndHomePickTheLastAndTheFirstChannel()
    {
        QFETCH(int, key);
        QFETCH(QString, picked);
        // Added in this order, which is the order of the rows, so a key that picked Maloja in the
        // middle would be noticed.
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::maloja, u"Maloja"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::files, u"Files"_qs, {}));
        openWindow();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTRY_COMPARE(tab()->sidebar()->count(), 3);
        tab()->sidebar()->setFocus(Qt::TabFocusReason);
        // The focus alone must pick nothing; the key press is what does.
        QVERIFY(!state().selection);
        QTest::keyClick(tab()->sidebar(), Qt::Key(key));
        QTRY_VERIFY(state().selection);
        QCOMPARE(tab()->sidebar()->currentItem()->text(), picked);
    }

    // Before a channel is picked, Tab runs through the channel list without picking one, so the
    // placeholder stays and Tab reaches its link; the arrow keys pick a channel.
    void theKeyboardReachesThePlaceholdersLinkBeforeAChannelIsPicked()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        openWindow();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTRY_COMPARE(tab()->sidebar()->count(), 1);
        QVERIFY(!state().selection);
        tab()->sidebar()->setFocus(Qt::TabFocusReason);
        // Lets the handlers of the focus change run, so a selection they made would be seen by the
        // next check.
        QCoreApplication::processEvents();
        QVERIFY(!state().selection);
        QVERIFY(tab()->detailPane()->placeholder()->isVisible());
        TUNESTEAD_VERIFY_KEYBOARD_WALK(m_window.get());
        // Checked again after the walk: passing through the list with Tab must leave it without a
        // selection.
        QVERIFY(!state().selection);
        tab()->sidebar()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tab()->sidebar(), Qt::Key_Down);
        QTRY_VERIFY(state().selection);
        QVERIFY(!tab()->detailPane()->placeholder()->isVisible());
    }

    // Tab into the list with no channel picked tells no item: the list says what it holds and
    // that none is picked, until one is.
    void theListSaysWhatItHoldsWhileNoChannelIsPicked_data()
    {
        QTest::addColumn<QList<ChannelType>>("channels");
        QTest::addColumn<QString>("description");
        // One channel and several are separate rows, because the wording changes between "1
        // channel" and "3 channels".
        QTest::newRow("one") << QList<ChannelType> { ChannelType::lastfm } << u"1 channel, none selected"_qs;
        QTest::newRow("three") << QList<ChannelType> { ChannelType::lastfm, ChannelType::maloja, ChannelType::files }
                               << u"3 channels, none selected"_qs;
    }
    void theListSaysWhatItHoldsWhileNoChannelIsPicked()
    {
        QFETCH(QList<ChannelType>, channels);
        QFETCH(QString, description);
        for (ChannelType type : std::as_const(channels))
            waitForTask(m_registry.addInstance(type, displayName(type), {}));
        openWindow();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QListWidget *list = tab()->sidebar();
        QTRY_COMPARE(list->count(), int(channels.size()));
        // Asks the accessible interface anew each time, so the answer is the current one and not a
        // text kept from before.
        const auto told = [list] {
            return QAccessible::queryAccessibleInterface(list)->text(QAccessible::Description);
        };
        list->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        QVERIFY(!state().selection);
        QCOMPARE(told(), description);
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_VERIFY(state().selection);
        // Once a channel is picked the item speaks for itself, and the list's own description is
        // empty.
        QCOMPARE(told(), QString());
    }

    void aMissingAudioServerIsShownUnderTheSwitch()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        openWindow();
        selectRow(0);
        QLabel *notice = tab()->audioServerNotice();
        // Hidden to begin with. The notice needs two things at once, listening switched on and the
        // audio server missing, and the steps below take each of them away in turn.
        QVERIFY(notice->isHidden());
        tab()->masterSwitch()->click();
        m_recognition.setAudioServerMissing(true);
        settle();
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), u"No audio server is running — listening resumes when it is back"_qs);
        // The whole text in the narrow sidebar, above the list.
        QVERIFY(notice->height() >= notice->heightForWidth(notice->width()));
        // Both positions are taken in the tab's coordinates, since the two widgets need not share
        // a parent.
        QVERIFY(notice->mapTo(tab(), notice->rect().bottomLeft()).y() < tab()->sidebar()->mapTo(tab(), QPoint()).y());
        // Saving an image creates no folders, so the folder has to be there first.
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(m_window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_no_audio_server.png")));

        m_recognition.setAudioServerMissing(false);
        QVERIFY(notice->isHidden());
        m_recognition.setAudioServerMissing(true);
        // The server is still missing here; only the listening has ended, and that is enough to
        // hide the notice.
        m_recognition.set(false); // off: nothing to resume
        QVERIFY(notice->isHidden());
    }

    void aRecognitionServiceOutOfReachIsShownUnderTheSwitch()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        openWindow();
        selectRow(0);
        QLabel *notice = tab()->serviceProblemNotice();
        const QString refused = u"The recognition service could not be reached: the proxy proxy.lan:3128 refused the "
                                "connection (api.audd.io)"_qs;
        // Reported while listening is off, so nothing shows yet. The click afterwards must bring
        // the notice up without a second report.
        m_recognition.setServiceProblem(refused);
        QVERIFY(notice->isHidden()); // not listening: nothing to reach
        tab()->masterSwitch()->click();
        settle();
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), refused);
        QVERIFY(notice->height() >= notice->heightForWidth(notice->width()));

        m_recognition.setServiceProblem(std::nullopt);
        QVERIFY(notice->isHidden());
    }

    // A program that later launches cannot reach says so above its channels, with the folder and
    // what to do, whole at the window's own size.
    void anUnreachableInstanceSaysSoAboveTheChannels()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        openWindow();
        auto *notice = m_content->findChild<QLabel *>(u"unreachableNotice"_qs);
        QVERIFY(notice);
        QVERIFY(notice->isHidden());
        // Begins with a small letter and has no full stop, as a clause would. The notice puts its
        // own words in front, makes the first letter a capital and ends the sentence, as the
        // checks below expect.
        const QString problem = u"there is no runtime folder of this user's alone for the socket: /tmp/runtime-root "
                                "belongs to another user, nobody (mode 0777). Set XDG_RUNTIME_DIR to a folder of "
                                "your own with mode 0700 (the login manager makes /run/user/0), or have "
                                "/tmp/runtime-root removed or given to you"_qs;
        m_content->setUnreachable(problem);
        settle();
        QVERIFY(notice->isVisible());
        QVERIFY2(notice->text().startsWith(u"Later launches cannot reach Tunestead: "_qs), qPrintable(notice->text()));
        QVERIFY(notice->text().endsWith(u"There is no runtime folder of this user's alone for the socket: "
                                        "/tmp/runtime-root belongs to another user, nobody (mode 0777). Set "
                                        "XDG_RUNTIME_DIR to a folder of your own with mode 0700 (the login manager "
                                        "makes /run/user/0), or have /tmp/runtime-root removed or given to you."_qs));
        QVERIFY(notice->height() >= notice->heightForWidth(notice->width()));
        // Measured in the content's coordinates: the notice must end where the tab starts or above
        // it, without covering it.
        QVERIFY(notice->mapTo(m_content, notice->rect().bottomLeft()).y() <= tab()->mapTo(m_content, QPoint()).y());
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(m_window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_unreachable.png")));
        // An empty text takes the notice away again.
        m_content->setUnreachable({});
        QVERIFY(notice->isHidden());
    }

    void theWindowKeepsItsFlagTheDockIconAndTheOpener()
    {
        openWindow();
        QVERIFY(m_sharedKeys->value(WindowVisibility::isMainWindowVisibleKey()));
        QVERIFY(DockIcon::isVisible());
        // No hook was set by hand: the window gave the opener its openWindow callback when it was
        // built, and the request lands in m_windowsOpened.
        m_opener->show();
        QCOMPARE(m_windowsOpened, QStringList { u"main"_qs });

        // News that no update is available must open nothing; only true brings the window up,
        // which raises the count from 1 to 2.
        m_updateAvailable(false);
        QCOMPARE(m_windowsOpened.size(), 1);
        m_updateAvailable(true);
        QCOMPARE(m_windowsOpened.size(), 2);

        // Closing hides the window without deleting it, so m_window stays usable. The flag falls
        // at once, while the Dock icon follows only after 100 ms on the test clock.
        m_window->close();
        QVERIFY(!m_sharedKeys->value(WindowVisibility::isMainWindowVisibleKey()));
        QVERIFY(DockIcon::isVisible());
        m_clock->advance(100ms);
        QVERIFY(!DockIcon::isVisible());
    }

    void reopeningStartsEmptyAndKeepsTheSelection()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::files, u"Local Files"_qs, {}));
        openWindow();
        selectRow(1);
        // Destroys the window, so the next one has to find its selection in the settings and not
        // in memory.
        m_window.reset();
        // Publishing asks for the export folder: it selects Files itself.
        m_sharedKeys->setValue(ChannelsTabFeature::selectedChannelKey(), std::optional<QString>(u"files"_qs));
        openWindow();
        QCOMPARE(tab()->sidebar()->currentRow(), 1);
        QCOMPARE(page()->instance().instanceID.rawValue, u"files"_qs);
        // Changed from outside while the window is open: the sidebar follows within the call, so
        // no settle() is needed.
        m_sharedKeys->setValue(ChannelsTabFeature::selectedChannelKey(), std::optional<QString>(u"lastfm"_qs));
        QCOMPARE(tab()->sidebar()->currentRow(), 0);
    }

    // A larger window gives the selected page all the room it gains, across and down.
    void aLargerWindowGivesThePageTheRoom()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        openWindow();
        selectRow(0);
        const QSize before = page()->size();
        const QSize hintBefore = tab()->detailPane()->hint()->size();
        // A window of 650 by 600 becomes 1000 by 800, and the page must be exactly 350 wider, so
        // neither the sidebar nor a margin takes a share.
        const QSize growth(350, 200);
        m_window->resize(m_window->size() + growth);
        settle();
        QCOMPARE(page()->width(), before.width() + growth.width());
        QCOMPARE(tab()->detailPane()->hint()->width(), hintBefore.width() + growth.width());
        // The wider hint wraps into fewer lines: the page gains more than the window did.
        QVERIFY(page()->height() >= before.height() + growth.height());
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(m_window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_larger.png")));
    }

    // The introduction's text keeps to the window's body size: at the default size it leaves most
    // of the height to the page below it.
    void theIntroductionLeavesTheDefaultWindowToThePage()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        openWindow();
        selectRow(0);
        // The two limits below are meant for this size, so a font that widens the window fails
        // here first.
        QCOMPARE(m_window->size(), QSize(650, 600));
        const Hint *introduction = tab()->detailPane()->hint();
        QVERIFY(introduction->isVisible());
        // At most 600 / 4 = 150 pixels for the introduction, and at least 600 * 2 / 3 = 400 for
        // the page. The multiplication comes first, so the integer division loses nothing here.
        QVERIFY2(introduction->height() <= m_window->height() / 4, qPrintable(QString::number(introduction->height())));
        QVERIFY2(page()->height() >= m_window->height() * 2 / 3, qPrintable(QString::number(page()->height())));
    }

    // At the window's default size the sidebar shows each channel's name whole at the desktop's
    // font: every type's own name, a second instance's numbered one, and a type's name under a
    // renamed instance.
    void everySidebarNameIsWhole_data() { testing::addDesktopFontRows(); }
    void everySidebarNameIsWhole()
    {
        QFETCH(qreal, pointSize);
        QFETCH(QString, name);
        // Set before the window is built, because the width the window opens with depends on the
        // font, and kept in scope to the end of the case.
        const testing::DesktopFontSize fontSize(pointSize);
        // Given an empty list of existing channels, so every type is on offer and gets a row.
        for (const ChannelType type : ChannelsTab::addableChannelTypes({})) {
            waitForTask(m_registry.addInstance(type, displayName(type), {}));
            if (ChannelRegistry::allowsSeveralInstances(type))
                waitForTask(m_registry.addInstance(type, displayName(type) + u" 2"_qs, {}));
        }
        // A renamed channel shows its type below its own name, which puts a long type name in the
        // smaller caption line as well.
        waitForTask(m_registry.addInstance(ChannelType::customRocksky, u"Home"_qs, {}));
        openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The window opens at its minimum, which a large font may have pushed beyond 650, so the
        // width is compared with that minimum and not with a fixed number.
        QCOMPARE(m_window->size(), m_window->minimumSize());
        QVERIFY(m_window->width() >= 650 && m_window->height() >= 600);

        // As the rows paint them: the insets and the state icon, then the name, elided where the
        // rest of the row is too narrow.
        const QListWidget *list = tab()->sidebar();
        QFont caption = list->font();
        // This factor and the 40 pixels taken off below repeat what the rows use when they paint,
        // so a change there has to be made here too.
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        QStringList cut;
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem *item = list->item(row);
            const int room = list->visualItemRect(item).width() - 40;
            const QString title = item->text();
            // Text that fits comes back unchanged, so any difference means it would be cut. With a
            // row of 200 pixels, 160 are left for the name.
            if (QFontMetrics(list->font()).elidedText(title, Qt::ElideRight, room) != title)
                cut << title;
            const QString subtitle = item->data(Qt::UserRole + 1).toString();
            if (QFontMetrics(caption).elidedText(subtitle, Qt::ElideRight, room) != subtitle)
                cut << subtitle;
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u", "_qs)));
        // More rows than there are types, because of the second instances and the renamed one;
        // this keeps an empty list from passing the loop unnoticed.
        QVERIFY(list->count() > 13);
        const QStringList windowCut = testing::cutTexts(*m_window);
        QVERIFY2(windowCut.isEmpty(), qPrintable(windowCut.join(u"; "_qs)));
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QTest::qWait(50);
        // Part of the file name, with the platform and the font row, so that the runs do not
        // overwrite each other's pictures.
        const QString theme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == u"qt6ct"_qs ? u"-qt6ct"_qs : QString();
        QVERIFY(testing::saveWindowShot(*m_window,
            QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_sidebar_") + QGuiApplication::platformName() + theme
                + u'_' + name + u".png"_qs));
    }

    // Who gets the focus is the window manager's: checked on the X display only.
    void noWindowIsRaisedOverTheKeyringsPrompt_data()
    {
        QTest::addColumn<bool>("promptPending");
        QTest::newRow("prompt pending") << true;
        QTest::newRow("no prompt") << false;
    }
    void noWindowIsRaisedOverTheKeyringsPrompt()
    {
        if (QGuiApplication::platformName() != u"xcb"_qs)
            QSKIP("the offscreen platform gives every window it shows the focus");
        QFETCH(bool, promptPending);
        QWidget prompt;
        prompt.setWindowTitle(u"Unlock Keyring"_qs);
        prompt.resize(300, 200);
        prompt.show();
        prompt.activateWindow();
        // The prompt must really have the focus before the main window comes up, or keeping it
        // would prove nothing.
        QTRY_COMPARE(QApplication::activeWindow(), &prompt);
        // Reads promptPending by reference, so setting it to false further down lifts the hold
        // without installing another function.
        MainWindowOpener::setActivationHold([&promptPending] { return promptPending; });
        // The hold belongs to the class, not to one opener, and refers to a local variable, so it
        // must be removed however the case ends.
        const auto release = qScopeGuard([] { MainWindowOpener::setActivationHold({}); });
        QWidget main;
        main.setWindowTitle(MainWindowOpener::mainWindowTitle());
        main.resize(650, 600);
        MainWindowOpener::bringForward(&main);
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        if (promptPending) {
            // The window manager has mapped it; had it been given the focus, it would have it now.
            QTest::qWait(200);
            QCOMPARE(QApplication::activeWindow(), &prompt);
            // Answered: the next bring-up takes the focus as ever.
            promptPending = false;
            // The first call did not take the focus and nothing makes up for it later: a new call
            // is needed once the prompt has been answered.
            MainWindowOpener::bringForward(&main);
        }
        QTRY_COMPARE(QApplication::activeWindow(), &main);
    }

    void aFirstKeyringReadThatWaitsIsSaidAboveTheTab_data()
    {
        QTest::addColumn<bool>("stayedLocked");
        // partial and refusedForGood count only when the keyring stays locked, so the unlocked row
        // leaves both false.
        QTest::addColumn<bool>("partial");
        QTest::addColumn<bool>("refusedForGood");
        QTest::newRow("unlocked") << false << false << false;
        QTest::newRow("prompt dismissed") << true << false << false;
        // The default keyring open and serving, another one left waiting.
        QTest::newRow("one keyring of several left locked") << true << true << false;
        QTest::newRow("refused without asking") << true << false << true;
    }
    void aFirstKeyringReadThatWaitsIsSaidAboveTheTab()
    {
        QFETCH(bool, stayedLocked);
        QFETCH(bool, partial);
        QFETCH(bool, refusedForGood);
        auto keychain = std::make_shared<FirstReadWaitingKeychainStore>();
        keychain->partial = partial;
        keychain->refusedForGood = refusedForGood;
        // Set before openWindow(), with both flags in place, so the window meets a store that is
        // still loading.
        m_windowKeychain = keychain;
        waitForTask(m_registry.addInstance(ChannelType::listenbrainz, u"ListenBrainz"_qs, {}));
        openWindow();
        auto *hint = m_content->findChild<QLabel *>(u"keyringHint"_qs);
        auto *notice = m_content->findChild<KeyringStatusNotice *>();
        QVERIFY(hint);
        QVERIFY(notice);
        // While the read waits, the hint shows and the notice does not. The two are never expected
        // together: one is about waiting, the other about a keyring that stayed locked.
        QVERIFY(hint->isVisible());
        QVERIFY(!notice->isVisible());
        QCOMPARE(hint->text(), MainWindowContent::keyringHint());
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(m_window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_keyring_wait.png")));

        keychain->endFirstRead(stayedLocked);
        QTRY_VERIFY(!hint->isVisible());
        if (!stayedLocked) {
            QVERIFY(!notice->isVisible());
            return;
        }
        // The window goes on saying that the keyring stayed locked, and how to unlock it.
        QTRY_VERIFY(notice->isVisible());
        // The text comes from the store's error, so each locked row shows the message for its own
        // reason.
        QCOMPARE(notice->text(), keychain->unavailableError()->message());
        if (refusedForGood) {
            // No button that cannot work.
            QVERIFY(!notice->unlockButton()->isVisible());
            return;
        }
        QVERIFY(notice->unlockButton()->isVisible());
        QVERIFY(m_window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_keyring_locked.png")));
        // Still 0 here: the window must not ask for the keyring again by itself, only when the
        // button is clicked.
        QCOMPARE(keychain->unlocks, 0);
        notice->unlockButton()->click();
        QCOMPARE(keychain->unlocks, 1);
        // unlock() clears the lock and announces it, and the notice has to go on that news alone.
        QTRY_VERIFY(!notice->isVisible());
    }

    void screenshot()
    {
        waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_qs, {}));
        waitForTask(m_registry.addInstance(ChannelType::listenbrainz, u"ListenBrainz"_qs, {}));
        // The id is kept because it is needed to enable the server later; Last.fm is enabled by
        // its known id "lastfm".
        const ChannelInstanceID server = waitForTask(m_registry.addInstance(
            ChannelType::lbCompatible, u"Home server"_qs, { { u"baseURL"_qs, u"https://music.example.org"_qs } }));
        waitForTask(m_registry.addInstance(ChannelType::files, u"Local Files"_qs, {}));
        waitForTask(m_registry.setEnabled(ChannelInstanceID(u"lastfm"_qs), true));
        waitForTask(m_registry.setEnabled(server, true));
        openWindow();
        selectRow(2);
        QVERIFY(tab()->detailPane()->hint()->isVisible());
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(m_window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window.png")));

        // The hint must vanish as soon as the setting changes, without reopening the window, and
        // leave the page where it is.
        m_defaults->setValue(Hint::showHintsKey(), false);
        QVERIFY(!tab()->detailPane()->hint()->isVisible());
        QVERIFY(page()->isVisible());
    }
};

// As with every Q_OBJECT class defined in a .cpp, the moc output included below supplies its
// meta-object, through which Qt Test finds the slots.
TUNESTEAD_TEST(MainWindowTest)
#include "main_window_test.moc"
