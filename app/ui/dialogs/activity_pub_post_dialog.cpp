/*
 * Builds and tracks the dialog for posting one listen by hand to an ActivityPub server.
 * makeWindow() fills a PostDialogModel::Service with closures over the clients, the settings and
 * the chosen visibility, then gives the model and a Look to the window. On a press of Post the
 * model calls precheck, publish and, after a success, saveTemplate. The visibility menu and the
 * publish closure share one value, so the last choice before the press is the one sent. show(),
 * dismiss() and window() work on one slot in WindowVisibility.
 */
#include "app/ui/dialogs/activity_pub_post_dialog.h"

#include "app/channels/activitypub/activity_pub_client.h"
#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/activitypub/activity_pub_post_text.h"
#include "app/channels/channel_error.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "app/ui/dialogs/post_dialog_model.h"
#include "app/ui/dialogs/post_dialog_presenter.h"
#include "app/ui/dialogs/post_dialog_window.h"
#include "app/ui/window_visibility.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QUuid>

#include <memory>

namespace tunestead {

namespace {

struct Credentials
{
    QUrl server;
    QString accessToken;
};

// Both entries present and the server a usable address; read at each press.
std::optional<Credentials> credentials(const ActivityPubKeychainClient &keychain)
{
    const std::optional<QString> token = keychain.accessToken();
    if (!token)
        return std::nullopt;
    const std::optional<QString> server = keychain.serverURL();
    if (!server)
        return std::nullopt;
    // Strict parsing turns malformed text into an invalid URL instead of repairing it. A bare host
    // name without a scheme parses as a relative path, so it is refused too.
    const QUrl url(*server, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return Credentials { url, *token };
}

// The menu writes each pick into `visibility`, which the publish closure reads when posting; the
// setting the value started from stays as it was. The section is returned without a parent, so
// whoever receives it has to take ownership.
QWidget *visibilitySection(const std::shared_ptr<ActivityPubPostVisibility> &visibility)
{
    auto *section = new QWidget;
    auto *layout = new QFormLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *menu = new QComboBox(section);
    menu->setObjectName(QStringLiteral("visibilityMenu"));
    menu->addItem(QObject::tr("Public"), rawValue(ActivityPubPostVisibility::public_));
    menu->addItem(QObject::tr("Unlisted"), rawValue(ActivityPubPostVisibility::unlisted));
    menu->addItem(QObject::tr("Followers only"), rawValue(ActivityPubPostVisibility::private_));
    // Direct has no item: a dialog that starts with it names it until another is picked.
    menu->setPlaceholderText(QObject::tr("Direct"));
    // findData() gives -1 for a visibility without an item, and index -1 makes the box show its
    // placeholder text. Connecting only after this line keeps the initial selection from running
    // the handler.
    menu->setCurrentIndex(menu->findData(rawValue(*visibility)));
    QObject::connect(menu, &QComboBox::currentIndexChanged, menu, [menu, visibility](int index) {
        if (const auto picked = fromRawValue<ActivityPubPostVisibility>(menu->itemData(index).toString()))
            *visibility = *picked;
    });
    layout->addRow(QObject::tr("Visibility"), menu);
    return section;
}

} // namespace

SettingKey<QString> ActivityPubPostDialog::manualTemplateKey()
{
    return { QStringLiteral("activityPubManualTemplate"), PostDialogModel::defaultManualTemplate() };
}

PostDialogWindow *ActivityPubPostDialog::makeWindow(const TrackWithContext &track, Settings &defaults)
{
    const ActivityPubClient client = dependency<ActivityPubClient>();
    const ActivityPubKeychainClient keychain = dependency<ActivityPubKeychainClient>();
    const ChannelPublicationPersistence publications = dependency<ChannelPublicationPersistence>();
    // Shared ownership, because the menu's handler and the publish closure both need the value and
    // a running post can outlive the window. A stored text that names no visibility counts as
    // public.
    const auto visibility = std::make_shared<ActivityPubPostVisibility>(
        fromRawValue<ActivityPubPostVisibility>(defaults.value(UserDefaultsFormatMigration::activityPubVisibilityKey()))
            .value_or(ActivityPubPostVisibility::public_));
    // The save closure may run after the settings object is gone, so it holds a guarded pointer
    // and in that case drops the template quietly.
    QPointer<Settings> kept(&defaults);

    PostDialogModel::Service service;
    service.instanceID = ChannelInstanceID(QStringLiteral("activitypub"));
    // A status posted by hand stays apart from the automatic ones: it is no publication of the listen.
    service.recordsPublication = false;
    service.isWithinLimits
        = [](const QString &rendered) { return activityPubCharacterCount(rendered) <= characterLimit(); };
    // post() asks this before it enters the posting state, so a missing connection shows up as an
    // error without a request being made.
    service.precheck = [keychain]() -> std::optional<QString> {
        if (!credentials(keychain))
            return notConnectedMessage();
        return std::nullopt;
    };
    service.publish = [client, keychain, visibility](QString rendered) -> QCoro::Task<QString> {
        // Read again, since precheck hands on no credentials. Without an account this has to
        // throw: a returned ID would count as a finished post.
        const std::optional<Credentials> account = credentials(keychain);
        if (!account)
            throw ChannelError(notConnectedMessage());
        // One key per press: a request the HTTP layer sends again makes no second status.
        const std::optional<QString> key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const ActivityPubPostVisibility chosen = *visibility;
        const QString statusID
            = co_await client.publishPost(account->server, account->accessToken, rendered, chosen, key);
        co_return statusID;
    };
    service.saveTemplate = [kept](QString postText) -> QCoro::Task<void> {
        if (kept)
            kept->setValue(manualTemplateKey(), postText);
        co_return;
    };
    service.errorMessage = [](const std::exception &error) { return userFacingMessage(error); };

    auto *model = new PostDialogModel(track, defaults.value(manualTemplateKey()), std::move(service), publications);
    PostDialogWindow::Look look;
    look.title = QStringLiteral("Post to ") + keychain.serverHost().value_or(QStringLiteral("Mastodon"));
    look.showsFavourites = true;
    look.symbolRowInset = 32;
    look.symbols = {
        { QStringLiteral("arrowshape.turn.up.left"), QStringLiteral("↩") },
        {},
        { QStringLiteral("arrow.2.squarepath"), QStringLiteral("⇄") },
        {},
        { QStringLiteral("star"), QStringLiteral("☆") },
        {},
        { QStringLiteral("bookmark"), QStringLiteral("⚐") },
        {},
        { QStringLiteral("ellipsis"), QStringLiteral("⋯") },
    };
    // Same counter and limit as in isWithinLimits; with different ones, the count given to the
    // window could contradict canPost().
    look.characterCounter = activityPubCharacterCount;
    look.characterLimit = characterLimit();
    look.extraSection = visibilitySection(visibility);
    return new PostDialogWindow(model, std::move(look), defaults);
}

void ActivityPubPostDialog::show(const TrackWithContext &track)
{
    dismiss();
    post_dialog::open(WindowVisibility::activityPubPostDialog(), makeWindow(track, Settings::standard()));
}

void ActivityPubPostDialog::dismiss()
{
    post_dialog::close(WindowVisibility::activityPubPostDialog());
}

PostDialogWindow *ActivityPubPostDialog::window()
{
    // Null for an empty slot and also for an object of another class.
    return qobject_cast<PostDialogWindow *>(WindowVisibility::activityPubPostDialog().data());
}

} // namespace tunestead
