/*
 * Builds the settings page that assigns workflows to automatic runs, manual runs and track events,
 * with one picker for each config key. The pickers share one WorkflowListModel owned by the page,
 * so a reload started from one of them updates them all through the model's changed signal. A
 * user's choice leaves through the picker's callback as an UpdateConfig message, and what a picker
 * shows is read back from the instance's config in showWorkflows(). The model has to exist before
 * the first picker is made, and a picker has no items until its first render().
 */
#include "app/ui/channel_pages/shortcuts_settings_page.h"

#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/workflow_list_model.h"
#include "app/ui/hint.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/spawn.h"
#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tunestead {

namespace {

/// The channel's documentation page; `topic` tells a screen reader which part each link is about.
QString documentationLink(const QString &topic)
{
    return ChannelPageFrame::learnMoreLink(QStringLiteral("channel-shortcuts"), topic);
}

QLabel *warningIcon(QWidget *parent)
{
    auto *icon = new QLabel(parent);
    icon->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    return icon;
}

// Makes a button that reloads the shared listing. Retry and refresh buttons both come from here,
// so they act on the same model and differ in text and place.
AsyncButton *listingButton(const QString &text, WorkflowListModel *workflows, QWidget *parent)
{
    auto *button = new AsyncButton(text, parent);
    // The listing's progress shows in the pickers, not on the button.
    button->progress()->setFixedSize(0, 0);
    // The button's action may outlive the model, so it holds a QPointer, which turns null when the
    // model is destroyed; the action then finishes without doing anything. The pointer is read
    // before the coroutine first suspends and not after it.
    const QPointer<WorkflowListModel> model(workflows);
    button->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->loadWorkflows();
    });
    return button;
}

} // namespace

QString WorkflowPicker::notFoundText(const QString &workflow)
{
    return QStringLiteral("Workflow \"") + workflow + QStringLiteral("\" not found");
}

// Builds three stacked views, for loading, error and choice, and leaves it to render() to show one
// of them. The workflows pointer is borrowed and must stay valid as long as render() can be
// called.
WorkflowPicker::WorkflowPicker(QString key, const QString &label, bool hasRefreshButton, WorkflowListModel *workflows,
    Choose choose, QWidget *parent)
    : QWidget(parent)
    , m_key(std::move(key))
    , m_workflows(workflows)
    , m_choose(std::move(choose))
{
    // The key makes the name distinct, for example "autoWorkflowPicker". The children's names,
    // such as "workflow" and "retry", repeat in every picker, so a lookup has to start from the
    // picker and not from the page.
    setObjectName(m_key + QStringLiteral("Picker"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    // An equal minimum and maximum makes Qt draw a busy indicator, as the listing has no
    // measurable progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(28, 10);
    layout->addWidget(m_progress);

    m_errorView = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(8);
    auto *errorRow = new QHBoxLayout;
    errorRow->addWidget(warningIcon(m_errorView));
    m_errorText = new QLabel(m_errorView);
    m_errorText->setObjectName(QStringLiteral("loadError"));
    // Plain text keeps a message that contains markup characters from being rendered as rich text.
    // The same holds for the warning below, which quotes a workflow name.
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setForegroundRole(QPalette::PlaceholderText);
    errorRow->addWidget(m_errorText, 1);
    errorLayout->addLayout(errorRow);
    m_retry = listingButton(QStringLiteral("Retry"), workflows, m_errorView);
    m_retry->setObjectName(QStringLiteral("retry"));
    errorLayout->addWidget(m_retry, 0, Qt::AlignLeft);
    layout->addWidget(m_errorView);

    m_pickerView = new QWidget(this);
    auto *pickerLayout = new QVBoxLayout(m_pickerView);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(8);
    auto *comboRow = new QHBoxLayout;
    auto *comboLabel = new QLabel(label, m_pickerView);
    comboRow->addWidget(comboLabel);
    m_combo = new QComboBox(m_pickerView);
    // The buddy ties the label to the combo box, which gives assistive tools a name for it.
    comboLabel->setBuddy(m_combo);
    m_combo->setObjectName(QStringLiteral("workflow"));
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    comboRow->addWidget(m_combo, 1);
    pickerLayout->addLayout(comboRow);
    m_warning = new QLabel(m_pickerView);
    m_warning->setObjectName(QStringLiteral("notFound"));
    m_warning->setTextFormat(Qt::PlainText);
    QPalette red = m_warning->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_warning->setPalette(red);
    pickerLayout->addWidget(m_warning);
    if (hasRefreshButton) {
        auto *refreshRow = new QHBoxLayout;
        refreshRow->addStretch(1);
        m_refresh = listingButton(QStringLiteral("Refresh list of workflows"), workflows, m_pickerView);
        m_refresh->setObjectName(QStringLiteral("refresh"));
        refreshRow->addWidget(m_refresh);
        pickerLayout->addLayout(refreshRow);
    }
    layout->addWidget(m_pickerView);

    // Qt emits activated when the user picks an item, even the one already selected, and not when
    // code sets the index. Filling the combo in render() therefore never sends a config change.
    // Picking "None" passes an empty string.
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_combo->itemData(index).toString();
        m_choose(m_key, chosen);
    });
}

