/*
 * Shows a picker for what a click on the widget opens and keeps its entries in step with the
 * enabled services and the stored choice. The constructor fills it once, then registers the same
 * rebuild for a change of either. Each rebuild reads the setting afresh and binds the picker to
 * the new entries.
 */
#include "app/ui/settings_window/widgets_settings_section.h"

#include "app/ui/settings_window/setting_bindings.h"
#include "app/ui/settings_window/settings_form.h"
#include "app/url_scheme_handling/widget_open_router.h"
#include "kit/settings/settings.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace tunestead {

namespace options = click_action_options;

// Holds userDefaults by reference, so the settings must outlive this section. isEnabled is kept
// too, since every rebuild passes it on.
WidgetsSettingsSection::WidgetsSettingsSection(Settings &userDefaults, click_action_options::IsEnabled isEnabled,
    const click_action_options::WaitUntilReady &waitUntilReady, QWidget *parent)
    : QGroupBox(QStringLiteral("Widgets"), parent)
    , m_userDefaults(userDefaults)
    , m_isEnabled(std::move(isEnabled))
{
    setObjectName(QStringLiteral("widgetsSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    m_picker = new QComboBox(this);
    m_picker->setObjectName(QStringLiteral("widgetClickAction"));
    layout->addLayout(settings_form::labelled(pickerLabel(), m_picker));
    layout->addWidget(settings_form::hint(hintText(), m_userDefaults, this));
    // Needs m_picker to exist already, as the rebuild binds it.
    rebuildOptions();
    m_userDefaults.observe(WidgetOpenRouter::widgetClickAction(), this, [this](const auto &) { rebuildOptions(); });
    // Enabling a channel can change the entries while the stored choice stays the same, which the
    // observer above would not notice.
    settings_form::followEnabledChannels(this, m_userDefaults, waitUntilReady, [this] { rebuildOptions(); });
}

QString WidgetsSettingsSection::pickerLabel()
{
    return QStringLiteral("When the \"Now Playing\" widget is clicked");
}

QString WidgetsSettingsSection::hintText()
{
    return QStringLiteral("When the selected service doesn't know the track, clicking the widget will do nothing.");
}

void WidgetsSettingsSection::rebuildOptions()
{
    // As in the general section: the choice a click acts on, its channel enabled or not.
    const ClickAction chosen = options::widgetClickChoice(m_userDefaults.value(WidgetOpenRouter::widgetClickAction()));
    QList<setting_bindings::Entry<std::optional<QString>>> entries;
    for (const ClickAction &option : options::widgetClickOptions(m_isEnabled, chosen))
        entries.append({ options::widgetLabel(option), options::encode(option) });
    // The stored value goes through the same choice and encoding as the entries, so both are
    // compared in one form.
    setting_bindings::bindSetting(m_picker, m_userDefaults, WidgetOpenRouter::widgetClickAction(), entries,
        [](const std::optional<QString> &stored) { return options::encode(options::widgetClickChoice(stored)); });
}

} // namespace tunestead

#include "moc_widgets_settings_section.cpp"
