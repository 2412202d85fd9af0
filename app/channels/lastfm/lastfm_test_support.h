#pragma once

#include "app/channels/lastfm/lastfm_api.h"
#include "app/channels/lastfm/lastfm_parameters.h"
#include "kit/async/clock.h"
#include "testing/fake_http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <deque>
#include <map>
#include <memory>

namespace tunestead::testing {

/// JSON written with single quotes, so fixtures need no escapes (and no raw strings, which moc
/// misreads when they hold "//" or "#").
inline QByteArray fixture(const char *singleQuoted)
{
    return QByteArray(singleQuoted).replace('\'', '"');
}

inline QString testAPIKey()
{
    return QStringLiteral("test-api-key");
}

inline QString testSharedSecret()
{
    return QStringLiteral("test-secret");
}

/// One call as the fake Last.fm received it.
struct LastFMCall
{
    QByteArray httpMethod;
    /// The form as sent: keys and values percent-decoded, in wire order.
    QList<std::pair<QString, QString>> parameters;
    /// The form exactly as sent (the body of a POST, the query of a GET).
    QByteArray form;
    QByteArray contentType;

    QStringList keys() const
    {
        QStringList names;
        for (const auto &[key, value] : parameters)
            names << key;
        return names;
    }
    QString value(const QString &key) const
    {
        for (const auto &[name, text] : parameters) {
            if (name == key)
                return text;
        }
        return {};
    }
    bool has(const QString &key) const { return keys().contains(key); }
    QString method() const { return value(QStringLiteral("method")); }
};

/// Last.fm's web API on 127.0.0.1: it recomputes every "api_sig" with the test secret (error 13
/// on a mismatch), then answers each method from its script, else from its default answer.
class FakeLastFM
{
public:
    FakeLastFM()
    {
        for (const QByteArray &method : { QByteArrayLiteral("GET"), QByteArrayLiteral("POST") })
            server.route(method, "/2.0/").handle([this](const RecordedRequest &request) { return answer(request); });
        setDefault(QStringLiteral("auth.getToken"), FakeAnswer::json(R"({"token":"tok-1"})"));
        setDefault(QStringLiteral("auth.getSession"),
            FakeAnswer::json(R"({"session":{"name":"rj","key":"sk-1","subscriber":0}})"));
        setDefault(QStringLiteral("user.getInfo"), FakeAnswer::json(R"({"user":{"name":"rj"}})"));
        setDefault(QStringLiteral("track.scrobble"),
            FakeAnswer::json(R"({"scrobbles":{"@attr":{"accepted":1,"ignored":0},"scrobble":)"
                             R"({"ignoredMessage":{"code":"0","#text":""}}}})"));
        setDefault(QStringLiteral("track.updateNowPlaying"),
            FakeAnswer::json(R"({"nowplaying":{"ignoredMessage":{"code":"0","#text":""}}})"));
        setDefault(QStringLiteral("track.love"), FakeAnswer::json("{}"));
        setDefault(QStringLiteral("track.unlove"), FakeAnswer::json("{}"));
        setDefault(QStringLiteral("track.getInfo"), FakeAnswer::json(R"({"track":{"name":"x"}})"));
    }

    /// The answer to every later call of `method` that no script takes.
    void setDefault(const QString &method, FakeAnswer answer) { m_defaults[method] = std::move(answer); }
    /// The answer to the next call of `method`, once.
    void script(const QString &method, FakeAnswer answer) { m_scripts[method].push_back(std::move(answer)); }
    static FakeAnswer error(int code, const QByteArray &message, int status = 403)
    {
        return FakeAnswer::json(QJsonDocument(QJsonObject { { QStringLiteral("error"), code },
                                                  { QStringLiteral("message"), QString::fromUtf8(message) } })
                                    .toJson(QJsonDocument::Compact),
            status);
    }

    /// "<server>/2.0/" lives below this.
    QUrl baseURL() const { return server.baseUrl(); }
    const QList<LastFMCall> &calls() const { return m_calls; }
    QList<LastFMCall> callsOf(const QString &method) const
    {
        QList<LastFMCall> found;
        for (const LastFMCall &call : m_calls) {
            if (call.method() == method)
                found << call;
        }
        return found;
    }
    /// How many calls were refused for their signature.
    int badSignatures() const { return m_badSignatures; }

    /// An API on this server with the test key and secret and no jitter.
    std::shared_ptr<LastFMAPI> makeAPI(
        Clock &clock, QString secret = testSharedSecret(), QString key = testAPIKey()) const
    {
        return std::make_shared<LastFMAPI>(
            LastFMAPI::Options { std::move(key), std::move(secret), baseURL(), [] { return 0.0; } }, clock);
    }

    FakeHttpServer server;

private:
    static QList<std::pair<QString, QString>> parseForm(const QByteArray &form)
    {
        QList<std::pair<QString, QString>> parameters;
        if (form.isEmpty())
            return parameters;
        for (const QByteArray &pair : form.split('&')) {
            const qsizetype equals = pair.indexOf('=');
            const QByteArray key = equals < 0 ? pair : pair.left(equals);
            const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
            parameters.append({ QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                QString::fromUtf8(QByteArray::fromPercentEncoding(value)) });
        }
        return parameters;
    }

    FakeAnswer answer(const RecordedRequest &request)
    {
        LastFMCall call;
        call.httpMethod = request.method;
        call.form = request.method == "GET" ? request.query() : request.body;
        call.parameters = parseForm(call.form);
        call.contentType = request.header("Content-Type");
        m_calls.append(call);

        LastFMParameters signedPart;
        for (const auto &[key, value] : call.parameters) {
            if (key != u"api_sig" && key != u"format")
                signedPart.insert(key, value);
        }
        if (call.value(QStringLiteral("api_sig")) != lastFMSignature(signedPart, testSharedSecret())) {
            ++m_badSignatures;
            return error(13, "Invalid method signature supplied");
        }
        if (call.value(QStringLiteral("api_key")) != testAPIKey())
            return error(10, "Invalid API key - You must be granted a valid key by last.fm");

        const QString method = call.method();
        auto scripted = m_scripts.find(method);
        if (scripted != m_scripts.end() && !scripted->second.empty()) {
            FakeAnswer next = std::move(scripted->second.front());
            scripted->second.pop_front();
            return next;
        }
        auto fallback = m_defaults.find(method);
        if (fallback != m_defaults.end())
            return fallback->second;
        return error(3, "Invalid Method - No method with that name in this package", 400);
    }

    std::map<QString, FakeAnswer> m_defaults;
    std::map<QString, std::deque<FakeAnswer>> m_scripts;
    QList<LastFMCall> m_calls;
    int m_badSignatures = 0;
};

/// Awaits `task`, letting every retry wait pass on `clock`: a retry wait is the one sleeper left
/// on the clock that is not a 20-second request time-out. Rethrows what the task threw.
template<typename T> T awaitAcrossRetries(TestClock &clock, QCoro::Task<T> task)
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome
    {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto settle = [](QCoro::Task<T> running, std::shared_ptr<Outcome> into) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                into->value = true;
            } else {
                T value = co_await std::move(running);
                into->value = std::move(value);
            }
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    };
    QCoro::Task<void> settling = settle(std::move(task), outcome);
    for (int waits = 0; waits < 20 && !outcome->done; ++waits) {
        const bool ready = QTest::qWaitFor(
            [&] {
                return outcome->done
                    || (clock.sleeperCount() == 1 && *clock.nextDeadline() - clock.now() != std::chrono::seconds(20));
            },
            10000);
        if (!ready || outcome->done)
            break;
        clock.advance(*clock.nextDeadline() - clock.now());
    }
    if (!outcome->done)
        throw std::runtime_error("the task did not end");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace tunestead::testing