// Returns the values a user can pick, starting with the empty one for "None" once the picker has
// been rendered. The hidden row that render() adds for a missing workflow is skipped.
QStringList WorkflowPicker::offeredValues() const
{
    QStringList values;
    auto *list = qobject_cast<QListView *>(m_combo->view());
    for (int row = 0; row < m_combo->count(); ++row) {
        if (!list || !list->isRowHidden(row))
            values.append(m_combo->itemData(row).toString());
    }
    return values;
}

// Brings the picker in line with the model and the stored value. Loading takes precedence over an
// error, and an error over the choice, so exactly one view is visible. The combo is updated even
// while its view is hidden.
void WorkflowPicker::render(const QString &current)
{
    const bool loading = m_workflows->isLoadingWorkflows();
    const std::optional<QString> &error = m_workflows->loadError();
    m_progress->setVisible(loading);
    m_errorView->setVisible(!loading && error.has_value());
    m_pickerView->setVisible(!loading && !error.has_value());
    m_errorText->setText(error.value_or(QString()));

    const QStringList &names = m_workflows->availableWorkflows();
    // A stored choice the listing lacks stays selected, offered to nobody.
    const bool missing = isPresent(current) && !names.contains(current);
    // The expected rows in order: the empty value for "None", the listed names, then the stored
    // name if the listing lacks it. With names A and B and a stored C this gives "", A, B, C, and
    // C's row is hidden.
    QStringList values { QString() };
    values += names;
    if (missing)
        values.append(current);
    const QSignalBlocker blocker(m_combo);
    // Each item set and each choice made is told to a screen reader, even in a picker that ends up
    // as it was: the picker is filled again only when its items changed.
    auto *list = qobject_cast<QListView *>(m_combo->view());
    QStringList held;
    for (int row = 0; row < m_combo->count(); ++row)
        held.append(m_combo->itemData(row).toString());
    // The hidden state has to be compared as well as the values. If C was missing and a new
    // listing is A, B, C, the values are still "", A, B, C, but the last row must now become
    // visible, so the combo is refilled.
    const bool heldMissing = list && m_combo->count() > 0 && list->isRowHidden(m_combo->count() - 1);
    if (held != values || heldMissing != missing) {
        m_combo->clear();
        m_combo->addItem(QStringLiteral("None"), QString());
        for (const QString &name : names)
            m_combo->addItem(name, name);
        if (missing) {
            m_combo->addItem(current, current);
            if (list)
                list->setRowHidden(m_combo->count() - 1, true);
        }
    }
    // Row 0 is "None". A present value is found either among the names or in the appended row; the
    // clamp to 0 below covers a result of -1 from findData().
    const int selected = isPresent(current) ? m_combo->findData(current) : 0;
    if (m_combo->currentIndex() != std::max(selected, 0))
        m_combo->setCurrentIndex(std::max(selected, 0));
    m_warning->setText(missing ? notFoundText(current) : QString());
    m_warning->setVisible(missing);
}

QString ShortcutsSettingsPage::hintText()
{
    return QStringLiteral("Trigger workflows and pass data for recognized tracks (title, artist, URLs, etc.) to your "
                          "automations. ")
        + documentationLink(QStringLiteral("the Workflows channel"));
}

QString ShortcutsSettingsPage::enableText(const ChannelInstance &) const
{
    return QStringLiteral("Enable Workflows channel");
}

