#pragma once

#include "app/ui/channel_pages/connection_test_model.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tunestead {

class AsyncButton;

/// The connected account of a page that signs in through its channel's sign-in feature:
/// "Connected as" with the account (a link to its profile where there is one), the
/// "Test Connection" button over a `ConnectionTestModel` and "Disconnect", with the test's failure
/// and a refused disconnection in red below.
class SignedInAccountView : public QWidget
{
    Q_OBJECT

public:
    SignedInAccountView(ConnectionTestModel *test, ConnectionTestModel::Check check, QWidget *parent = nullptr);

    /// The account's text, linked when `profile` is a valid address.
    void showAccount(const QString &handle, const QUrl &profile);
    void showDisconnectError(const std::optional<QString> &message);

    QLabel *account() const { return m_account; }
    AsyncButton *testButton() const { return m_test; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QLabel *testError() const { return m_testError; }
    QLabel *disconnectError() const { return m_disconnectError; }

Q_SIGNALS:
    /// "Disconnect" was clicked; the test's result is forgotten already.
    void disconnectClicked();

private:
    void showTest();

    ConnectionTestModel *m_testModel;
    QLabel *m_account = nullptr;
    AsyncButton *m_test = nullptr;
    QPushButton *m_disconnect = nullptr;
    QLabel *m_testError = nullptr;
    QLabel *m_disconnectError = nullptr;
};

} // namespace tunestead
