#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTextEdit;

namespace tunestead {

/// One link of a label's or a text view's text, as a screen reader meets it: a child of the text
/// over the link's words that reads as a link named with those words, reports the focus when the
/// keyboard selects the link, and opens it on a reader's press. It draws nothing and takes neither
/// the mouse nor the focus: the text keeps both. Qt exposes no link inside a text.
class TextLink : public QWidget
{
    Q_OBJECT

public:
    explicit TextLink(QWidget *text);

    QString title() const { return m_title; }
    QString address() const { return m_address; }
    /// Where the link lies in the text's document.
    int start() const { return m_start; }
    int end() const { return m_end; }
    /// The label or text view that shows the link.
    QWidget *text() const { return m_text.data(); }

    /// Whether the keyboard has selected this link in its text, which has the focus.
    bool isSelected() const;
    /// What Return on the selected link does: the label's `linkActivated`, the text view's `anchorClicked`.
    void activate();

private:
    friend class TextLinks;

    QPointer<QWidget> m_text;
    QString m_title;
    QString m_address;
    int m_start = 0;
    int m_end = 0;
};

namespace text_links {

/// Gives each link that `label` shows now a `TextLink`, and keeps them over their words. Call
/// again after every change of its text.
void follow(QLabel *label);

/// The same for a text view: its links follow its document from then on.
void follow(QTextEdit *view);

/// The links a screen reader meets in `text`, in the text's order.
QList<TextLink *> links(const QWidget *text);

} // namespace text_links

} // namespace tunestead
