#pragma once

#include "app/channels/channel_registry.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "kit/settings/setting_key.h"
#include "kit/state/effect.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace tunestead {

class ChannelConfigurationState;
class Settings;

/// The Channels tab of the main window: the configured channel instances in the user's order,
/// the selected one (the in-memory shared key "selectedChannel", so it outlives the window), an
/// instance awaiting delete confirmation, and the messages of the selected instance's name and
/// server fields. Its actions are also how every channel settings page reports what the user did.
///
/// Edits are made in the state first and stored afterwards. A store that fails is logged, the
/// list is read back from the registry (so the screen shows what is really stored) and
/// `saveError` says so.
///
/// Dependencies: `channelRegistry`, `channelInstancePersistence` (the new order),
/// `channelConfigurationState` (raised after deletions, enable changes and stored configuration
/// or server addresses); the user defaults `enabledChannels` and the legacy per-type keys.
struct ChannelsTabFeature
{
    static constexpr const char *featureName = "ChannelsTabFeature";

    /// An alert about something that happened to a channel the sidebar no longer shows selected
    /// (a deleted one), or an action that did not happen; it names the channel.
    struct Notice
    {
        QString headline;
        QString detail;
        bool operator==(const Notice &) const = default;
    };

    struct State
    {
        /// Sidebar order; identifiers are unique.
        QList<ChannelInstance> instances;
        std::optional<ChannelInstanceID> selection;
        std::optional<ChannelInstance> deleteConfirmation;
        std::optional<QString> displayNameError;
        std::optional<QString> baseURLError;
        /// Why the last change could not be stored; cleared by the next stored change or `Select`.
        std::optional<QString> saveError;
        /// Shown as an alert until the user dismisses it.
        std::optional<Notice> notice;

        /// The element with that identifier, if any.
        const ChannelInstance *instance(const ChannelInstanceID &instanceID) const;
        ChannelInstance *instance(const ChannelInstanceID &instanceID);
        /// The element `selection` names, if any.
        const ChannelInstance *selectedInstance() const;

        /// Empty, with the selection the shared keys hold.
        static State initial(const Settings &sharedKeys);

        bool operator==(const State &) const = default;
    };

    /// The tab came on screen: waits for the registry and loads the instances (a newer one cancels
    /// a load still running).
    struct OnAppear
    {
        bool operator==(const OnAppear &) const = default;
    };
    struct InstancesLoaded
    {
        QList<ChannelInstance> instances;
        bool operator==(const InstancesLoaded &) const = default;
    };
    struct Select
    {
        std::optional<ChannelInstanceID> instanceID;
        bool operator==(const Select &) const = default;
    };
    /// A settings page stored or removed credentials: the list is read again.
    struct AuthCompleted
    {
        bool operator==(const AuthCompleted &) const = default;
    };
    struct AddInstance
    {
        ChannelType type = ChannelType::lastfm;
        bool operator==(const AddInstance &) const = default;
    };
    struct InstanceAdded
    {
        ChannelInstanceID instanceID;
        bool operator==(const InstanceAdded &) const = default;
    };
    struct RequestDelete
    {
        bool operator==(const RequestDelete &) const = default;
    };
    struct ConfirmDelete
    {
        bool deleteAssociatedData = false;
        bool operator==(const ConfirmDelete &) const = default;
    };
    struct CancelDelete
    {
        bool operator==(const CancelDelete &) const = default;
    };
    /// Moves the rows at `sourceOffsets` before the row at `destination` (the count: the end).
    struct Reorder
    {
        QSet<int> sourceOffsets;
        int destination = 0;
        bool operator==(const Reorder &) const = default;
    };
    struct SetEnabled
    {
        bool enabled = false;
        bool operator==(const SetEnabled &) const = default;
    };
    /// One configuration entry of the selected instance, or of the named one (an edit saved after
    /// the selection moved on); on/off options as "true" and "false".
    struct UpdateConfig
    {
        QString key;
        QString value;
        std::optional<ChannelInstanceID> instanceID = std::nullopt;
        bool operator==(const UpdateConfig &) const = default;
    };
    struct UpdateBaseURL
    {
        QString text;
        bool operator==(const UpdateBaseURL &) const = default;
    };
    struct UpdateDisplayName
    {
        QString text;
        bool operator==(const UpdateDisplayName &) const = default;
    };
    struct ConfigSaved
    {
        bool operator==(const ConfigSaved &) const = default;
    };
    /// A change could not be stored; the list was read back from the registry.
    struct SaveFailed
    {
        QString message;
        bool operator==(const SaveFailed &) const = default;
    };

    struct ShowNotice
    {
        Notice notice;
        bool operator==(const ShowNotice &) const = default;
    };
    struct DismissNotice
    {
        bool operator==(const DismissNotice &) const = default;
    };

    using Action = std::variant<OnAppear, InstancesLoaded, Select, AuthCompleted, AddInstance, InstanceAdded,
        RequestDelete, ConfirmDelete, CancelDelete, Reorder, SetEnabled, UpdateConfig, UpdateBaseURL, UpdateDisplayName,
        ConfigSaved, SaveFailed, ShowNotice, DismissNotice>;

    enum class CancelID
    {
        loadInstances,
    };

    /// The dependencies in force now; the application's user defaults and in-memory shared keys.
    ChannelsTabFeature();

    ChannelRegistry registry;
    ChannelInstancePersistence persistence;
    ChannelConfigurationState *configurationState = nullptr;
    /// `enabledChannels` and the legacy per-type keys.
    Settings *settings = nullptr;
    /// "selectedChannel".
    Settings *sharedKeys = nullptr;

    Effect<Action> reduce(State &state, const Action &action);

    /// "selectedChannel" among the in-memory shared keys.
    static SettingKey<std::optional<QString>> selectedChannelKey();

    static QString invalidBaseURLMessage() { return QStringLiteral("Enter a valid http:// or https:// URL"); }
    static QString duplicateNameMessage() { return QStringLiteral("Another instance already uses this name"); }
    static QString blankNameMessage() { return QStringLiteral("Enter a name for this channel"); }
    /// `saveError` after a failed store: this and the error's description.
    static QString saveFailedMessage() { return QStringLiteral("The change could not be saved: "); }
    /// The alert after a delete whose keyring entries wait for the keyring to open.
    static Notice deletedWithPendingRemoval(const QString &displayName);
    /// The alert after a delete that could not be stored; the channel stays.
    static Notice deleteFailed(const QString &displayName, const QString &message);
    /// The alert after an add that could not be stored.
    static Notice addFailed(const QString &typeName, const QString &message);

    /// http or https (any case) and a host.
    static bool isValidBaseURL(const QString &trimmed);

private:
    void setSelection(State &state, std::optional<ChannelInstanceID> selection) const;
    Effect<Action> storeUpdate(const ChannelInstance &instance, bool raisesCounter, std::optional<QString> mirroredKey);
    Effect<Action> applyBaseURL(State &state, ChannelInstance &selected, const QString &text);
};

QDebug operator<<(QDebug debug, const ChannelsTabFeature::Action &action);

} // namespace tunestead
