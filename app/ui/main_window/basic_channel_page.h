#pragma once

#include "app/ui/main_window/channel_settings_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tunestead {

/// The settings page every channel type gets until it has a page of its own: the enable switch,
/// the name of the types that allow several instances and the server address of the self-hosted
/// types, each with its message.
class BasicChannelPage : public ChannelSettingsPage
{
    Q_OBJECT

public:
    BasicChannelPage(ChannelInstance instance, Send send, QWidget *parent = nullptr);

    static ChannelSettingsPageFactory factory();

    /// Whether the type's page edits its display name (several instances allowed).
    static bool editsDisplayName(ChannelType type);
    /// Whether the type's page edits "baseURL" (a server the user names).
    static bool editsBaseURL(ChannelType type);

    static QString enabledLabel() { return QStringLiteral("Enabled"); }
    static QString nameLabel() { return QStringLiteral("Name"); }
    static QString baseURLLabel() { return QStringLiteral("Server URL"); }
    static QString comingSoonText() { return QStringLiteral("More settings for this channel will appear here."); }

protected:
    void render(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_type = nullptr;
    QCheckBox *m_enabled = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    QLineEdit *m_baseURL = nullptr;
    QLabel *m_baseURLError = nullptr;
    QLabel *m_saveError = nullptr;
    std::optional<ChannelInstance> m_shown;
};

} // namespace tunestead
