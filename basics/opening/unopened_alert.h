#pragma once

#include <QDialog>
#include <QUrl>

class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;

namespace tunestead {

/// Text the clipboard did not take.
struct UncopiedText
{
    QString text;
};

/// The alert shown when the desktop could not open a link, a folder or a mail: it says so and
/// shows the address (the path of a folder, the recipient of a mail, with the mail's text) in
/// read-only fields the user can copy from. The same alert shows a link the clipboard did not
/// take, to be copied from there.
class UnopenedAlert : public QDialog
{
    Q_OBJECT

public:
    /// `note`, when given, follows the fields: what the user needs beside them (where a file to
    /// attach to the mail was saved).
    explicit UnopenedAlert(const QUrl &url, QWidget *parent = nullptr, const QString &note = {});
    /// "This link could not be copied", with the text and a "Copy" button.
    explicit UnopenedAlert(const UncopiedText &uncopied, QWidget *parent = nullptr);

    /// The headline: "This link could not be opened", "This folder could not be opened" or
    /// "No mail program opened".
    static QString headline(const QUrl &url);
    /// What the user may copy: the address, the folder's path or the mail's recipient.
    static QString copyableText(const QUrl &url);

    QLineEdit *addressField() const { return m_address; }
    /// The mail's text; absent for a link, a folder or a mail without text.
    QPlainTextEdit *mailTextField() const { return m_mailText; }
    /// "Copy", which puts the text on the clipboard and closes the alert; only for a text the
    /// clipboard did not take.
    QPushButton *copyButton() const { return m_copy; }
    /// Shows `text` in place of the one the clipboard did not take before, for its Copy too; only
    /// for such an alert.
    void showUncopied(const QString &text);

private:
    UnopenedAlert(const QString &heading, const QString &explanation, const QString &copyable,
        const QString &mailText, const QString &note, QWidget *parent);

    /// The address field wide enough for all of its text, as far as the screen has room.
    void fitAddressField();

    QLineEdit *m_address = nullptr;
    QPlainTextEdit *m_mailText = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QPushButton *m_copy = nullptr;
    QString m_uncopied;
};

/// Shows the alert for `url` over the active window (window-modal, without blocking), with `note`.
void showUnopenedAlert(const QUrl &url, const QString &note = {});
/// Shows the alert for `text` the clipboard did not take, the same way.
void showUncopiedAlert(const QString &text);

} // namespace tunestead
