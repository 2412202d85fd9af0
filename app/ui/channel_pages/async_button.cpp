#include "app/ui/channel_pages/async_button.h"

#include "app/ui/label_text.h"

#include "kit/async/spawn.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

#include <exception>

namespace tunestead {

AsyncButton::AsyncButton(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    // As wide as its label, wherever the row puts it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(28, 10);
    m_progress->hide();
    m_button = new QPushButton(this);
    label_text::setMarkedText(m_button, text);
    layout->addWidget(m_progress);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &AsyncButton::trigger);
}

void AsyncButton::setText(const QString &text)
{
    label_text::setMarkedText(m_button, text);
}

QString AsyncButton::text() const
{
    return m_button->text();
}

void AsyncButton::setIcon(const QIcon &icon)
{
    m_button->setIcon(icon);
}

void AsyncButton::setProminent(bool prominent)
{
    // Not auto-default: outside a dialog, Qt takes the default mark from such a button as soon as
    // the focus leaves it, and Return in its fields would press nothing.
    m_button->setAutoDefault(false);
    m_button->setDefault(prominent);
}

void AsyncButton::setAllowed(bool allowed)
{
    m_allowed = allowed;
    applyEnabled();
}

void AsyncButton::applyEnabled()
{
    const bool enabled = m_allowed && !m_running;
    // A button disabled with the focus would pass it on down the window's Tab order, past the
    // page: the focus stays where the user pressed, and is the button's again once it is enabled.
    if (!enabled && window()->focusWidget() == m_button)
        setFocus(Qt::OtherFocusReason);
    m_button->setEnabled(enabled);
    if (enabled && window()->focusWidget() == this)
        m_button->setFocus(Qt::OtherFocusReason);
}

void AsyncButton::trigger()
{
    if (m_running || !m_allowed || !m_action)
        return;
    m_running = true;
    m_progress->show();
    applyEnabled();
    spawn(run(QPointer<AsyncButton>(this), m_action), QStringLiteral("AsyncButton"));
}

QCoro::Task<void> AsyncButton::run(QPointer<AsyncButton> self, Action action)
{
    // The action is kept in this frame: a lambda coroutine refers to its closure.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = action();
        co_await std::move(running);
    } catch (...) {
        // Ends the progress all the same; spawn logs what escaped.
        failure = std::current_exception();
    }
    if (self) {
        self->m_running = false;
        self->m_progress->hide();
        self->applyEnabled();
        Q_EMIT self->finished();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tunestead

#include "moc_async_button.cpp"
