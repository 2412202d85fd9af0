/*
 * Runs the channel sidebar and its settings page as a reducer: an action changes the state at once
 * and returns an effect, which does the slow work and reports back by sending more actions. Edits,
 * reorders and enabling show on screen before they are saved; if saving fails, the list is read
 * back from the registry and replaces what was shown. Adding and deleting work the other way
 * round: the list changes only after the registry has done its part, and a failure becomes a
 * notice. Several edits are also mirrored into the user defaults, so these must be kept in step
 * with the registry on both paths. The selection is an id held apart from the list, and it is
 * dropped when a loaded list no longer contains it.
 */
#include "app/ui/main_window/channels_tab_feature.h"

#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_error.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_instance_migration.h"
#include "app/channels/publishing_service.h"
#include "app/ui/main_window/channel_instance_naming.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"
#include "kit/state/feature.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcChannelsTabFeature, TUNESTEAD_BUNDLE_ID ".ChannelsTabFeature", QtInfoMsg)

using Action = ChannelsTabFeature::Action;
namespace naming = ChannelInstanceNaming;

// Serves both as the key in an instance's config and as the test that sends a generic config
// update through the address check.
const QString kTabBaseURL = QStringLiteral("baseURL");

// Writes the same text to the diagnostics log and to the Qt category; only the diagnostics line
// gets the red marker. The location is handed in, because one taken here would point at this
// helper.
void logFailure(const QString &message, const QString &error, SourceLocation location)
{
    DiagnosticsManager::log(QStringLiteral("\U0001F534 ") + message + error, location);
    qCCritical(lcChannelsTabFeature).noquote() << message + error;
}

/// Logs "🔴 " + message + the error and shows the alert `notice` makes of the error's message.
Effect<Action>::FailureHandler logAndTell(QString message, std::function<ChannelsTabFeature::Notice(QString)> notice,
    SourceLocation location = SourceLocation::current())
{
    // The message, the notice builder and the location are stored in the handler, since it runs
    // long after this function has returned.
    return [message = std::move(message), notice = std::move(notice), location](
               std::exception_ptr error, const Send<Action> &send) {
        logFailure(message, describe(error), location);
        // The two texts differ on purpose: the log line above carries the full description of the
        // error, the notice only its user-facing message.
        send(ChannelsTabFeature::ShowNotice { notice(userFacingMessage(error)) });
    };
}

/// Logs, reads the list back from the registry and reports the failure, so nothing unsaved stays
/// on screen. `resync` puts the user defaults that mirror the instance back in step with it.
Effect<Action>::FailureHandler logAndReload(QString message, ChannelRegistry registry,
    std::function<void(const QList<ChannelInstance> &)> resync = {},
    SourceLocation location = SourceLocation::current())
{
    // The registry is captured by value, so the handler can still read the list when the failure
    // arrives, after the reducer call that built it is over.
    return [message = std::move(message), registry = std::move(registry), resync = std::move(resync), location](
               std::exception_ptr error, const Send<Action> &send) {
        logFailure(message, describe(error), location);
        const QList<ChannelInstance> stored = registry.allChannelInstances();
        // An empty `resync` means the failed action changed no user default; the reorder passes
        // none. Otherwise it gets the same list that is about to be shown, so the defaults and the
        // screen agree.
        if (resync)
            resync(stored);
        send(ChannelsTabFeature::InstancesLoaded { stored });
        // The user reads the error's own words for them; the log has the whole description.
        send(ChannelsTabFeature::SaveFailed { ChannelsTabFeature::saveFailedMessage() + userFacingMessage(error) });
    };
}

// Linear search that returns null when no instance has the id. The pointer leads into the given
// list, so it is good only while that list lives and is not changed.
const ChannelInstance *find(const QList<ChannelInstance> &instances, const ChannelInstanceID &instanceID)
{
    for (const ChannelInstance &instance : instances) {
        if (instance.instanceID == instanceID)
            return &instance;
    }
    return nullptr;
}

