#include "app/lifecycle/menu_bar_extra.h"

#include "app/services/app_settings.h"
#include "app/music_recognition/music_recognition_service.h"
#include "basics/app_details/app_details.h"
#include "kit/events/assets.h"
#include "kit/settings/settings.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tunestead {

MenuBarExtra::MenuBarExtra(MusicRecognitionService &recognition, Settings &sharedKeys, Actions actions, QObject *parent)
    : QObject(parent)
    , m_recognition(recognition)
    , m_sharedKeys(sharedKeys)
    , m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>())
    , m_tray(new QSystemTrayIcon(this))
{
    m_listening = m_menu->addAction(QString());
    m_listening->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(m_listening, &QAction::triggered, this, &MenuBarExtra::toggleListening);
    m_menu->addSeparator();
    QAction *showWindow = m_menu->addAction(QStringLiteral("Show window"));
    showWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(showWindow, &QAction::triggered, this, [this] {
        if (m_actions.showWindow)
            m_actions.showWindow();
    });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(u"Quit " + AppDetails::name());
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });

    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        // The switch acts on what the menu showed when it was drawn.
        m_wasListening = m_recognition.isListening();
        m_sharedKeys.setValue(AppSettings::isMenuBarMenuPresented(), true);
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this,
        [this] { m_sharedKeys.setValue(AppSettings::isMenuBarMenuPresented(), false); });
    m_sharedKeys.observe(
        AppSettings::isMenuBarMenuPresented(), this, [this](bool presented) { setPresented(presented); });

    m_tray->setToolTip(AppDetails::name());
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_sharedKeys.setValue(AppSettings::isMenuBarMenuPresented(), true);
    });

    connect(&m_recognition, &MusicRecognitionService::isListeningChanged, this, &MenuBarExtra::update);
    connect(&m_recognition, &MusicRecognitionService::isRecognitionDegradedChanged, this, &MenuBarExtra::update);
    update();
}

MenuBarExtra::~MenuBarExtra() = default;

QString MenuBarExtra::listeningSwitchText(bool isRecognitionDegraded, bool isListening)
{
    if (isRecognitionDegraded)
        return QStringLiteral("Restarting listening…");
    return isListening ? QStringLiteral("Stop listening") : QStringLiteral("Start listening");
}

void MenuBarExtra::show()
{
    m_tray->show();
}

void MenuBarExtra::update()
{
    const bool listening = m_recognition.isListening();
    const bool degraded = m_recognition.isRecognitionDegraded();
    m_listening->setText(listeningSwitchText(degraded, listening));
    m_listening->setEnabled(!degraded);
    m_tray->setIcon(Assets::icon(listening ? Assets::menubarIconOn() : Assets::menubarIconOff()));
    if (!m_menu->isVisible())
        m_wasListening = listening;
}

void MenuBarExtra::toggleListening()
{
    if (m_recognition.isRecognitionDegraded())
        return;
    if (m_wasListening) {
        if (m_actions.stopListening)
            m_actions.stopListening();
    } else if (m_actions.startListening) {
        m_actions.startListening();
    }
    m_wasListening = m_recognition.isListening();
}

void MenuBarExtra::setPresented(bool presented)
{
    if (presented && !m_menu->isVisible()) {
        const QRect icon = m_tray->geometry();
        m_menu->popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
    } else if (!presented && m_menu->isVisible()) {
        m_menu->hide();
    }
}

} // namespace tunestead
