/*
 * Shows whether catalog look-ups are allowed and offers a button that withdraws the consent. The
 * button only writes the setting; the observer on that same setting then calls render(), which
 * asks the checker for the status and updates the label and the button. A change made in the
 * Permissions tab takes the same path, so the section keeps no copy of the consent.
 */
#include "app/ui/settings_window/catalog_consent_section.h"

#include "app/ui/settings_window/permissions_feature.h"
#include "basics/app_details/app_details.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

CatalogConsentSection::CatalogConsentSection(Settings &userDefaults, QWidget *parent)
    : QGroupBox(QStringLiteral("Online Catalog"), parent)
    , m_userDefaults(userDefaults)
    , m_checker(dependency<MusicKitAuthorizationCheckerKey>())
{
    setObjectName(QStringLiteral("catalogConsentSection"));
    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("catalogConsent"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    auto *row = new QHBoxLayout;
    m_stop = new QPushButton(stopCommand(), this);
    m_stop->setObjectName(QStringLiteral("stopCatalogLookUps"));
    // Nothing is redrawn here: storing the denial reaches the observer below, and render() then
    // hides the button.
    connect(m_stop, &QPushButton::clicked, this,
        [this] { PermissionsFeature::storeCatalogConsent(m_userDefaults, false); });
    row->addWidget(m_stop);
    row->addStretch();
    layout->addLayout(row);
    // The observed value is ignored, since render() takes the status from m_checker on each call.
    m_userDefaults.observe(MusicKitAuthorizationChecker::catalogLookupConsent(), this,
        [this](const std::optional<CatalogLookupConsent> &) { render(); });
    render();
}

void CatalogConsentSection::render()
{
    const QString name = AppDetails::name();
    // Any status but authorized counts as off, so notDetermined gives the same text as a denial.
    const bool allowed = m_checker.currentStatus() == MusicKitAuthorizationStatus::authorized;
    m_status->setText(allowed
            ? QStringLiteral("Catalog look-ups are allowed: ") + name
                + QStringLiteral(" sends each recognized track's title, artist and identifiers to the iTunes Search "
                                 "API and MusicBrainz to look up album titles, release dates and artist information. "
                                 "Without them, music recognition does not start.")
            : QStringLiteral("Catalog look-ups are off: ") + name
                + QStringLiteral(" sends nothing to online music catalogs. To allow them, click Grant Access in the "
                                 "Permissions tab."));
    m_stop->setVisible(allowed);
}

} // namespace tunestead

#include "moc_catalog_consent_section.cpp"
