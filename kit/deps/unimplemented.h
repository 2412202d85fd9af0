#pragma once

#include "kit/deps/issue_reporting.h"
#include "kit/deps/source_location.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tunestead {

/// Thrown by an operation of a dependency's test value that a test did not override, after
/// the call was reported.
class UnimplementedDependencyError : public std::exception
{
public:
    explicit UnimplementedDependencyError(QString name);
    /// "Client.operation".
    const QString &name() const { return m_name; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_name;
    QByteArray m_what;
};

/// Reports a call of an unimplemented operation named "Client.operation".
void reportUnimplementedCall(const QString &name, SourceLocation location = SourceLocation::current());

/// Tag for `unimplemented()`: after reporting, the operation ends normally (a void result).
struct ReturnNormally
{
};
inline constexpr ReturnNormally returnNormally{};

namespace detail {

template<typename R>
struct UnimplementedResult
{
    static constexpr bool isTask = false;
    using Value = R;
};

template<typename T>
struct UnimplementedResult<QCoro::Task<T>>
{
    static constexpr bool isTask = true;
    using Value = T;
};

// Truth values and counts answer false and 0 after the report; everything else throws.
template<typename T>
inline constexpr bool answersByDefault = std::is_integral_v<T>;

template<typename T>
QCoro::Task<T> unimplementedTask(QString name, std::optional<T> answer, SourceLocation location)
{
    reportUnimplementedCall(name, location);
    if (!answer)
        throw UnimplementedDependencyError(name);
    co_return std::move(*answer);
}

inline QCoro::Task<void> unimplementedVoidTask(QString name, bool throws, SourceLocation location)
{
    reportUnimplementedCall(name, location);
    if (throws)
        throw UnimplementedDependencyError(name);
    co_return;
}

template<typename Signature>
struct Unimplemented;

template<typename R, typename... Args>
struct Unimplemented<R(Args...)>
{
    using Result = UnimplementedResult<R>;
    using Value = typename Result::Value;

    // `answer` empty: throw after the report (or answer false/0 for a truth value or a count).
    static std::function<R(Args...)> make(QString name, std::optional<std::conditional_t<std::is_void_v<Value>, bool, Value>> answer,
                                          SourceLocation location)
    {
        return [name = std::move(name), answer = std::move(answer), location](Args...) -> R {
            if constexpr (std::is_void_v<Value>) {
                if constexpr (Result::isTask)
                    return unimplementedVoidTask(name, !answer.has_value(), location);
                else {
                    reportUnimplementedCall(name, location);
                    if (!answer)
                        throw UnimplementedDependencyError(name);
                }
            } else {
                std::optional<Value> result = answer;
                if constexpr (answersByDefault<Value>) {
                    if (!result)
                        result = Value{};
                }
                if constexpr (Result::isTask)
                    return unimplementedTask<Value>(name, std::move(result), location);
                else {
                    reportUnimplementedCall(name, location);
                    if (!result)
                        throw UnimplementedDependencyError(name);
                    return std::move(*result);
                }
            }
        };
    }
};

} // namespace detail

/// An operation for a dependency's test value: when called it reports an unimplemented call
/// named `name` ("Client.operation"), which fails the running test, and then throws
/// `UnimplementedDependencyError`, except that an operation answering a truth value or a
/// count (bool, an integer, or a task of one) answers false or 0 instead.
/// `QCoro::Task` results report when called and hold the error for the awaiter.
///
///     .markFailed = unimplemented<QCoro::Task<void>(qint64, QString)>("OutboxPersistence.markFailed"),
template<typename Signature>
std::function<Signature> unimplemented(QString name, SourceLocation location = SourceLocation::current())
{
    return detail::Unimplemented<Signature>::make(std::move(name), std::nullopt, location);
}

/// Same, but after the report the operation answers `placeholder` (a value of its result
/// type, or of the task's value type) instead, or, with `returnNormally`, ends without error.
///
///     .userToken = unimplemented<std::optional<QString>()>("ListenBrainzKeychainClient.userToken", std::nullopt),
///     .clear = unimplemented<void()>("ListenBrainzKeychainClient.clear", returnNormally),
template<typename Signature, typename Placeholder>
std::function<Signature> unimplemented(QString name, Placeholder placeholder,
                                       SourceLocation location = SourceLocation::current())
{
    using Value = typename detail::Unimplemented<Signature>::Value;
    if constexpr (std::is_void_v<Value>) {
        static_assert(std::is_same_v<Placeholder, ReturnNormally>, "a void operation takes `returnNormally`");
        return detail::Unimplemented<Signature>::make(std::move(name), true, location);
    } else {
        return detail::Unimplemented<Signature>::make(std::move(name), Value(std::move(placeholder)), location);
    }
}

} // namespace tunestead
