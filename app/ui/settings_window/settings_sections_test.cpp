/*
 * Drives the real settings widgets by their object names and compares what a control shows, what
 * lands in the settings or the keychain, and what the program then does with it, such as a click
 * on a notification or a recognition request. TabHarness builds the whole Settings tab over
 * in-memory stores; the recognition tests build their section alone over a RecognitionHarness,
 * whose server keeps the requests. Values that the first display should reflect are stored before
 * the widget is made. Results that come through a task arrive later, so they are awaited with the
 * QTRY macros.
 */
#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_registry.h"
#include "app/channels/publishing_service.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/services/app_settings.h"
#include "app/services/notification_service.h"
#include "app/ui/settings_window/general_settings_section.h"
#include "app/ui/settings_window/recognition_settings_section.h"
#include "app/ui/settings_window/settings_tab.h"
#include "app/ui/settings_window/startup_settings_section.h"
#include "app/ui/settings_window/timing_settings_section.h"
#include "app/ui/settings_window/widgets_settings_section.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "app/url_scheme_handling/widget_open_router.h"
#include "basics/view_extensions/announcement.h"
#include "kit/async/ready_latch.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_test_harness.h"
#include "testing/environment_override.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace tunestead;
using namespace Qt::StringLiterals;
using namespace tunestead::testing;
using namespace tunestead::recognition_testing;