// A coroutine keeps its by-value parameters in its own frame, so registry and `send` stay valid
// across the wait. References here could dangle once the caller has returned.
QCoro::Task<void> loadAll(ChannelRegistry registry, bool waitUntilReady, Send<Action> send)
{
    // The first load, on appearing, waits for the registry; the reload after authentication skips
    // the wait and reads at once.
    if (waitUntilReady)
        co_await registry.waitUntilReady();
    QList<ChannelInstance> instances = registry.allChannelInstances();
    send(ChannelsTabFeature::InstancesLoaded { std::move(instances) });
}

} // namespace

const ChannelInstance *ChannelsTabFeature::State::instance(const ChannelInstanceID &instanceID) const
{
    return find(instances, instanceID);
}

// Gives the reducer a pointer for editing an instance in place, or null if the id is unknown.
// Replacing or resizing the list invalidates the pointer, so fetch it again after such a change.
ChannelInstance *ChannelsTabFeature::State::instance(const ChannelInstanceID &instanceID)
{
    // Non-const access detaches the list: it shares its data with the list it was loaded from.
    for (ChannelInstance &instance : instances) {
        if (instance.instanceID == instanceID)
            return &instance;
    }
    return nullptr;
}

// Null both when nothing is selected and when the selected id is not in the list, as happens
// between start and the first load.
const ChannelInstance *ChannelsTabFeature::State::selectedInstance() const
{
    return selection ? instance(*selection) : nullptr;
}

// Restores only the selected id; the list is still empty here, so the id cannot be checked yet. If
// its instance is gone, the first InstancesLoaded clears it.
ChannelsTabFeature::State ChannelsTabFeature::State::initial(const Settings &sharedKeys)
{
    State state;
    if (const std::optional<QString> stored = sharedKeys.value(selectedChannelKey()))
        state.selection = ChannelInstanceID(*stored);
    return state;
}

// The pointers are borrowed, not owned. Running effects hold copies of some of them, so what they
// point to must outlive those effects, not just this object. The reducer checks each of the three
// raw pointers for null before use.
ChannelsTabFeature::ChannelsTabFeature()
    : registry(dependency<ChannelRegistry>())
    , persistence(dependency<ChannelInstancePersistence>())
    , configurationState(dependency<ChannelConfigurationStateKey>())
    , settings(&Settings::standard())
    , sharedKeys(&Settings::inMemory())
{
}

SettingKey<std::optional<QString>> ChannelsTabFeature::selectedChannelKey()
{
    return PublishingService::selectedChannel();
}

