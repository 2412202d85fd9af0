/*
 * Builds a link whose address carries the app's id as a "ref" query item and opens it through the
 * OpeningClient fetched at construction.
 */
#include "basics/custom_views/ref_link.h"

#include "basics/app_details/app_details.h"
#include "basics/opening/opening.h"
#include "basics/url_extensions/url_extensions.h"
#include "kit/deps/dependency_scope.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcCustomViews, TUNESTEAD_BUNDLE_ID ".CustomViews")
}

RefLink::RefLink(const QString &title, const QString &url, QWidget *parent)
    : LinkLabel(parent)
    , m_url(referredURL(url))
    , m_opening(dependency<OpeningClient>())
{
    if (!m_url.isValid()) {
        qCWarning(lcCustomViews, "RefLink needs an absolute address, got \"%s\"", qUtf8Printable(url));
        // The empty address disables the label, and returning here leaves the signal unconnected.
        setLink(title, QString());
        return;
    }
    // The anchor gets the percent-encoded form, the tooltip the readable one.
    setLink(title, QString::fromUtf8(m_url.toEncoded()));
    setToolTip(m_url.toDisplayString());
    connect(this, &QLabel::linkActivated, this, [this] { open(); });
}

QUrl RefLink::referredURL(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // A relative address parses as valid, so it needs its own check.
    if (!parsed.isValid() || parsed.isRelative())
        return QUrl();
    return addDictionaryAsQueryParameters(parsed, { { QStringLiteral("ref"), AppDetails::idString() } });
}

void RefLink::open() const
{
    if (m_url.isValid())
        Opening::open(m_url, m_opening);
}

} // namespace tunestead

#include "moc_ref_link.cpp"
