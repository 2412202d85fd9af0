#pragma once

// Test support for enrichment: the lines a service logs, and running tasks on a test clock.

#include "kit/async/clock.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>

namespace tunestead::testing {

/// The system-log lines of the categories ending in `suffix` (".EnrichmentService") while it
/// lives.
class ServiceLogCapture
{
public:
    explicit ServiceLogCapture(QByteArray suffix)
    {
        suffixValue() = std::move(suffix);
        lines().clear();
        m_previous = qInstallMessageHandler(&ServiceLogCapture::handle);
    }
    ~ServiceLogCapture() { qInstallMessageHandler(m_previous); }
    ServiceLogCapture(const ServiceLogCapture &) = delete;
    ServiceLogCapture &operator=(const ServiceLogCapture &) = delete;

    QStringList all() const { return lines(); }
    /// The lines that contain `text`.
    QStringList containing(const QString &text) const { return lines().filter(text); }
    void clear() { lines().clear(); }

private:
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    static QByteArray &suffixValue()
    {
        static QByteArray suffix;
        return suffix;
    }
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category).endsWith(suffixValue()))
            lines() << message;
    }

    QtMessageHandler m_previous = nullptr;
};

/// A task's outcome, filled in while it runs.
template<typename T> struct Running
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
};

namespace detail {
template<typename T> QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<Running<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            auto value = co_await std::move(task);
            state->value = std::move(value);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
} // namespace detail

/// Starts `task`; `keep` holds it while it runs.
template<typename T> std::shared_ptr<Running<T>> startTask(QCoro::Task<T> task, std::list<QCoro::Task<void>> &keep)
{
    auto state = std::make_shared<Running<T>>();
    keep.push_back(detail::runInto(std::move(task), state));
    return state;
}

/// Processes events until `condition` holds (local I/O only), at most 30 s.
template<typename F> bool settleUntil(F condition)
{
    return QTest::qWaitFor(condition, 30000);
}

} // namespace tunestead::testing
