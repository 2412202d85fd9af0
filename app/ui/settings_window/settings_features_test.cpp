/*
 * Tests the logic behind the settings window without building a widget: the tab ids, the click
 * action choices, and the features that load workflows, ask for permissions and store credentials.
 * A feature runs in a TestStore: the test sends an action together with the state change it
 * expects, then receives the actions that the effects answer with, in order. Outside services are
 * replaced through a DependencyScope that is set up before the store and outlives it, while
 * settings and keychain are kept in memory.
 */
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/ui/settings_window/click_action_options.h"
#include "app/ui/settings_window/general_settings_feature.h"
#include "app/ui/settings_window/permissions_feature.h"
#include "app/ui/settings_window/recognition_credentials_feature.h"
#include "app/ui/settings_window/settings_tab_id.h"
#include "app/ui/settings_window/sound_settings_client.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "kit/state/test_store.h"
#include "platform/recognition/recognition_service_settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

#include <stdexcept>

using namespace tunestead;
using namespace Qt::StringLiterals;
using namespace tunestead::testing;

namespace {

namespace options = click_action_options;
using Keys = RecognitionServiceSettings;

// The predicate keeps its own copy of the list, so it may outlive the argument it was made from.
options::IsEnabled enabledTypes(QList<ChannelType> types)
{
    return [types](ChannelType type) { return types.contains(type); };
}

// The label function is passed in because the same action reads differently in the two pickers,
// such as "Open in Deezer" and "Open track in Deezer".
QStringList labels(const QList<ClickAction> &choices, QString (*label)(const ClickAction &))
{
    QStringList texts;
    for (const ClickAction &choice : choices)
        texts << label(choice);
    return texts;
}

// The co_return after the throw is not reached, but it makes the function a coroutine: the
// exception is kept in the task and surfaces where the task is awaited, not at the call.
QCoro::Task<QStringList> failWith(QString message)
{
    throw std::runtime_error(message.toStdString());
    co_return {};
}

// The names are taken by value, so the coroutine's frame owns them for as long as the task needs
// them.
QCoro::Task<QStringList> answer(QStringList names)
{
    co_return names;
}

} // namespace

class SettingsFeaturesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settingsTabIDs()
    {
        QCOMPARE(settings_tab_id::fromRawValue(QStringLiteral("about")), std::optional(SettingsTabID::about));
        // The tab that opens first has the raw value "settings", so "general" names no tab, and
        // the next check shows that the match is case-sensitive.
        QCOMPARE(settings_tab_id::fromRawValue(QStringLiteral("general")), std::nullopt);
        QCOMPARE(settings_tab_id::fromRawValue(QStringLiteral("About")), std::nullopt);
        QStringList raw;
        for (const SettingsTabID tab : settings_tab_id::allCases)
            raw << settings_tab_id::rawValue(tab);
        // The order counts here too: allCases has to list the tabs in this sequence.
        QCOMPARE(raw, (QStringList { u"settings"_s, u"permissions"_s, u"about"_s }));

        const auto keys = Settings::createInMemory();
        // Nothing is stored yet, so this is the fallback. The text stored next names no tab and
        // has to lead to the same fallback instead of an error.
        QCOMPARE(settings_tab_id::selected(*keys), SettingsTabID::settings);
        keys->setValue(RecognitionSettings::selectedSettingsTab(), QStringLiteral("nonsense"));
        QCOMPARE(settings_tab_id::selected(*keys), SettingsTabID::settings);
        settings_tab_id::select(*keys, SettingsTabID::permissions);
        QCOMPARE(keys->value(RecognitionSettings::selectedSettingsTab()), QStringLiteral("permissions"));
    }

    void clickOptionsFollowTheEnabledTypes_data()
    {
        QTest::addColumn<QList<ChannelType>>("enabled");
        QTest::addColumn<QStringList>("notification");
        QTest::addColumn<QStringList>("widget");
        // With no channel enabled the choice of doing nothing is still offered, so neither picker
        // is empty.
        QTest::newRow("none") << QList<ChannelType> {} << QStringList { u"Do nothing"_s } << QStringList { u"Do nothing"_s };
        // Last.fm is enabled first but listed second: the order of the entries is fixed by the
        // options and does not follow the enabled list.
        QTest::newRow("apple music and last.fm")
            << QList<ChannelType> { ChannelType::lastfm, ChannelType::appleMusic }
            << QStringList { u"Do nothing"_s, u"Open in Apple Music"_s, u"Open in Last.fm"_s }
            << QStringList { u"Do nothing"_s, u"Open track in Apple Music"_s, u"Open track in Last.fm"_s };
        // The widget's click route cannot open Spotify pages: no entry promises it.
        QTest::newRow("deezer and spotify")
            << QList<ChannelType> { ChannelType::deezer, ChannelType::spotify }
            << QStringList { u"Do nothing"_s, u"Open in Spotify"_s, u"Open in Deezer"_s }
            << QStringList { u"Do nothing"_s, u"Open track in Deezer"_s };
        // The row takes its types from the enum itself, so a new channel type joins it by itself.
        // The notification gets seven entries and the widget five, because Spotify and the
        // workflow have no entry there.
        constexpr auto every = allCases<ChannelType>();
        QTest::newRow("every type") << QList<ChannelType>(every.begin(), every.end())
                                    << QStringList { u"Do nothing"_s, u"Open in Apple Music"_s, u"Open in Spotify"_s,
                                           u"Open in Last.fm"_s, u"Open in ListenBrainz"_s, u"Open in Deezer"_s, u"Run workflow"_s }
                                    << QStringList { u"Do nothing"_s, u"Open track in Apple Music"_s, u"Open track in Last.fm"_s,
                                           u"Open track in ListenBrainz"_s, u"Open track in Deezer"_s };
        // Files, Bluesky and Maloja add no entry to either picker; of these four types just the
        // workflow one does, and for the notification alone.
        QTest::newRow("files, bluesky, maloja, workflows")
            << QList<ChannelType> { ChannelType::files, ChannelType::bluesky, ChannelType::maloja, ChannelType::shortcuts }
            << QStringList { u"Do nothing"_s, u"Run workflow"_s } << QStringList { u"Do nothing"_s };
    }
    void clickOptionsFollowTheEnabledTypes()
    {
        QFETCH(QList<ChannelType>, enabled);
        QFETCH(QStringList, notification);
        QFETCH(QStringList, widget);
        // The option functions return actions, so they are turned into labels first; a mismatch
        // then reads as the texts a user would see.
        QCOMPARE(labels(options::notificationClickOptions(enabledTypes(enabled)), &options::notificationLabel), notification);
        QCOMPARE(labels(options::widgetClickOptions(enabledTypes(enabled)), &options::widgetLabel), widget);
    }

    void storedClickActionsDecode()
    {
        // Nothing stored and a text that names no type both decode to the empty action, which is
        // the one shown as "Do nothing".
        QCOMPARE(options::decode(std::nullopt), ClickAction());
        QCOMPARE(options::decode(QStringLiteral("spotify")), ClickAction(ChannelType::spotify));
        // Raw values are lower case and compared exactly, so "Spotify" is an unknown text while
        // "spotify" above is a channel type.
        QCOMPARE(options::decode(QStringLiteral("Spotify")), ClickAction());
        QCOMPARE(options::encode(ChannelType::shortcuts), std::optional(QStringLiteral("shortcuts")));
        // The empty action encodes to an empty optional and not to some text, so that storing it
        // leaves no value behind.
        QCOMPARE(options::encode(std::nullopt), std::optional<QString>());
    }

    // Loads three times: the first answers, the second fails and the third answers again. The
    // state has to keep the list through the failure and drop the error at the retry.
    void workflowsLoadAndRetryAfterAFailure()
    {
        using F = GeneralSettingsFeature;
        int calls = 0;
        DependencyScope scope;
        // The lambda is a plain function that hands back a helper's task. Were it a coroutine
        // itself, its captures would live in the lambda object and not in the coroutine's frame.
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames = [&calls]() -> QCoro::Task<QStringList> {
            // Counting before the comparison makes exactly the second call fail.
            if (++calls == 2)
                return failWith(QStringLiteral("Failed to list workflows: no folder"));
            return answer(QStringList { u"Scrobble"_s, u"Log"_s });
        } });
        TestStore<F> store(F::State {});
        store.send(F::LoadWorkflows {}, [](F::State &s) { s.isLoadingWorkflows = true; });
        store.receive(F::WorkflowsLoaded { { u"Scrobble"_s, u"Log"_s } }, [](F::State &s) {
            s.availableWorkflows = { u"Scrobble"_s, u"Log"_s };
            s.isLoadingWorkflows = false;
        });
        // A failure keeps the list it had.
        store.send(F::LoadWorkflows {}, [](F::State &s) { s.isLoadingWorkflows = true; });
        // The expected change does not mention availableWorkflows, so the list from the first load
        // must still be there beside the error.
        store.receive(F::WorkflowsFailed { QStringLiteral("Failed to list workflows: no folder") }, [](F::State &s) {
            s.isLoadingWorkflows = false;
            s.workflowLoadError = QStringLiteral("Failed to list workflows: no folder");
        });
        // The old error goes when the retry starts, not when it succeeds, so no stale message
        // stands beside the loading state.
        store.send(F::LoadWorkflows {}, [](F::State &s) {
            s.isLoadingWorkflows = true;
            s.workflowLoadError.reset();
        });
        // The same names come back as before and the error is already gone, so the loading flag is
        // the one difference left.
        store.receive(F::WorkflowsLoaded { { u"Scrobble"_s, u"Log"_s } }, [](F::State &s) { s.isLoadingWorkflows = false; });
        QCOMPARE(calls, 3);
    }

    // Each row gives the two states at the start, the answers to both requests and the tab that
    // should be selected at the end. The tab changes in the one row where both answers grant.
    void grantingTheLastPermissionSelectsTheSettingsTab_data()
    {
        QTest::addColumn<MicrophoneAuthorizationStatus>("microphone");
        QTest::addColumn<MusicKitAuthorizationStatus>("catalog");
        QTest::addColumn<MicrophoneAuthorizationStatus>("microphoneAnswer");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("selected");
        QTest::newRow("both granted") << MicrophoneAuthorizationStatus::restricted
                                      << MusicKitAuthorizationStatus::notDetermined
                                      << MicrophoneAuthorizationStatus::authorized << true << "settings";
        // The look-ups are allowed here, but the microphone stays restricted after the request, so
        // one grant out of two must not leave the Permissions tab.
        QTest::newRow("still no input device") << MicrophoneAuthorizationStatus::restricted
                                               << MusicKitAuthorizationStatus::notDetermined
                                               << MicrophoneAuthorizationStatus::restricted << true << "permissions";
        // The reverse case: the microphone is granted and the look-ups are refused.
        QTest::newRow("look-ups refused") << MicrophoneAuthorizationStatus::restricted
                                          << MusicKitAuthorizationStatus::denied
                                          << MicrophoneAuthorizationStatus::authorized << false << "permissions";
    }
    void grantingTheLastPermissionSelectsTheSettingsTab()
    {
        QFETCH(MicrophoneAuthorizationStatus, microphone);
        QFETCH(MusicKitAuthorizationStatus, catalog);
        QFETCH(MicrophoneAuthorizationStatus, microphoneAnswer);
        QFETCH(bool, allow);
        QFETCH(QString, selected);
        using F = PermissionsFeature;
        // The feature is given two separate settings objects: the consent is looked for in the
        // first and the selected tab in the second, so a mix-up of the two would show.
        const auto defaults = Settings::createInMemory();
        const auto keys = Settings::createInMemory();
        // The fallback is the Settings tab, so the test has to start from the other one for a
        // switch to be noticeable.
        settings_tab_id::select(*keys, SettingsTabID::permissions);
        DependencyScope scope;
        // The checker reports the row's answer from the start, while the state below begins with
        // the older status; the difference arrives with MicrophoneAnswered.
        scope.set<MicrophonePermissionCheckerKey>({ .authorizationStatus = [&] { return microphoneAnswer; } });

        TestStore<F> store(F::State { microphone, catalog }, F { defaults.get(), keys.get() });
        store.send(F::RequestMicrophoneAccess {});
        store.receive(F::MicrophoneAnswered { microphoneAnswer }, [&](F::State &s) { s.micStatus = microphoneAnswer; });
        // Granting one of two leaves the Permissions tab selected.
        QCOMPARE(keys->value(RecognitionSettings::selectedSettingsTab()), QStringLiteral("permissions"));

        // A refusal is expected as denied, not as notDetermined, so that the question counts as
        // answered.
        const MusicKitAuthorizationStatus answered
            = allow ? MusicKitAuthorizationStatus::authorized : MusicKitAuthorizationStatus::denied;
        store.send(F::AnswerCatalogConsent { allow });
        store.receive(F::CatalogConsentStored { answered }, [&](F::State &s) { s.musicKitStatus = answered; });
        QCOMPARE(defaults->value(MusicKitAuthorizationChecker::catalogLookupConsent()),
            std::optional(allow ? CatalogLookupConsent::authorized : CatalogLookupConsent::denied));
        QCOMPARE(keys->value(RecognitionSettings::selectedSettingsTab()), selected);
    }

    void soundSettingsOpenThroughTheClient()
    {
        using F = PermissionsFeature;
        int opened = 0;
        DependencyScope scope;
        scope.set<SoundSettingsClient>({ .isAvailable = [] { return true; }, .open = [&opened] {
                                            ++opened;
                                            return true;
                                        } });
        const auto defaults = Settings::createInMemory();
        // The same settings object serves for both arguments because this test looks at neither.
        TestStore<F> store(F::State {}, F { defaults.get(), defaults.get() });
        store.send(F::OpenSoundSettings {});
        // The effect sends no action back that could be received, so the store is finished before
        // the count is read.
        store.finish();
        QCOMPARE(opened, 1);
    }

    // The rows say which programs are installed and which command should be picked; an empty
    // program stands for no command.
    void soundSettingsProgramsAreLookedUpInOrder_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // Both programs are installed, so this row checks the precedence: gnome-control-center is
        // preferred to pavucontrol.
        QTest::newRow("gnome") << QStringList { u"gnome-control-center"_s, u"pavucontrol"_s } << "/usr/bin/gnome-control-center"
                               << QStringList { u"sound"_s };
        QTest::newRow("pulse") << QStringList { u"pavucontrol"_s } << "/usr/bin/pavucontrol" << QStringList { u"--tab=4"_s };
        QTest::newRow("none") << QStringList {} << QString() << QStringList {};
    }
    void soundSettingsProgramsAreLookedUpInOrder()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        // The lookup behaves like a search of the PATH: it gives the full path of an installed
        // program and an empty string for a missing one, so the test does not depend on the
        // machine.
        const auto command = SoundSettingsClient::knownCommand([&](const QString &name) {
            return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        });
        QCOMPARE(command.has_value(), !program.isEmpty());
        // In the row without programs there is no command, and reading its fields would be
        // undefined.
        if (command) {
            QCOMPARE(command->program, program);
            QCOMPARE(command->arguments, arguments);
        }
    }

    void credentialsGoToTheRecognitionKeychain()
    {
        using F = RecognitionCredentialsFeature;
        const auto keychain = std::make_shared<MemoryKeychainStore>();
        TestStore<F> store(F::State {}, F { keychain });
        store.send(F::Load {});
        // Nothing is stored yet and the state starts the same way, so the first read changes
        // nothing and no change is listed.
        store.receive(F::CredentialsRead { {} });

        // Blank entries store nothing.
        store.send(F::SaveAudDToken { QStringLiteral("   ") });
        // As with the blank token before it, no state change and no answer are listed: a save that
        // started anyway would raise isSaving.
        store.send(F::SaveACRCloudKeys { QString(), QStringLiteral(" ") });

        // The blanks and the newline around the token are cut before it is stored, as happens with
        // pasted text: "audd-token" is what the keychain has to hold below.
        store.send(F::SaveAudDToken { QStringLiteral("  audd-token \n") }, [](F::State &s) { s.isSaving = true; });
        // After the write the store hears which credentials exist, as flags; the token itself does
        // not travel back into the state.
        store.receive(F::CredentialsRead { { .auddToken = true } }, [](F::State &s) {
            s.isSaving = false;
            s.stored.auddToken = true;
        });
        QCOMPARE(keychain->string(Keys::keychainService(), Keys::auddTokenAccount()), QStringLiteral("audd-token"));

        // A blank secret keeps the stored one.
        waitForTask(keychain->set(Keys::keychainService(), Keys::acrSecretAccount(), QStringLiteral("old-secret")));
        // The old secret was written straight to the keychain, so the state does not know of it
        // yet. One save of the access key therefore turns two more flags on.
        store.send(F::SaveACRCloudKeys { QStringLiteral("key-1"), QString() }, [](F::State &s) { s.isSaving = true; });
        store.receive(F::CredentialsRead { { true, true, true } }, [](F::State &s) {
            s.isSaving = false;
            s.stored = { true, true, true };
        });
        QCOMPARE(keychain->string(Keys::keychainService(), Keys::acrAccessKeyAccount()), QStringLiteral("key-1"));
        QCOMPARE(keychain->string(Keys::keychainService(), Keys::acrSecretAccount()), QStringLiteral("old-secret"));

        // The service name stands for both of its accounts: access key and secret go together, and
        // the AudD token stays.
        store.send(F::RemoveCredentials { QStringLiteral("acrcloud") }, [](F::State &s) { s.isSaving = true; });
        store.receive(F::CredentialsRead { { .auddToken = true } }, [](F::State &s) {
            s.isSaving = false;
            s.stored = { .auddToken = true };
        });
        QCOMPARE(keychain->accounts(Keys::keychainService()), QStringList { Keys::auddTokenAccount() });
        // Removing what is not stored is no failure.
        store.send(F::RemoveCredentials { QStringLiteral("acrcloud") }, [](F::State &s) { s.isSaving = true; });
        // The flags are the same before and after the second removal, so isSaving alone changes.
        store.receive(F::CredentialsRead { { .auddToken = true } }, [](F::State &s) { s.isSaving = false; });
    }

    // The refusal column is a position in the list of errors that the test body builds, from 0 to
    // 3; rows and list have to be kept in the same order.
    void aRefusedWriteIsShownAndNothingIsClaimed_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no Secret Service") << 0
                                           << u"No Secret Service is available: install and unlock GNOME Keyring, "
                                              "KWallet or KeePassXC to store credentials."_s;
        QTest::newRow("locked") << 1
                                << u"The keyring \"Login\" is locked: unlock it to use the stored credentials."_s;
        QTest::newRow("not answering")
            << 2
            << u"The keyring did not answer: if it shows a dialog, answer it; otherwise unlock the keyring or start "
               "it again."_s;
        QTest::newRow("refused") << 3 << u"Interaction with the keyring is not allowed."_s;
    }

    void aRefusedWriteIsShownAndNothingIsClaimed()
    {
        QFETCH(int, refusal);
        QFETCH(QString, shown);
        // What a Secret Service's client reads when there is none, or it refuses.
        const QString raw = u"The name org.freedesktop.secrets was not provided by any .service files"_s;
        // The first two errors carry the raw text on purpose: the expected messages do not contain
        // it, so a leak of that text would make the comparison fail.
        const QList<KeychainError> refusals { KeychainError::unavailable(raw), KeychainError::locked(raw, u"Login"_s),
            KeychainError::notAnswering(u"Timeout was reached"_s), KeychainError::interactionNotAllowed() };
        using F = RecognitionCredentialsFeature;
        const auto keychain = std::make_shared<MemoryKeychainStore>();
        // The refusal is set before the save, so the state has to go through isSaving and back
        // without a credential being recorded.
        keychain->setFailsWrites(true, refusals.at(refusal));
        TestStore<F> store(F::State {}, F { keychain });
        store.send(F::SaveAudDToken { QStringLiteral("audd-token") }, [](F::State &s) { s.isSaving = true; });
        // The user reads what to do, never the Secret Service's own error text.
        const QString message = QStringLiteral("The keyring did not take the change: ") + shown;
        // The expected change touches the flag and the error alone, so the stored flags have to
        // stay as they were.
        store.receive(F::SaveFailed { message, {} }, [&](F::State &s) {
            s.isSaving = false;
            s.error = message;
        });
        // An error text may end up on screen or in a log, so the typed token must not be part of
        // it.
        QVERIFY(!message.contains(QStringLiteral("audd-token")));
        QVERIFY(!keychain->string(Keys::keychainService(), Keys::auddTokenAccount()));
    }
};

// The class uses Q_OBJECT inside a source file, so the output of moc has to be included after the
// class, as the next line does.
TUNESTEAD_TEST(SettingsFeaturesTest)
#include "settings_features_test.moc"
