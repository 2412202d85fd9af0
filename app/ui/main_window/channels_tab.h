#pragma once

#include "app/ui/main_window/channel_settings_page.h"
#include "app/ui/main_window/channels_tab_feature.h"
#include "kit/state/store.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QToolButton;

namespace tunestead {

class ChannelDetailPane;
class MusicRecognitionService;
class Settings;

/// The master switch's view of the recognition service.
struct RecognitionSwitch
{
    std::function<bool()> isListening;
    std::function<void()> start;
    std::function<void()> stop;
    /// Calls the function with the new value each time `isListening` changes, while `context` lives.
    std::function<void(QObject *context, std::function<void(bool)>)> observe;
    /// Whether listening finds no audio server; may be empty.
    std::function<bool()> isAudioServerMissing;
    /// As `observe`, for `isAudioServerMissing`; may be empty.
    std::function<void(QObject *context, std::function<void(bool)>)> observeAudioServer;
    /// Why recognition cannot reach its service (a proxy that refuses, say); may be empty.
    std::function<std::optional<QString>()> serviceProblem;
    /// Calls the function each time `serviceProblem` changes, while `context` lives; may be empty.
    std::function<void(QObject *context, std::function<void()>)> observeServiceProblem;

    static RecognitionSwitch of(MusicRecognitionService &service);
};

/// The whole content of the main window: the sidebar of channel instances (select, add,
/// remove, drag to reorder), the recognition master switch, the delete confirmation and the
/// selected instance's settings page. Every gesture is one action of its store; the store is
/// made with the tab and goes with it, the selection lives on in "selectedChannel".
class ChannelsTab : public QWidget
{
    Q_OBJECT

public:
    struct Environment
    {
        RecognitionSwitch recognition;
        /// The gear button.
        std::function<void()> openSettings;
        ChannelSettingsPageFactory pageFactory;
        /// "showHints".
        Settings *settings = nullptr;
        /// "selectedChannel".
        Settings *sharedKeys = nullptr;
    };

    /// `feature` holds the store's dependencies (the container's by default).
    ChannelsTab(Environment environment, ChannelsTabFeature feature = ChannelsTabFeature(), QWidget *parent = nullptr);
    ~ChannelsTab() override;

    Store<ChannelsTabFeature> &store() { return *m_store; }
    ChannelDetailPane *detailPane() const { return m_detail; }
    QListWidget *sidebar() const { return m_list; }
    QMenu *addMenu() const { return m_addMenu; }
    QToolButton *addButton() const { return m_add; }
    QToolButton *removeButton() const { return m_remove; }
    QToolButton *settingsButton() const { return m_settings; }
    QCheckBox *masterSwitch() const { return m_masterSwitch; }
    /// Flips the master switch: "Start listening" or "Stop listening", Ctrl+L, for the window's menu.
    QAction *listeningCommand() const { return m_listeningCommand; }
    /// Under the switch while listening finds no audio server.
    QLabel *audioServerNotice() const { return m_audioServerNotice; }
    QLabel *serviceProblemNotice() const { return m_serviceProblemNotice; }
    /// The delete confirmation while it is shown.
    QMessageBox *deleteConfirmation() const { return m_alert; }
    QMessageBox *channelNotice() const { return m_notice; }

    /// Every type in declaration order; a type that allows one instance only while it has none.
    static QList<ChannelType> addableChannelTypes(const QList<ChannelInstance> &instances);

    static QString masterSwitchLabel() { return QStringLiteral("Listen and recognize tracks around you"); }
    static QString listeningCommandText(bool isListening)
    {
        return isListening ? QStringLiteral("Stop listening") : QStringLiteral("Start listening");
    }
    /// What a screen reader is told when the key starts or stops listening.
    static QString listeningAnnouncement(bool isListening)
    {
        return isListening ? QStringLiteral("Listening started") : QStringLiteral("Listening stopped");
    }
    /// The sidebar list's name for a screen reader.
    static QString sidebarName() { return QStringLiteral("Channels"); }
    static QString addLabel() { return QStringLiteral("Add a new channel"); }
    static QString removeLabel() { return QStringLiteral("Remove selected channel"); }
    static QString settingsLabel() { return QStringLiteral("Open Settings"); }
    static QString deleteButton() { return QStringLiteral("Delete"); }
    static QString deleteAllButton() { return QStringLiteral("Delete and Remove All Local Data"); }
    static QString cancelButton() { return QStringLiteral("Cancel"); }
    static QString deleteMessage() { return QStringLiteral("This will remove the channel from your sidebar."); }
    /// The sidebar's designed width; it is wider where a channel type's name would not fit whole
    /// at the font in force.
    static constexpr int sidebarWidth = 220;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    /// Shows what keeps listening from working (no audio server, a service out of reach).
    void updateAudioServerNotice();
    void renderList(const ChannelsTabFeature::State &state);
    void renderAlert(const ChannelsTabFeature::State &state);
    void renderNotice(const ChannelsTabFeature::State &state);
    void rebuildAddMenu(const QList<ChannelInstance> &instances);

    Environment m_environment;
    std::unique_ptr<Store<ChannelsTabFeature>> m_store;
    QListWidget *m_list = nullptr;
    QCheckBox *m_masterSwitch = nullptr;
    QAction *m_listeningCommand = nullptr;
    QLabel *m_audioServerNotice = nullptr;
    QLabel *m_serviceProblemNotice = nullptr;
    QMenu *m_addMenu = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_remove = nullptr;
    QToolButton *m_settings = nullptr;
    ChannelDetailPane *m_detail = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<QMessageBox> m_notice;
    QList<ChannelType> m_addable;
    bool m_rendering = false;
};

} // namespace tunestead
