#include "basics/opening/opening.h"

#include "basics/app_details/app_details.h"
#include "basics/url_extensions/url_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QSysInfo>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcOpening, TUNESTEAD_BUNDLE_ID ".Opening")

QString systemVersionText(const QVersionNumber &version)
{
    // Always major.minor.patch, a missing part written as 0.
    return QStringLiteral("%1.%2.%3").arg(version.majorVersion()).arg(version.minorVersion()).arg(version.microVersion());
}

} // namespace

OpeningClient OpeningClient::liveValue()
{
    return {
        [](const QUrl &url) { return QDesktopServices::openUrl(url); },
        [] { return QVersionNumber::fromString(QSysInfo::kernelVersion()); },
    };
}

OpeningClient OpeningClient::testValue()
{
    return {
        unimplemented<bool(const QUrl &)>(QStringLiteral("OpeningClient.openURL")),
        unimplemented<QVersionNumber()>(QStringLiteral("OpeningClient.systemVersion")),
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
    const QUrl url(address, QUrl::StrictMode);
    // Without a scheme the desktop would guess (often a local file), so such text is refused too.
    if (!url.isValid() || url.isRelative()) {
        qCCritical(lcOpening, "Unable to open URL %s", qUtf8Printable(address));
        return;
    }
    dependency<OpeningClient>().openURL(addDictionaryAsQueryParameters(url, {{QStringLiteral("ref"), ref}}));
}

void Opening::openURL(const QString &address)
{
    openURL(address, AppDetails::idString());
}

void Opening::openStore()
{
    openURL(storePage(), AppDetails::idString());
}

void Opening::openMail(const QString &additionalMetadata)
{
    const QString subject = AppDetails::name() + u" feedback";
    const QStringList lines{
        AppDetails::name() + u' ' + AppDetails::versionWithBuild(),
        u"Linux " + systemVersionText(dependency<OpeningClient>().systemVersion()),
        additionalMetadata,
    };
    const QString block = lines.join(u'\n').trimmed();
    const QString body = u"\n\n\n------\n" + block + u"\n\n↑↑↑ Please leave this part in, thanks!\n------";

    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(feedbackAddress());
    mail = addDictionaryAsQueryParameters(mail, {{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    openURL(mail.toString(QUrl::FullyEncoded), AppDetails::idString());
}

} // namespace tunestead
