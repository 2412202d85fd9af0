/*
 * Drives the Channels tab's reducer through a TestStore and checks what each step leaves in the
 * state and in its dependencies. A test sends an action, describes the expected state change in a
 * lambda, and then receives the follow-up actions in the order the effects deliver them. The
 * registry, user defaults, shared keys and configuration counter are in-memory objects that init()
 * rebuilds, so a test can also look at recorded calls, mirrored settings and counter raises.
 * Failures are provoked by setting the registry's failNext before the action that stores.
 */
#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_error.h"
#include "app/channels/channel_registry.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/ui/main_window/channels_tab_feature.h"
#include "app/ui/main_window/channels_tab_test_support.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "kit/settings/settings.h"
#include "kit/state/test_store.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"

#include <QScopeGuard>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

using Tab = ChannelsTabFeature;
using State = Tab::State;

// The log captures filter on this category, so its suffix has to stay equal to the feature's
// featureName. Joining the two by adjacency works only while the bundle identifier macro expands
// to a string literal.
const QByteArray kCategory = TUNESTEAD_BUNDLE_ID ".ChannelsTabFeature";

// Row 0 of the fixture and its only enabled instance. Tests address it as instances[0] and
// rows[0], and its name serves as the one already taken in the duplicate-name cases.
ChannelInstance lastfm()
{
    return MemoryRegistry::instance(u"lastfm"_qs, ChannelType::lastfm, u"Last.fm"_qs, true, 0);
}
ChannelInstance serverA()
{
    return MemoryRegistry::instance(u"lbCompatible:0a0a"_qs, ChannelType::lbCompatible, u"ListenBrainz-compatible"_qs,
        false, 1, { { u"baseURL"_qs, u"https://a.example"_qs } });
}
// Row 2, the last one. It follows serverA(), which makes it the neighbour that gets selected once
// that server is deleted.
ChannelInstance files()
{
    return MemoryRegistry::instance(u"files"_qs, ChannelType::files, u"Local Files"_qs, false, 2);
}

} // namespace

// Stores built from feature() hold raw pointers into these members, so a store must be gone before
// init() replaces them. Tests keep their stores as local variables for that reason.
class ChannelsTabFeatureTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryRegistry> m_registry;
    std::unique_ptr<Settings> m_defaults;
    std::unique_ptr<Settings> m_sharedKeys;
    // Starts at version 0 after init(), so a test can compare configurationVersion() directly with
    // the number of raises it expects.
    std::unique_ptr<ChannelConfigurationState> m_counter;

    // The constructor first picks up the dependencies in force for the application; the
    // assignments then replace all five of them. A dependency added to the feature needs a line
    // here too, or tests would reach the application's real one.
    Tab feature() const
    {
        Tab feature;
        feature.registry = m_registry->client(m_registry);
        feature.persistence = m_registry->persistence(m_registry);
        feature.configurationState = m_counter.get();
        feature.settings = m_defaults.get();
        feature.sharedKeys = m_sharedKeys.get();
        return feature;
    }

    /// Three loaded instances, one of them selected.
    State loaded(const std::optional<QString> &selection = std::nullopt) const
    {
        State state;
        state.instances = m_registry->rows;
        if (selection) {
            state.selection = ChannelInstanceID(*selection);
            // A selection lives both in the state and in the shared key, so both are set to agree,
            // as they would after a Select. Without an argument the key keeps what it holds, which
            // is nothing right after init().
            m_sharedKeys->setValue(Tab::selectedChannelKey(), selection);
        }
        return state;
    }

    // Reads the key itself instead of the store's state, which proves that the feature wrote the
    // selection through and did not merely change its own copy.
    std::optional<QString> sharedSelection() const { return m_sharedKeys->value(Tab::selectedChannelKey()); }

