#pragma once

#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <functional>

namespace tunestead {

/// How `Opening` reaches the desktop (dependency "openingClient"). Live: QDesktopServices and
/// the kernel's version; in tests every operation reports an unimplemented call unless set.
struct OpeningClient
{
    /// Opens the URL with its default handler (browser, mail program); false when nothing did.
    std::function<bool(const QUrl &)> openURL;
    /// The running system's version, for the feedback mail.
    std::function<QVersionNumber()> systemVersion;

    static constexpr const char *dependencyName = "openingClient";
    static OpeningClient liveValue();
    static OpeningClient testValue();
};

/// Opens web pages and the mail program, always tagging the address with a "ref" query item
/// naming the application, and composes the feedback mail.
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
    /// Opens a feedback mail to the product's feedback address whose body carries the
    /// application's and the system's version, followed by `additionalMetadata`.
    static void openMail(const QString &additionalMetadata);

    static QString feedbackAddress();
    static QString storePage();
};

} // namespace tunestead
