/*
 * Builds and tracks the dialog for posting one listen by hand to Bluesky. The starting text comes
 * from the configuration of the first Bluesky instance in the registry, and after a successful
 * post the edited text goes back into an instance's configuration through saveManualTemplate(). In
 * between, PostDialogModel drives the closures set up in makeWindow(): publish creates the record,
 * and errorMessage turns a failure into text for the user.
 */
#include "app/ui/dialogs/bluesky_post_dialog.h"

#include "app/channels/bluesky/bluesky_client.h"
#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/bluesky/bluesky_keychain_client.h"
#include "app/channels/channel_error.h"
#include "app/channels/channel_registry.h"
#include "app/ui/dialogs/post_dialog_model.h"
#include "app/ui/dialogs/post_dialog_presenter.h"
#include "app/ui/dialogs/post_dialog_window.h"
#include "app/ui/window_visibility.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QUuid>

namespace tunestead {

namespace {

QString storedManualTemplate(const ChannelRegistry &registry)
{
    const QList<ChannelPointer> instances = registry.instancesOfType(ChannelType::bluesky);
    if (!instances.isEmpty()) {
        return BlueskyTemplates::stored(instances.first()->config(), BlueskyPostDialog::manualTemplateKey(),
            BlueskyTemplates::defaultManualTemplate());
    }
    return PostDialogModel::defaultManualTemplate();
}

// Both parameters are taken by value so that the coroutine frame owns them across the await;
// references could dangle once the dialog is closed.
QCoro::Task<void> saveManualTemplate(ChannelRegistry registry, QString postText)
{
    std::optional<ChannelInstance> instance;
    for (const ChannelInstance &candidate : registry.allChannelInstances()) {
        if (candidate.channelType == ChannelType::bluesky) {
            instance = candidate;
            break;
        }
    }
    // Without a Bluesky instance there is nowhere to keep the text. That is no failure, as the
    // post itself has already succeeded.
    if (!instance)
        co_return;
    // `instance` is a copy, so the edit reaches the registry only through updateInstance().
    instance->config.insert(BlueskyPostDialog::manualTemplateKey(), postText);
    const ChannelInstance changed = *instance;
    co_await registry.updateInstance(changed);
}

QString postErrorMessage(const std::exception &error)
{
    if (const auto *bluesky = dynamic_cast<const BlueskyError *>(&error)) {
        // Both kinds call for the same step, reconnecting, so they share one message in place of
        // the error's own description.
        if (bluesky->kind() == BlueskyError::Kind::notAuthenticated
            || bluesky->kind() == BlueskyError::Kind::tokenExpired)
            return BlueskyPostDialog::sessionExpiredMessage();
        return bluesky->errorDescription();
    }
    return userFacingMessage(error);
}

} // namespace

PostDialogWindow *BlueskyPostDialog::makeWindow(const TrackWithContext &track, Settings &settings)
{
    const BlueskyClient client = dependency<BlueskyClient>();
    const BlueskyKeychainClient keychain = dependency<BlueskyKeychainClient>();
    const ChannelRegistry registry = dependency<ChannelRegistry>();
    const ChannelPublicationPersistence publications = dependency<ChannelPublicationPersistence>();

    PostDialogModel::Service service;
    service.instanceID = blueskyInstanceID();
    service.isWithinLimits = isWithinBlueskyPostLimits;
    service.publish = [client](QString rendered) -> QCoro::Task<QString> {
        // A record key of its own for each press: a request sent again lands on the same record,
        // while a post made by hand never collides with the automatic post of the listen.
        const std::optional<QString> key
            = blueskyRecordKey(QDateTime::currentDateTimeUtc(), QUuid::createUuid(), blueskyInstanceID().rawValue);
        const QString uri = co_await client.createPost(rendered, key);
        co_return uri;
    };
    // A plain lambda, not a coroutine: saveManualTemplate() holds its own copies, so it does not
    // depend on this closure staying alive.
    service.saveTemplate = [registry](QString postText) { return saveManualTemplate(registry, std::move(postText)); };
    service.errorMessage = postErrorMessage;

    auto *model = new PostDialogModel(track, storedManualTemplate(registry), std::move(service), publications);
    PostDialogWindow::Look look;
    look.title = QStringLiteral("Post to @") + keychain.handle().value_or(QStringLiteral("Bluesky"));
    look.symbols = {
        { QStringLiteral("bubble.left"), QStringLiteral("◯") },
        { QStringLiteral("repeat"), QStringLiteral("⟲"), 48 },
        { QStringLiteral("heart"), QStringLiteral("♡") },
        {},
        { QStringLiteral("bookmark"), QStringLiteral("⚐") },
        { QStringLiteral("arrowshape.turn.up.right"), QStringLiteral("↪"), 16 },
        { QStringLiteral("ellipsis"), QStringLiteral("⋯") },
    };
    // Feeds the window's look; canPost() instead asks isWithinBlueskyPostLimits whether the text
    // may go out.
    look.characterCounter = blueskyGraphemeCount;
    look.characterLimit = characterLimit();
    return new PostDialogWindow(model, std::move(look), settings);
}

void BlueskyPostDialog::show(const TrackWithContext &track)
{
    dismiss();
    post_dialog::open(WindowVisibility::blueskyPostDialog(), makeWindow(track, Settings::standard()));
}

void BlueskyPostDialog::dismiss()
{
    post_dialog::close(WindowVisibility::blueskyPostDialog());
}

PostDialogWindow *BlueskyPostDialog::window()
{
    return qobject_cast<PostDialogWindow *>(WindowVisibility::blueskyPostDialog().data());
}

} // namespace tunestead
