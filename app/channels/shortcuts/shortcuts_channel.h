#pragma once

#include "app/channels/channel_error.h"
#include "app/channels/channel_kind.h"
#include "app/channels/output_channel.h"
#include "app/dependencies/active_enrichment_channel_types_client.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "platform/workflows/shortcuts_runner_client.h"

#include <QLoggingCategory>

#include <exception>
#include <functional>

namespace tunestead {

class Settings;
class ShortcutsError;
struct ExportableTrack;

Q_DECLARE_LOGGING_CATEGORY(lcShortcutsChannel)

/// A workflow failure as publishing reads it: the runner's error with its description; a
/// missing workflow asks publishing to tell the user its name. A workflow that cannot be started
/// keeps the listen waiting, uncounted, and says what to mend. Never transient.
class ShortcutsChannelError : public ChannelError
{
public:
    ShortcutsChannelError(const ShortcutsError &error, const QString &workflowName);
    std::optional<PublishingPrompt> publishingPrompt() const override { return m_prompt; }

private:
    std::optional<PublishingPrompt> m_prompt;
};

/// How a workflow run with a track ended; no failure when it succeeded.
struct WorkflowRunOutcome
{
    std::exception_ptr failure;
    /// The failure is `ShortcutsError::Kind::workflowNotFound`.
    bool notFound = false;
};

/// The channel of the workflow instance: each listen delivered to it runs the instance's
/// "autoWorkflow" with the listen as JSON, and the delivery is recorded as a publication once
/// the run has succeeded. The type's track action sends a track to the manual workflow
/// ("shortcutsManualWorkflow"), which also decides whether the type counts as configured.
class ShortcutsChannel : public OutputChannel
{
public:
    struct Dependencies
    {
        ActiveEnrichmentChannelTypesClient activeEnrichmentChannelTypes;
        ChannelPublicationPersistence publicationPersistence;
        ShortcutsRunnerClient shortcutsRunner;
        /// The application settings; must outlive the channel.
        Settings *settings = nullptr;

        /// The container's clients, `publications` and `settings`.
        static Dependencies resolve(ChannelPublicationPersistence publications, Settings *settings);
    };

    ShortcutsChannel(ChannelInstanceID instanceID, QString displayName, TextMap config, Dependencies dependencies);

    /// The JSON every workflow run receives: pretty-printed, keys sorted at every level, "/" not
    /// escaped. Throws `ShortcutsError::Kind::executionFailed` ("Failed to encode JSON") for bytes
    /// that are not UTF-8.
    static QString encodeTrackJSON(const ExportableTrack &track);
    /// Reads the active enrichment types, then runs `workflow` with the JSON of `record(types)`;
    /// whatever fails is handed back, never thrown.
    static QCoro::Task<WorkflowRunOutcome> runSettled(ShortcutsRunnerClient runner,
        ActiveEnrichmentChannelTypesClient activeTypes, QString workflow,
        std::function<ExportableTrack(const QList<ChannelType> &)> record);
    /// Whether "shortcutsManualWorkflow" holds more than white space.
    static bool hasManualWorkflow(const Settings *settings);
    /// "sendToWorkflow", labelled "Send track to '<workflow>'", while a manual workflow is set;
    /// the workflow is the one set when the list is made.
    static QList<ChannelTrackAction> trackActions(const Dependencies &dependencies);

    ChannelInstanceID instanceID() const override { return m_instanceID; }
    ChannelType channelType() const override { return ChannelType::shortcuts; }
    QString displayName() const override { return m_displayName; }
    /// The type's test; the instance's configuration plays no part.
    bool isConfigured() const override { return hasManualWorkflow(m_dependencies.settings); }
    TextMap config() const override { return m_config; }

    /// Runs "autoWorkflow" with the listen; without one it logs the skip and succeeds.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Records the publication of a listen whose workflow ran. A failed store is logged: running
    /// the workflow again would not mend it.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;

private:
    /// The automatic workflow, or none when it is not set.
    std::optional<QString> autoWorkflow() const;

    ChannelInstanceID m_instanceID;
    QString m_displayName;
    TextMap m_config;
    Dependencies m_dependencies;
};

/// The workflow channel type ("Workflows"): one instance, "shortcuts". Install it with
/// `InstalledChannelKinds`.
class ShortcutsChannelKind : public ChannelKind
{
public:
    /// `settings` must outlive the kind.
    explicit ShortcutsChannelKind(Settings *settings);
    /// Over the application's settings.
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::shortcuts; }
    QString defaultDisplayName() const override { return QStringLiteral("Workflows"); }
    bool isTypeConfigured() const override { return ShortcutsChannel::hasManualWorkflow(m_settings); }
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    Settings *m_settings;
};

} // namespace tunestead
