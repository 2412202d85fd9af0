#pragma once

#include "app/channels/post_templates/template_editor_placeholder.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tunestead {

class FlowLayout;
class Hint;
class Settings;
class TemplateTextView;

/// The editor of a post template: a text area that shows each "{{" name "}}" token as a chip
/// (red when the placeholders cannot fill it) and hands back plain template text after every
/// change, a row of buttons that insert a placeholder at the caret, a counter of the post that
/// the template renders to against the service's limit, and a hint.
class TemplateEditor : public QWidget
{
    Q_OBJECT

public:
    using CharacterCounter = std::function<int(const QString &)>;

    struct Options
    {
        /// Offered as buttons (those with a value), used to draw, mark and complete tokens and
        /// to render the counted text.
        TemplateEditorPlaceholders placeholders;
        /// A caption above the text area.
        std::optional<QString> label;
        /// Markdown under the editor, shown while hints are on.
        QString hintText;
        /// The service's rule for counting a post; the counter shows only with a limit too.
        CharacterCounter characterCounter;
        std::optional<int> characterLimit;
    };

    /// `settings` holds "showHints" and must outlive the editor (the user defaults by default).
    explicit TemplateEditor(Options options, QWidget *parent = nullptr);
    TemplateEditor(Options options, Settings &settings, QWidget *parent = nullptr);

    QString templateString() const;
    /// Replaces the shown template from outside (the caller resetting it); nothing is emitted.
    void setTemplateString(const QString &templateString);

    const TemplateEditorPlaceholders &placeholders() const { return m_options.placeholders; }
    void setPlaceholders(const TemplateEditorPlaceholders &placeholders);

    /// What a placeholder button does: a chip for `id` at the caret, written back.
    void insertPlaceholder(const QString &id);

    /// The counted length of the rendered template; absent without counter and limit.
    std::optional<int> characterCount() const;

    TemplateTextView *textView() const { return m_textView; }
    /// The placeholder buttons in list order; each one's object name is "placeholder-" + id.
    QList<QPushButton *> placeholderButtons() const;
    /// Null without counter and limit.
    QLabel *counterLabel() const { return m_counter; }
    Hint *hint() const { return m_hint; }

    /// The label colour of a counter above its limit.
    static QColor overLimitColour();
    /// What the field says of its count: "12 of 500 characters", and whether it is over.
    static QString countDescription(int count, int limit);
    /// What a screen reader is told when a placeholder's button inserted it.
    static QString insertedAnnouncement(const QString &displayName) { return displayName + QStringLiteral(" inserted"); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    /// Every change made in the editor, as template text.
    void templateStringChanged(const QString &templateString);

private:
    void rebuildButtons();
    void updateCounter();
    /// The field's description says the count now.
    void describeCount();

    Options m_options;
    TemplateTextView *m_textView = nullptr;
    QWidget *m_buttons = nullptr;
    FlowLayout *m_buttonLayout = nullptr;
    QLabel *m_counter = nullptr;
    bool m_toldOverLimit = false;
    // The pause in typing after which the focused field's description follows its count.
    QTimer m_describeCount;
    Hint *m_hint = nullptr;
};

} // namespace tunestead
