#pragma once

#include "app/ui/channel_pages/channel_validation_state.h"
#include "kit/async/cancellation.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// The "Test Connection" state of the pages that sign in through their channel's sign-in
/// feature: a test runs the check beside the frame's minimum pause, shows a failure as soon as
/// the check fails and a success only after the pause. A test still running ends with the model.
class ConnectionTestModel : public QObject
{
    Q_OBJECT

public:
    /// Checks the stored credentials with the service; throws when they do not work.
    using Check = std::function<QCoro::Task<void>(CancellationToken cancellation)>;

    explicit ConnectionTestModel(QObject *parent = nullptr);
    ~ConnectionTestModel() override;

    const TestConnectionState &state() const { return m_state; }
    /// Back to `idle`: a new test and a disconnection forget the last result.
    void reset();
    /// A failure found before the check (no credentials stored).
    void fail(const QString &message);
    /// Runs one test; its errors become the state, never escape.
    QCoro::Task<void> test(Check check);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<ConnectionTestModel> self, Check check, CancellationToken lifetime);
    void setState(TestConnectionState state);

    TestConnectionState m_state;
    CancellationSource m_lifetime;
};

} // namespace tunestead
