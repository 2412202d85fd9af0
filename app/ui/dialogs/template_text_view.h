#pragma once

#include "app/channels/post_templates/template_editor_placeholder.h"

#include <QTextCharFormat>
#include <QTextEdit>

class QCompleter;
class QStringListModel;

namespace tunestead {

/// The text area of the template editor. It shows a template with every "{{" name "}}" token as
/// one chip character (see placeholder_chip.h) and turns its content back into template text
/// after every change. The template it was last given or last wrote is the bound template:
/// content that already reads as it is never replaced, so a token typed by hand stays text
/// until the template is set again from outside.
class TemplateTextView : public QTextEdit
{
    Q_OBJECT

public:
    explicit TemplateTextView(QWidget *parent = nullptr);

    QString templateString() const { return m_templateString; }
    /// An outside change of the bound template: replaces the content when it reads differently,
    /// keeping the caret where it was while that offset lies within the new text.
    void setTemplateString(const QString &templateString);

    const TemplateEditorPlaceholders &placeholders() const { return m_placeholders; }
    /// New placeholders redraw the chips of the current template.
    void setPlaceholders(const TemplateEditorPlaceholders &placeholders);

    /// A chip for `id` at the start of the selection (a selected text stays), caret after it.
    void insertPlaceholder(const QString &id);

    /// The display names of the placeholders with a value whose name contains `partialWord`,
    /// ignoring case and diacritics, in list order.
    QStringList completions(const QString &partialWord) const;
    /// The word before the caret that completion replaces (a selection of it).
    QTextCursor partialWordRange() const;
    /// Replaces the partial word with `text`, as one edit.
    void chooseCompletion(const QString &text);
    /// One edit that puts `text` in place of `cursor`'s selection: a text equal to a placeholder's
    /// display name, in any letter case, becomes that placeholder's chip.
    void replaceText(QTextCursor cursor, const QString &text);

    QCompleter *completer() const { return m_completer; }

    /// The content as a screen reader reads it: each chip as the name it shows, line ends as
    /// line feeds. Offsets of the field's accessible text count in this text.
    QString readableText() const { return readableText(*document()); }
    /// Where document position `position` starts in the readable text.
    int readableOffset(int position) const;
    /// The document position at readable `offset`: inside a chip's name, the chip itself, or the
    /// position after it with `roundUp`.
    int documentPosition(int offset, bool roundUp = false) const;
    /// `starts`, when given, gets the readable offset of every document position and, last, the
    /// readable text's length; `chipNames` where each chip's name begins and ends in it.
    static QString readableText(const QTextDocument &document, QList<int> *starts = nullptr,
        QList<std::pair<int, int>> *chipNames = nullptr);

    /// The template text of a document: a chip's token, every other character except U+FFFC,
    /// so pasted images and other objects leave nothing behind.
    static QString templateText(const QTextDocument &document);
    /// The document content for a template under `placeholders`.
    static void fill(
        QTextCursor &cursor, const QString &templateString, const TemplateEditorPlaceholders &placeholders);
    /// What plain text is typed with.
    static QTextCharFormat baseTextAttributes() { return {}; }

    /// The MIME type of copied editor content: template text whose tokens come back as chips.
    static QString templateMimeType();

Q_SIGNALS:
    /// The bound template after a change made in the view.
    void templateStringChanged(const QString &templateString);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;
    void keyPressEvent(QKeyEvent *event) override;


private:
    void contentChanged();
    void selectionMoved();
    void writeBack();
    void showContent(const QString &templateString);
    void updateCompletion(bool explicitly);
    QTextCharFormat chipFormat(const QString &id) const;

    QString m_templateString;
    TemplateEditorPlaceholders m_placeholders;
    bool m_isUpdating = false;
    // Whether the caret was placed; a placeholder's button inserts there, else at the end.
    bool m_caretPlaced = false;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_completions = nullptr;
};

} // namespace tunestead
