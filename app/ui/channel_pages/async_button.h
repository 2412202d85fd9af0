#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QProgressBar;
class QPushButton;

namespace tunestead {

/// A button that runs an asynchronous action: while it runs a progress indicator shows at the
/// button's leading edge and the button is disabled, so a second click cannot start it again.
/// A button disabled while it has the focus keeps it (the next Space does nothing) and has it
/// back when enabled again. The action catches its own errors and turns them into the page's
/// state.
class AsyncButton : public QWidget
{
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<void>()>;

    explicit AsyncButton(const QString &text, QWidget *parent = nullptr);

    void setAction(Action action) { m_action = std::move(action); }
    void setText(const QString &text);
    QString text() const;
    void setIcon(const QIcon &icon);
    /// The filled style of a page's main action.
    void setProminent(bool prominent);
    /// Disabled for a reason of the page's own (an empty field); running disables it too.
    void setAllowed(bool allowed);

    bool isRunning() const { return m_running; }
    QPushButton *button() const { return m_button; }
    QProgressBar *progress() const { return m_progress; }

    /// Runs the action as a click does; nothing while it is running or not allowed.
    void trigger();

Q_SIGNALS:
    void finished();

private:
    static QCoro::Task<void> run(QPointer<AsyncButton> self, Action action);
    void applyEnabled();

    QPushButton *m_button = nullptr;
    QProgressBar *m_progress = nullptr;
    Action m_action;
    bool m_running = false;
    bool m_allowed = true;
};

} // namespace tunestead