// Expects text that is already trimmed and not empty; the caller handles the empty case. Accepts
// only http or https with a host. For example, "localhost:8080" is refused because it parses with
// "localhost" as the scheme, and "http:/status" because it has a path but no host.
bool ChannelsTabFeature::isValidBaseURL(const QString &trimmed)
{
    // The endpoint's path is put after the address: behind a query or a fragment it, and the
    // token, would go elsewhere (the endpoint builder refuses such an address as well).
    if (trimmed.contains(u'?') || trimmed.contains(u'#'))
        return false;
    // Strict mode reports malformed characters as invalid, where the tolerant default would try to
    // repair them and let the stored text differ from what was checked.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// The one place where the reducer changes the selection, so the state and the shared key move
// together. Clearing it writes an empty optional rather than leaving the old id behind. The method
// can be const because it changes only the state passed in and the settings pointed to.
void ChannelsTabFeature::setSelection(State &state, std::optional<ChannelInstanceID> selection) const
{
    state.selection = std::move(selection);
    if (sharedKeys) {
        sharedKeys->setValue(selectedChannelKey(),
            state.selection ? std::optional<QString>(state.selection->rawValue) : std::optional<QString>());
    }
}

// Builds the effect that saves an instance already edited in the state. `mirroredKey` names the
// config key that was copied into the user defaults; without a value it means the display name was
// copied. It steers only the repair after a failure, so it must match what the caller mirrored.
Effect<Action> ChannelsTabFeature::storeUpdate(
    const ChannelInstance &instance, bool raisesCounter, std::optional<QString> mirroredKey)
{
    // A null counter stands for "do not raise"; a rename passes false, config edits pass true.
    ChannelConfigurationState *counter = raisesCounter ? configurationState : nullptr;
    Settings *defaults = settings;
    // The instance is captured as a copy. The effect therefore saves the values as they were at
    // this edit, even if the state changes or its list is replaced while the save is pending.
    auto operation = [registry = registry, instance, counter](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
        co_await registry.updateInstance(instance);
        // Sent only when the update did not throw, and it clears an earlier save error. The
        // counter follows, so whoever it alerts finds the registry already updated.
        send(ConfigSaved {});
        if (counter)
            counter->raise();
    };
    // What the registry still holds goes back into the mirrored key, so it names no unsaved value.
    auto resync = [defaults, instanceID = instance.instanceID, mirroredKey](const QList<ChannelInstance> &stored) {
        // If the registry no longer has the instance, there is no stored value to copy back, and
        // the defaults are left as they are.
        const ChannelInstance *kept = find(stored, instanceID);
        if (!defaults || !kept)
            return;
        if (mirroredKey)
            naming::mirrorConfigToAppStorage(*defaults, kept->channelType, *mirroredKey, kept->config.value(*mirroredKey));
        else
            naming::mirrorDisplayNameToAppStorage(*defaults, kept->channelType, kept->displayName);
    };
    return Effect<Action>::run(std::move(operation),
        logAndReload(QStringLiteral("Failed to persist instance update: "), registry, std::move(resync)));
}

// Shared by the address field and the generic config update. Blank text is allowed and stores an
// empty address. Text that fails the check sets only the error: config, user defaults and registry
// keep the previous address. `selected` must point into `state`, since the edit is made through
// it; despite its name it can be an instance other than the selected one.
Effect<Action> ChannelsTabFeature::applyBaseURL(State &state, ChannelInstance &selected, const QString &text)
{
    const QString trimmed = naming::trimmedBlanks(text);
    if (!trimmed.isEmpty() && !isValidBaseURL(trimmed)) {
        state.baseURLError = invalidBaseURLMessage();
        return {};
    }
    state.baseURLError.reset();
    selected.config.insert(kTabBaseURL, trimmed);
    if (settings)
        naming::mirrorConfigToAppStorage(*settings, selected.channelType, kTabBaseURL, trimmed);
    return storeUpdate(selected, true, kTabBaseURL);
}

// Handles one action: changes `state` directly and returns the work still to do, or an empty
// effect when there is none. Operations capture copies, never `state` or `action`, because both
// references may be gone by the time they run. Results come back only as further actions. The
// visitor needs a handler for every action type, or the code does not compile.
Effect<Action> ChannelsTabFeature::reduce(State &state, const Action &action)
{
    // The edits of one instance act on the selected one and do nothing without it.
    const auto selected = [&state]() -> ChannelInstance * {
        return state.selection ? state.instance(*state.selection) : nullptr;
    };

    return std::visit(
        Overloaded {
            [&](const OnAppear &) -> Effect<Action> {
                auto operation = [registry = registry](Send<Action> send, CancellationToken) {
                    return loadAll(registry, true, std::move(send));
                };
                return Effect<Action>::run(std::move(operation)).cancellable(CancelID::loadInstances, true);
            },
            [&](const InstancesLoaded &loaded) -> Effect<Action> {
                state.instances = loaded.instances;
                // A selection whose instance has disappeared would leave the page without a
                // subject, so it is cleared here, in the shared key as well. A selection that is
                // still in the list survives the reload.
                if (state.selection && !state.instance(*state.selection))
                    setSelection(state, std::nullopt);
                return {};
            },
            [&](const Select &select) -> Effect<Action> {
                // The id is not checked against the list; an unknown one simply yields no selected
                // instance. The three errors belong to the page being left and must not show on
                // the next one.
                setSelection(state, select.instanceID);
                state.displayNameError.reset();
                state.baseURLError.reset();
                state.saveError.reset();
                return {};
            },
            [&](const AuthCompleted &) -> Effect<Action> {
                auto operation = [registry = registry](Send<Action> send, CancellationToken) {
                    return loadAll(registry, false, std::move(send));
                };
                return Effect<Action>::run(std::move(operation));
            },
            [&](const AddInstance &add) -> Effect<Action> {
                // The name is made unique against the list on screen at this moment, before the
                // effect starts.
                const QString name = naming::uniqueDisplayName(add.type, state.instances);
                // The defaults the launch backfill gives, at once rather than at the next launch.
                const std::unique_ptr<Settings> noSettings = settings ? nullptr : Settings::createInMemory();
                TextMap config
                    = ChannelInstanceMigration::addedInstanceConfig(add.type, settings ? *settings : *noSettings);
                auto operation = [registry = registry, type = add.type, name, config = std::move(config)](
                                     Send<Action> send, CancellationToken) -> QCoro::Task<void> {
                    // Nothing is added to the state here. The registry assigns the id, and
                    // InstanceAdded then reloads the list, so a failed add leaves no row to take
                    // back.
                    const ChannelInstanceID added = co_await registry.addInstance(type, name, config);
                    send(InstanceAdded { added });
                };
                return Effect<Action>::run(std::move(operation),
                    logAndTell(QStringLiteral("Failed to add instance: "), [typeName = displayName(add.type)](
                                                                               QString message) {
                        return addFailed(typeName, message);
                    }));
            },
            [&](const InstanceAdded &added) -> Effect<Action> {
                auto operation = [registry = registry, instanceID = added.instanceID](
                                     Send<Action> send, CancellationToken) -> QCoro::Task<void> {
                    // The list is sent before the selection, so the new id is already in the list
                    // when it is selected. The export files come last, and the new row does not
                    // wait for them.
                    send(InstancesLoaded { registry.allChannelInstances() });
                    send(Select { instanceID });
                    co_await registry.regenerateAllExportFiles();
                };
                return Effect<Action>::run(std::move(operation));
            },
            [&](const RequestDelete &) -> Effect<Action> {
                // Keeps a copy of the instance, not its id alone. The confirmed delete acts on
                // this copy, even if the selection or the list changes while the question is open.
                if (const ChannelInstance *instance = selected())
                    state.deleteConfirmation = *instance;
                return {};
            },
            [&](const ConfirmDelete &confirm) -> Effect<Action> {
                // Clearing the confirmation below makes a second confirm do nothing, so one
                // question starts at most one delete.
                if (!state.deleteConfirmation)
                    return {};
                const ChannelInstanceID instanceID = state.deleteConfirmation->instanceID;
                const QString displayName = state.deleteConfirmation->displayName;
                // Worked out before the removal, while the deleted instance still has a place in
                // the list from which a neighbour can be found.
                const std::optional<ChannelInstanceID> next
                    = naming::nextSelectionAfterDelete(instanceID, state.instances);
                state.deleteConfirmation.reset();
                if (settings)
                    naming::updateEnabledChannels(*settings, instanceID, false);
                auto operation = [registry = registry, instanceID, displayName, next, counter = configurationState,
                                     deleteAssociatedData = confirm.deleteAssociatedData](
                                     Send<Action> send, CancellationToken) -> QCoro::Task<void> {
                    co_await registry.removeInstance(instanceID, deleteAssociatedData);
                    // The reload drops the deleted id from the selection if it was selected; the
                    // Select that follows then sets the one chosen beforehand, or none when `next`
                    // is empty.
                    send(InstancesLoaded { registry.allChannelInstances() });
                    send(Select { next });
                    // The keyring was locked or away: its secrets go once it opens. The user is told
                    // in an alert that names the deleted channel, not on the page shown next.
                    if (PendingKeychainRemovals::holds(Settings::standard(), ChannelKeychain::serviceName(instanceID)))
                        send(ShowNotice { deletedWithPendingRemoval(displayName) });
                    co_await registry.regenerateAllExportFiles();
                    if (counter)
                        counter->raise();
                };
                return Effect<Action>::run(std::move(operation),
                    logAndTell(QStringLiteral("Failed to delete instance: "),
                        [displayName](QString message) { return deleteFailed(displayName, message); }));
            },
            [&](const ShowNotice &show) -> Effect<Action> {
                state.notice = show.notice;
                return {};
            },
            [&](const DismissNotice &) -> Effect<Action> {
                state.notice.reset();
                return {};
            },
            [&](const CancelDelete &) -> Effect<Action> {
                state.deleteConfirmation.reset();
                return {};
            },
            [&](const Reorder &reorder) -> Effect<Action> {
                // Splits the rows into dragged and remaining ones, then puts the dragged ones back
                // as a block. `destination` counts rows of the list before the move, so it has to
                // be converted to a place among the remaining rows. Example: A, B, C, D with
                // offset 0 and destination 3 keeps B, C, D; B and C lie before 3, so `insertAt` is
                // 2 and the result is B, C, A, D.
                QList<ChannelInstance> moved;
                QList<ChannelInstance> kept;
                qsizetype insertAt = 0;
                for (qsizetype i = 0; i < state.instances.size(); ++i) {
                    if (reorder.sourceOffsets.contains(int(i))) {
                        moved.append(state.instances[i]);
                    } else {
                        kept.append(state.instances[i]);
                        if (i < reorder.destination)
                            insertAt = kept.size();
                    }
                }
                // Offsets outside the list match no row; with nothing to move, no save is started.
                if (moved.isEmpty())
                    return {};
                // Adding `i` keeps the dragged rows in their old relative order. Moving offsets 0
                // and 2 of A, B, C, D to 4 gives B, D, A, C.
                for (qsizetype i = 0; i < moved.size(); ++i)
                    kept.insert(insertAt + i, moved[i]);
                QList<ChannelInstanceID> order;
                for (qsizetype i = 0; i < kept.size(); ++i) {
                    // Every row is renumbered from 0 without gaps, not just the moved ones, so the
                    // numbers agree with the order sent to storage.
                    kept[i].sortOrder = i;
                    order.append(kept[i].instanceID);
                }
                state.instances = kept;
                auto operation = [registry = registry, persistence = persistence, order](
                                     Send<Action>, CancellationToken) -> QCoro::Task<void> {
                    // The order is written to the persistence directly, past the registry, so the
                    // registry must load again afterwards or it would go on with the order it had.
                    co_await persistence.updateSortOrder(order);
                    co_await registry.loadInstances();
                };
                return Effect<Action>::run(
                    std::move(operation), logAndReload(QStringLiteral("Failed to persist reorder: "), registry));
            },
            [&](const SetEnabled &set) -> Effect<Action> {
                // The pointer is used only before the effect is built; the operation gets the id
                // and the flag instead.
                ChannelInstance *instance = selected();
                if (!instance)
                    return {};
                instance->isEnabled = set.enabled;
                const ChannelInstanceID instanceID = instance->instanceID;
                if (settings)
                    naming::updateEnabledChannels(*settings, instanceID, set.enabled);
                auto operation = [registry = registry, instanceID, enabled = set.enabled, counter = configurationState](
                                     Send<Action>, CancellationToken) -> QCoro::Task<void> {
                    co_await registry.setEnabled(instanceID, enabled);
                    // The files are rewritten only once the registry has the new flag, and the
                    // counter is raised last, after both.
                    co_await registry.regenerateAllExportFiles();
                    if (counter)
                        counter->raise();
                };
                // Copies back the flag the registry holds instead of inverting the requested one:
                // the failure may come from the export step, after the registry has already
                // accepted the change.
                auto resync = [defaults = settings, instanceID](const QList<ChannelInstance> &stored) {
                    if (const ChannelInstance *kept = find(stored, instanceID); kept && defaults)
                        naming::updateEnabledChannels(*defaults, instanceID, kept->isEnabled);
                };
                return Effect<Action>::run(std::move(operation),
                    logAndReload(QStringLiteral("Failed to persist enabled state: "), registry, std::move(resync)));
            },
            [&](const UpdateConfig &update) -> Effect<Action> {
                // An explicit id lets an update reach an instance that is not selected; without
                // one it goes to the selected instance. An unknown id does nothing and does not
                // fall back to the selection.
                ChannelInstance *instance = update.instanceID ? state.instance(*update.instanceID) : selected();
                if (!instance)
                    return {};
                // A server address is checked whichever way it arrives.
                if (update.key == kTabBaseURL)
                    return applyBaseURL(state, *instance, update.value);
                instance->config.insert(update.key, update.value);
                if (settings)
                    naming::mirrorConfigToAppStorage(*settings, instance->channelType, update.key, update.value);
                return storeUpdate(*instance, true, update.key);
            },
            [&](const UpdateBaseURL &update) -> Effect<Action> {
                ChannelInstance *instance = selected();
                if (!instance)
                    return {};
                return applyBaseURL(state, *instance, update.text);
            },
            [&](const UpdateDisplayName &update) -> Effect<Action> {
                ChannelInstance *instance = selected();
                if (!instance)
                    return {};
                // The trimmed name is the one that is checked, stored and mirrored. A rejected
                // name changes only the error, and the old name stays in force.
                const QString trimmed = naming::trimmedBlanks(update.text);
                if (trimmed.isEmpty()) {
                    state.displayNameError = blankNameMessage();
                    return {};
                }
                for (const ChannelInstance &other : std::as_const(state.instances)) {
                    // Skipping the instance itself lets the user keep its name or change just its
                    // capitals.
                    if (other.instanceID == instance->instanceID)
                        continue;
                    // Names are compared trimmed and in lower case by the rules of the locale, so
                    // with another channel called "Home", typing "home " is refused as a
                    // duplicate.
                    if (QString::localeAwareCompare(naming::trimmedBlanks(other.displayName).toLower(),
                            trimmed.toLower()) == 0) {
                        state.displayNameError = duplicateNameMessage();
                        return {};
                    }
                }
                state.displayNameError.reset();
                instance->displayName = trimmed;
                if (settings)
                    naming::mirrorDisplayNameToAppStorage(*settings, instance->channelType, trimmed);
                return storeUpdate(*instance, false, std::nullopt);
            },
            [&](const ConfigSaved &) -> Effect<Action> {
                // Clears only the save error. The name and address errors describe rejected input
                // that was never sent to be saved, so a successful save says nothing about them.
                state.saveError.reset();
                return {};
            },
            [&](const SaveFailed &failed) -> Effect<Action> {
                state.saveError = failed.message;
                return {};
            },
        },
        action);
}

// Builds a headline with the channel's name in curly quotes, such as “Home” was deleted, with the
// explanation of the pending removal as the detail. The name is passed in because the instance is
// gone from the registry by then.
ChannelsTabFeature::Notice ChannelsTabFeature::deletedWithPendingRemoval(const QString &displayName)
{
    return { u'\u201C' + displayName + QStringLiteral("\u201D was deleted"), PendingKeychainRemovals::notice() };
}

ChannelsTabFeature::Notice ChannelsTabFeature::deleteFailed(const QString &displayName, const QString &message)
{
    return { u'\u201C' + displayName + QStringLiteral("\u201D could not be deleted"),
        QStringLiteral("It stays as it was: ") + message };
}

// Uses the type's name, as there is no instance to name when adding fails.
ChannelsTabFeature::Notice ChannelsTabFeature::addFailed(const QString &typeName, const QString &message)
{
    return { QStringLiteral("The ") + typeName + QStringLiteral(" channel could not be added"), message };
}

// Prints an action on one line, by its type name with its values in brackets. A new action type
// needs a branch here as well as in the reducer, because both visitors must cover every
// alternative.
QDebug operator<<(QDebug debug, const ChannelsTabFeature::Action &action)
{
    // Restores the stream's spacing and quoting on return, so the settings changed on the next
    // line do not leak into what the caller prints afterwards.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote();
    std::visit(Overloaded {
                   [&](const ChannelsTabFeature::OnAppear &) { debug << "OnAppear"; },
                   [&](const ChannelsTabFeature::InstancesLoaded &loaded) {
                       // Lists only the ids, in list order, which keeps whole configs out of the
                       // line; an empty list prints as "InstancesLoaded()".
                       QStringList ids;
                       for (const ChannelInstance &instance : loaded.instances)
                           ids << instance.instanceID.rawValue;
                       debug << "InstancesLoaded(" << ids.join(u", ") << ")";
                   },
                   [&](const ChannelsTabFeature::Select &select) {
                       debug << "Select(" << (select.instanceID ? select.instanceID->rawValue : QStringLiteral("none")) << ")";
                   },
                   [&](const ChannelsTabFeature::AuthCompleted &) { debug << "AuthCompleted"; },
                   [&](const ChannelsTabFeature::AddInstance &add) { debug << "AddInstance(" << rawValue(add.type) << ")"; },
                   [&](const ChannelsTabFeature::InstanceAdded &added) {
                       debug << "InstanceAdded(" << added.instanceID.rawValue << ")";
                   },
                   [&](const ChannelsTabFeature::RequestDelete &) { debug << "RequestDelete"; },
                   [&](const ChannelsTabFeature::ConfirmDelete &confirm) {
                       debug << "ConfirmDelete(" << confirm.deleteAssociatedData << ")";
                   },
                   [&](const ChannelsTabFeature::CancelDelete &) { debug << "CancelDelete"; },
                   [&](const ChannelsTabFeature::Reorder &reorder) {
                       debug << "Reorder(" << reorder.sourceOffsets << " -> " << reorder.destination << ")";
                   },
                   [&](const ChannelsTabFeature::SetEnabled &set) { debug << "SetEnabled(" << set.enabled << ")"; },
                   [&](const ChannelsTabFeature::UpdateConfig &update) {
                       debug << "UpdateConfig(" << update.key << ", " << update.value;
                       if (update.instanceID)
                           debug << ", " << update.instanceID->rawValue;
                       debug << ")";
                   },
                   [&](const ChannelsTabFeature::UpdateBaseURL &update) { debug << "UpdateBaseURL(" << update.text << ")"; },
                   [&](const ChannelsTabFeature::UpdateDisplayName &update) {
                       debug << "UpdateDisplayName(" << update.text << ")";
                   },
                   [&](const ChannelsTabFeature::ConfigSaved &) { debug << "ConfigSaved"; },
                   [&](const ChannelsTabFeature::SaveFailed &failed) { debug << "SaveFailed(" << failed.message << ")"; },
                   [&](const ChannelsTabFeature::ShowNotice &show) {
                       debug << "ShowNotice(" << show.notice.headline << ", " << show.notice.detail << ")";
                   },
                   [&](const ChannelsTabFeature::DismissNotice &) { debug << "DismissNotice"; },
               },
        action);
    return debug;
}

} // namespace tunestead
