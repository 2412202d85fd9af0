#include "app/ui/main_window/main_window_content.h"

#include "app/ui/keyring_status_notice.h"
#include "app/ui/window_visibility.h"
#include "basics/app_details/app_details.h"
#include "kit/deps/dependencies.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/settings.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tunestead {

namespace {

QCoro::Task<void> hideOnceRead(std::shared_ptr<KeychainStore> keychain, QPointer<QLabel> hint)
{
    co_await keychain->ready();
    if (hint)
        hint->hide();
}

} // namespace

QString MainWindowContent::keyringHint()
{
    return QStringLiteral("Waiting for the keyring to be unlocked… Unlock it in the keyring's own window (it may "
                          "be behind this one, or in the taskbar) to show your channels and publish your listens.");
}

MainWindowContent::MainWindowContent(Environment environment, ChannelsTabFeature feature, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("mainWindowContent"));
    Settings &sharedKeys = m_environment.sharedKeys ? *m_environment.sharedKeys : Settings::inMemory();
    if (!m_environment.tab.sharedKeys)
        m_environment.tab.sharedKeys = &sharedKeys;
    if (!m_environment.clock)
        m_environment.clock = dependency<WindowClockKey>();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_unreachable = new QLabel(this);
    m_unreachable->setObjectName(QStringLiteral("unreachableNotice"));
    m_unreachable->setWordWrap(true);
    m_unreachable->setMargin(8);
    m_unreachable->setAutoFillBackground(true);
    // The folder's path is there to be copied.
    m_unreachable->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_unreachable->hide();
    layout->addWidget(m_unreachable);
    if (m_environment.keychain && m_environment.keychain->status() == KeychainStatus::Loading) {
        auto *hint = new QLabel(keyringHint(), this);
        hint->setObjectName(QStringLiteral("keyringHint"));
        hint->setWordWrap(true);
        hint->setMargin(8);
        hint->setAutoFillBackground(true);
        layout->addWidget(hint);
        // Not spawned: the read may wait on the user for as long as the program runs, and what
        // waits for every spawned task to end must not wait for that.
        QCoro::Task<void> hiding = hideOnceRead(m_environment.keychain, hint);
        Q_UNUSED(hiding);
    }
    if (m_environment.keychain) {
        // Once read: a keyring that stayed locked (its prompt dismissed) or is not there is said
        // here too, with the way to unlock it.
        auto *notice = new KeyringStatusNotice(m_environment.keychain, this);
        notice->setContentsMargins(8, 8, 8, 8);
        notice->setAutoFillBackground(true);
        layout->addWidget(notice);
    }
    m_tab = new ChannelsTab(m_environment.tab, std::move(feature), this);
    layout->addWidget(m_tab);
    // The window's menu lists the content's own commands.
    addAction(m_tab->listeningCommand());

    auto *tracker = new WindowVisibilityTracker(
        this, WindowVisibility::isMainWindowVisibleKey(), sharedKeys, m_environment.clock);
    tracker->onVisibilityChanged = [this](bool visible) {
        if (visible && m_environment.openWindow)
            opener().openWindow = m_environment.openWindow;
    };

    if (m_environment.observeUpdateAvailable) {
        // Only a change counts: the value found when the window is built brings nothing up.
        m_environment.observeUpdateAvailable(this, [this](bool available) {
            if (available)
                opener().show();
        });
    }
}

QString MainWindowContent::unreachableNotice(const QString &problem)
{
    return QStringLiteral("Later launches cannot reach ") + AppDetails::name()
        + QStringLiteral(": links opened and starts from the launcher do not come to this instance. ")
        + problem.left(1).toUpper() + problem.mid(1) + u'.';
}

void MainWindowContent::setUnreachable(const QString &problem)
{
    m_unreachable->setText(problem.isEmpty() ? QString() : unreachableNotice(problem));
    m_unreachable->setVisible(!problem.isEmpty());
}

MainWindowOpener &MainWindowContent::opener() const
{
    return m_environment.opener ? *m_environment.opener : MainWindowOpener::shared();
}

} // namespace tunestead

#include "moc_main_window_content.cpp"
