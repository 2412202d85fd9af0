/*
 * Tests how the provider groups, holds back and filters channel actions, using fake kinds, a fake
 * registry and a fake enrichment client. Each test fills the member lists and the context, then
 * calls `build()`, which passes the fakes in explicitly instead of taking them from the container.
 * The fake client records each requested row in `m_created`, which shows whether a build started
 * an enrichment. Inserts are spawned, so `cleanup()` waits for them before the next test resets
 * the members.
 */
#include "app/channels/fake_channels.h"
#include "app/channels/track_actions/channel_track_action_provider.h"
#include "kit/async/spawn.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QSet>
#include <QTest>

#include <stdexcept>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// The id doubles as the label, and both predicates ignore the context and return the given
// constants. `perform` does nothing, as these tests look only at which actions are offered.
ChannelTrackAction action(const QString &id, bool available = true, bool enabled = true)
{
    ChannelTrackAction made;
    made.id = id;
    made.label = ChannelTrackAction::fixedLabel(id);
    made.isAvailable = [available](const TrackWithContext &) { return available; };
    made.isEnabled = [enabled](const TrackWithContext &) { return enabled; };
    made.perform = [](TrackWithContext) -> QCoro::Task<void> { co_return; };
    return made;
}

// Uses the same track ID that `init()` gives the context, so a row belongs to the listen under
// test.
ServiceEnrichment row(ChannelType type, ServiceEnrichmentStatus status)
{
    ServiceEnrichment enrichment;
    enrichment.trackID = QUuid::fromString(u"11111111-2222-3333-4444-555555555555"_s);
    enrichment.channelID = type;
    enrichment.status = status;
    return enrichment;
}

// Actions carry callables, which do not compare, so the tests compare their ids in order instead.
QStringList idsOf(const QList<ChannelTrackAction> &actions)
{
    QStringList ids;
    for (const ChannelTrackAction &a : actions)
        ids.append(a.id);
    return ids;
}

using CreatedRow = std::pair<QUuid, ChannelType>;

} // namespace

class ChannelTrackActionProviderTest : public QObject
{
    Q_OBJECT

private:
    // A set has no order of its own, so any order seen in the groups must come from `m_kinds`.
    QSet<ChannelType> m_enabled;
    QList<ChannelKindPointer> m_kinds;
    // Every call of `createPending` in order, including those that then fail.
    QList<CreatedRow> m_created;
    TrackWithContext m_context;

    // The lambdas capture `this` and read the members when called, so a test may change `m_kinds`
    // or `m_enabled` between two builds.
    ChannelRegistry registry()
    {
        ChannelRegistry made = ChannelRegistry::testValue();
        made.availableChannels = [this] { return m_kinds; };
        made.isEnabled = [this](ChannelType type) { return m_enabled.contains(type); };
        return made;
    }

    ServiceEnrichmentPersistence enrichments()
    {
        ServiceEnrichmentPersistence made = ServiceEnrichmentPersistence::testValue();
        // Records the call before it can throw, so a failed insert still counts: after two builds
        // without a row the list holds two entries, though only the first call returned a row.
        made.createPending = [this](QUuid trackID, ChannelType type) -> QCoro::Task<ServiceEnrichment> {
            m_created.append({ trackID, type });
            // A second build finds the row already there.
            if (m_created.size() > 1)
                throw std::runtime_error("UNIQUE constraint failed");
            co_return row(type, ServiceEnrichmentStatus::pending);
        };
        return made;
    }

    // By default a configured kind with the single action "open"; pass false last for a type that
    // is not set up.
    ChannelKindPointer kind(
        ChannelType type, QList<ChannelTrackAction> actions = { action(u"open"_s) }, bool configured = true)
    {
        return std::make_shared<FakeChannelKind>(
            type, std::make_shared<FakeChannelBehaviour>(), configured, std::move(actions));
    }

    QList<ChannelTrackActionProvider::ChannelActions> build()
    {
        return ChannelTrackActionProvider::channelActions(m_context, registry(), enrichments());
    }

private Q_SLOTS:
    // Runs before each data row as well as each test. Replacing the whole context drops the
    // enrichment row inserted by the data row before.
    void init()
    {
        m_enabled.clear();
        m_kinds.clear();
        m_created.clear();
        m_context = {};
        m_context.track.id = QUuid::fromString(u"11111111-2222-3333-4444-555555555555"_s);
        m_context.track.title = u"Song"_s;
    }

    // The spawned inserts use lambdas over this object, so one still running could append to
    // `m_created` during the next test.
    void cleanup() { waitForTask(waitUntilIdle()); }

    void onlyEnabledConfiguredTypesGetAGroupInRegistryOrder()
    {
        // Files is enabled but not configured and Maloja is configured but not enabled, so each of
        // the two conditions removes one kind on its own.
        m_kinds = { kind(ChannelType::listenbrainz), kind(ChannelType::appleMusic),
            kind(ChannelType::files, { action(u"x"_s) }, false), kind(ChannelType::maloja),
            kind(ChannelType::rocksky) };
        m_enabled = { ChannelType::rocksky, ChannelType::files, ChannelType::listenbrainz, ChannelType::appleMusic };
        QList<ChannelType> types;
        for (const auto &group : build())
            types.append(group.channelID);
        QCOMPARE(
            types, (QList<ChannelType> { ChannelType::listenbrainz, ChannelType::appleMusic, ChannelType::rocksky }));
        QCOMPARE(build().first().channelName, u"Fake listenbrainz"_s);
    }

