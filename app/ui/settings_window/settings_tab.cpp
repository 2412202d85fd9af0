/*
 * Builds the whole settings form once, in its constructor, as a column of sections inside a single
 * content widget that is handed to the scroll area at the end. Every section works on the same
 * settings store, and some also get the clients they need from `sources`.
 */
#include "app/ui/settings_window/settings_tab.h"

#include "app/ui/settings_window/catalog_consent_section.h"
#include "app/ui/settings_window/general_settings_section.h"
#include "app/ui/settings_window/recognition_settings_section.h"
#include "app/ui/settings_window/startup_settings_section.h"
#include "app/ui/settings_window/timing_settings_section.h"
#include "app/ui/settings_window/widgets_settings_section.h"

#include <QVBoxLayout>

namespace tunestead {

SettingsTab::SettingsTab(Sources sources, QWidget *parent)
    : FittedScrollArea(parent)
{
    setObjectName(QStringLiteral("settingsTab"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(12);
    // Dereferenced without a check: `userDefaults` is null unless the caller sets it, and it must
    // be set.
    Settings &defaults = *sources.userDefaults;
    column->addWidget(new GeneralSettingsSection(defaults, sources.isEnabled, sources.waitUntilReady, content));
    column->addWidget(new StartupSettingsSection(defaults, sources.loginItem, content));
    column->addWidget(new WidgetsSettingsSection(defaults, sources.isEnabled, sources.waitUntilReady, content));
    column->addWidget(new TimingSettingsSection(defaults, content));
    column->addWidget(new RecognitionSettingsSection(defaults, sources.recognitionKeychain, content));
    column->addWidget(new CatalogConsentSection(defaults, content));
    // Takes up spare height, so that the sections keep to the top.
    column->addStretch();
    setContent(content);
}

} // namespace tunestead

#include "moc_settings_tab.cpp"
