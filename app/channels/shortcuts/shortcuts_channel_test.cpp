/*
 * Exercises the workflow channel against a recording runner, a recording publication store and
 * in-memory settings, so that no real workflow is started. Tests that need a channel build a
 * `Fixture`, drive the write, the follow-up or the manual action to its end with `waitForTask`,
 * and then read what the recorders caught. The JSON tests go straight to the encoder instead. A
 * failure can be set after the channel exists, because the clients it was given share their state
 * with the recorders the test holds.
 */
#include "app/channels/exportable_track.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/shortcuts/shortcuts_channel.h"
#include "app/channels/shortcuts/shortcuts_test_support.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/settings/settings.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kCategory = "org.tunestead.Tunestead.ShortcutsChannel";

// Owns everything the channel depends on. The channel is handed a plain pointer to `settings`, so
// `settings` is declared first: members are destroyed in reverse order, and the channel goes
// before what it points to.
struct Fixture
{
    explicit Fixture(TextMap config, QString manualWorkflow = {})
        : settings(Settings::createInMemory())
    {
        // A test that names no manual workflow stores an empty string here, which counts as not
        // configured.
        settings->setValue(LegacyChannelSettings::shortcutsManualWorkflow(), manualWorkflow);
        channel = std::make_unique<ShortcutsChannel>(ChannelInstanceID(u"shortcuts"_s), u"My workflows"_s,
            std::move(config), dependencies());
    }

    // May be called again for a second set of clients: the runner's clients share one list, so a
    // run started through the second set still shows up in `runner.runs`.
    ShortcutsChannel::Dependencies dependencies() const
    {
        return { .activeEnrichmentChannelTypes = activeTypes({ ChannelType::deezer }),
            .publicationPersistence = publications.client(),
            .shortcutsRunner = runner.client(),
            .settings = settings.get() };
    }

    std::unique_ptr<Settings> settings;
    PublicationRecorder publications;
    RecordingRunner runner;
    std::unique_ptr<ShortcutsChannel> channel;
};

// The bare listen with its optional fields filled in. Album title, ISRC and artwork URL bring a
// key each to the JSON, so its top level grows from 7 keys to 10; `genres` and `enrichments` are
// there either way. The URLs hold slashes for the escaping check.
TrackWithContext fullListen()
{
    TrackWithContext context = heardListen();
    context.track.albumTitle = u"Takk..."_s;
    context.track.isrc = u"GBAAA0500123"_s;
    context.track.artworkURL = QUrl(u"https://art.example/a/b/600x600.jpg"_s);
    context.track.genre = u"Post-Rock"_s;
    ServiceEnrichment deezer;
    deezer.trackID = context.track.id;
    deezer.channelID = ChannelType::deezer;
    deezer.status = ServiceEnrichmentStatus::completed;
    deezer.url = QUrl(u"https://www.deezer.com/track/3135556"_s);
    deezer.externalID = u"3135556"_s;
    // Filed under the type the fixture reports as active, so that the enrichment takes part in the
    // export.
    context.enrichments.insert(ChannelType::deezer, deezer);
    return context;
}

// Uses the channel's own encoder, so comparing a run with this shows that the right listen and
// types reached the runner. It says nothing about the format, which the JSON tests at the end
// check.
QString encoded(const TrackWithContext &context, const QList<ChannelType> &types)
{
    return ShortcutsChannel::encodeTrackJSON(ExportableTrack::from(context, types));
}

} // namespace

class ShortcutsChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first row keeps an unrelated key, so that the map is not empty while the workflow is
    // absent.
    void aWriteWithoutAutomaticWorkflowRunsNothing_data()
    {
        QTest::addColumn<TextMap>("config");
        QTest::newRow("absent") << TextMap { { u"autoPublish"_s, u"true"_s } };
        QTest::newRow("empty") << TextMap { { u"autoWorkflow"_s, QString() } };
        QTest::newRow("spaces and line breaks") << TextMap { { u"autoWorkflow"_s, u"  \n\t"_s } };
    }

    void aWriteWithoutAutomaticWorkflowRunsNothing()
    {
        QFETCH(TextMap, config);
        // The manual workflow is set on purpose: a write that fell back on it would show up as a
        // run.
        Fixture f(config, u"Manual"_s);
        SystemLogCapture log(kCategory);
        waitForTask(writeAndFollowUp(*f.channel, heardListen()));
        QVERIFY(f.runner.runs->isEmpty());
        QVERIFY(f.publications.stored->isEmpty());
        // Compares the whole list, so the follow-up must stay silent as well. The skip is logged
        // as an error although the write succeeds.
        QCOMPARE(log.texts(), QStringList { u"error: No automatic workflow configured, skipping"_s });
    }

    void aDeliveryRunsTheWorkflowAndRecordsThePublication()
    {
        Fixture f({ { u"autoWorkflow"_s, u"  Log it  "_s } });
        const TrackWithContext listen = fullListen();
        // Write and follow-up are awaited separately here, so that the state between the two can
        // be looked at.
        waitForTask(f.channel->write(listen));
        QCOMPARE(f.runner.runs->size(), 1);
        // The name is used as stored, spaces and all.
        QCOMPARE(f.runner.runs->first().workflowName, u"  Log it  "_s);
        QCOMPARE(f.runner.runs->first().json, encoded(listen, { ChannelType::deezer }));
        // Recorded only once the delivery is: in the follow-up.
        QVERIFY(f.publications.stored->isEmpty());

        waitForTask(f.channel->followUp(listen));
        QCOMPARE(f.publications.stored->size(), 1);
        const PublicationRecorder::Stored stored = f.publications.stored->first();
        QCOMPARE(stored.listenID, listen.listen.id);
        QCOMPARE(stored.instanceID, ChannelInstanceID(u"shortcuts"_s));
        // A workflow run yields nothing to identify the publication by, so both external fields
        // stay unset.
        QCOMPARE(stored.externalID, std::nullopt);
        QCOMPARE(stored.externalMetadata, std::nullopt);
    }

    void aFailedStoreIsLoggedAndRunsNothingAgain()
    {
        Fixture f({ { u"autoWorkflow"_s, u"Log it"_s } });
        *f.publications.fails = true;
        SystemLogCapture log(kCategory);
        // `waitForTask` passes on what the task throws, so getting past this line shows that the
        // failed store did not fail the delivery.
        waitForTask(writeAndFollowUp(*f.channel, heardListen()));
        QCOMPARE(f.runner.runs->size(), 1);
        // One text for the whole delivery: the successful run logs no error, the store's failure
        // logs its own.
        QCOMPARE(log.texts().size(), 1);
        QVERIFY2(log.texts().first().startsWith(u"error: "_s) && log.texts().first().contains(u"disk I/O error"_s),
            qPrintable(log.texts().first()));
    }

    // An empty `promptedWorkflow` stands for no prompt. The leading space in " Log it" must
    // survive into both the messages and the prompt.
    void failedRunsReachPublishing_data()
    {
        QTest::addColumn<ShortcutsError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("promptedWorkflow");
        QTest::addColumn<bool>("awaitsSetUp");
        QTest::newRow("missing") << ShortcutsError(ShortcutsError::Kind::workflowNotFound, u" Log it"_s)
                                 << u"Workflow ' Log it' not found"_s << u" Log it"_s << false;
        QTest::newRow("failed") << ShortcutsError(ShortcutsError::Kind::executionFailed, u"exit 3"_s)
                                << u"Workflow execution failed: exit 3"_s << QString() << false;
        // The user mends a file that cannot be started; the listen waits for it.
        QTest::newRow("cannot be started")
            << ShortcutsError(ShortcutsError::Kind::launchFailed, u"Failed to launch: execvp: Permission denied"_s)
            << u"The workflow \" Log it\" cannot be run: make it executable (chmod +x) or pick another in the "
               u"Workflows channel's settings"_s
            << QString() << true;
    }

    void failedRunsReachPublishing()
    {
        QFETCH(ShortcutsError, error);
        QFETCH(QString, message);
        QFETCH(QString, promptedWorkflow);
        QFETCH(bool, awaitsSetUp);
        Fixture f({ { u"autoWorkflow"_s, u" Log it"_s } });
        *f.runner.failure = error;
        try {
            waitForTask(f.channel->write(heardListen()));
            // Without this a write that wrongly succeeds would skip every check in the handler and
            // pass.
            QFAIL("the write succeeded");
        } catch (const ChannelError &failure) {
            QCOMPARE(failure.message(), message);
            QVERIFY(!isTransientFailure(failure));
            QCOMPARE(failure.awaitsSetUp(), awaitsSetUp);
            // The message may be reworded for the user, as in the row that cannot be started; the
            // description stays that of the runner's error.
            QCOMPARE(failure.description(), error.description());
            const std::optional<PublishingPrompt> prompt = failure.publishingPrompt();
            QCOMPARE(prompt.has_value(), !promptedWorkflow.isEmpty());
            if (prompt) {
                QCOMPARE(prompt->kind, PublishingPrompt::Kind::workflowNotFound);
                QCOMPARE(prompt->workflowName, promptedWorkflow);
            }
        }
        QVERIFY(f.publications.stored->isEmpty());
    }

    void theManualWorkflowMakesTheTypeConfigured_data()
    {
        QTest::addColumn<QString>("manual");
        QTest::addColumn<bool>("configured");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blank") << u" \n"_s << false;
        QTest::newRow("set") << u"Send it"_s << true;
    }

    void theManualWorkflowMakesTheTypeConfigured()
    {
        QFETCH(QString, manual);
        QFETCH(bool, configured);
        // The automatic workflow plays no part.
        Fixture f({ { u"autoWorkflow"_s, u"Log it"_s } }, manual);
        // The kind reads the same settings object as the channel, and the two must agree: with "
        // \n" both say no and the action list is empty, with "Send it" both say yes and it holds
        // one action.
        const ShortcutsChannelKind kind(f.settings.get());
        QCOMPARE(kind.isTypeConfigured(), configured);
        QCOMPARE(f.channel->isConfigured(), configured);
        QCOMPARE(ShortcutsChannel::trackActions(f.dependencies()).size(), configured ? 1 : 0);
        QCOMPARE(kind.defaultDisplayName(), u"Workflows"_s);
    }

    void theManualActionSendsTheTrack()
    {
        // No automatic workflow is configured, so the manual action has to work without one. The
        // trailing space checks that the name is not trimmed.
        Fixture f({}, u"Send it "_s);
        const QList<ChannelTrackAction> actions = ShortcutsChannel::trackActions(f.dependencies());
        QCOMPARE(actions.size(), 1);
        // Refers into `actions`, which therefore has to live until the last use of `send`.
        const ChannelTrackAction &send = actions.first();
        const TrackWithContext listen = fullListen();
        QCOMPARE(send.id, u"sendToWorkflow"_s);
        QCOMPARE(waitForTask(send.label(listen)), u"Send track to 'Send it '"_s);
        QCOMPARE(send.systemImage, std::nullopt);
        QVERIFY(send.isAvailable(listen));
        QVERIFY(send.isEnabled(listen));
        QVERIFY(send.subActions.isEmpty());

        // The workflow is the one set when the list was made.
        f.settings->setValue(LegacyChannelSettings::shortcutsManualWorkflow(), u"Another"_s);
        waitForTask(send.perform(listen));
        QCOMPARE(f.runner.runs->size(), 1);
        QCOMPARE(f.runner.runs->first().workflowName, u"Send it "_s);
        QCOMPARE(f.runner.runs->first().json, encoded(listen, { ChannelType::deezer }));
        // Unlike a delivery, a manual send leaves no publication behind.
        QVERIFY(f.publications.stored->isEmpty());

        *f.runner.failure = ShortcutsError(ShortcutsError::Kind::workflowNotFound, u"Send it "_s);
        // The runner's own error type comes out here, where a failed `write` throws a
        // `ChannelError`.
        QVERIFY_THROWS_EXCEPTION(ShortcutsError, waitForTask(send.perform(listen)));
    }

    void theJsonLeavesOutWhatIsMissing()
    {
        const QString json = encoded(heardListen(), { ChannelType::deezer });
        const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
        // Proves which keys are present, not their order: `QJsonObject` returns its keys sorted
        // whatever the text looked like.
        QCOMPARE(object.keys(),
            (QStringList { u"artist"_s, u"enrichments"_s, u"genres"_s, u"id"_s, u"isLiked"_s, u"recognizedAt"_s,
                u"title"_s }));
        // A missing value would also count as size 0 here; the key list above is what rules that
        // out.
        QCOMPARE(object.value(u"genres"_s).toArray().size(), 0);
        QCOMPARE(object.value(u"enrichments"_s).toObject().size(), 0);
        // The default is true, so a value that is missing or not a boolean fails the comparison
        // instead of passing as false.
        QCOMPARE(object.value(u"isLiked"_s).toBool(true), false);
        QCOMPARE(object.value(u"id"_s).toString(), u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s);
        QCOMPARE(object.value(u"recognizedAt"_s).toString(), u"2024-05-01T12:00:00Z"_s);
    }

    void theJsonIsSortedAndKeepsSlashes()
    {
        const QString json = encoded(fullListen(), { ChannelType::deezer });
        QVERIFY(json.contains(u"\"https://art.example/a/b/600x600.jpg\""_s));
        QVERIFY(!json.contains(u"\\/"_s));
        QVERIFY(json.contains(u'\n'));
        // The top level's keys, found by their indentation, come in sorted order.
        const qsizetype first = json.indexOf(u"\"albumTitle\""_s);
        // Takes what stands between the last line break and the key. In a text that starts with
        // "{", a line break and four spaces, the break is at 1 and the key at 6, so this reads 6 -
        // 1 - 1 = 4 characters from position 2.
        const QString indent = json.mid(json.lastIndexOf(u'\n', first) + 1, first - json.lastIndexOf(u'\n', first) - 1);
        QStringList keysInTextOrder;
        for (const QString &key : { u"albumTitle"_s, u"artist"_s, u"artworkURL"_s, u"enrichments"_s, u"genres"_s,
                 u"id"_s, u"isLiked"_s, u"isrc"_s, u"recognizedAt"_s, u"title"_s }) {
            // The quote must follow the indentation directly, so the deeper indented "id" inside
            // an enrichment is not mistaken for the top-level one.
            const qsizetype at = json.indexOf(u'\n' + indent + u'"' + key + u'"');
            QVERIFY2(at > 0, qPrintable(key));
            // Padding makes text order equal number order: 95 and 120 become "000095" and
            // "000120", whereas "95" would sort after "120".
            keysInTextOrder.append(QString::number(at).rightJustified(6, u'0'));
        }
        QStringList sorted = keysInTextOrder;
        sorted.sort();
        // The keys were looked up in alphabetical order, so rising positions mean the text is
        // sorted too.
        QCOMPARE(keysInTextOrder, sorted);
        const QJsonObject deezer = QJsonDocument::fromJson(json.toUtf8())
                                       .object()
                                       .value(u"enrichments"_s)
                                       .toObject()
                                       .value(u"deezer"_s)
                                       .toObject();
        // The enrichment's status is set in `fullListen` but must not appear in the export.
        QCOMPARE(deezer.keys(), (QStringList { u"id"_s, u"url"_s }));
        QCOMPARE(deezer.value(u"url"_s).toString(), u"https://www.deezer.com/track/3135556"_s);
    }
};

TUNESTEAD_TEST(ShortcutsChannelTest)
#include "shortcuts_channel_test.moc"
