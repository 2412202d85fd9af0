/*
 * Turns addresses into tagged URLs and hands them to the desktop through an injected client,
 * telling the user when nothing took them. Text addresses and the composed mail pass through
 * `taggedURL`, while `open` takes a finished URL and leaves it unchanged. Links and folders then
 * run as a spawned task whose outcome the caller does not get; `openMail` awaits the same step,
 * `openTellingFailure`, and returns its answer. The client is looked up when a call is made, so a
 * test can replace it beforehand.
 */
#include "basics/opening/opening.h"

#include "basics/app_details/app_details.h"
#include "basics/opening/desktop_launcher.h"
#include "basics/opening/unopened_alert.h"
#include "basics/url_extensions/url_extensions.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"

#include <QLoggingCategory>
#include <QSysInfo>

#include <optional>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcOpening, TUNESTEAD_BUNDLE_ID ".Opening")

QString systemVersionText(const QVersionNumber &version)
{
    // Always major.minor.patch, a missing part written as 0.
    return QStringLiteral("%1.%2.%3").arg(version.majorVersion()).arg(version.minorVersion()).arg(version.microVersion());
}

/// Opens `url` and tells the user when the desktop could not, with `note`.
QCoro::Task<bool> openTellingFailure(OpeningClient client, QUrl url, QString note = {})
{
    const bool opened = co_await client.openURL(url);
    if (!opened) {
        // The scheme only: a mail's text or a folder's path stays out of the log.
        qCWarning(lcOpening, "The desktop opened no %s address", qUtf8Printable(url.scheme()));
        client.showUnopened(url, note);
    }
    co_return opened;
}

// Both parameters are taken by value: the spawned coroutine may still be suspended after
// `Opening::open` has returned, when references to the caller's objects would dangle.
QCoro::Task<void> openInBackground(OpeningClient client, QUrl url)
{
    QCoro::Task<bool> opening = openTellingFailure(std::move(client), std::move(url));
    co_await std::move(opening);
}

/// The URL with "ref", or nothing when `address` is not an absolute URL (logged).
std::optional<QUrl> taggedURL(const QString &address, const QString &ref)
{
    const QUrl url(address, QUrl::StrictMode);
    // Without a scheme the desktop would guess (often a local file), so such text is refused too.
    if (!url.isValid() || url.isRelative()) {
        qCCritical(lcOpening, "Unable to open URL %s", qUtf8Printable(address));
        return std::nullopt;
    }
    // An existing item of that name stays: `?ref=old` with the ref "new" becomes
    // `?ref=old&ref=new`.
    return addDictionaryAsQueryParameters(url, {{QStringLiteral("ref"), ref}});
}

} // namespace

OpeningClient OpeningClient::liveValue()
{
    // `fromString` stops at the first text that is not part of the number, so a kernel version of
    // 6.1.0-13-amd64 gives 6.1.0.
    return {
        [](const QUrl &url) { return openWithDesktop(url); },
        [] { return QVersionNumber::fromString(QSysInfo::kernelVersion()); },
        [](const QUrl &url, const QString &note) { showUnopenedAlert(url, note); },
    };
}

OpeningClient OpeningClient::testValue()
{
    return {
        unimplemented<QCoro::Task<bool>(const QUrl &)>(QStringLiteral("OpeningClient.openURL")),
        unimplemented<QVersionNumber()>(QStringLiteral("OpeningClient.systemVersion")),
        unimplemented<void(const QUrl &, const QString &)>(QStringLiteral("OpeningClient.showUnopened"), returnNormally),
    };
}

QString Opening::feedbackAddress()
{
    return QStringLiteral(TUNESTEAD_FEEDBACK_EMAIL);
}

QString Opening::storePage()
{
    return QStringLiteral(TUNESTEAD_STORE_URL);
}

void Opening::openURL(const QString &address, const QString &ref)
{
    // A refused address ends here: `taggedURL` has logged it, no client is looked up and no alert
    // is shown.
    if (const std::optional<QUrl> url = taggedURL(address, ref))
        open(*url);
}

void Opening::openURL(const QString &address)
{
    openURL(address, AppDetails::idString());
}

void Opening::openStore()
{
    openURL(storePage(), AppDetails::idString());
}

void Opening::open(const QUrl &url)
{
    open(url, dependency<OpeningClient>());
}

void Opening::open(const QUrl &url, const OpeningClient &client)
{
    spawn(openInBackground(client, url), QStringLiteral("Opening.open"));
}

std::optional<QUrl> Opening::feedbackMailURL(const QString &additionalMetadata)
{
    const OpeningClient client = dependency<OpeningClient>();
    const QString subject = AppDetails::name() + u" feedback";
    const QStringList lines{
        AppDetails::name() + u' ' + AppDetails::versionWithBuild(),
        u"Linux " + systemVersionText(client.systemVersion()),
        additionalMetadata,
    };
    // Empty metadata leaves a line break at the end, which trimming removes. Spaces that begin the
    // metadata survive, since the application's name comes first in the block: two spaces,
    // "indented" and two breaks keep the spaces and lose the breaks.
    const QString block = lines.join(u'\n').trimmed();
    const QString body = u"\n\n\n------\n" + block + u"\n\n↑↑↑ Please leave this part in, thanks!\n------";

    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(feedbackAddress());
    mail = addDictionaryAsQueryParameters(mail, {{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    // `taggedURL` parses strictly, so it is given the fully encoded text, in which the body's line
    // breaks travel as %0A. The "ref" item lands last, after subject and body.
    return taggedURL(mail.toString(QUrl::FullyEncoded), AppDetails::idString());
}

QCoro::Task<bool> Opening::openMail(QString additionalMetadata, QString unopenedNote)
{
    const OpeningClient client = dependency<OpeningClient>();
    const std::optional<QUrl> tagged = feedbackMailURL(additionalMetadata);
    if (!tagged)
        co_return false;
    QCoro::Task<bool> opening = openTellingFailure(client, *tagged, std::move(unopenedNote));
    const bool opened = co_await std::move(opening);
    co_return opened;
}

} // namespace tunestead
