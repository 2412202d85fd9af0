#pragma once

#include <QString>

class QLabel;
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

/// Markdown that fits its text, for an entry prompt or a note; links open in the browser.
MarkdownView *markdownText(const QString &markdown, QWidget *parent, const QString &objectName);

/// "Connection OK" with the check mark while `succeeded`, else "Test Connection".
void showTestOutcome(AsyncButton *button, bool succeeded);

} // namespace PageWidgets

} // namespace tunestead
