#pragma once

#include "kit/async/cancellation.h"
#include "kit/http/http_session.h"

#include <QString>
#include <QTest>

#include <memory>
#include <optional>

namespace tunestead::testing {

/// The longest a test waits for local I/O (a server on 127.0.0.1 in the test itself).
constexpr int kLocalIoWait = 10000;

struct Outcome
{
    bool done = false;
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
    bool cancelled = false;
    QString otherError;
};

inline QCoro::Task<void> capture(QCoro::Task<HttpResponse> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->response = co_await std::move(task);
    } catch (const HttpError &error) {
        outcome->error = error;
    } catch (const CancelledError &) {
        outcome->cancelled = true;
    } catch (const std::exception &error) {
        outcome->otherError = QString::fromUtf8(error.what());
    }
    outcome->done = true;
}

inline HttpRequestOptions stoppedBy(HttpRequestOptions options, const CancellationSource &stop)
{
    options.cancellation = stop.token();
    return options;
}

/// One send in flight, driven by the test. A send the test leaves unfinished (its wait failed) is
/// cancelled and awaited here, so it never outlives the server and the clock it uses.
class Sending
{
public:
    Sending(const HttpSession &session, HttpRequest request, HttpRequestOptions options = {})
        : m_outcome(std::make_shared<Outcome>())
        , m_stop(options.cancellation)
        , m_task(capture(session.send(std::move(request), stoppedBy(std::move(options), m_stop)), m_outcome))
    {
    }
    Sending(const Sending &) = delete;
    Sending &operator=(const Sending &) = delete;

    ~Sending()
    {
        if (m_outcome->done)
            return;
        m_stop.cancel();
        if (!QTest::qWaitFor([this] { return m_outcome->done; }, kLocalIoWait))
            qCritical("a cancelled send did not end");
    }

    bool isDone() const { return m_outcome->done; }
    const Outcome &outcome() const { return *m_outcome; }

private:
    std::shared_ptr<Outcome> m_outcome;
    CancellationSource m_stop;
    QCoro::Task<void> m_task;
};

inline QString describe(const Outcome &outcome)
{
    if (outcome.response)
        return QStringLiteral("status %1").arg(outcome.response->statusCode);
    if (outcome.error)
        return outcome.error->description();
    if (outcome.cancelled)
        return QStringLiteral("cancelled");
    return outcome.otherError;
}

} // namespace tunestead::testing
