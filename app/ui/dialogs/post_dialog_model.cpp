/*
 * Holds the state of one post dialog: the edited template, whether a post runs and the last error.
 * canPost() gates post(), which renders the template, publishes it through the Service callbacks,
 * then saves the template and, if the service asks for it, the publication. changed() announces
 * the start of an attempt and its failure, while posted() ends a successful one.
 */
#include "app/ui/dialogs/post_dialog_model.h"

#include "app/channels/post_templates/post_template.h"
#include "kit/async/error_description.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(postDialogLog, "org.tunestead.Tunestead.PostDialog")

} // namespace

// `track` is moved from, so the placeholders are built from m_track; that member must stay
// declared before m_placeholders, as members are initialised in declaration order.
PostDialogModel::PostDialogModel(TrackWithContext track, QString postText, Service service,
    ChannelPublicationPersistence publications, QObject *parent)
    : QObject(parent)
    , m_track(std::move(track))
    , m_placeholders(templatePlaceholders(m_track))
    , m_postText(std::move(postText))
    , m_service(std::move(service))
    , m_publications(std::move(publications))
{
}

void PostDialogModel::setPostText(const QString &text)
{
    if (text == m_postText)
        return;
    m_postText = text;
    Q_EMIT changed();
}

QString PostDialogModel::renderedText() const
{
    return renderTemplate(m_postText, m_placeholders);
}

bool PostDialogModel::canPost() const
{
    if (m_isPosting || !unresolvedPlaceholders(m_postText, m_placeholders).isEmpty())
        return false;
    const QString rendered = renderedText();
    // isWithinLimits is called without a check, so each Service must set it; precheck may be left
    // empty.
    return !rendered.isEmpty() && m_service.isWithinLimits(rendered);
}

QCoro::Task<void> PostDialogModel::post()
{
    if (!canPost())
        co_return;
    if (const std::optional<QString> refusal = m_service.precheck ? m_service.precheck() : std::nullopt) {
        m_error = refusal;
        Q_EMIT changed();
        co_return;
    }
    // Set before the first await, so canPost() turns down a second press while this one runs.
    // After a success it stays true, which keeps the finished dialog from posting again.
    m_isPosting = true;
    m_error.reset();
    Q_EMIT changed();

    // The window may close while the post runs: everything needed afterwards is copied here.
    const QPointer<PostDialogModel> guard(this);
    const QString rendered = renderedText();
    const QString postText = m_postText;
    const QUuid listenID = m_track.listen.id;
    // A coroutine lambda reads its captures from the closure object, so this copy has to live
    // until the awaits end; the one in the model may be destroyed earlier.
    const Service service = m_service;
    const ChannelPublicationPersistence publications = m_publications;

    std::optional<QString> postID;
    std::optional<QString> failure;
    try {
        postID = co_await service.publish(rendered);
    } catch (const std::exception &error) {
        failure = service.errorMessage(error);
    }
    if (failure) {
        if (guard) {
            m_error = failure;
            m_isPosting = false;
            Q_EMIT changed();
        }
        co_return;
    }

    // The post exists: nothing below may undo it or make the user press Post again.
    try {
        co_await service.saveTemplate(postText);
    } catch (const std::exception &error) {
        qCWarning(postDialogLog).noquote() << "Failed to save the manual template:" << describe(error);
    }
    if (service.recordsPublication) {
        try {
            const std::optional<QString> noMetadata;
            co_await publications.store(listenID, service.instanceID, postID, noMetadata);
        } catch (const std::exception &error) {
            qCWarning(postDialogLog).noquote() << "Failed to store the publication:" << describe(error);
        }
    }
    if (guard)
        Q_EMIT guard->posted();
}

} // namespace tunestead

#include "moc_post_dialog_model.cpp"