ShortcutsSettingsPage::ShortcutsSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(std::move(instance), std::move(send), environment, hintText(), parent)
{
    setObjectName(QStringLiteral("workflowsPage"));
    m_workflows = new WorkflowListModel(this);
    // The environment was copied, not moved, into the base class, so it can still be read here.
    // The hints share this settings object, or the standard one if none was given.
    Settings &settings = environment.settings ? *environment.settings : Settings::standard();

    m_automatic = addSection(QStringLiteral("Automatic"));
    m_autoPublish = addOptionToggle(m_automatic, QStringLiteral("Automatically run a workflow on new tracks"),
        QStringLiteral("autoPublish"), BooleanOptionRule::offUnlessTrue);
    // Picker and hint sit in a column of their own so that showWorkflows() can hide both at once
    // while the toggle stays visible.
    m_autoColumn = new QWidget(m_automatic);
    m_autoColumn->setObjectName(QStringLiteral("autoWorkflowColumn"));
    auto *autoLayout = new QVBoxLayout(m_autoColumn);
    autoLayout->setContentsMargins(0, 0, 0, 0);
    // Built directly because addPicker() would place it in the section's layout instead of this
    // column. It still has to join m_pickers, or it would not be rendered. Inside the constructor
    // a plain send names the moved-from parameter, so this-> is needed to reach the page's own.
    m_pickers.append(new WorkflowPicker(QStringLiteral("autoWorkflow"), QStringLiteral("Workflow"), true, m_workflows,
        [this](const QString &key, const QString &value) { this->send(ChannelsTabFeature::UpdateConfig { key, value }); },
        m_autoColumn));
    autoLayout->addWidget(m_pickers.last());
    autoLayout->addWidget(new Hint(QStringLiteral("This workflow runs after the publish delay passes, like the other "
                                                  "active scrobblers, and is started with **--input-path** and a "
                                                  "JSON file that holds all track information. ")
            + documentationLink(QStringLiteral("workflows run on new tracks")),
        settings, m_autoColumn));
    sectionLayout(m_automatic)->addWidget(m_autoColumn);

    m_manual = addSection(QStringLiteral("Manual runs"));
    addPicker(m_manual, QStringLiteral("manualWorkflow"), QStringLiteral("Workflow"), true);
    sectionLayout(m_manual)->addWidget(
        new Hint(QStringLiteral("Adds \"Send track to\u2026\" to the track menu which can be called as needed. The "
                                "workflow is started with **--input-path** and a JSON file that holds all track "
                                "information. ")
                + documentationLink(QStringLiteral("workflows run by hand")),
            settings, m_manual));

    m_triggers = addSection(QStringLiteral("Workflow Triggers"));
    addPicker(m_triggers, QStringLiteral("onLikeWorkflow"), QStringLiteral("On Like"), false);
    addPicker(m_triggers, QStringLiteral("onUnlikeWorkflow"), QStringLiteral("On Unlike"), false);
    addPicker(m_triggers, QStringLiteral("onForgetWorkflow"), QStringLiteral("On Forget"), true);
    sectionLayout(m_triggers)->addWidget(
        new Hint(QStringLiteral("Trigger workflows when you like, unlike, or delete a track. Like/unlike triggers "
                                "have a 5-second delay to allow undoing accidental taps. ")
                + documentationLink(QStringLiteral("workflow triggers")),
            settings, m_triggers));

    connect(m_workflows, &WorkflowListModel::changed, this, &ShortcutsSettingsPage::showWorkflows);
}

// Adds a picker to the section's layout and to m_pickers, the list that showWorkflows() and
// picker() go through. The key is both the config entry that is read and the one that is updated.
WorkflowPicker *ShortcutsSettingsPage::addPicker(
    QGroupBox *section, const QString &key, const QString &label, bool hasRefreshButton)
{
    auto *picker = new WorkflowPicker(key, label, hasRefreshButton, m_workflows,
        [this](const QString &changed, const QString &value) {
            this->send(ChannelsTabFeature::UpdateConfig { changed, value });
        },
        section);
    sectionLayout(section)->addWidget(picker);
    m_pickers.append(picker);
    return picker;
}

// Searches the pickers by config key and returns null for a key that none of them has.
WorkflowPicker *ShortcutsSettingsPage::picker(const QString &key) const
{
    for (WorkflowPicker *candidate : m_pickers) {
        if (candidate->key() == key)
            return candidate;
    }
    return nullptr;
}

void ShortcutsSettingsPage::renderPage(const ChannelInstance &, const ChannelPageInputs &)
{
    showWorkflows();
}

// Starts the load without waiting for it. The result reaches the pickers through the model's
// changed signal, not through the end of this task.
void ShortcutsSettingsPage::pageAppeared()
{
    spawn(m_workflows->loadWorkflows(), QStringLiteral("ShortcutsSettingsPage"));
}

void ShortcutsSettingsPage::showWorkflows()
{
    const TextMap &config = instance().config;
    // Uses the same key and rule as the toggle made in the constructor, so the column shows
    // exactly when the option counts as on. Its picker is rendered below even while hidden, and so
    // is current when the column appears.
    m_autoColumn->setVisible(readBooleanOption(config, QStringLiteral("autoPublish"), BooleanOptionRule::offUnlessTrue));
    for (WorkflowPicker *shown : std::as_const(m_pickers))
        shown->render(config.value(shown->key()));
}

} // namespace tunestead

#include "moc_shortcuts_settings_page.cpp"
