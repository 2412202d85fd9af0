/*
 * Owns the window that presents a changelog and decides whether to open it by comparing a stored
 * checksum with that of the current changelog. create() makes an instance and publishes it as the
 * shared one; the widget itself is built on the first show() and reused later. The view's button
 * leads back to markAsRead(), which stores the checksum and then awaits the caller's callback.
 * Closing the window passes through the event filter, which saves the frame for the next time the
 * window is built.
 */
#include "basics/desktop_ui/changelog_window.h"

#include "basics/desktop_ui/changelog_view.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/settings/settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tunestead {

namespace {

std::shared_ptr<ChangelogWindow> &sharedInstance()
{
    static std::shared_ptr<ChangelogWindow> instance;
    return instance;
}

void releaseSharedInstance()
{
    // Widgets must go before the application object does.
    sharedInstance().reset();
}

} // namespace

std::shared_ptr<ChangelogWindow> ChangelogWindow::create(QString appName, QString appVersion, QIcon appIcon,
    QString mdContent, QString changelogChecksum, std::optional<QUrl> releaseNotesLink,
    std::function<QCoro::Task<void>()> onMarkAsRead)
{
    std::shared_ptr<ChangelogWindow> window(
        new ChangelogWindow(std::move(appName), std::move(appVersion), std::move(appIcon), std::move(mdContent),
            std::move(changelogChecksum), std::move(releaseNotesLink), std::move(onMarkAsRead)));
    // Replaces any earlier shared instance, which is destroyed here, along with its window, unless
    // someone else still holds it.
    setShared(window);
    return window;
}

std::shared_ptr<ChangelogWindow> ChangelogWindow::shared()
{
    return sharedInstance();
}

void ChangelogWindow::setShared(std::shared_ptr<ChangelogWindow> window)
{
    // The static initialiser runs once, so the cleanup is registered a single time however often
    // the instance is replaced.
    static const bool cleanupRegistered = [] {
        qAddPostRoutine(releaseSharedInstance);
        return true;
    }();
    Q_UNUSED(cleanupRegistered);
    sharedInstance() = std::move(window);
}

ChangelogWindow::ChangelogWindow(QString name, QString version, QIcon icon, QString markdown, QString checksum,
    std::optional<QUrl> link, std::function<QCoro::Task<void>()> onMarkAsRead)
    : appName(std::move(name))
    , appVersion(std::move(version))
    , appIcon(std::move(icon))
    , mdContent(std::move(markdown))
    , changelogChecksum(std::move(checksum))
    , releaseNotesLink(std::move(link))
    , m_onMarkAsRead(std::move(onMarkAsRead))
{
}

ChangelogWindow::~ChangelogWindow()
{
    // The widget has no parent to delete it. If it was never built the pointer is null, and
    // deleting null does nothing.
    delete m_window.data();
}

SettingKey<QString> ChangelogWindow::changelogKey()
{
    return { QStringLiteral("changelog"), QString() };
}

SettingKey<QByteArray> ChangelogWindow::frameKey()
{
    return { u"windowFrame/" + windowName(), QByteArray() };
}

void ChangelogWindow::createWindow()
{
    // The view never sees the caller's callback directly: it marks this changelog as read.
    QPointer<ChangelogWindow> self = this;
    // The task may run after this object is gone, so it holds a guarded pointer and does nothing
    // once that is null.
    ChangelogView::Content content { appName, appVersion, appIcon, mdContent, releaseNotesLink,
        [self]() -> QCoro::Task<void> {
            if (self)
                co_await self->markAsRead();
        },
        20 };

    // CustomizeWindowHint switches off the default decorations, leaving just the title and the
    // close button.
    auto *window
        = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ChangelogView(std::move(content), window));
    window->setFixedSize(ChangelogView::contentWidth, ChangelogView::contentHeight);

    // The top-left corner 200 right of and 100 below that of the screen's free area.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window->move(available.left() + 200, available.top() + 100);
    }
    window->setObjectName(windowIdentifier());
    // A frame kept from an earlier run wins over the computed position.
    const QByteArray savedFrame = Settings::standard().value(frameKey());
    if (!savedFrame.isEmpty())
        window->restoreGeometry(savedFrame);
    window->setWindowTitle(appName);
    window->installEventFilter(this);
    m_window = window;
}

void ChangelogWindow::show()
{
    // Closing only hides the widget, so a later call finds it and shows it again where it was.
    if (!m_window)
        createWindow();
    if (!m_window)
        return;
    showWindow();
}

void ChangelogWindow::showWindow()
{
    DockIcon::show();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void ChangelogWindow::showIfUnread()
{
    // With "a" stored and "b" current, the shared window opens. Nothing is stored in that case, so
    // the changelog counts as unread until markAsRead() runs; merely closing the window does not
    // change that.
    const QString stored = Settings::standard().value(changelogKey());
    if (isBlank(stored)) {
        // First launch: this changelog counts as read.
        Settings::standard().setValue(changelogKey(), changelogChecksum);
        return;
    }
    if (stored == changelogChecksum)
        return;
    if (auto current = shared())
        current->show();
}

QCoro::Task<void> ChangelogWindow::markAsRead()
{
    // Stored before the callback is awaited, so the read state does not depend on how long the
    // callback takes or whether it fails.
    Settings::standard().setValue(changelogKey(), changelogChecksum);
    if (!m_onMarkAsRead)
        co_return;
    // A copy in this frame: the callback's closure must outlive the await even if this object
    // does not.
    auto callback = m_onMarkAsRead;
    co_await callback();
}

bool ChangelogWindow::isVisible() const
{
    return m_window && m_window->isVisible();
}

bool ChangelogWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Reached both by the close button and by the view closing its window. The event arrives
    // before the widget is hidden, so the frame and the handler still see it open. The base class
    // then returns false, which lets the close go on.
    if (watched == m_window && event->type() == QEvent::Close) {
        Settings::standard().setValue(frameKey(), m_window->saveGeometry());
        if (onWindowWillClose)
            onWindowWillClose(m_window);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tunestead

#include "moc_changelog_window.cpp"
