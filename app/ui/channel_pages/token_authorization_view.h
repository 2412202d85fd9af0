#pragma once

#include "app/ui/channel_pages/token_credentials_model.h"

#include <QWidget>

#include <optional>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tunestead {

class AsyncButton;

/// The "Authorization" content of the token and key pages over a `TokenCredentialsModel`: while no
/// account is stored, the explanation, the secure field ("User Token") and its save button ("Save
/// Token") with the failure beside it; once one is, "Connected as" with the account, "Test
/// Connection" and "Disconnect", with the reason a test or a disconnect failed below them.
class TokenAuthorizationView : public QWidget
{
    Q_OBJECT

public:
    /// What the secret is called: the field's label and its save button's.
    struct Labels
    {
        QString field;
        QString save;
    };
    static Labels userToken() { return { QStringLiteral("User Token"), QStringLiteral("Save Token") }; }
    static Labels apiKey() { return { QStringLiteral("API Key"), QStringLiteral("Save Key") }; }

    TokenAuthorizationView(TokenCredentialsModel *model, TokenCredentialsModel::Validate validate,
        QWidget *parent = nullptr, Labels labels = userToken());

    /// The explanation above the field, as Markdown (links open in the browser).
    void setIntroduction(const QString &markdown);
    /// The account as rich text; plain text unless set.
    void setAccountText(std::function<QString(const QString &username)> richText);

    QLabel *introduction() const { return m_intro; }
    QLineEdit *tokenField() const { return m_tokenField; }
    AsyncButton *saveButton() const { return m_save; }
    QLabel *saveError() const { return m_saveError; }
    QWidget *entry() const { return m_entry; }
    QWidget *connected() const { return m_connected; }
    QLabel *connectedLabel() const { return m_connectedLabel; }
    QLabel *account() const { return m_account; }
    AsyncButton *testButton() const { return m_test; }
    AsyncButton *disconnectButton() const { return m_disconnect; }
    QLabel *connectedError() const { return m_connectedError; }

    static QString validatingLabel() { return QStringLiteral("Validating\u2026"); }
    static QString connectedAsLabel() { return QStringLiteral("Connected as"); }
    static QString testLabel() { return QStringLiteral("Test Connection"); }
    static QString connectionOKLabel() { return QStringLiteral("Connection OK"); }
    static QString disconnectLabel() { return QStringLiteral("Disconnect"); }

    /// "checkmark.circle.fill" before a label's text.
    static QString checkmarked(const QString &text);

    void refresh();

private:
    TokenCredentialsModel *m_model = nullptr;
    Labels m_labels;
    std::function<QString(const QString &)> m_accountText;
    // What a screen reader was last told, so that each change is told once.
    std::optional<bool> m_toldConnected;
    std::optional<QString> m_toldFailure;
    QWidget *m_entry = nullptr;
    QLabel *m_intro = nullptr;
    QLineEdit *m_tokenField = nullptr;
    AsyncButton *m_save = nullptr;
    QLabel *m_saveError = nullptr;
    QWidget *m_connected = nullptr;
    QLabel *m_connectedLabel = nullptr;
    QLabel *m_account = nullptr;
    AsyncButton *m_test = nullptr;
    AsyncButton *m_disconnect = nullptr;
    QLabel *m_connectedError = nullptr;
};

} // namespace tunestead
