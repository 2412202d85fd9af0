#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace tunestead {

class AsyncButton;
class MarkdownView;

/// Small pieces the account sections of the settings pages share.
namespace PageWidgets {

inline QString connectedAs() { return QStringLiteral("Connected as"); }
inline QString testConnection() { return QStringLiteral("Test Connection"); }
inline QString connectionOK() { return QStringLiteral("Connection OK"); }
inline QString disconnect() { return QStringLiteral("Disconnect"); }

/// A row "Connected as" with the check mark, then `value` (plain text or a link), in `parent`.
QWidget *connectedRow(QLabel *value, QWidget *parent);

/// The links of `label` open through `openURLClient` (web and mail addresses only), which tells
/// the user when nothing opened one.
void openLinks(QLabel *label);

/// Markdown that fits its text, for an entry prompt or a note; links open in the browser.
MarkdownView *markdownText(const QString &markdown, QWidget *parent, const QString &objectName);

/// "Connection OK" with the check mark while `succeeded`, else "Test Connection".
void showTestOutcome(AsyncButton *button, bool succeeded);

/// A text field of a "Server" section and the message under it.
struct ServerField
{
    QLineEdit *field = nullptr;
    QLabel *error = nullptr;
};

/// `caption` beside `field` while the field gets the width its text (or placeholder) asks for,
/// else above it: a large font or a narrow window never cuts what the field shows.
QWidget *captionedField(QLabel *caption, QLineEdit *field, QWidget *parent);

/// Adds to `section` a field with its label before it and, under both, its message at the
/// trailing edge in the caption font (hidden while there is none). The label column fits every
/// text of `labels`, so the fields of one section line up. Named `name` + "Field" / + "Error"
/// unless `fieldName` is given.
ServerField addServerField(QVBoxLayout *section, QWidget *parent, const QString &label, const QStringList &labels,
    const QString &name, const QString &fieldName = {});

} // namespace PageWidgets

} // namespace tunestead