namespace {

using Keys = RecognitionServiceSettings;

// This and the small coroutines below are free functions with parameters, so what they use lives
// in their own frames and not in the captures of a lambda that may be gone.
QCoro::Task<QStringList> workflowsAnswer(QStringList names)
{
    co_return names;
}

// The unreachable co_return is what makes this a coroutine, so the exception ends up in the task
// and is met by whoever awaits it.
QCoro::Task<QStringList> workflowsFailure()
{
    throw std::runtime_error("Failed to list workflows: the folder cannot be read");
    co_return {};
}

// Takes the latch by pointer: it has to outlive the task, which stays suspended until the latch is
// opened.
QCoro::Task<void> whenOpen(ReadyLatch *latch)
{
    co_await latch->wait();
}

QCoro::Task<std::optional<TrackWithEnrichments>> answerTrack(TrackWithEnrichments track)
{
    co_return track;
}

QCoro::Task<QList<ChannelType>> noEnrichmentTypes()
{
    co_return QList<ChannelType>();
}

// The shared pointer keeps the list alive until the task is done, even if the closure that started
// it has been destroyed.
QCoro::Task<void> noteWorkflowRun(std::shared_ptr<QStringList> done)
{
    done->append(u"Run workflow"_s);
    co_return;
}

/// A notification server that keeps the titles it was asked to show.
class TitleKeepingCenter : public UserNotificationCenter
{
public:
    QCoro::Task<void> add(UserNotificationRequest request) override
    {
        // Keeping the titles turns a message shown to the user into something the test can
        // compare; the service would otherwise tell it to nobody.
        titles << request.title;
        co_return;
    }
    QStringList titles;
};

/// A track with a page on every service a click can open.
TrackWithEnrichments trackOnEveryService()
{
    TrackWithEnrichments track;
    // The id is fixed because the clicks refer to the track by its text form.
    track.track.id = QUuid::fromString(u"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"_s);
    track.track.title = u"Song"_s;
    track.track.artist = u"Band"_s;
    // The Apple Music page is a field of the track itself, while the other services keep theirs in
    // the enrichments added below.
    track.track.appleMusicURL = QUrl(u"https://music.apple.com/song/1"_s);
    // The page is optional because a service may know the track by an identifier alone; the status
    // is completed in both cases, so the entry counts as found.
    const auto addPage = [&track](ChannelType type, std::optional<QUrl> page, std::optional<QString> recording = {}) {
        ServiceEnrichment found;
        found.channelID = type;
        found.status = ServiceEnrichmentStatus::completed;
        found.url = std::move(page);
        found.externalID = std::move(recording);
        track.enrichments.insert(type, found);
    };
    addPage(ChannelType::lastfm, QUrl(u"https://www.last.fm/music/Band/_/Song"_s));
    addPage(ChannelType::spotify, QUrl(u"https://open.spotify.com/track/7"_s));
    addPage(ChannelType::deezer, QUrl(u"https://www.deezer.com/track/9"_s));
    // ListenBrainz gets a recording id and no page, so a click has to derive the address from the
    // id.
    addPage(ChannelType::listenbrainz, std::nullopt, u"mbid-1"_s);
    return track;
}

/// The service whose page was opened, by its pickers' name.
QString serviceOfPage(const QUrl &page)
{
    // A host that is not in the table gives back the whole address, so a wrong page shows up
    // readably in the failed comparison.
    const QHash<QString, QString> services { { u"music.apple.com"_s, u"Apple Music"_s },
        { u"www.last.fm"_s, u"Last.fm"_s }, { u"open.spotify.com"_s, u"Spotify"_s },
        { u"www.deezer.com"_s, u"Deezer"_s }, { u"listenbrainz.org"_s, u"ListenBrainz"_s } };
    return services.value(page.host(), page.toString());
}

/// What a click on the notification of the track did with the settings as they are: "Open in "
/// and the service whose page it opened, "Run workflow", or "Do nothing"; and what it told.
QStringList notificationClickDid(Settings &settings)
{
    const TrackWithEnrichments track = trackOnEveryService();
    // Shared because the closures copied into the service and the workflow coroutine all have to
    // append to one list.
    const auto done = std::make_shared<QStringList>();
    const auto center = std::make_shared<TitleKeepingCenter>();
    NotificationService::Environment environment;
    // No enrichment channel is active, which matches a harness without enabled types: the stored
    // choice and the pages of the track have to be enough.
    environment.activeEnrichmentChannelTypes.fetch = noEnrichmentTypes;
    environment.center = center;
    environment.persistence = RecognitionPersistence::testValue();
    // Answers with the same track for whatever id is asked for, so the click cannot fail for want
    // of a stored track.
    environment.persistence.fetchTrackWithEnrichments = [track](QUuid) { return answerTrack(track); };
    environment.openURL.open = [done](QUrl page) {
        done->append(u"Open in "_s + serviceOfPage(page));
        return true;
    };
    environment.shortcutsRunner.run = [done](QString, QString, CancellationToken) { return noteWorkflowRun(done); };
    environment.listenBrainzSite = QUrl(u"https://listenbrainz.org"_s);
    environment.settings = &settings;
    environment.uuid = UUIDGenerator::incrementing();
    NotificationService service(std::move(environment));
    // Waits until the click has been dealt with completely; reading the list earlier could miss a
    // page or a workflow that is still on its way.
    waitForTask(service.handleNotificationClick(track.id().toString(QUuid::WithoutBraces), std::nullopt));
    // An empty list becomes "Do nothing", the wording of the picker, so that the result can be
    // compared with the shown entry directly.
    QStringList did = done->isEmpty() ? QStringList { u"Do nothing"_s } : *done;
    // Titles are appended, so a click that did the right thing but also told the user something no
    // longer equals a list of one entry.
    return did + center->titles;
}

/// The same for a click on the widget, which reads the standard settings.
QStringList widgetClickDid()
{
    const TrackWithEnrichments track = trackOnEveryService();
    QStringList done;
    RecognitionPersistence persistence = RecognitionPersistence::testValue();
    persistence.fetchTrackWithEnrichments = [track](QUuid) { return answerTrack(track); };
    // The router is called without an environment of its own and takes its dependencies from this
    // scope, which therefore has to live until the task is done.
    DependencyScope scope;
    scope.set<RecognitionPersistence>(persistence);
    // The wording is that of the widget's picker, "Open track in", so the result can be compared
    // with its entries without translation.
    scope.set<OpenURLClient>({ .open = [&done](QUrl page) {
        done << u"Open track in "_s + serviceOfPage(page);
        return true;
    } });
    // The closure above holds the list by reference, which works because the task is waited for
    // before this function returns.
    waitForTask(WidgetOpenRouter::handleOpen(track.id().toString(QUuid::WithoutBraces)));
    return done.isEmpty() ? QStringList { u"Do nothing"_s } : done;
}

/// The Settings tab over in-memory defaults, a memory keychain and a login item in a temporary
/// config folder, with the given channel types enabled.
struct TabHarness
{
    // The closures made here and in makeTab hold the address of the harness, so it must stay where
    // it was built. The path of the temporary folder is read while the members are set up, which
    // needs config to be declared before configHome.
    explicit TabHarness(QList<ChannelType> enabled = {})
        : enabledTypes(std::move(enabled))
        , configHome("XDG_CONFIG_HOME", config.path().toUtf8())
    {
        scope.set<ChannelConfigurationStateKey>(&configuration);
        // Success or failure is decided at each fetch, so a test can let the first attempt fail
        // and the retry succeed by changing failFetches in between.
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames = [this]() -> QCoro::Task<QStringList> {
            ++fetches;
            return failFetches ? workflowsFailure() : workflowsAnswer(workflows);
        } });
    }

    SettingsTab *makeTab()
    {
        // isEnabled reads enabledTypes at each call, so a change of the list shows at the next
        // rebuild. The login item goes to the default folder, which configHome has moved into the
        // temporary one. waitUntilReady is empty unless a test has set waitForInstances before.
        tab = std::make_unique<SettingsTab>(SettingsTab::Sources {
            .userDefaults = defaults.get(),
            .isEnabled = [this](ChannelType type) { return enabledTypes.contains(type); },
            .loginItem = LoginItemClient::over(
                AutostartEntry(AutostartEntry::defaultFolder(), QStringLiteral("/usr/bin/tunestead"))),
            .recognitionKeychain = keychain,
            .waitUntilReady
            = waitForInstances ? [this] { return whenOpen(&instancesLoaded); } : click_action_options::WaitUntilReady(),
        });
        tab->resize(550, 460);
        // Visibility is part of many checks, and isVisible() is false for the children of a window
        // that is not shown.
        tab->show();
        return tab.get();
    }

    // Lets tests write plain literals; the QString form below serves the tests that take the name
    // from a data row.
    template<typename T> T *find(const char *name) const { return find<T>(QString::fromLatin1(name)); }
    template<typename T> T *find(const QString &name) const
    {
        T *child = tab->findChild<T *>(name);
        // The callers use the pointer without a check, so the warning is what names the missing
        // control.
        if (!child)
            qWarning() << "no control" << name;
        return child;
    }

    QStringList entries(const char *picker) const
    {
        QStringList texts;
        // Reads the entries from the widget and not from the option functions, so duplicates and
        // wrong order show up as well.
        const auto *box = find<QComboBox>(picker);
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    void choose(const char *picker, const char *entry)
    {
        auto *box = find<QComboBox>(picker);
        const int index = box->findText(QString::fromUtf8(entry));
        QVERIFY2(index >= 0, entry);
        // setCurrentIndex does not emit activated, the signal the pickers listen to, so a user's
        // choice needs both steps.
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // The harness is torn down from the last member to the first, so the order of the fields
    // matters: what another member uses stands above it.
    QList<ChannelType> enabledTypes;
    QTemporaryDir config;
    EnvironmentOverride configHome;
    // In memory and new for each harness, so a test can claim that nothing was written by finding
    // no names in it.
    std::unique_ptr<Settings> defaults = Settings::createInMemory();
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    QStringList workflows { u"Scrobble to Notes"_s, u"Log"_s };
    bool failFetches = false;
    // Counts the attempts, so a test can tell a retry by the user from one that happened by
    // itself.
    int fetches = 0;
    /// The window opens before the channel instances have loaded; they load once this opens.
    bool waitForInstances = false;
    ReadyLatch instancesLoaded;
    // Raised by hand to imitate a change in the registry; the scope holds its address, so it is
    // declared before the scope.
    ChannelConfigurationState configuration;
    DependencyScope scope;
    // Last of the fields, so the tab is destroyed first, while the settings, the keychain, the
    // latch and the scope it uses still exist.
    std::unique_ptr<SettingsTab> tab;
};

} // namespace

