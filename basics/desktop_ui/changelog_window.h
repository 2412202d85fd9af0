#pragma once

#include "kit/settings/setting_key.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// Owns the "What's New" window: a fixed-size window showing the changelog of the running
/// version, once per changelog. Whether the user has read it is decided by comparing
/// `changelogChecksum` (an opaque text the caller supplies) with the one stored under the
/// user default "changelog". Main thread only.
class ChangelogWindow : public QObject
{
    Q_OBJECT

public:
    /// Makes the instance and makes it `shared()`, replacing any earlier one. Creates no window.
    static std::shared_ptr<ChangelogWindow> create(QString appName, QString appVersion, QIcon appIcon,
        QString mdContent, QString changelogChecksum, std::optional<QUrl> releaseNotesLink,
        std::function<QCoro::Task<void>()> onMarkAsRead = {});

    /// The instance created last (it lives until the process ends or another replaces it).
    static std::shared_ptr<ChangelogWindow> shared();
    static void setShared(std::shared_ptr<ChangelogWindow> window);

    ~ChangelogWindow() override;

    /// Creates the window when needed, shows the Dock icon and brings the window to the front.
    void show();
    /// Shows the window when a different changelog was read last. On a blank store (first
    /// launch) it records `changelogChecksum` and shows nothing.
    void showIfUnread();
    /// Stores `changelogChecksum` as read, then awaits `onMarkAsRead` when set.
    QCoro::Task<void> markAsRead();
    /// True when the window exists and is visible.
    bool isVisible() const;

    /// Called with the window when it is about to close.
    std::function<void(QWidget *window)> onWindowWillClose;

    /// The window, once created.
    QWidget *window() const { return m_window; }

    const QString appName;
    const QString appVersion;
    const QIcon appIcon;
    const QString mdContent;
    const QString changelogChecksum;
    const std::optional<QUrl> releaseNotesLink;

    static QString windowIdentifier() { return QStringLiteral("changelog"); }
    static QString windowName() { return QStringLiteral("What's New"); }
    /// The changelog last marked as read (or current at the first launch); absent reads as "".
    static SettingKey<QString> changelogKey();
    /// Where the window's frame is kept between runs.
    static SettingKey<QByteArray> frameKey();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ChangelogWindow(QString appName, QString appVersion, QIcon appIcon, QString mdContent, QString changelogChecksum,
        std::optional<QUrl> releaseNotesLink, std::function<QCoro::Task<void>()> onMarkAsRead);
    void createWindow();
    void showWindow();

    std::function<QCoro::Task<void>()> m_onMarkAsRead;
    QPointer<QWidget> m_window;
};

} // namespace tunestead
