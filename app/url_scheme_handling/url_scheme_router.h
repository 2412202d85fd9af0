#pragma once

#include "app/url_scheme_handling/query_item_coding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace tunestead {

/// An error whose message is meant for people, so an x-callback caller may be told it.
class UserFacingError
{
public:
    virtual ~UserFacingError() = default;
    virtual QString userFacingMessage() const = 0;
};

/// Turns URLs of one scheme into calls of typed handlers: each route is an exact path, the
/// URL's query items are decoded into the route's input record, and x-callback-url requests
/// ("x-success", "x-error") are answered by opening the caller's URL with the result or the
/// error added. The router never looks at the host: each host has a router of its own.
///
/// Routes are added right after construction, before any URL arrives; after that the router
/// is only read. Everything runs synchronously on the caller's thread.
class URLSchemeRouter
{
public:
    struct Route
    {
        /// Compared exactly with the URL's percent-decoded path ("/open").
        QString path;
        /// The input record's type; null for routes without input.
        const std::type_info *inputType = nullptr;
        /// Decodes the input (when there is one), runs the handler and answers the result's
        /// query items (none without a result). Throws the decoding or handler error.
        std::function<QueryItems(const QueryItems &items)> handler;
    };

    /// The x-callback parameters of a request.
    struct XCallback
    {
        std::optional<QString> xSuccess;
        std::optional<QString> xError;

        static XCallback decode(const QueryItemContainer &container);
    };

    /// A route's input could not be decoded; its message names the parameter.
    class DecodingError : public std::exception, public UserFacingError
    {
    public:
        explicit DecodingError(QueryDecodingError decodingError);

        const QueryDecodingError &decodingError() const { return m_decodingError; }
        /// "Required parameter "code" not found.", ...
        QString message() const { return m_message; }
        QString userFacingMessage() const override { return m_message; }
        const char *what() const noexcept override { return m_what.constData(); }

    private:
        QueryDecodingError m_decodingError;
        QString m_message;
        QByteArray m_what;
    };

    using ErrorHandler = std::function<void(const std::exception &error)>;

    URLSchemeRouter(QString scheme, ErrorHandler errorHandler = {}, QueryItemDecoder decoder = {});

    /// A route with an input record; the handler's result, when it has one, goes to "x-success".
    template<QueryDecodable Input, typename Handler>
    requires std::invocable<Handler, const Input &>
    void addRoute(QString path, Handler handler)
    {
        const QueryItemDecoder decoder = m_decoder;
        m_routes.append(
            { std::move(path), &typeid(Input), [decoder, handler = std::move(handler)](const QueryItems &items) {
                 return resultItems([&] { return handler(decodeInput<Input>(decoder, items)); });
             } });
    }

    /// A route without input.
    template<typename Handler>
    requires std::invocable<Handler>
    void addRoute(QString path, Handler handler)
    {
        m_routes.append({ std::move(path), nullptr,
            [handler = std::move(handler)](const QueryItems &) { return resultItems([&] { return handler(); }); } });
    }

    /// Runs every route whose path matches, answering x-callback requests. True when the URL is
    /// of this router's scheme, whether or not a route matched or succeeded.
    bool handle(const QUrl &url);

    const QString &scheme() const { return m_scheme; }
    const QList<Route> &routes() const { return m_routes; }

    /// Opens the reply URLs of x-callback requests: the desktop's default handler through
    /// `Opening` (a reply nothing opened is told to the user) unless replaced.
    std::function<void(const QUrl &)> openURL;
    ErrorHandler errorHandler;

    /// The message an error reply carries: the error's own message when it is meant for people,
    /// otherwise a general one, so internals never leave the process.
    static QString userFacingMessage(const std::exception &error);
    /// Whether a reply may open `url`: never a local file, inline data, script or this
    /// application's own scheme, nor a URL without a scheme.
    bool isAllowedReplyTarget(const QUrl &url) const;

private:
    template<typename Input> static Input decodeInput(const QueryItemDecoder &decoder, const QueryItems &items)
    {
        try {
            return decoder.decode<Input>(items);
        } catch (const QueryDecodingError &error) {
            throw DecodingError(error);
        }
    }

    template<typename Run> static QueryItems resultItems(Run run)
    {
        using Result = std::invoke_result_t<Run>;
        if constexpr (std::is_void_v<Result>) {
            run();
            return {};
        } else {
            static_assert(QueryEncodable<Result>, "a route's result must be encodable as query items");
            const Result result = run();
            try {
                return QueryItemEncoder().encode(result);
            } catch (...) {
                // A result that cannot be encoded is answered without items.
                return {};
            }
        }
    }

    void sendSuccess(const std::optional<XCallback> &callback, const QueryItems &items);
    void sendError(const std::optional<XCallback> &callback, const std::exception &error);
    /// The reply URL with `items` after its own query items; none when it cannot be formed or
    /// may not be opened.
    std::optional<QUrl> replyURL(const QString &target, const QueryItems &items) const;

    QString m_scheme;
    QueryItemDecoder m_decoder;
    QList<Route> m_routes;
};

} // namespace tunestead
