/*
 * Sends tracks as JSON to a workflow chosen by the user, either automatically for a listen or by
 * hand from a track action. Both ways fetch the active enrichment types, encode the track and pass
 * the text to the runner. The automatic workflow comes from the instance configuration and the
 * manual one from the settings, so either can be set without the other. write() turns runner
 * errors into channel errors, and followUp() records the publication only when an automatic
 * workflow exists.
 */
#include "app/channels/shortcuts/shortcuts_channel.h"

#include "app/channels/channel_factory.h"
#include "app/channels/exportable_track.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/channel_log.h"
#include "app/persistence/database/channel_instance.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "platform/workflows/shortcuts_error.h"

#include <QStringDecoder>

namespace tunestead {

Q_LOGGING_CATEGORY(lcShortcutsChannel, TUNESTEAD_BUNDLE_ID ".ShortcutsChannel", QtInfoMsg)

namespace {

// Only a workflow that cannot be found leads to a prompt; other errors reach the user through
// their message alone.
std::optional<PublishingPrompt> promptFor(const ShortcutsError &error)
{
    if (error.kind() != ShortcutsError::Kind::workflowNotFound)
        return std::nullopt;
    return PublishingPrompt { PublishingPrompt::Kind::workflowNotFound, error.text() };
}

// A failed launch gets a message naming the workflow and the remedy, while other kinds keep their
// own description.
QString messageFor(const ShortcutsError &error, const QString &workflowName)
{
    if (error.kind() != ShortcutsError::Kind::launchFailed)
        return error.description();
    return QStringLiteral("The workflow \"") + workflowName
        + QStringLiteral("\" cannot be run: make it executable (chmod +x) or pick another in the Workflows channel's "
                         "settings");
}

QCoro::Task<QString> trackJSON(ActiveEnrichmentChannelTypesClient activeTypes, TrackWithContext context)
{
    const QList<ChannelType> types = co_await activeTypes.fetch();
    co_return ShortcutsChannel::encodeTrackJSON(ExportableTrack::from(context, types));
}

// The arguments are taken by value because the action that started the run may be gone before it
// ends. The empty token means that a manual run cannot be cancelled from here, and errors leave as
// plain ShortcutsError.
QCoro::Task<void> sendToWorkflow(ShortcutsChannel::Dependencies dependencies, QString workflow, TrackWithContext context)
{
    QCoro::Task<QString> encoding = trackJSON(dependencies.activeEnrichmentChannelTypes, std::move(context));
    const QString json = co_await std::move(encoding);
    QCoro::Task<void> running = dependencies.shortcutsRunner.run(workflow, json, CancellationToken());
    co_await std::move(running);
}

} // namespace

// Carries two texts: the message for the user, which may be reworded, and the unchanged
// description of the original error.
ShortcutsChannelError::ShortcutsChannelError(const ShortcutsError &error, const QString &workflowName)
    : ChannelError(messageFor(error, workflowName), error.description())
    , m_prompt(promptFor(error))
{
    // The file is there and the user can make it runnable, or pick another: the listen waits.
    if (error.kind() == ShortcutsError::Kind::launchFailed)
        setAwaitsSetUp();
}

ShortcutsChannel::Dependencies ShortcutsChannel::Dependencies::resolve(
    ChannelPublicationPersistence publications, Settings *settings)
{
    return {
        .activeEnrichmentChannelTypes = dependency<ActiveEnrichmentChannelTypesClientKey>(),
        .publicationPersistence = std::move(publications),
        .shortcutsRunner = dependency<ShortcutsRunnerClient>(),
        .settings = settings,
    };
}

ShortcutsChannel::ShortcutsChannel(
    ChannelInstanceID instanceID, QString displayName, TextMap config, Dependencies dependencies)
    : m_instanceID(std::move(instanceID))
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
    , m_dependencies(std::move(dependencies))
{
}

QString ShortcutsChannel::encodeTrackJSON(const ExportableTrack &track)
{
    const QByteArray bytes = track.prettyJson();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // Invalid UTF-8 would otherwise be decoded to replacement characters and reach the workflow as
    // altered text, so it counts as a failure.
    if (decoder.hasError())
        throw ShortcutsError(ShortcutsError::Kind::executionFailed, QStringLiteral("Failed to encode JSON"));
    return text;
}

// Reports failure in the outcome instead of throwing: an error while fetching, building the
// record, encoding or running ends up in `failure`, which stays null on success. The caller
// supplies `record` to decide which track is exported once the active types are known.
QCoro::Task<WorkflowRunOutcome> ShortcutsChannel::runSettled(ShortcutsRunnerClient runner,
    ActiveEnrichmentChannelTypesClient activeTypes, QString workflow,
    std::function<ExportableTrack(const QList<ChannelType> &)> record)
{
    WorkflowRunOutcome outcome;
    try {
        const QList<ChannelType> types = co_await activeTypes.fetch();
        const QString json = encodeTrackJSON(record(types));
        QCoro::Task<void> running = runner.run(workflow, json, CancellationToken());
        co_await std::move(running);
    } catch (const ShortcutsError &error) {
        // Set apart so that callers can react to a missing workflow without rethrowing the stored
        // exception to learn its kind.
        outcome.notFound = error.kind() == ShortcutsError::Kind::workflowNotFound;
        outcome.failure = std::current_exception();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

bool ShortcutsChannel::hasManualWorkflow(const Settings *settings)
{
    return settings && isPresent(settings->value(LegacyChannelSettings::shortcutsManualWorkflow()));
}

QList<ChannelTrackAction> ShortcutsChannel::trackActions(const Dependencies &dependencies)
{
    // Also covers null settings, which makes the dereference below valid.
    if (!hasManualWorkflow(dependencies.settings))
        return {};
    // The name is captured here for both label and run, so an action keeps starting the workflow
    // it names even if the setting changes later.
    const QString workflow = dependencies.settings->value(LegacyChannelSettings::shortcutsManualWorkflow());
    ChannelTrackAction send;
    send.id = QStringLiteral("sendToWorkflow");
    send.label = ChannelTrackAction::fixedLabel(QStringLiteral("Send track to '") + workflow + u'\'');
    send.isAvailable = [](const TrackWithContext &) { return true; };
    send.isEnabled = [](const TrackWithContext &) { return true; };
    send.perform = [dependencies, workflow](TrackWithContext context) {
        return sendToWorkflow(dependencies, workflow, std::move(context));
    };
    return { send };
}

std::optional<QString> ShortcutsChannel::autoWorkflow() const
{
    const QString workflow = m_config.value(QStringLiteral("autoWorkflow"));
    if (!isPresent(workflow))
        return std::nullopt;
    return workflow;
}

QCoro::Task<void> ShortcutsChannel::write(TrackWithContext context, CancellationToken token) const
{
    const std::optional<QString> workflow = autoWorkflow();
    // Returns normally, so the write counts as done although nothing ran. followUp() repeats the
    // check and stores no publication for it.
    if (!workflow) {
        writeChannelLog(lcShortcutsChannel, ChannelLogLevel::warning,
            QStringLiteral("No automatic workflow configured, skipping"), "write(_:)");
        co_return;
    }
    // A copy in the coroutine frame, so the runner stays valid across the suspensions below.
    const Dependencies dependencies = m_dependencies;
    QCoro::Task<QString> encoding = trackJSON(dependencies.activeEnrichmentChannelTypes, std::move(context));
    const QString json = co_await std::move(encoding);
    // Holds the translated error until the handler has ended. Exceptions other than ShortcutsError
    // are not caught and pass on unchanged.
    std::optional<ShortcutsChannelError> failure;
    try {
        QCoro::Task<void> running = dependencies.shortcutsRunner.run(*workflow, json, token);
        co_await std::move(running);
    } catch (const ShortcutsError &error) {
        failure.emplace(error, *workflow);
    }
    if (failure)
        throw *failure;
}

QCoro::Task<void> ShortcutsChannel::followUp(TrackWithContext context, CancellationToken) const
{
    if (!autoWorkflow())
        co_return;
    QCoro::Task<ChannelDelivery::StoreFailure> storing = ChannelDelivery::storePublication(
        m_dependencies.publicationPersistence, context.listen.id, m_instanceID, std::nullopt, lcShortcutsChannel);
    // The returned StoreFailure is dropped: the workflow has already run, and failing now could
    // lead to running it again.
    co_await std::move(storing);
}

ShortcutsChannelKind::ShortcutsChannelKind(Settings *settings)
    : m_settings(settings)
{
}

ChannelKindPointer ShortcutsChannelKind::make()
{
    return std::make_shared<ShortcutsChannelKind>(&Settings::standard());
}

QList<ChannelTrackAction> ShortcutsChannelKind::trackActions() const
{
    // An empty publication store is enough, because a manual run records no publication.
    return ShortcutsChannel::trackActions(ShortcutsChannel::Dependencies::resolve({}, m_settings));
}

ChannelPointer ShortcutsChannelKind::makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    return std::make_shared<const ShortcutsChannel>(instance.instanceID, instance.displayName, instance.config,
        ShortcutsChannel::Dependencies::resolve(context.publications, m_settings));
}

} // namespace tunestead
