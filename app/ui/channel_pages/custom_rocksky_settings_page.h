#pragma once

#include "app/ui/channel_pages/rocksky_account_page.h"

#include <optional>

class QLineEdit;

namespace tunestead {

/// The three server fields of a custom Rocksky page, without widgets: drafts filled when the page
/// loads an instance, and the commits that turn them into the tab's actions. The display name and
/// the scrobbling address are checked by the tab; the XRPC address, which only this page reads,
/// by the page itself.
class CustomRockskyServerDrafts
{
public:
    QString displayNameDraft;
    QString baseURLDraft;
    QString xrpcBaseURLDraft;
    std::optional<QString> xrpcBaseURLError;

    /// Fills the drafts from the instance.
    void load(const ChannelInstance &instance);
    /// Keeps at most the first `maximumNameLength` characters (grapheme clusters).
    void setDisplayNameDraft(const QString &text);

    /// What committing a field sends to the tab, if anything.
    std::optional<ChannelsTabFeature::Action> commitDisplayName(const ChannelInstance &instance);
    std::optional<ChannelsTabFeature::Action> commitBaseURL(const ChannelInstance &instance) const;
    std::optional<ChannelsTabFeature::Action> commitXrpcBaseURL(const ChannelInstance &instance);

    static constexpr int maximumNameLength = 30;
    static QString xrpcBaseURLKey() { return QStringLiteral("xrpcBaseURL"); }

    bool operator==(const CustomRockskyServerDrafts &) const = default;
};

/// The settings page of one custom Rocksky server: on or off, its name, its scrobbling and XRPC
/// addresses, the API key the server accepted with the account, the connection test, disconnecting
/// and automatic scrobbling. The key entry shows once the instance has a name and an address.
class CustomRockskySettingsPage : public RockskyAccountPage
{
    Q_OBJECT

public:
    CustomRockskySettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    const CustomRockskyServerDrafts &drafts() const { return m_drafts; }
    QLineEdit *displayNameField() const { return m_displayName; }
    QLineEdit *baseURLField() const { return m_baseURL; }
    QLineEdit *xrpcBaseURLField() const { return m_xrpcBaseURL; }
    QLabel *displayNameError() const { return m_displayNameError; }
    QLabel *baseURLError() const { return m_baseURLError; }
    QLabel *xrpcBaseURLError() const { return m_xrpcBaseURLError; }

    /// The instance's name while it is on and named, else "Custom Rocksky instance".
    static QString displayTitle(const ChannelInstance &instance);
    static QString fallbackTitle() { return QStringLiteral("Custom Rocksky instance"); }
    static QString hintMarkdown();
    static QString serverCaption();

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    Check validator() const override;
    bool hasServer() const override;
    QString entryPromptMarkdown(const ChannelInstance &instance) const override;
    bool showsAccount(const ChannelInstance &instance) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;

private:
    void load();
    void showDrafts();
    void sendCommit(std::optional<ChannelsTabFeature::Action> action);

    CustomRockskyServerDrafts m_drafts;
    std::optional<ChannelInstanceID> m_loaded;
    bool m_appeared = false;
    QLineEdit *m_displayName = nullptr;
    QLineEdit *m_baseURL = nullptr;
    QLineEdit *m_xrpcBaseURL = nullptr;
    QLabel *m_displayNameError = nullptr;
    QLabel *m_baseURLError = nullptr;
    QLabel *m_xrpcBaseURLError = nullptr;
};

} // namespace tunestead