/// No Secret Service on the bus: nothing read, writes refused.
class AbsentKeychainStore : public MemoryKeychainStore
{
public:
    // The status says that nothing can be read, and the error below gives the reason, from which
    // the section takes its text.
    KeychainStatus status() const override { return KeychainStatus::Unavailable; }
    std::optional<KeychainError> unavailableError() const override
    {
        return KeychainError::unavailable(QStringLiteral("no provider"));
    }
};

/// A keychain that comes, locks and unlocks while the section is open, as the bus tells it.
class FollowedKeychainStore : public MemoryKeychainStore
{
public:
    // Three states map to two statuses: absent and locked are both Unavailable, and the error
    // alone tells them apart.
    enum class Keyring { absent, locked, open };
    // Starts without a keyring, so a section opened over it has to begin with the message about
    // the absent one.
    Keyring keyring = Keyring::absent;
    int unlocks = 0;

    KeychainStatus status() const override
    {
        return keyring == Keyring::open ? KeychainStatus::Available : KeychainStatus::Unavailable;
    }
    std::optional<KeychainError> unavailableError() const override
    {
        if (keyring == Keyring::absent)
            return KeychainError::unavailable(QStringLiteral("no provider"));
        if (keyring == Keyring::locked)
            return KeychainError::locked(QStringLiteral("1 items stayed locked"), QStringLiteral("Passwords"));
        return std::nullopt;
    }
    std::optional<QByteArray> data(const QString &service, const QString &account) const override
    {
        // An item put into the memory store is hidden until the keyring is open, so a token can
        // lie there from the start and appear with the unlocking.
        return keyring == Keyring::open ? MemoryKeychainStore::data(service, account) : std::nullopt;
    }
    void become(Keyring now)
    {
        // The state changes before the announcement, because a listener asks for the status in
        // answer to it and would otherwise read the old one.
        keyring = now;
        announceChange();
    }
    QCoro::Task<void> unlock(CancellationToken) override
    {
        // Counted so that a test can tell an unlocking asked for by the button from one that
        // nobody asked for.
        ++unlocks;
        become(Keyring::open);
        co_return;
    }
};

