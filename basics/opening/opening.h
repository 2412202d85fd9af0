#pragma once

#include <QString>
#include <QUrl>
#include <QVersionNumber>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// How `Opening` reaches the desktop (dependency "openingClient"). Live: the desktop's launcher,
/// the kernel's version and an alert; in tests every operation reports an unimplemented call
/// unless set.
struct OpeningClient
{
    /// Opens the URL with its default handler (browser, mail program, file manager); answers
    /// whether the desktop opened it.
    std::function<QCoro::Task<bool>(const QUrl &)> openURL;
    /// The running system's version, for the feedback mail.
    std::function<QVersionNumber()> systemVersion;
    /// Tells the user that the desktop could not open `url`, with its address or path to copy,
    /// and the caller's note (none when empty).
    std::function<void(const QUrl &, const QString &note)> showUnopened;

    static constexpr const char *dependencyName = "openingClient";
    static OpeningClient liveValue();
    static OpeningClient testValue();
};

/// Opens web pages, folders and the mail program, and composes the feedback mail. Web pages
/// are always tagged with a "ref" query item naming the application. When the desktop cannot
/// open something, the user is told so, with its address.
class Opening
{
public:
    Opening() = delete;

    /// Parses `address`, appends the query item "ref" = `ref` and opens it. An address that is not
    /// an absolute URL is logged and not opened.
    static void openURL(const QString &address, const QString &ref);
    /// `openURL(address, AppDetails::idString())`.
    static void openURL(const QString &address);
    /// The store page, tagged with `AppDetails::idString()`.
    static void openStore();
    /// Opens `url` as it is (a link already tagged, a folder), through `client` when given.
    static void open(const QUrl &url);
    static void open(const QUrl &url, const OpeningClient &client);
    /// Opens a feedback mail to the product's feedback address whose body carries the
    /// application's and the system's version, followed by `additionalMetadata`. Answers whether
    /// a mail program took it; when none did, the user has been told, with `unopenedNote`.
    static QCoro::Task<bool> openMail(QString additionalMetadata, QString unopenedNote = {});
    /// The feedback mail's mailto address, as `openMail` opens it; none when it cannot be made.
    static std::optional<QUrl> feedbackMailURL(const QString &additionalMetadata);

    static QString feedbackAddress();
    static QString storePage();
};

} // namespace tunestead