private Q_SLOTS:
    // Qt Test calls this once, before the first init(), so the diagnostics capture is prepared
    // before any test creates one.
    void initTestCase() { DiagnosticsLogCapture::setUp(); }

    // Qt Test calls this before every test function and again for every data row, so no row sees
    // another's calls, settings or counter. The order of the rows matters: tests rely on the
    // indexes 0, 1 and 2.
    void init()
    {
        m_registry = std::make_shared<MemoryRegistry>();
        m_registry->rows = { lastfm(), serverA(), files() };
        m_defaults = Settings::createInMemory();
        m_sharedKeys = Settings::createInMemory();
        m_counter = std::make_unique<ChannelConfigurationState>();
    }

    void onAppearLoadsOnceTheRegistryIsReady()
    {
        // Starts from an empty state, not from loaded(), so the instances can only have come from
        // the load that OnAppear starts.
        TestStore<Tab> store(State {}, feature());
        store.send(Tab::OnAppear {});
        store.receive(Tab::InstancesLoaded { m_registry->rows },
            [&](State &state) { state.instances = m_registry->rows; });
        QVERIFY(!store.state().selection); // nothing is picked by itself
    }

    void aLoadedListClearsASelectionItLacks_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("kept");
        QTest::newRow("present") << u"files"_qs << true;
        QTest::newRow("missing") << u"bluesky"_qs << false;
    }

    void aLoadedListClearsASelectionItLacks()
    {
        QFETCH(QString, selected);
        QFETCH(bool, kept);
        m_sharedKeys->setValue(Tab::selectedChannelKey(), std::optional<QString>(selected));
        TestStore<Tab> store(State::initial(*m_sharedKeys), feature());
        // The initial state takes over the stored identifier unchecked, because there is no list
        // yet to compare it with. Even "bluesky", which no row has, is selected until
        // InstancesLoaded arrives.
        QCOMPARE(store.state().selection, std::optional<ChannelInstanceID>(ChannelInstanceID(selected)));
        store.send(Tab::InstancesLoaded { m_registry->rows }, [&](State &state) {
            state.instances = m_registry->rows;
            if (!kept)
                state.selection.reset();
        });
        // Clearing has to reach the shared key as well; otherwise the next window would start with
        // the missing identifier again.
        QCOMPARE(sharedSelection().has_value(), kept);
    }

    void selectionIsSharedBetweenStores()
    {
        {
            // The inner scope destroys the first store before the second is made, so the selection
            // can only travel through m_sharedKeys and State::initial.
            TestStore<Tab> first(State::initial(*m_sharedKeys), feature());
            first.send(Tab::Select { ChannelInstanceID(u"files"_qs) },
                [](State &state) { state.selection = ChannelInstanceID(u"files"_qs); });
        }
        // The main window closed and opened again.
        TestStore<Tab> second(State::initial(*m_sharedKeys), feature());
        QCOMPARE(second.state().selection, std::optional<ChannelInstanceID>(ChannelInstanceID(u"files"_qs)));
    }

    void selectClearsEveryMessage()
    {
        // All three messages are set beforehand, so a Select that forgot one of them would show up
        // as a difference in the state. Selecting nothing has to clear them just as selecting
        // another instance does.
        State start = loaded(u"lbCompatible:0a0a"_qs);
        start.displayNameError = Tab::duplicateNameMessage();
        start.baseURLError = Tab::invalidBaseURLMessage();
        start.saveError = u"The change could not be saved: disk full"_qs;
        TestStore<Tab> store(start, feature());
        store.send(Tab::Select { std::nullopt }, [](State &state) {
            state.selection.reset();
            state.displayNameError.reset();
            state.baseURLError.reset();
            state.saveError.reset();
        });
        // Deselecting removes the identifier from the shared key too, so a reopened window also
        // starts without a selection.
        QVERIFY(!sharedSelection());
    }

    void instanceActionsWithoutASelectedInstanceDoNothing_data()
    {
        QTest::addColumn<std::optional<QString>>("selection");
        QTest::addColumn<int>("action");
        // Covers both ways of having no selected instance: no identifier at all, and an identifier
        // that no loaded row carries. Two selections times five actions give ten rows.
        for (const auto &[label, selection] :
            { std::pair { "no selection", std::optional<QString>() }, std::pair { "unknown", std::optional<QString>(u"spotify"_qs) } }) {
            // The trailing number is an index into the actions array of the test function, so the
            // two lists have to be kept in the same order.
            QTest::addRow("setEnabled, %s", label) << selection << 0;
            QTest::addRow("updateConfig, %s", label) << selection << 1;
            QTest::addRow("updateBaseURL, %s", label) << selection << 2;
            QTest::addRow("updateDisplayName, %s", label) << selection << 3;
            QTest::addRow("requestDelete, %s", label) << selection << 4;
        }
    }

    void instanceActionsWithoutASelectedInstanceDoNothing()
    {
        QFETCH(std::optional<QString>, selection);
        QFETCH(int, action);
        // The values are chosen to leave a trace if they were processed: "nonsense" would set
        // baseURLError, and "Last.fm" would set displayNameError because another row has that
        // name.
        const Tab::Action actions[] = { Tab::SetEnabled { true },
            Tab::UpdateConfig { u"autoPublish"_qs, u"true"_qs }, Tab::UpdateBaseURL { u"nonsense"_qs },
            Tab::UpdateDisplayName { u"Last.fm"_qs }, Tab::RequestDelete {} };
        TestStore<Tab> store(loaded(selection), feature());
        // Sent without a lambda, which means that the state is expected to stay exactly as it was.
        store.send(actions[action]);
        QVERIFY(m_registry->calls.isEmpty());
        // Asks whether the key exists, not what it reads as, so even writing back an unchanged
        // list would be noticed.
        QVERIFY(!m_defaults->contains(u"enabledChannels"_qs));
    }

    void addingNamesSelectsAndRegenerates()
    {
        // Fixes the identifier the registry hands out next, so the actions that carry it can be
        // written down in advance.
        m_registry->nextID = u"lbCompatible:0b0b"_qs;
        TestStore<Tab> store(loaded(), feature());
        store.send(Tab::AddInstance { ChannelType::lbCompatible });
        store.receive(Tab::InstanceAdded { ChannelInstanceID(u"lbCompatible:0b0b"_qs) });
        // Copied only after InstanceAdded has been received, when the registry already holds the
        // new row. Taken before the add, the copy would lack it. The list is loaded before Select,
        // so the selected identifier has a row to refer to.
        const QList<ChannelInstance> stored = m_registry->rows;
        store.receive(Tab::InstancesLoaded { stored }, [&](State &state) { state.instances = stored; });
        store.receive(Tab::Select { ChannelInstanceID(u"lbCompatible:0b0b"_qs) },
            [](State &state) { state.selection = ChannelInstanceID(u"lbCompatible:0b0b"_qs); });
        store.finish();
        // The bare type name is already used by serverA(), so the new instance is numbered:
        // "ListenBrainz-compatible" becomes "ListenBrainz-compatible 2". The add is also the only
        // call the registry records.
        QCOMPARE(m_registry->calls, QStringList { u"add lbCompatible ListenBrainz-compatible 2"_qs });
        QVERIFY(!store.state().instances.last().isEnabled);
        QCOMPARE(m_registry->regenerations, 1);
        QCOMPARE(sharedSelection(), std::optional<QString>(u"lbCompatible:0b0b"_qs));
    }

    // An added instance starts with what the launch backfill gives an instance of its type, not
    // with nothing until the next launch; a new server does not take another server's address.
    void anAddedInstanceStartsWithItsTypesDefaults_data()
    {
        // The enum value travels through the data table as an int and is cast back in the test
        // function.
        QTest::addColumn<int>("type");
        QTest::addColumn<TextMap>("config");
        QTest::newRow("Bluesky") << int(ChannelType::bluesky)
                                 << TextMap { { u"autoPostEnabled"_qs, u"false"_qs },
                                        { u"autoTemplate"_qs,
                                            u"Now listening to {{title}} by {{artist}} {{appleMusicURL}}"_qs },
                                        { u"manualTemplate"_qs, u"{{title}} by {{artist}} {{appleMusicURL}}"_qs } };
        QTest::newRow("a further ListenBrainz-compatible server")
            << int(ChannelType::lbCompatible) << TextMap { { u"autoPublish"_qs, u"false"_qs } };
        // An empty map is the expected result here: this type gets no entries at all.
        QTest::newRow("Maloja") << int(ChannelType::maloja) << TextMap {};
    }
    void anAddedInstanceStartsWithItsTypesDefaults()
    {
        QFETCH(int, type);
        QFETCH(TextMap, config);
        const auto kind = ChannelType(type);
        // What the tab keeps in the old settings for the ListenBrainz-compatible servers.
        m_defaults->setValue(LegacyChannelSettings::lbCompatible1BaseURL(), u"https://a.example"_qs);
        m_defaults->setValue(LegacyChannelSettings::lbCompatible1AutoScrobble(), false);
        // The identifier is built from the type's raw value, for example "maloja:0c0c", so one
        // test body serves all types.
        m_registry->nextID = rawValue(kind) + u":0c0c"_qs;
        TestStore<Tab> store(loaded(), feature());
        // The steps between the add and the selection are covered by
        // addingNamesSelectsAndRegenerates; with exhaustivity off they need not be spelled out
        // here.
        store.setExhaustivity(Exhaustivity::off);
        store.send(Tab::AddInstance { kind });
        // Waits for the last action of the add sequence, matched by type alone because its
        // identifier differs from row to row.
        store.receive<Tab::Select>();
        store.finish();
        QCOMPARE(m_registry->rows.size(), 4);
        QCOMPARE(m_registry->rows.last().channelType, kind);
        QCOMPARE(m_registry->rows.last().config, config);
    }

    void aRejectedAddIsLoggedToldAndChangesNothing()
    {
        SystemLogCapture systemLog(kCategory);
        DiagnosticsLogCapture diagnostics(u"channels_tab_feature.cpp"_qs);
        TestStore<Tab> store(loaded(), feature());
        // The fixture already contains a Last.fm instance and the registry allows only one of that
        // type, so this add is refused.
        store.send(Tab::AddInstance { ChannelType::lastfm });
        // The detail is built from the same error the registry raises, so it follows that error's
        // wording. The headline is pinned literally further down.
        const Tab::Notice told = Tab::addFailed(u"Last.fm"_qs,
            userFacingMessage(std::make_exception_ptr(ChannelRegistryError::singletonAlreadyExists(ChannelType::lastfm))));
        store.receive(Tab::ShowNotice { told }, [&](State &state) { state.notice = told; });
        QCOMPARE(told.headline, u"The Last.fm channel could not be added"_qs);
        store.send(Tab::DismissNotice {}, [](State &state) { state.notice.reset(); });
        store.finish();
        QCOMPARE(systemLog.texts().size(), 1);
        // Only the beginning is compared, since the rest is the error's own description. The same
        // failure has to appear exactly once in each of the two logs.
        QVERIFY(systemLog.texts().first().startsWith(u"error: Failed to add instance: "_qs));
        QCOMPARE(diagnostics.messages().size(), 1);
        QVERIFY(diagnostics.messages().first().startsWith(u"\U0001F534 Failed to add instance: "_qs));
        QCOMPARE(m_registry->rows.size(), 3);
    }

    void confirmDeleteRemovesThenSelectsTheNeighbour_data()
    {
        QTest::addColumn<bool>("withData");
        QTest::newRow("keep data") << false;
        QTest::newRow("remove all local data") << true;
    }

    void confirmDeleteRemovesThenSelectsTheNeighbour()
    {
        QFETCH(bool, withData);
        // The identifier to be deleted is listed twice on purpose: every occurrence has to go,
        // leaving only "lastfm".
        m_defaults->setValue(ChannelRegistry::enabledChannelsSetting(),
            QStringList { u"lbCompatible:0a0a"_qs, u"lastfm"_qs, u"lbCompatible:0a0a"_qs });
        TestStore<Tab> store(loaded(u"lbCompatible:0a0a"_qs), feature());
        store.send(Tab::RequestDelete {}, [](State &state) { state.deleteConfirmation = serverA(); });
        store.send(Tab::ConfirmDelete { withData }, [](State &state) { state.deleteConfirmation.reset(); });
        // Before the registry was told.
        QCOMPARE(m_defaults->value(ChannelRegistry::enabledChannelsSetting()), QStringList { u"lastfm"_qs });
        // The server was at index 1, and after its removal Files has moved up to that index. Its
        // sortOrder stays 2, since a delete does not renumber the rows.
        const QList<ChannelInstance> remaining { lastfm(), files() };
        // Loading a list without the deleted row clears the selection first; the neighbour is then
        // selected by a separate action.
        store.receive(Tab::InstancesLoaded { remaining }, [&](State &state) {
            state.instances = remaining;
            state.selection.reset();
        });
        store.receive(Tab::Select { ChannelInstanceID(u"files"_qs) },
            [](State &state) { state.selection = ChannelInstanceID(u"files"_qs); });
        store.finish();
        // One call carries both choices: the "with data" suffix shows that the checkbox value
        // reached the registry.
        QCOMPARE(m_registry->calls,
            QStringList { u"remove lbCompatible:0a0a"_qs + (withData ? u" with data"_qs : QString()) });
        QCOMPARE(m_registry->regenerations, 1);
        QCOMPARE(m_counter->configurationVersion(), 1);
    }

    void aDeleteTheKeyringHoldsBackIsToldInAnAlertNamingTheChannel()
    {
        // The pending removal is recorded in the standard settings, not in m_defaults, so an
        // in-memory object has to stand in for the application's own during this test.
        const std::shared_ptr<Settings> standard = Settings::createInMemory();
        Settings::setStandard(standard);
        // A failing QCOMPARE returns from the function early. The guard still resets the standard
        // settings then, so later tests do not inherit the pending entry.
        const auto restore = qScopeGuard([] { Settings::setStandard(nullptr); });
        PendingKeychainRemovals::add(
            *standard, ChannelKeychain::serviceName(ChannelInstanceID(u"lbCompatible:0a0a"_qs)), std::nullopt);
        TestStore<Tab> store(loaded(u"lbCompatible:0a0a"_qs), feature());
        store.send(Tab::RequestDelete {}, [](State &state) { state.deleteConfirmation = serverA(); });
        store.send(Tab::ConfirmDelete { false }, [](State &state) { state.deleteConfirmation.reset(); });
        const QList<ChannelInstance> remaining { lastfm(), files() };
        store.receive(Tab::InstancesLoaded { remaining }, [&](State &state) {
            state.instances = remaining;
            state.selection.reset();
        });
        store.receive(Tab::Select { ChannelInstanceID(u"files"_qs) },
            [](State &state) { state.selection = ChannelInstanceID(u"files"_qs); });
        // Not on the page now shown (Files), which it is not about.
        const Tab::Notice told { u"\u201CListenBrainz-compatible\u201D was deleted"_qs,
            u"The keyring is not open: the token will be removed from the keyring once it is unlocked."_qs };
        // The notice comes last, after the reload and the new selection, so it has to name the
        // deleted channel itself: the state no longer refers to it.
        store.receive(Tab::ShowNotice { told }, [&](State &state) { state.notice = told; });
        store.finish();
    }

    void aFailedDeleteKeepsTheInstanceListed()
    {
        SystemLogCapture systemLog(kCategory);
        // Makes the next storing call fail with this text, which then turns up in both the alert
        // and the log.
        m_registry->failNext = u"database is locked"_qs;
        TestStore<Tab> store(loaded(u"files"_qs), feature());
        store.send(Tab::RequestDelete {}, [](State &state) { state.deleteConfirmation = files(); });
        store.send(Tab::ConfirmDelete { false }, [](State &state) { state.deleteConfirmation.reset(); });
        const Tab::Notice told { u"\u201CLocal Files\u201D could not be deleted"_qs,
            u"It stays as it was: database is locked"_qs };
        // No reload comes before the alert. Unlike the edits, a delete does not touch the list
        // until the registry has carried it out, so there is nothing to take back.
        store.receive(Tab::ShowNotice { told }, [&](State &state) { state.notice = told; });
        store.finish();
        QCOMPARE(systemLog.texts(), QStringList { u"error: Failed to delete instance: database is locked"_qs });
        QCOMPARE(m_counter->configurationVersion(), 0);
    }

    void cancelAndEmptyConfirmationChangeNothing()
    {
        TestStore<Tab> store(loaded(u"files"_qs), feature());
        // No deletion is awaiting confirmation yet, so confirming must do nothing, even with a row
        // selected. The second CancelDelete below checks the same for cancelling.
        store.send(Tab::ConfirmDelete { true });
        store.send(Tab::RequestDelete {}, [](State &state) { state.deleteConfirmation = files(); });
        store.send(Tab::CancelDelete {}, [](State &state) { state.deleteConfirmation.reset(); });
        store.send(Tab::CancelDelete {});
        QVERIFY(m_registry->calls.isEmpty());
    }

    void reorderMovesAndStoresTheOrder_data()
    {
        QTest::addColumn<QList<int>>("sources");
        QTest::addColumn<int>("destination");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("first to the end") << QList<int> { 0 } << 3
                                          << QStringList { u"lbCompatible:0a0a"_qs, u"files"_qs, u"lastfm"_qs };
        QTest::newRow("last to the top") << QList<int> { 2 } << 0
                                         << QStringList { u"files"_qs, u"lastfm"_qs, u"lbCompatible:0a0a"_qs };
        // The destination counts positions in the list before the move. Taking out rows 0 and 1
        // leaves only Files, so destination 3 becomes 3 - 2 = 1, behind it, and the two moved rows
        // keep their relative order.
        QTest::newRow("two before the last") << QList<int> { 0, 1 } << 3
                                             << QStringList { u"files"_qs, u"lastfm"_qs, u"lbCompatible:0a0a"_qs };
        // Moving row 1 before itself changes nothing, yet the order is still stored like any
        // other.
        QTest::newRow("in place") << QList<int> { 1 } << 1
                                  << QStringList { u"lastfm"_qs, u"lbCompatible:0a0a"_qs, u"files"_qs };
    }

    void reorderMovesAndStoresTheOrder()
    {
        QFETCH(QList<int>, sources);
        QFETCH(int, destination);
        QFETCH(QStringList, order);
        TestStore<Tab> store(loaded(), feature());
        store.send(Tab::Reorder { QSet<int>(sources.begin(), sources.end()), destination }, [&](State &state) {
            QList<ChannelInstance> moved;
            // The rows are looked up in the old list by identifier and collected separately,
            // because the state is overwritten only at the end. Each identifier in the table must
            // exist, since the result is dereferenced.
            for (const QString &id : order)
                moved.append(*state.instance(ChannelInstanceID(id)));
            // Positions are renumbered from 0 after the move. With the last row moved to the top,
            // Files goes from 2 to 0, Last.fm from 0 to 1 and the server from 1 to 2.
            for (qsizetype i = 0; i < moved.size(); ++i)
                moved[i].sortOrder = i;
            state.instances = moved;
        });
        store.finish();
        QList<ChannelInstanceID> ids;
        for (const QString &id : order)
            ids.append(ChannelInstanceID(id));
        // Exactly one order is stored, and it lists every identifier, not just the moved ones.
        QCOMPARE(m_registry->storedOrders, QList<QList<ChannelInstanceID>> { ids });
        QCOMPARE(m_registry->calls, (QStringList { u"updateSortOrder"_qs, u"load"_qs }));
    }

    void aFailedReorderShowsTheStoredOrderAgain()
    {
        m_registry->failNext = u"disk full"_qs;
        TestStore<Tab> store(loaded(), feature());
        // The move shown before the failure is not described here, only the way back from it.
        store.setExhaustivity(Exhaustivity::off);
        store.send(Tab::Reorder { { 0 }, 3 });
        store.receive(Tab::InstancesLoaded { m_registry->rows },
            [&](State &state) { state.instances = m_registry->rows; });
        // The reload is received before the message, so the stored order is on screen again by the
        // time the error appears.
        store.receive(Tab::SaveFailed { u"The change could not be saved: disk full"_qs },
            [](State &state) { state.saveError = u"The change could not be saved: disk full"_qs; });
        QCOMPARE(store.state().instances.first().instanceID.rawValue, u"lastfm"_qs);
    }

    void setEnabledStoresRegeneratesAndRaises_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("list");
        // Last.fm is already enabled in the fixture, so this row leaves isEnabled as it was and
        // still expects a full store. The expected list is in alphabetical order.
        QTest::newRow("enable") << true << QStringList { u"appleMusic"_qs, u"files"_qs, u"lastfm"_qs };
        // The flag need not change to be stored.
        QTest::newRow("disable") << false << QStringList { u"appleMusic"_qs, u"files"_qs };
    }

    void setEnabledStoresRegeneratesAndRaises()
    {
        QFETCH(bool, enabled);
        QFETCH(QStringList, list);
        TestStore<Tab> store(loaded(u"lastfm"_qs), feature());
        store.send(Tab::SetEnabled { enabled }, [&](State &state) { state.instances[0].isEnabled = enabled; });
        // Checked before finish(), because the setting is written while the action is handled and
        // does not wait for the registry.
        QCOMPARE(m_defaults->value(ChannelRegistry::enabledChannelsSetting()), list);
        store.finish();
        QCOMPARE(m_registry->calls, QStringList { u"setEnabled lastfm "_qs + (enabled ? u"true"_qs : u"false"_qs) });
        QCOMPARE(m_registry->regenerations, 1);
        QCOMPARE(m_counter->configurationVersion(), 1);
    }

    void aFailedEnableGoesBackToWhatIsStored()
    {
        SystemLogCapture systemLog(kCategory);
        m_registry->failNext = u"database is locked"_qs;
        TestStore<Tab> store(loaded(u"lbCompatible:0a0a"_qs), feature());
        // The switch changes on screen at once; the two receives below take it back after the
        // failed store.
        store.send(Tab::SetEnabled { true }, [](State &state) { state.instances[1].isEnabled = true; });
        store.receive(Tab::InstancesLoaded { m_registry->rows },
            [&](State &state) { state.instances = m_registry->rows; });
        store.receive(Tab::SaveFailed { u"The change could not be saved: database is locked"_qs },
            [](State &state) { state.saveError = u"The change could not be saved: database is locked"_qs; });
        store.finish();
        QVERIFY(!store.state().instances[1].isEnabled);
        // The identifier added along with the switch has to be taken out again, otherwise the
        // setting would name a channel the registry holds as disabled.
        QCOMPARE(m_defaults->value(ChannelRegistry::enabledChannelsSetting()),
            (QStringList { u"appleMusic"_qs, u"files"_qs }));
        QCOMPARE(systemLog.texts(), QStringList { u"error: Failed to persist enabled state: database is locked"_qs });
        QCOMPARE(m_counter->configurationVersion(), 0);
        // A failed store neither regenerates nor raises the counter, so nothing is told of a
        // change that did not last.
        QCOMPARE(m_registry->regenerations, 0);
    }

    void updateConfigStoresMirrorsAndRaises()
    {
        TestStore<Tab> store(loaded(u"lastfm"_qs), feature());
        store.send(Tab::UpdateConfig { u"autoPublish"_qs, u"false"_qs },
            [](State &state) { state.instances[0].config.insert(u"autoPublish"_qs, u"false"_qs); });
        // The text "false" is mirrored as a real boolean under the legacy key, and already before
        // ConfigSaved arrives.
        QCOMPARE(m_defaults->value(LegacyChannelSettings::lastFMAutoScrobble()), false);
        store.receive(Tab::ConfigSaved {});
        store.finish();
        QCOMPARE(m_registry->rows[0].config.value(u"autoPublish"_qs), u"false"_qs);
        QCOMPARE(m_counter->configurationVersion(), 1);
    }

    void anUpdateThatNamesItsInstanceLandsThere()
    {
        // A page saving its last edit as it goes, after the selection moved to another instance.
        TestStore<Tab> store(loaded(u"files"_qs), feature());
        store.send(Tab::UpdateConfig { u"autoPublish"_qs, u"false"_qs, ChannelInstanceID(u"lastfm"_qs) },
            [](State &state) { state.instances[0].config.insert(u"autoPublish"_qs, u"false"_qs); });
        store.receive(Tab::ConfigSaved {});
        store.finish();
        QCOMPARE(m_registry->rows[0].config.value(u"autoPublish"_qs), u"false"_qs);
        // Files is the selected row, so an update that ignored the identifier it names would have
        // landed here.
        QVERIFY(!m_registry->rows[2].config.contains(u"autoPublish"_qs));

        // An instance that is gone takes nothing.
        store.send(Tab::UpdateConfig { u"autoPublish"_qs, u"true"_qs, ChannelInstanceID(u"deezer"_qs) });
        store.finish();
    }

    void aFailedSaveReloadsAndShowsTheError()
    {
        // Both the row and the legacy key start as true, so that going back is distinguishable
        // from the attempted false. This has to happen before loaded() copies the rows into the
        // state.
        m_registry->rows[0].config.insert(u"autoPublish"_qs, u"true"_qs);
        m_defaults->setValue(LegacyChannelSettings::lastFMAutoScrobble(), true);
        SystemLogCapture systemLog(kCategory);
        DiagnosticsLogCapture diagnostics(u"channels_tab_feature.cpp"_qs);
        m_registry->failNext = u"disk full"_qs;
        TestStore<Tab> store(loaded(u"lastfm"_qs), feature());
        store.send(Tab::UpdateConfig { u"autoPublish"_qs, u"false"_qs },
            [](State &state) { state.instances[0].config.insert(u"autoPublish"_qs, u"false"_qs); });
        store.receive(Tab::InstancesLoaded { m_registry->rows },
            [&](State &state) { state.instances = m_registry->rows; });
        store.receive(Tab::SaveFailed { u"The change could not be saved: disk full"_qs },
            [](State &state) { state.saveError = u"The change could not be saved: disk full"_qs; });
        QCOMPARE(store.state().instances[0].config.value(u"autoPublish"_qs), u"true"_qs);
        // The legacy key was mirrored before the store failed, so it has to be restored together
        // with the list.
        QCOMPARE(m_defaults->value(LegacyChannelSettings::lastFMAutoScrobble()), true);
        QCOMPARE(systemLog.texts(), QStringList { u"error: Failed to persist instance update: disk full"_qs });
        QCOMPARE(diagnostics.messages(), QStringList { u"\U0001F534 Failed to persist instance update: disk full"_qs });
        QCOMPARE(m_counter->configurationVersion(), 0);

        // The next stored change clears the message.
        store.send(Tab::UpdateConfig { u"autoPublish"_qs, u"false"_qs },
            [](State &state) { state.instances[0].config.insert(u"autoPublish"_qs, u"false"_qs); });
        // The message goes away when the store has succeeded, not when the new edit is sent.
        // failNext affects one call only, so this second attempt gets through.
        store.receive(Tab::ConfigSaved {}, [](State &state) { state.saveError.reset(); });
    }

    void updateBaseURL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // empty with an error: rejected
        QTest::addColumn<bool>("rejected");
        // Blanks and tabs are stripped from both ends. A line break is not, which is why the
        // address ending in one further down is rejected.
        QTest::newRow("trimmed") << u" \thttps://lb.example.org/api \t"_qs << u"https://lb.example.org/api"_qs << false;
        // The scheme is compared without regard to case, but the text is stored as typed, not in
        // lower case.
        QTest::newRow("capital scheme") << u"HTTPS://LB.example.org"_qs << u"HTTPS://LB.example.org"_qs << false;
        QTest::newRow("http with port") << u"http://192.168.1.5:8080"_qs << u"http://192.168.1.5:8080"_qs << false;
        // Blank text is a valid way to remove the address: it stores an empty string and keeps the
        // key in the configuration.
        QTest::newRow("all blank clears") << u"  \t "_qs << QString() << false;
        QTest::newRow("other scheme") << u"ftp://lb.example.org"_qs << QString() << true;
        QTest::newRow("no scheme") << u"lb.example.org"_qs << QString() << true;
        QTest::newRow("no host") << u"https://"_qs << QString() << true;
        QTest::newRow("file scheme") << u"file:///etc/passwd"_qs << QString() << true;
        QTest::newRow("not a URL") << u"https://exa mple.org"_qs << QString() << true;
        QTest::newRow("line break kept") << u"https://lb.example.org\n"_qs << QString() << true;
        QTest::newRow("a query") << u"https://lb.example.org/?a=b"_qs << QString() << true;
        // A bare "#" is enough for a rejection, although nothing follows it.
        QTest::newRow("an empty fragment") << u"https://good.example#"_qs << QString() << true;
        QTest::newRow("a fragment after a path") << u"https://good.example/api#/x"_qs << QString() << true;
    }

    void updateBaseURL()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(bool, rejected);
        // The address can arrive as its own action or as a configuration entry with the key
        // "baseURL". Both ways have to trim, reject and mirror alike.
        for (const bool throughConfig : { false, true }) {
            // Qt Test runs init() only once per data row, so the second pass needs its own call.
            // Without it the counter would reach 2 and the first pass's values would still be
            // stored. The previous store is already destroyed at this point.
            init();
            TestStore<Tab> store(loaded(u"lbCompatible:0a0a"_qs), feature());
            const Tab::Action action = throughConfig
                ? Tab::Action(Tab::UpdateConfig { u"baseURL"_qs, text })
                : Tab::Action(Tab::UpdateBaseURL { text });
            if (rejected) {
                store.send(action, [](State &state) { state.baseURLError = Tab::invalidBaseURLMessage(); });
                // A rejected text leaves the earlier address in the registry, and neither the
                // legacy key nor the registry is touched.
                QCOMPARE(m_registry->rows[1].config.value(u"baseURL"_qs), u"https://a.example"_qs);
                QVERIFY(!m_defaults->contains(u"lbCompatible1BaseURL"_qs));
                QVERIFY(m_registry->calls.isEmpty());
                continue;
            }
            store.send(action, [&](State &state) { state.instances[1].config.insert(u"baseURL"_qs, stored); });
            store.receive(Tab::ConfigSaved {});
            store.finish();
            QCOMPARE(m_registry->rows[1].config.value(u"baseURL"_qs), stored);
            QVERIFY(m_registry->rows[1].config.contains(u"baseURL"_qs));
            QCOMPARE(m_defaults->value(LegacyChannelSettings::lbCompatible1BaseURL()), stored);
            QCOMPARE(m_counter->configurationVersion(), 1);
        }
    }

    void anAcceptedAddressClearsTheError()
    {
        State start = loaded(u"lbCompatible:0a0a"_qs);
        start.baseURLError = Tab::invalidBaseURLMessage();
        TestStore<Tab> store(start, feature());
        // The error is cleared in the same step that accepts the address, without waiting for it
        // to be stored.
        store.send(Tab::UpdateBaseURL { u"https://b.example"_qs }, [](State &state) {
            state.baseURLError.reset();
            state.instances[1].config.insert(u"baseURL"_qs, u"https://b.example"_qs);
        });
        store.receive(Tab::ConfigSaved {});
    }

    void eachCompatibleServerKeepsItsOwnAddress()
    {
        // The second server has to be in the registry before loaded() copies the rows, or
        // selecting it would find no instance.
        m_registry->rows.append(MemoryRegistry::instance(u"lbCompatible:0b0b"_qs, ChannelType::lbCompatible,
            u"ListenBrainz-compatible 2"_qs, false, 3, { { u"baseURL"_qs, u"https://b.example"_qs } }));
        TestStore<Tab> store(loaded(u"lbCompatible:0a0a"_qs), feature());
        store.setExhaustivity(Exhaustivity::off);
        store.send(Tab::UpdateBaseURL { u"https://a2.example"_qs });
        store.send(Tab::Select { ChannelInstanceID(u"lbCompatible:0b0b"_qs) });
        store.send(Tab::UpdateBaseURL { u"https://b2.example"_qs });
        // Both edits are allowed to finish before anything is compared, so a store that wrote to
        // whichever server is selected by then would be caught.
        store.finish();
        QCOMPARE(m_registry->rows[1].config.value(u"baseURL"_qs), u"https://a2.example"_qs);
        QCOMPARE(m_registry->rows[3].config.value(u"baseURL"_qs), u"https://b2.example"_qs);
    }

    void updateDisplayName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");
        QTest::newRow("new name, trimmed") << u"  My server\t"_qs << QString() << u"My server"_qs;
        // An instance does not count as its own duplicate, so saving an unchanged name is
        // accepted.
        QTest::newRow("its own name") << u"ListenBrainz-compatible"_qs << QString() << u"ListenBrainz-compatible"_qs;
        // Names are compared without regard to case, so "LAST.FM" collides with "Last.fm". The
        // next row shows that blanks are trimmed before the comparison.
        QTest::newRow("another's, other case") << u"LAST.FM"_qs << Tab::duplicateNameMessage() << QString();
        QTest::newRow("another's, with blanks") << u" Local Files "_qs << Tab::duplicateNameMessage() << QString();
        QTest::newRow("all blank") << u" \t "_qs << Tab::blankNameMessage() << QString();
        QTest::newRow("empty") << QString() << Tab::blankNameMessage() << QString();
    }

    void updateDisplayName()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        TestStore<Tab> store(loaded(u"lbCompatible:0a0a"_qs), feature());
        if (!error.isEmpty()) {
            // Only the error changes: the instance keeps its old name in the state, and nothing is
            // stored or mirrored.
            store.send(Tab::UpdateDisplayName { text }, [&](State &state) { state.displayNameError = error; });
            QVERIFY(m_registry->calls.isEmpty());
            QVERIFY(!m_defaults->contains(u"lbCompatible1DisplayName"_qs));
            return;
        }
        store.send(Tab::UpdateDisplayName { text }, [&](State &state) { state.instances[1].displayName = stored; });
        QCOMPARE(m_defaults->value(LegacyChannelSettings::lbCompatible1DisplayName()), stored);
        store.receive(Tab::ConfigSaved {});
        store.finish();
        QCOMPARE(m_registry->rows[1].displayName, stored);
        QCOMPARE(m_counter->configurationVersion(), 0); // a name never raises the counter
    }

    void authCompletedReadsTheListAgain()
    {
        // The state starts empty, so the rows received can only come from a fresh read of the
        // registry.
        TestStore<Tab> store(State {}, feature());
        store.send(Tab::AuthCompleted {});
        store.receive(Tab::InstancesLoaded { m_registry->rows },
            [&](State &state) { state.instances = m_registry->rows; });
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc file has to be included after
// it for its meta-object code to be compiled.
TUNESTEAD_TEST(ChannelsTabFeatureTest)
#include "channels_tab_feature_test.moc"