    // Covers the held-back states, the ended ones and the types without enrichment. A failed
    // enrichment releases the actions just as a completed one does.
    void enrichedTypesHoldTheirActionsBack_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<int>("status"); // -1: no row
        QTest::addColumn<ChannelEnrichmentState>("state");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("starts");
        const QStringList all { u"open"_s, u"copyLink"_s };
        // The statuses travel as plain integers so that -1 can stand for a missing row in the same
        // column.
        const auto pending = int(ServiceEnrichmentStatus::pending);
        const auto inProgress = int(ServiceEnrichmentStatus::inProgress);
        const auto completed = int(ServiceEnrichmentStatus::completed);
        const auto failed = int(ServiceEnrichmentStatus::failed);
        QTest::newRow("Last.fm pending") << ChannelType::lastfm << pending << ChannelEnrichmentState::pending
                                         << QStringList() << false;
        QTest::newRow("Last.fm in progress")
            << ChannelType::lastfm << inProgress << ChannelEnrichmentState::inProgress << QStringList() << false;
        QTest::newRow("Last.fm failed") << ChannelType::lastfm << failed << ChannelEnrichmentState::failed << all
                                        << false;
        QTest::newRow("Deezer pending") << ChannelType::deezer << pending << ChannelEnrichmentState::pending
                                        << QStringList() << false;
        QTest::newRow("Deezer completed")
            << ChannelType::deezer << completed << ChannelEnrichmentState::completed << all << false;
        // The expected state is pending, not notStarted: the build starts the enrichment and
        // already reports the new state.
        QTest::newRow("Spotify not started")
            << ChannelType::spotify << -1 << ChannelEnrichmentState::pending << QStringList() << true;
        QTest::newRow("Spotify in progress")
            << ChannelType::spotify << inProgress << ChannelEnrichmentState::inProgress << QStringList() << false;
        // Here a pending row does exist, but the type is not an enriched one, so the state is
        // completed and both actions are offered.
        QTest::newRow("ListenBrainz is never held back")
            << ChannelType::listenbrainz << pending << ChannelEnrichmentState::completed << all << false;
        QTest::newRow("Files without row")
            << ChannelType::files << -1 << ChannelEnrichmentState::completed << all << false;
    }

    void enrichedTypesHoldTheirActionsBack()
    {
        QFETCH(ChannelType, type);
        QFETCH(int, status);
        QFETCH(ChannelEnrichmentState, state);
        QFETCH(QStringList, actions);
        QFETCH(bool, starts);
        m_kinds = { kind(type, { action(u"open"_s), action(u"copyLink"_s) }) };
        m_enabled = { type };
        if (status >= 0)
            m_context.enrichments.insert(type, row(type, ServiceEnrichmentStatus(status)));

        const QList<ChannelTrackActionProvider::ChannelActions> groups = build();

        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().enrichmentState, state);
        QCOMPARE(idsOf(groups.first().actions), actions);
        // The row is passed through whatever the type, so this also holds for the ListenBrainz
        // case, where the state ignores it.
        QCOMPARE(groups.first().enrichment.has_value(), status >= 0);
        const QList<CreatedRow> created
            = starts ? QList<CreatedRow> { { m_context.track.id, type } } : QList<CreatedRow>();
        // Compared with no wait after `build()`, so this also requires the spawned insert to have
        // called the client by the time the build returns.
        QCOMPARE(m_created, created);
    }

    // Both builds use the same context, which never receives the created row. Each therefore sees
    // an enrichment not yet started and calls the client; the second call throws, and the group
    // must still report pending.
    void everyBuildWithoutRowStartsTheEnrichmentAgain()
    {
        m_kinds = { kind(ChannelType::spotify) };
        m_enabled = { ChannelType::spotify };
        build();
        const auto again = build(); // its insert fails: ignored
        QCOMPARE(again.first().enrichmentState, ChannelEnrichmentState::pending);
        QCOMPARE(m_created.size(), 2);
    }

    // "copyLink" is unavailable and disappears, while "scrobble" is available but disabled and
    // stays, leaving it at index 1.
    void unavailableActionsAreLeftOutDisabledOnesStay()
    {
        m_kinds = { kind(ChannelType::rocksky,
                        { action(u"open"_s), action(u"copyLink"_s, false), action(u"scrobble"_s, true, false) }),
            kind(ChannelType::maloja, {}) };
        m_enabled = { ChannelType::rocksky, ChannelType::maloja };
        const auto groups = build();
        QCOMPARE(idsOf(groups.at(0).actions), (QStringList { u"open"_s, u"scrobble"_s }));
        QVERIFY(!groups.at(0).actions.at(1).isEnabled(m_context));
        QCOMPARE(groups.at(1).channelID, ChannelType::maloja);
        // A kind without actions still gets its group, so an empty list does not remove the
        // channel.
        QVERIFY(groups.at(1).actions.isEmpty());
    }
};

TUNESTEAD_TEST(ChannelTrackActionProviderTest)
#include "channel_track_action_provider_test.moc"
