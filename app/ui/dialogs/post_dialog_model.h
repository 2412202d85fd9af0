#pragma once

#include "app/channels/post_templates/template_editor_placeholder.h"
#include "app/persistence/database/track_with_context.h"
#include "app/persistence/services/channel_publication_persistence.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// What a post dialog holds and does, whichever service it posts to: the template being edited,
/// whether a post runs and the message of the last failure. A post renders the template for the
/// listen, publishes it, and only then keeps the edited template for the next dialog and, where
/// the service says so, records the post as the listen's publication of the instance. A press while a post runs is ignored, so
/// one press never posts twice; a failed post keeps everything as it was, with its message.
class PostDialogModel : public QObject
{
    Q_OBJECT

public:
    /// The parts that differ between services.
    struct Service
    {
        /// Whose publication a post records.
        ChannelInstanceID instanceID;
        /// Whether a post is recorded as the listen's publication of the instance.
        bool recordsPublication = true;
        /// Whether a rendered text may be posted (the service's length rule; empty excluded).
        std::function<bool(const QString &rendered)> isWithinLimits;
        /// Asked when Post is pressed, before anything is sent: a message stops the post.
        std::function<std::optional<QString>()> precheck;
        /// Publishes the rendered text; answers the new post's identifier.
        std::function<QCoro::Task<QString>(QString rendered)> publish;
        /// Keeps the template as edited for the next dialog; a failure is logged.
        std::function<QCoro::Task<void>(QString postText)> saveTemplate;
        /// The message shown for a failed publish.
        std::function<QString(const std::exception &)> errorMessage;
    };

    PostDialogModel(TrackWithContext track, QString postText, Service service,
        ChannelPublicationPersistence publications, QObject *parent = nullptr);

    /// The template both dialogs start from while none is stored.
    static QString defaultManualTemplate()
    {
        return QStringLiteral("🎵 {{title}} by {{artist}}\n\n{{appleMusicURL}}\n\n#NowPlaying #Tunestead");
    }

    const TrackWithContext &track() const { return m_track; }
    const TemplateEditorPlaceholders &placeholders() const { return m_placeholders; }

    QString postText() const { return m_postText; }
    void setPostText(const QString &text);
    bool isPosting() const { return m_isPosting; }
    std::optional<QString> error() const { return m_error; }

    QString renderedText() const;
    /// Not posting, every token filled, and within the service's rule.
    bool canPost() const;

    /// The Post button. Emits `posted` once the post, the template and the publication are done.
    QCoro::Task<void> post();

Q_SIGNALS:
    void changed();
    /// The dialog may close.
    void posted();

private:
    TrackWithContext m_track;
    TemplateEditorPlaceholders m_placeholders;
    QString m_postText;
    Service m_service;
    ChannelPublicationPersistence m_publications;
    bool m_isPosting = false;
    std::optional<QString> m_error;
};

} // namespace tunestead
