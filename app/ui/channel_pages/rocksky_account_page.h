#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/rocksky_account_model.h"

class QGroupBox;
class QLabel;
class QLineEdit;

namespace tunestead {

class AsyncButton;
class MarkdownView;

/// What the Rocksky and custom Rocksky pages share: the "Authorization" section (the key entry, or
/// the connected account with its test and "Disconnect") and the "Automatic" section, over a
/// `RockskyAccountModel`. A failed test or disconnect shows its message in the connected view too.
class RockskyAccountPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    RockskyAccountPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment, QString hintMarkdown,
        QWidget *parent = nullptr);

    RockskyAccountModel *account() const { return m_account; }
    QLineEdit *keyField() const { return m_keyField; }
    AsyncButton *saveButton() const { return m_save; }
    AsyncButton *testButton() const { return m_test; }
    QWidget *disconnectButton() const;
    QLabel *entryFailure() const { return m_entryFailure; }
    QLabel *connectedFailure() const { return m_connectedFailure; }
    QGroupBox *entrySection() const { return m_entrySection; }
    QGroupBox *connectedSection() const { return m_connectedSection; }
    QGroupBox *automaticSection() const { return m_automaticSection; }
    MarkdownView *entryPrompt() const { return m_entryPrompt; }
    QLabel *accountName() const { return m_accountName; }

    static QString authorization() { return QStringLiteral("Authorization"); }
    static QString automatic() { return QStringLiteral("Automatic"); }
    static QString apiKey() { return QStringLiteral("API Key"); }
    static QString saveKey() { return QStringLiteral("Save Key"); }
    static QString validating() { return QStringLiteral("Validating\u2026"); }
    static QString autoScrobble() { return QStringLiteral("Automatically scrobble new tracks"); }

protected:
    /// Adds the account sections below the page's own; the page calls it in its constructor.
    void addAccountSections();
    /// How the page checks a key with its server.
    virtual RockskyAccountModel::Validate validator() const = 0;
    /// Why no key can be saved or tested now (no server), or none.
    virtual std::optional<QString> missingServerToSave() const { return std::nullopt; }
    virtual std::optional<QString> missingServerToTest() const { return std::nullopt; }
    /// The Markdown above the key field.
    virtual QString entryPromptMarkdown(const ChannelInstance &instance) const = 0;
    /// Whether the authorization area shows at all (the instance is on).
    virtual bool showsAccount(const ChannelInstance &instance) const;

    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;

private:
    void renderAccount();

    RockskyAccountModel *m_account = nullptr;
    QGroupBox *m_entrySection = nullptr;
    QGroupBox *m_connectedSection = nullptr;
    QGroupBox *m_automaticSection = nullptr;
    MarkdownView *m_entryPrompt = nullptr;
    QLineEdit *m_keyField = nullptr;
    AsyncButton *m_save = nullptr;
    QLabel *m_entryFailure = nullptr;
    QLabel *m_accountName = nullptr;
    AsyncButton *m_test = nullptr;
    QWidget *m_disconnect = nullptr;
    QLabel *m_connectedFailure = nullptr;
};

} // namespace tunestead
