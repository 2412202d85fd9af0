#pragma once

#include "app/ui/dialogs/template_editor.h"
#include "app/ui/local_time_text.h"
#include "kit/async/generators.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tunestead {

class PostDialogModel;
class Settings;

/// The window of a post dialog: the template editor under "Post Content", the service's own
/// section (the visibility menu of Mastodon), a preview laid out like a post on the service, the
/// message of a failed post, and Cancel and Post. 550 wide; a thin view over its model.
class PostDialogWindow : public QWidget
{
    Q_OBJECT

public:
    /// A symbol of the preview's action row: its name, the glyph drawn for it, the space on
    /// each side of it. An empty name stands for a flexible space.
    struct Symbol
    {
        QString name;
        QString glyph;
        int inset = 0;
    };

    struct Look
    {
        QString title;
        /// Mastodon's preview shows a favourites line.
        bool showsFavourites = false;
        QList<Symbol> symbols {};
        /// Inset of the symbol row on both sides.
        int symbolRowInset = 0;
        TemplateEditor::CharacterCounter characterCounter {};
        int characterLimit = 0;
        /// A section under the editor, or none; the window takes it.
        QWidget *extraSection = nullptr;
        DateGenerator date = DateGenerator::live();
        /// Tells of a time-zone change, after which the time is shown anew; may be null.
        TimeZoneWatcher *timeZone = &TimeZoneWatcher::shared();
    };

    static constexpr int dialogWidth = 550;

    /// The window takes `model` as its child. `settings` holds "showHints".
    PostDialogWindow(PostDialogModel *model, Look look, Settings &settings, QWidget *parent = nullptr);

    PostDialogModel *model() const { return m_model; }
    TemplateEditor *editor() const { return m_editor; }
    QPushButton *postButton() const { return m_post; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *previewLabel() const { return m_preview; }
    QProgressBar *progressIndicator() const { return m_progress; }

    /// The preview's rich text: the rendered post with its http and https links in blue.
    static QString previewHTML(const QString &rendered);

    static const QString hintText;

Q_SIGNALS:
    /// Cancel, Escape.
    void cancelRequested();
    /// The close button of the window.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();
    QWidget *makeStatusCard(const Look &look);

    PostDialogModel *m_model;
    TemplateEditor *m_editor = nullptr;
    QLabel *m_preview = nullptr;
    QWidget *m_previewScroll = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_post = nullptr;
    QProgressBar *m_progress = nullptr;
};

} // namespace tunestead