// Each test builds its own harness, so the order in which they run does not matter; the one that
// also writes to the standard settings removes its key again.
class SettingsSectionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshDefaultsAreShown()
    {
        TabHarness h;
        h.makeTab();
        QVERIFY(h.find<QCheckBox>("showTrackNotifications")->isChecked());
        QCOMPARE(h.find<QComboBox>("notificationClickAction")->currentText(), QStringLiteral("Do nothing"));
        // The workflow picker belongs to the "Run workflow" action, so it stays hidden while a
        // click does nothing.
        QVERIFY(!h.find<QComboBox>("notificationClickWorkflow")->isVisible());
        QVERIFY(h.find<QCheckBox>("showHints")->isChecked());
        QCOMPARE(h.find<QCheckBox>("launchAtLogin")->text(), QStringLiteral("Start Tunestead at login"));
        QVERIFY(!h.find<QCheckBox>("launchAtLogin")->isChecked());
        QVERIFY(h.find<QCheckBox>("showWindowOnAppLaunch")->isChecked());
        QVERIFY(!h.find<QCheckBox>("startListeningOnLaunch")->isChecked());
        QCOMPARE(h.find<QComboBox>("widgetClickAction")->currentText(), QStringLiteral("Do nothing"));
        // The default is one of the five offered delays, so the list has no additional entry for
        // the stored value.
        QCOMPARE(h.find<QComboBox>("publishDelay")->currentText(), QStringLiteral("5 minutes"));
        QCOMPARE(h.entries("publishDelay"),
            (QStringList { u"1 minute"_s, u"2 minutes"_s, u"5 minutes"_s, u"10 minutes"_s, u"15 minutes"_s }));
        QCOMPARE(h.find<QComboBox>("publishDelay")->toolTip(),
            QStringLiteral("Wait this long before sending to channels (veto window)"));
        // A delay is in force by default, so the explanation of the veto window is there from the
        // start.
        QVERIFY(h.find<QLabel>("vetoText")->isVisible());
        QCOMPARE(h.find<QComboBox>("recognitionService")->currentText(), QStringLiteral("AudD"));
        QCOMPARE(h.find<QSpinBox>("recognitionSampleSeconds")->value(), 10);
        // Showing the defaults writes nothing.
        QCOMPARE(h.defaults->names(), QStringList());
    }

    // The control and the key happen to have the same text in these rows, but they are separate
    // columns because one is an object name and the other a settings name. Listening on launch is
    // the one that starts switched off.
    void eachToggleWritesItsKey_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("defaultValue");
        QTest::newRow("notifications") << "showTrackNotifications" << "showTrackNotifications" << true;
        QTest::newRow("hints") << "showHints" << "showHints" << true;
        QTest::newRow("window on launch") << "showWindowOnAppLaunch" << "showWindowOnAppLaunch" << true;
        QTest::newRow("listening on launch") << "startListeningOnLaunch" << "startListeningOnLaunch" << false;
    }
    void eachToggleWritesItsKey()
    {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(bool, defaultValue);
        TabHarness h;
        h.makeTab();
        // The key is built from the row with its default, so the value reads correctly both before
        // and after something is stored.
        const SettingKey<bool> setting { key, defaultValue };
        auto *box = h.find<QCheckBox>(control);
        QCOMPARE(box->isChecked(), defaultValue);
        box->click();
        // Comparing the whole list of names shows that the click wrote its own key and no other.
        QCOMPARE(h.defaults->names(), QStringList { key });
        QCOMPARE(h.defaults->value(setting), !defaultValue);
        // A write from elsewhere moves the control.
        h.defaults->setValue(setting, defaultValue);
        // The checkbox is back where it was, moved by the stored value and not by a click.
        QCOMPARE(box->isChecked(), defaultValue);
    }

    void eachPickerWritesItsKey()
    {
        // The enabled types are those whose entries are chosen below; a picker would not offer
        // them otherwise.
        TabHarness h({ ChannelType::deezer, ChannelType::spotify, ChannelType::shortcuts });
        h.makeTab();
        h.choose("publishDelay", "15 minutes");
        // The entries are labelled in minutes and stored in seconds: 15 times 60 gives 900.
        QCOMPARE(h.defaults->value(PublishingService::publishDelay()), 900.0);
        h.choose("widgetClickAction", "Open track in Deezer");
        QCOMPARE(h.defaults->value(WidgetOpenRouter::widgetClickAction()), std::optional(QStringLiteral("deezer")));
        h.choose("widgetClickAction", "Do nothing");
        // "Do nothing" is stored by removing the key, so the setting looks as if it had not been
        // touched.
        QVERIFY(!h.defaults->contains(QStringLiteral("widgetClickAction")));
        h.choose("notificationClickAction", "Open in Spotify");
        QCOMPARE(h.defaults->value(NotificationService::notificationClickAction()), std::optional(QStringLiteral("spotify")));
        // A service is chosen, not a workflow, so the second picker must not appear yet.
        QVERIFY(!h.find<QComboBox>("notificationClickWorkflow")->isVisible());

        h.choose("notificationClickAction", "Run workflow");
        QCOMPARE(h.defaults->value(NotificationService::notificationClickAction()),
            std::optional(QStringLiteral("shortcuts")));
        // The picker appears after the names have been fetched by a task, so its visibility has to
        // be awaited.
        QTRY_VERIFY(h.find<QComboBox>("notificationClickWorkflow")->isVisible());
        // "None" stands before the fetched names, so the choice of a workflow can be taken back.
        QCOMPARE(h.entries("notificationClickWorkflow"), (QStringList { u"None"_s, u"Scrobble to Notes"_s, u"Log"_s }));
        h.choose("notificationClickWorkflow", "Log");
        QCOMPARE(h.defaults->value(NotificationService::notificationClickWorkflow()), QStringLiteral("Log"));
        h.choose("notificationClickWorkflow", "None");
        QCOMPARE(h.defaults->value(NotificationService::notificationClickWorkflow()), QString());
        // Unlike "Do nothing" above, "None" writes a value, so its key stays present.
        QVERIFY(h.defaults->contains(QStringLiteral("notificationClickWorkflow")));

        // Another click action keeps the workflow; switching notifications off keeps both.
        h.choose("notificationClickWorkflow", "Log");
        h.choose("notificationClickAction", "Open in Deezer");
        h.find<QCheckBox>("showTrackNotifications")->click();
        // Switching the notifications off hides the picker without resetting it; switching them on
        // again has to bring the same choice back.
        QVERIFY(!h.find<QComboBox>("notificationClickAction")->isVisible());
        h.find<QCheckBox>("showTrackNotifications")->click();
        QCOMPARE(h.find<QComboBox>("notificationClickAction")->currentText(), QStringLiteral("Open in Deezer"));
        QCOMPARE(h.defaults->value(NotificationService::notificationClickWorkflow()), QStringLiteral("Log"));

        auto *seconds = h.find<QSpinBox>("recognitionSampleSeconds");
        // The limits belong to the box itself, so a sample length outside 1 to 12 cannot be
        // entered.
        QCOMPARE(seconds->maximum(), 12);
        QCOMPARE(seconds->minimum(), 1);
        seconds->setValue(7);
        QCOMPARE(h.defaults->value(Keys::recognitionSampleSeconds()), 7);
        h.choose("recognitionService", "ACRCloud");
        QCOMPARE(h.defaults->value(Keys::recognitionService()), QStringLiteral("acrcloud"));
        auto *host = h.find<QLineEdit>("acrcloudHost");
        // Choosing the service swaps the groups of fields: the host appears and the AudD token
        // disappears.
        QVERIFY(host->isVisible());
        QVERIFY(!h.find<QLineEdit>("auddToken")->isVisible());
        // setText does not finish an edit, so the signal is emitted by hand. The blanks around the
        // host show that the stored text is trimmed.
        host->setText(QStringLiteral("  identify-eu-west-1.acrcloud.com "));
        Q_EMIT host->editingFinished();
        QCOMPARE(h.defaults->value(Keys::acrcloudHost()), QStringLiteral("identify-eu-west-1.acrcloud.com"));
    }

    void storedValuesOutsideTheChoicesStay()
    {
        // Last.fm alone is enabled, so none of the values stored below is among the regular
        // choices.
        TabHarness h({ ChannelType::lastfm });
        h.defaults->setValue(WidgetOpenRouter::widgetClickAction(), std::optional(QStringLiteral("deezer")));
        h.defaults->setValue(NotificationService::notificationClickAction(), std::optional(QStringLiteral("nonsense")));
        h.defaults->setValue(PublishingService::publishDelay(), 0.0);
        h.makeTab();
        // A click still opens the Deezer page: the picker says so.
        QCOMPARE(h.find<QComboBox>("widgetClickAction")->currentText(), u"Open track in Deezer"_s);
        // The stored Deezer choice has an entry of its own although the channel is not enabled,
        // and it stands at its usual place in the order of services.
        QCOMPARE(h.entries("widgetClickAction"),
            (QStringList { u"Do nothing"_s, u"Open track in Last.fm"_s, u"Open track in Deezer"_s }));
        // A text that names no channel type reads as none.
        QCOMPARE(h.find<QComboBox>("notificationClickAction")->currentText(), QStringLiteral("Do nothing"));
        QCOMPARE(h.find<QComboBox>("publishDelay")->currentText(), u"No delay"_s);
        // With a delay of 0 nothing waits, so there is no veto window to explain.
        QVERIFY(!h.find<QLabel>("vetoText")->isVisible());
        // The raw values are read back, because a picker that shows "Do nothing" for "nonsense"
        // must still leave that text stored.
        QCOMPARE(h.defaults->value(WidgetOpenRouter::widgetClickAction()), std::optional(QStringLiteral("deezer")));
        QCOMPARE(h.defaults->value(NotificationService::notificationClickAction()),
            std::optional(QStringLiteral("nonsense")));
        QCOMPARE(h.defaults->value(PublishingService::publishDelay()), 0.0);
        h.defaults->setValue(PublishingService::publishDelay(), 60.0);
        // 60 seconds is a delay again, so the explanation returns and the regular entry "1 minute"
        // is selected.
        QVERIFY(h.find<QLabel>("vetoText")->isVisible());
        QCOMPARE(h.find<QComboBox>("publishDelay")->currentText(), QStringLiteral("1 minute"));
        // The stored value's own entry goes once another is in force.
        QCOMPARE(h.entries("publishDelay").size(), TimingSettingsSection::publishDelayOptions().size());
    }

    // The unit depends on whether the seconds make whole minutes: 1800 is 30 times 60 and reads
    // "30 minutes", while 90 stays "90 seconds". One second takes the singular, and a fraction
    // such as 2.5 is kept.
    void aStoredPublishDelayOutsideTheChoicesIsShown_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << 0.0 << u"No delay"_s;
        QTest::newRow("seconds") << 90.0 << u"90 seconds"_s;
        QTest::newRow("one second") << 1.0 << u"1 second"_s;
        QTest::newRow("part of a second") << 2.5 << u"2.5 seconds"_s;
        QTest::newRow("minutes") << 1800.0 << u"30 minutes"_s;
    }

    void aStoredPublishDelayOutsideTheChoicesIsShown()
    {
        QFETCH(double, stored);
        QFETCH(QString, shown);
        TabHarness h({ ChannelType::lastfm });
        // Stored before the tab exists, so the first display already has to find an entry for it.
        h.defaults->setValue(PublishingService::publishDelay(), stored);
        h.makeTab();
        auto *picker = h.find<QComboBox>("publishDelay");
        QCOMPARE(picker->currentText(), shown);
        // The additional entry goes to the end of the list, whatever its size: 1 second stands
        // after 15 minutes.
        QCOMPARE(h.entries("publishDelay").last(), shown);
        // One row is enough for the picture; the others would overwrite the same file.
        if (stored == 90.0) {
            QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
            auto *section = h.tab->findChild<QWidget *>(u"timingSection"_s);
            QVERIFY(section && section->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/timing-stored-delay.png")));
        }
        // Set elsewhere while the window is open, the same.
        h.defaults->setValue(PublishingService::publishDelay(), 300.0);
        // 300 seconds is one of the offered delays, which takes the selection away from the
        // additional entry before it has to come back.
        QCOMPARE(picker->currentText(), u"5 minutes"_s);
        h.defaults->setValue(PublishingService::publishDelay(), stored);
        QCOMPARE(picker->currentText(), shown);
        // Selecting the additional entry in code must not count as a choice, so the stored number
        // is still the original one.
        QCOMPARE(h.defaults->value(PublishingService::publishDelay()), stored);
    }

    // One row replaces a channel set by a larger one and the other empties it, so entries have to
    // come as well as go.
    void aChannelChangeRebuildsTheChoices_data()
    {
        QTest::addColumn<QList<ChannelType>>("after");
        QTest::addColumn<QStringList>("notificationEntries");
        QTest::addColumn<QStringList>("widgetEntries");
        QTest::newRow("Deezer enabled")
            << QList<ChannelType> { ChannelType::appleMusic, ChannelType::deezer }
            << QStringList { u"Do nothing"_s, u"Open in Apple Music"_s, u"Open in Deezer"_s }
            << QStringList { u"Do nothing"_s, u"Open track in Apple Music"_s, u"Open track in Deezer"_s };
        QTest::newRow("Apple Music deleted") << QList<ChannelType> {} << QStringList { u"Do nothing"_s }
                                             << QStringList { u"Do nothing"_s };
    }

    void aChannelChangeRebuildsTheChoices()
    {
        QFETCH(QList<ChannelType>, after);
        QFETCH(QStringList, notificationEntries);
        QFETCH(QStringList, widgetEntries);
        TabHarness h({ ChannelType::appleMusic });
        h.makeTab();
        // The state before the change is checked first, so the later comparison cannot pass on
        // entries that were there already.
        QCOMPARE(h.entries("notificationClickAction"), (QStringList { u"Do nothing"_s, u"Open in Apple Music"_s }));
        // As the channels tab does it: the list of enabled instances is written first, the
        // registry changes after, and then the configuration counter rises.
        QStringList ids;
        // The raw name of the type is used as the id of its instance; the entries come from
        // isEnabled, so the ids just have to make the setting change.
        for (const ChannelType type : after)
            ids << rawValue(type);
        h.defaults->setValue(ChannelRegistry::enabledChannelsSetting(), ids);
        // A rebuild caused by the write above still saw the old types. The one that follows the
        // raised counter is the first to see the new ones, so the checks depend on it.
        h.enabledTypes = after;
        h.configuration.raise();
        // Compared at once, without waiting: the rebuild runs within raise().
        QCOMPARE(h.entries("notificationClickAction"), notificationEntries);
        QCOMPARE(h.entries("widgetClickAction"), widgetEntries);
    }

    // With no channel enabled (the chosen one deleted), each picker shows what a click on a
    // notification or on the widget does with the stored choice.
    void thePickersShowWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("stored");
        // A null string stands for no stored choice, because a data column holds plain texts; the
        // body turns it into an empty optional.
        QTest::newRow("nothing") << QString();
        // This is the label of a service and not its raw value "lastfm", so it names no type.
        QTest::newRow("no channel type") << u"Last.fm"_s;
        // Walks through the enum, so a type without a click route is covered too: its picker has
        // to agree with what the click does, even if that is nothing.
        for (const ChannelType type : allCases<ChannelType>())
            QTest::newRow(qPrintable(rawValue(type))) << rawValue(type);
    }
    void thePickersShowWhatAClickDoes()
    {
        QFETCH(QString, stored);
        const std::optional<QString> choice = stored.isNull() ? std::nullopt : std::optional(stored);
        // Set up before the write, so the standard settings are cleared even when a failed check
        // leaves the test early.
        const auto forget = qScopeGuard([] { Settings::standard().remove(WidgetOpenRouter::widgetClickAction()); });
        // The widget's click reads the standard settings while the tab reads the harness's own, so
        // the choice has to be stored in both places.
        Settings::standard().setValue(WidgetOpenRouter::widgetClickAction(), choice);
        TabHarness h;
        h.defaults->setValue(NotificationService::notificationClickAction(), choice);
        // A workflow is named, so that the "shortcuts" row has something to run.
        h.defaults->setValue(NotificationService::notificationClickWorkflow(), u"Log"_s);
        h.defaults->setValue(WidgetOpenRouter::widgetClickAction(), choice);
        h.makeTab();
        // The entry is wrapped in a list so that it equals the result only if the click did that
        // one thing and told nothing. With "deezer" stored, both sides read "Open in Deezer".
        QCOMPARE(QStringList { h.find<QComboBox>("notificationClickAction")->currentText() },
            notificationClickDid(*h.defaults));
        QCOMPARE(QStringList { h.find<QComboBox>("widgetClickAction")->currentText() }, widgetClickDid());
        // Showing it writes nothing.
        QCOMPARE(h.defaults->value(NotificationService::notificationClickAction()), choice);
        QCOMPARE(h.defaults->value(WidgetOpenRouter::widgetClickAction()), choice);
    }

    // A choice that no longer names an enabled channel leaves the entries once another is made.
    void aDeletedChoiceGoesOnceAnotherIsMade()
    {
        TabHarness h({ ChannelType::deezer });
        // Last.fm is not enabled in this harness, so its entries come from the stored choice
        // alone.
        h.defaults->setValue(NotificationService::notificationClickAction(), std::optional(u"lastfm"_s));
        h.defaults->setValue(WidgetOpenRouter::widgetClickAction(), std::optional(u"lastfm"_s));
        h.makeTab();
        QCOMPARE(h.entries("notificationClickAction"),
            (QStringList { u"Do nothing"_s, u"Open in Last.fm"_s, u"Open in Deezer"_s }));
        // The choice makes the picker rebuild its own entries: Deezer moves from index 2 to index
        // 1 when the Last.fm entry goes, so the selection has to follow the value and not the
        // index.
        h.choose("notificationClickAction", "Open in Deezer");
        h.choose("widgetClickAction", "Do nothing");
        QCOMPARE(h.entries("notificationClickAction"), (QStringList { u"Do nothing"_s, u"Open in Deezer"_s }));
        QCOMPARE(h.find<QComboBox>("notificationClickAction")->currentText(), u"Open in Deezer"_s);
        QCOMPARE(h.entries("widgetClickAction"), (QStringList { u"Do nothing"_s, u"Open track in Deezer"_s }));
        QCOMPARE(h.find<QComboBox>("widgetClickAction")->currentText(), u"Do nothing"_s);
        // A write from elsewhere brings its entry back.
        h.defaults->setValue(NotificationService::notificationClickAction(), std::optional(u"shortcuts"_s));
        // Workflows are not enabled here either, yet the stored action gets its entry, because it
        // is what a click would do.
        QCOMPARE(h.find<QComboBox>("notificationClickAction")->currentText(), u"Run workflow"_s);
        // The action was set from elsewhere and not by the picker, and the names still have to be
        // fetched for it.
        QTRY_VERIFY(h.find<QComboBox>("notificationClickWorkflow")->isVisible());
    }

    // A fresh install: the window opens before the channel instances have loaded, while the
    // stored list of enabled channels stands in for them.
    void theChoicesFollowTheInstancesOnceTheyLoad()
    {
        TabHarness h({ ChannelType::appleMusic });
        // Read once, when the tab is made, so it has to be set before makeTab.
        h.waitForInstances = true;
        h.makeTab();
        QCOMPARE(h.entries("notificationClickAction"), (QStringList { u"Do nothing"_s, u"Open in Apple Music"_s }));
        // The types change without a write to the settings and without raising the counter, so the
        // opening of the latch is the one event that can rebuild the entries.
        h.enabledTypes = { ChannelType::lastfm, ChannelType::deezer };
        h.instancesLoaded.open();
        // The waiting coroutine goes on after the latch opens, which may take a turn of the event
        // loop; hence the repeated comparison.
        QTRY_COMPARE(h.entries("notificationClickAction"),
            (QStringList { u"Do nothing"_s, u"Open in Last.fm"_s, u"Open in Deezer"_s }));
        QTRY_COMPARE(h.entries("widgetClickAction"),
            (QStringList { u"Do nothing"_s, u"Open track in Last.fm"_s, u"Open track in Deezer"_s }));
    }

    void aFailedWorkflowListOffersRetry()
    {
        TabHarness h({ ChannelType::shortcuts });
        h.failFetches = true;
        // The workflow action is stored beforehand, so the tab fetches the names on opening
        // without a choice by the user.
        h.defaults->setValue(NotificationService::notificationClickAction(), std::optional(QStringLiteral("shortcuts")));
        h.makeTab();
        auto *error = h.find<QLabel>("workflowLoadError");
        // The failure arrives through the task, so the label is not there right after the tab is
        // shown.
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Failed to list workflows: the folder cannot be read"));
        // Without names there is nothing to pick, so the error takes the place of the picker.
        QVERIFY(!h.find<QComboBox>("notificationClickWorkflow")->isVisible());
        h.failFetches = false;
        h.find<QPushButton>("retryWorkflows")->click();
        QTRY_VERIFY(h.find<QComboBox>("notificationClickWorkflow")->isVisible());
        QVERIFY(!error->isVisible());
        // One fetch on opening and one for the button: a failure is not repeated by itself.
        QCOMPARE(h.fetches, 2);
    }

    void loginItemAppearsAndDisappears()
    {
        TabHarness h;
        h.makeTab();
        // The path follows from the temporary config folder, so the autostart folder of the person
        // running the tests is left alone.
        const QString entry = h.config.path() + QStringLiteral("/autostart/org.tunestead.Tunestead.desktop");
        auto *toggle = h.find<QCheckBox>("launchAtLogin");
        toggle->click();
        QVERIFY(toggle->isChecked());
        // The checkbox alone proves little, so the file is looked for on disk.
        QVERIFY(QFileInfo(entry).isFile());
        // The login item is the desktop's, not a setting.
        QCOMPARE(h.defaults->names(), QStringList());
        toggle->click();
        // The second click has to remove the file and not merely mark it as disabled, as the next
        // check shows.
        QVERIFY(!toggle->isChecked());
        QVERIFY(!QFileInfo::exists(entry));
    }

    void aLoginItemThatCannotBeWrittenSaysWhy()
    {
        TabHarness h;
        // An ordinary file with the name of the folder makes creating that folder fail, whatever
        // rights the test runs with; removing write permission would not stop root.
        QFile blocker(h.config.path() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        h.makeTab();
        auto *toggle = h.find<QCheckBox>("launchAtLogin");
        toggle->click();
        // The checkbox returns to off, because it shows whether the login item exists and not what
        // was clicked.
        QVERIFY(!toggle->isChecked());
        auto *error = h.find<QLabel>("launchAtLoginError");
        QVERIFY(error->isVisible());
        // The beginning of the text is enough, because the rest depends on the temporary path.
        QVERIFY(error->text().startsWith(QStringLiteral("Could not create the folder ")));
    }

    void theLiveSessionReadsTheAudDTokenTheSectionStored()
    {
        RecognitionHarness recognition;
        recognition.useAudD(QString());
        // The answer is a success without a match, which is enough, as the test looks at the
        // request that was sent.
        recognition.server.route("POST", "/").answer(FakeAnswer::json(R"({"status":"success","result":null})"));
        // The section and the live session share one settings object and one keychain, so what the
        // section stores is what the recognition below reads.
        RecognitionSettingsSection section(*recognition.settings, recognition.keychain);
        section.show();
        auto *token = section.findChild<QLineEdit *>(QStringLiteral("auddToken"));
        // The field hides what is typed, so the token cannot be read off the screen even before it
        // is saved.
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        token->setText(QStringLiteral("typed-token-42"));
        section.findChild<QPushButton *>(QStringLiteral("saveAudD"))->click();
        // The save runs as a task after the click, so the keychain is asked until the token is
        // there.
        QTRY_VERIFY(recognition.keychain->string(Keys::keychainService(), Keys::auddTokenAccount()).has_value());
        QCOMPARE(*recognition.keychain->string(Keys::keychainService(), Keys::auddTokenAccount()),
            QStringLiteral("typed-token-42"));
        // Never shown back: the field is emptied and only says that a token is stored.
        QVERIFY(token->text().isEmpty());
        // The hint changes after the keychain has been read again, which may come later than the
        // write.
        QTRY_COMPARE(token->placeholderText(), QStringLiteral("Stored in the keyring"));
        QVERIFY(section.findChild<QPushButton *>(QStringLiteral("removeAudD"))->isEnabled());

        recognition.recognize(recognition.tone(10));
        // Exactly one request, so the first one examined below is the one that carried the sample.
        QCOMPARE(recognition.server.requestCount(), 1);
        QCOMPARE(field(formParts(recognition.server.requests().first()), "api_token"), QByteArrayLiteral("typed-token-42"));
    }

    void aSaveTheKeyringRefusesKeepsWhatWasTyped()
    {
        RecognitionHarness recognition;
        recognition.useAudD(QString());
        // The error gets the raw text and the name of the keyring; the message expected below
        // contains the name and not the raw text.
        recognition.keychain->setFailsWrites(true, KeychainError::locked(u"the keyring stayed locked"_s, u"Login"_s));
        RecognitionSettingsSection section(*recognition.settings, recognition.keychain);
        section.show();
        auto *token = section.findChild<QLineEdit *>(QStringLiteral("auddToken"));
        token->setText(QStringLiteral("typed-token-42"));
        section.findChild<QPushButton *>(QStringLiteral("saveAudD"))->click();
        auto *status = section.findChild<QLabel *>(QStringLiteral("recognitionStatus"));
        // The refusal comes back through a task, so the test first waits for the beginning of the
        // message and then compares all of it.
        QTRY_VERIFY(status->text().startsWith(QStringLiteral("The keyring did not take the change: ")));
        // What to do, in the keyring's words for the user; the Secret Service's own text stays in the log.
        QCOMPARE(status->text(),
            u"The keyring did not take the change: The keyring \"Login\" is locked: unlock it to use the stored "
            "credentials."_s);
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        // The message has made the section taller, so it takes its preferred size before the
        // picture is taken.
        section.resize(section.sizeHint());
        QVERIFY(section.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/recognition-section-refused-save.png")));
        // The typed token is still there, so the user can unlock the keyring and save again
        // without typing it a second time.
        QCOMPARE(token->text(), QStringLiteral("typed-token-42"));

        // Taken the second time: now the field is emptied.
        recognition.keychain->setFailsWrites(false);
        // The field was not filled again, so this save uses the text that was left in it.
        section.findChild<QPushButton *>(QStringLiteral("saveAudD"))->click();
        QTRY_COMPARE(token->placeholderText(), QStringLiteral("Stored in the keyring"));
        QVERIFY(token->text().isEmpty());
    }

    void whatTheKeyringDidIsTold()
    {
        // The focus stays on the field or the button while the line below changes: a reader
        // hears the outcome only as an announcement.
        RecognitionHarness recognition;
        recognition.useAudD(QString());
        RecognitionSettingsSection section(*recognition.settings, recognition.keychain);
        section.show();
        auto *token = section.findChild<QLineEdit *>(QStringLiteral("auddToken"));
        // Opening the section already fills the status line, but that is not the outcome of
        // something the user did, so nothing is announced.
        QTRY_COMPARE(lastAnnouncement(&section), QString());

        token->setText(QStringLiteral("typed-token-42"));
        // Saves with the Return key in the field instead of the button, so both ways are covered.
        QTest::keyClick(token, Qt::Key_Return);
        QTRY_COMPARE(lastAnnouncement(&section), u"The AudD token is in the keyring."_s);

        section.findChild<QPushButton *>(QStringLiteral("removeAudD"))->click();
        // After the removal the news is that a token is needed again, so the prompt is what gets
        // announced.
        QTRY_COMPARE(lastAnnouncement(&section), u"Enter your AudD API token."_s);

        // The third outcome is a failure; it has to be spoken as well, because the focus stays
        // away from the status line.
        recognition.keychain->setFailsWrites(true, KeychainError::locked(u"the keyring stayed locked"_s, u"Login"_s));
        token->setText(QStringLiteral("typed-token-42"));
        section.findChild<QPushButton *>(QStringLiteral("saveAudD"))->click();
        QTRY_VERIFY(lastAnnouncement(&section).startsWith(u"The keyring did not take the change: "_s));
    }

    void aKeyringThatIsNotThereIsSaidBeforeAnythingIsTyped()
    {
        // The audio format is given just to reach the second argument, which puts the absent
        // keychain in place.
        RecognitionHarness recognition(ToneGenerator::format(48000, 2, QAudioFormat::Int16),
            std::make_shared<AbsentKeychainStore>());
        recognition.useAudD(QString());
        RecognitionSettingsSection section(*recognition.settings, recognition.keychain);
        section.show();
        // Nothing has been typed or clicked at this point: the message has to come from opening
        // the section.
        QTRY_COMPARE(section.findChild<QLabel *>(QStringLiteral("recognitionStatus"))->text(),
            KeychainError::unavailable(u"no provider"_s).message());
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        section.resize(section.sizeHint());
        QVERIFY(section.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/recognition-section-no-keyring.png")));
    }

    void anOpenSectionFollowsTheKeyring()
    {
        // The concrete type is kept here, because become() and the count of unlocks are not part
        // of the interface the section sees.
        const auto keychain = std::make_shared<FollowedKeychainStore>();
        RecognitionHarness recognition(ToneGenerator::format(48000, 2, QAudioFormat::Int16), keychain);
        recognition.useAudD(QString());
        // The token is put into the memory store before the keyring exists; data() hides it until
        // the keyring is open.
        waitForTask(keychain->MemoryKeychainStore::set(Keys::keychainService(), Keys::auddTokenAccount(), u"t"_s));
        RecognitionSettingsSection section(*recognition.settings, recognition.keychain);
        section.show();
        auto *status = section.findChild<QLabel *>(QStringLiteral("recognitionStatus"));
        auto *token = section.findChild<QLineEdit *>(QStringLiteral("auddToken"));
        auto *unlock = section.findChild<QPushButton *>(QStringLiteral("unlockKeyring"));
        QVERIFY(unlock);
        QTRY_COMPARE(status->text(), KeychainError::unavailable(u"no provider"_s).message());
        // The token is there but cannot be read, so the field must ask for one and not claim that
        // one is stored.
        QCOMPARE(token->placeholderText(), QStringLiteral("Your AudD API token"));
        // No keyring to unlock: no button.
        QVERIFY(!unlock->isVisible());

        // The keyring comes, locked: said at once, with the way to unlock it.
        keychain->become(FollowedKeychainStore::Keyring::locked);
        // The locked keyring and the absent one have the same status, so the new text shows that
        // the section reads the error again after the announcement.
        QTRY_COMPARE(status->text(), keychain->unavailableError()->message());
        QVERIFY(unlock->isVisible());
        QCOMPARE(unlock->text(), QStringLiteral("Unlock the keyring"));
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        section.resize(section.sizeHint());
        QVERIFY(section.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/recognition-section-locked.png")));
        // Showing the section and finding the keyring locked must not unlock it; that waits for
        // the button.
        QCOMPARE(keychain->unlocks, 0);

        // Unlocked: the stored token is said without reopening the window.
        unlock->click();
        // The click calls unlock() directly, so the count can be read at once; what follows from
        // it arrives later.
        QCOMPARE(keychain->unlocks, 1);
        QTRY_COMPARE(token->placeholderText(), QStringLiteral("Stored in the keyring"));
        // The line now speaks of the token, so the message about the lock has been replaced and
        // not merely hidden.
        QCOMPARE(status->text(), QStringLiteral("The AudD token is in the keyring."));
        QVERIFY(!unlock->isVisible());
    }

    void theLiveSessionReadsTheACRCloudKeysTheSectionStored()
    {
        RecognitionHarness recognition;
        // The canned answer reports that nothing was found, which will do, since the request is
        // what gets examined.
        recognition.server.route("POST", "/v1/identify")
            .answer(FakeAnswer::json(R"({"status":{"code":1001,"msg":"No result"}})"));
        RecognitionSettingsSection section(*recognition.settings, recognition.keychain);
        section.show();
        auto *service = section.findChild<QComboBox *>(QStringLiteral("recognitionService"));
        // ACRCloud is the second entry. The index is set and activated is emitted by hand, because
        // setting it alone would store nothing.
        service->setCurrentIndex(1);
        Q_EMIT service->activated(1);
        auto *host = section.findChild<QLineEdit *>(QStringLiteral("acrcloudHost"));
        // The host leads to the harness's own server, so the request stays on this machine and can
        // be read afterwards.
        host->setText(recognition.server.baseUrl().toString());
        Q_EMIT host->editingFinished();
        section.findChild<QLineEdit *>(QStringLiteral("acrAccessKey"))->setText(QStringLiteral("typed-key"));
        section.findChild<QLineEdit *>(QStringLiteral("acrSecret"))->setText(QStringLiteral("typed-secret"));
        // One button saves both fields, so the key and the secret are typed before it is clicked.
        section.findChild<QPushButton *>(QStringLiteral("saveACRCloud"))->click();
        QTRY_VERIFY(recognition.keychain->string(Keys::keychainService(), Keys::acrSecretAccount()).has_value());
        // The choice made in the picker has to have reached the settings, because the session
        // picks its service from there.
        QCOMPARE(recognition.settings->value(Keys::recognitionService()), QStringLiteral("acrcloud"));

        recognition.recognize(recognition.tone(10));
        QCOMPARE(recognition.server.requestCount(), 1);
        const QList<FormPart> parts = formParts(recognition.server.requests().first());
        QCOMPARE(field(parts, "access_key"), QByteArrayLiteral("typed-key"));
        // The access key travels as a form field, but the secret serves to sign the request and
        // must not appear in its body.
        QVERIFY(!recognition.server.requests().first().body.contains("typed-secret"));
    }
};

// The moc output included below needs the complete class, so it stands at the very end of the
// file.
TUNESTEAD_TEST(SettingsSectionsTest)
#include "settings_sections_test.moc"
