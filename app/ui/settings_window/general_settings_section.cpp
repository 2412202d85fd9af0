/*
 * Builds the General section and keeps it in step with two sources: the stored settings and the
 * store that loads the workflow names. The check boxes and pickers are bound to settings, while
 * render() decides which of the nested controls are visible. A change of the click action rebuilds
 * the picker's options and then renders; a change in the store only renders.
 */
#include "app/ui/settings_window/general_settings_section.h"

#include "app/services/notification_service.h"
#include "app/ui/hint.h"
#include "app/ui/settings_window/settings_form.h"
#include "app/ui/settings_window/setting_bindings.h"
#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tunestead {

namespace {

using namespace setting_bindings;
namespace options = click_action_options;

} // namespace

// The containers are nested so that hiding one hides all that depends on it: m_clickControls holds
// the click picker and m_workflowControl, which holds the progress bar, the error and the workflow
// picker. The observers come after the widgets because render() and rebuildClickOptions() use the
// member pointers without a null check.
GeneralSettingsSection::GeneralSettingsSection(Settings &userDefaults, click_action_options::IsEnabled isEnabled,
    const click_action_options::WaitUntilReady &waitUntilReady, QWidget *parent)
    : QGroupBox(QStringLiteral("General"), parent)
    , m_userDefaults(userDefaults)
    , m_isEnabled(std::move(isEnabled))
    , m_store(GeneralSettingsFeature::State {})
{
    setObjectName(QStringLiteral("generalSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto *notifications = new QCheckBox(QStringLiteral("Show notification when a track is recognized"), this);
    notifications->setObjectName(QStringLiteral("showTrackNotifications"));
    bindSetting(notifications, m_userDefaults, NotificationService::showTrackNotifications());
    layout->addWidget(notifications);

    m_clickControls = new QWidget(this);
    auto *clickLayout = new QVBoxLayout(m_clickControls);
    // The left margin of 20 indents the click controls under the check box they depend on.
    clickLayout->setContentsMargins(20, 0, 0, 0);
    clickLayout->setSpacing(12);
    m_clickPicker = new QComboBox(m_clickControls);
    m_clickPicker->setObjectName(QStringLiteral("notificationClickAction"));
    clickLayout->addLayout(settings_form::labelled(QStringLiteral("When clicked"), m_clickPicker));

    m_workflowControl = new QWidget(m_clickControls);
    auto *workflowLayout = new QVBoxLayout(m_workflowControl);
    workflowLayout->setContentsMargins(0, 0, 0, 0);
    m_workflowProgress = new QProgressBar(m_workflowControl);
    m_workflowProgress->setObjectName(QStringLiteral("workflowProgress"));
    // With minimum and maximum both 0, QProgressBar shows a busy indicator; the fetch reports no
    // progress to display.
    m_workflowProgress->setRange(0, 0);
    m_workflowProgress->setMaximumWidth(120);
    m_workflowProgress->setTextVisible(false);
    workflowLayout->addWidget(m_workflowProgress);

    m_workflowError = new QWidget(m_workflowControl);
    auto *errorLayout = new QVBoxLayout(m_workflowError);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(8);
    auto *errorRow = new QHBoxLayout;
    auto *warning = new QLabel(m_workflowError);
    warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_workflowErrorText = new QLabel(m_workflowError);
    m_workflowErrorText->setObjectName(QStringLiteral("workflowLoadError"));
    m_workflowErrorText->setWordWrap(true);
    m_workflowErrorText->setForegroundRole(QPalette::PlaceholderText);
    errorRow->addWidget(warning, 0, Qt::AlignTop);
    errorRow->addWidget(m_workflowErrorText, 1);
    errorLayout->addLayout(errorRow);
    auto *retry = new QPushButton(QStringLiteral("Retry"), m_workflowError);
    retry->setObjectName(QStringLiteral("retryWorkflows"));
    // Retry sends the same action as showEvent(), so both go through one loading path.
    connect(retry, &QPushButton::clicked, this, [this] { m_store.send(GeneralSettingsFeature::LoadWorkflows {}); });
    errorLayout->addWidget(retry, 0, Qt::AlignLeft);
    workflowLayout->addWidget(m_workflowError);

    // The row is a widget of its own because a layout cannot be hidden, and render() has to hide
    // the label and the picker together.
    m_workflowPickerRow = new QWidget(m_workflowControl);
    m_workflowPicker = new QComboBox(m_workflowPickerRow);
    m_workflowPicker->setObjectName(QStringLiteral("notificationClickWorkflow"));
    auto *pickerRow = settings_form::labelled(QStringLiteral("Workflow"), m_workflowPicker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    m_workflowPickerRow->setLayout(pickerRow);
    workflowLayout->addWidget(m_workflowPickerRow);
    clickLayout->addWidget(m_workflowControl);
    layout->addWidget(m_clickControls);

    auto *hints = new QCheckBox(QStringLiteral("Show hints throughout the app"), this);
    hints->setObjectName(QStringLiteral("showHints"));
    bindSetting(hints, m_userDefaults, Hint::showHintsKey());
    layout->addWidget(hints);
    layout->addWidget(settings_form::hint(hintText(), m_userDefaults, this));

    rebuildClickOptions();
    m_userDefaults.observe(NotificationService::showTrackNotifications(), this, [this](bool) { render(); });
    // The options depend on the stored choice as well: a chosen type that is not enabled is still
    // listed. If Deezer is stored but disabled, picking Spotify drops Deezer from the list.
    m_userDefaults.observe(NotificationService::notificationClickAction(), this, [this](const auto &) {
        rebuildClickOptions();
        render();
    });
    // No render() is needed here, because visibility depends on the settings and the store, not on
    // which channels are enabled.
    settings_form::followEnabledChannels(this, m_userDefaults, waitUntilReady, [this] { rebuildClickOptions(); });
    connect(&m_store, &StoreBase::changed, this, &GeneralSettingsSection::render);
    render();
}

QString GeneralSettingsSection::hintText()
{
    return QStringLiteral("Hints are the explanatory sections with the info icon to the left. Like this one!");
}

void GeneralSettingsSection::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    // Qt also delivers show events when the window system shows the window again, such as after it
    // was minimized, so the names are fetched then too.
    m_store.send(GeneralSettingsFeature::LoadWorkflows {});
}

void GeneralSettingsSection::rebuildClickOptions()
{
    // The choice a click acts on is shown, also when its channel was deleted; a stored text it
    // does not act on shows as "Do nothing". Either stays stored.
    const ClickAction chosen
        = options::notificationClickChoice(m_userDefaults.value(NotificationService::notificationClickAction()));
    // Each entry pairs a label with the value to store; "Do nothing" carries none.
    QList<Entry<std::optional<QString>>> entries;
    for (const ClickAction &option : options::notificationClickOptions(m_isEnabled, chosen))
        entries.append({ options::notificationLabel(option), options::encode(option) });
    // The stored value goes through the same choice and encoding as the entries, so the two can be
    // compared. A text that names no type becomes none, which is the value of "Do nothing".
    bindSetting(m_clickPicker, m_userDefaults, NotificationService::notificationClickAction(), entries,
        [](const std::optional<QString> &stored) { return options::encode(options::notificationClickChoice(stored)); });
}

void GeneralSettingsSection::render()
{
    const auto &state = m_store.state();
    m_clickControls->setVisible(m_userDefaults.value(NotificationService::showTrackNotifications()));
    const ClickAction action
        = options::notificationClickChoice(m_userDefaults.value(NotificationService::notificationClickAction()));
    // The action comes from the same choice function as the picker's selection, so the workflow
    // controls go with "Run workflow". An empty action compares unequal to the type and hides
    // them.
    m_workflowControl->setVisible(action == ChannelType::shortcuts);
    // Exactly one of the three gets shown: the progress bar while loading, otherwise the error if
    // there is one, otherwise the picker.
    m_workflowProgress->setVisible(state.isLoadingWorkflows);
    m_workflowError->setVisible(!state.isLoadingWorkflows && state.workflowLoadError.has_value());
    m_workflowPickerRow->setVisible(!state.isLoadingWorkflows && !state.workflowLoadError);
    m_workflowErrorText->setText(state.workflowLoadError.value_or(QString()));
    // render() runs on many changes that leave the names alone, so the picker is refilled only
    // when they differ from the list kept in its property. The count test covers the first call:
    // the unset property reads as an empty list and equals the empty state, yet the "None" entry
    // is still missing. From then on the count is at least 1.
    if (m_workflowPicker->property("tunestead.names").toStringList() != state.availableWorkflows
        || m_workflowPicker->count() == 0) {
        m_workflowPicker->setProperty("tunestead.names", state.availableWorkflows);
        // "None" comes first, so two workflow names give three entries.
        QList<Entry<QString>> entries { { QStringLiteral("None"), QString() } };
        for (const QString &name : state.availableWorkflows)
            entries.append({ name, name });
        bindSetting(m_workflowPicker, m_userDefaults, NotificationService::notificationClickWorkflow(), entries);
    }
}

} // namespace tunestead

#include "moc_general_settings_section.cpp"
