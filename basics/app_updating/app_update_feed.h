#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <variant>

namespace tunestead {

/// A newer version than the running one, and the page that offers it.
struct AppUpdate
{
    QString version;
    QUrl page;

    bool operator==(const AppUpdate &) const = default;
};

/// The update feed: a JSON object naming the newest version and its page,
///
///     {"version": "2.2.0", "page": "https://tunestead.org/releases/2.2.0"}
class AppUpdateFeed
{
public:
    AppUpdateFeed() = delete;

    struct UpToDate
    {
        bool operator==(const UpToDate &) const = default;
    };
    /// The feed could not be read; `message` says why, for the log and the user.
    struct Invalid
    {
        QString message;
        bool operator==(const Invalid &) const = default;
    };
    using Outcome = std::variant<UpToDate, AppUpdate, Invalid>;

    /// What the feed document says for `currentVersion`. Only a version above the running one
    /// with an http or https page is an update.
    static Outcome evaluate(const QByteArray &document, const QString &currentVersion);
};

} // namespace tunestead
