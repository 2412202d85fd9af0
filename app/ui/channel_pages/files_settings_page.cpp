/*
 * Builds the Files page once in the constructor and afterwards only switches its widgets. The
 * model holds the folder and the last regeneration error; its changed signal and the frame's
 * renderPage both lead to showFolder, which copies that state into the widgets. The buttons go the
 * other way: their actions call the model's coroutines, and the results come back through changed.
 * The format toggles are made by the frame's addOptionToggle, and this page only enables or
 * disables them.
 */
#include "app/ui/channel_pages/files_settings_page.h"

#include "app/services/folder_access/exports_folder_access.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/files_settings_model.h"
#include "app/ui/hint.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tunestead {

namespace {

// Moves the children into a new holder, which then owns them; the final stretch packs them to the
// left.
QWidget *row(QWidget *parent, std::initializer_list<QWidget *> children)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *child : children) {
        child->setParent(holder);
        layout->addWidget(child);
    }
    layout->addStretch(1);
    return holder;
}

} // namespace

// Being static, it can be called in the base class initializer, before the page's own members
// exist.
QString FilesSettingsPage::hintText()
{
    return QStringLiteral("Automatically stores info about recognized tracks on your local drive. ")
        + learnMoreLink(QStringLiteral("channel-files"), QStringLiteral("file export"));
}

QString FilesSettingsPage::enableText(const ChannelInstance &) const
{
    return QStringLiteral("Enable file export");
}

FilesSettingsPage::FilesSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(std::move(instance), std::move(send), environment, hintText(), parent)
{
    setObjectName(QStringLiteral("filesPage"));
    enableToggle()->setToolTip(QStringLiteral("Export recognized tracks to local files"));
    // The page is the model's parent and so deletes it.
    m_model = new FilesSettingsModel(dependency<ExportsFolderAccessKey>(), this);
    Settings &settings = environment.settings ? *environment.settings : Settings::standard();

    m_folderSection = addSection(QStringLiteral("Output Folder"));
    QVBoxLayout *folder = sectionLayout(m_folderSection);

    // Labels and buttons made without a parent here get one when row() adopts them.
    auto *locationLabel = new QLabel(QStringLiteral("Location"));
    m_locationValue = new QLabel;
    m_locationValue->setObjectName(QStringLiteral("locationValue"));
    // A folder name may contain characters such as "<b>"; as plain text they show literally
    // instead of being taken as markup.
    m_locationValue->setTextFormat(Qt::PlainText);
    m_locationValue->setTextInteractionFlags(Qt::NoTextInteraction);
    // A folder's path is the user's: a long one takes more lines, not a wider window.
    m_locationValue->setWordWrap(true);
    m_location = new QWidget(m_folderSection);
    m_location->setObjectName(QStringLiteral("location"));
    auto *locationLayout = new QVBoxLayout(m_location);
    locationLayout->setContentsMargins(0, 0, 0, 0);
    locationLayout->setSpacing(12);
    locationLayout->addWidget(row(m_location, { locationLabel, m_locationValue }));
    // Made here but placed in the button row further down, outside m_location, so hiding the
    // location does not hide it; showFolder switches it separately.
    m_openFolder = new AsyncButton(QStringLiteral("Open in File Manager"));
    m_openFolder->setObjectName(QStringLiteral("openFolder"));
    folder->addWidget(m_location);

    auto *warning = new QLabel;
    warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    warning->setObjectName(QStringLiteral("noticeIcon"));
    // The label holds only a picture, so assistive tools need this name to have something to read.
    warning->setAccessibleName(QStringLiteral("Warning"));
    warning->setAccessibleDescription(QStringLiteral("Warning sign"));
    auto *noticeText = new QLabel(QStringLiteral("Select a folder to enable file exports"));
    noticeText->setWordWrap(true);
    m_notice = row(m_folderSection, { warning, noticeText });
    m_notice->setObjectName(QStringLiteral("notice"));
    folder->addWidget(m_notice);

    // One button, placed before "Open in File Manager" or alone below the notice.
    m_changeFolder = new AsyncButton(QStringLiteral("Change Folder\u2026"));
    m_changeFolder->setObjectName(QStringLiteral("changeFolder"));
    folder->addWidget(row(m_folderSection, { m_changeFolder, m_openFolder }));

    m_formatsSection = addSection(QStringLiteral("Export Formats"));
    m_jsonl = addOptionToggle(
        m_formatsSection, QStringLiteral("JSONL"), QStringLiteral("exportJSONL"), BooleanOptionRule::onUnlessFalse);
    m_jsonl->setToolTip(QStringLiteral("Export to JSON Lines format (one JSON object per line)"));
    m_csv = addOptionToggle(
        m_formatsSection, QStringLiteral("CSV"), QStringLiteral("exportCSV"), BooleanOptionRule::offUnlessTrue);
    m_csv->setToolTip(QStringLiteral("Export to CSV format (comma-separated values)"));
    auto *regenerateColumn = new QWidget(m_formatsSection);
    auto *columnLayout = new QVBoxLayout(regenerateColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(8);
    m_regenerate = new AsyncButton(QStringLiteral("Regenerate all files"), regenerateColumn);
    m_regenerate->setObjectName(QStringLiteral("regenerate"));
    // The alignment keeps the button at its own width instead of stretching it over the column.
    columnLayout->addWidget(m_regenerate, 0, Qt::AlignLeft);
    m_regenerationError = makeErrorLabel(regenerateColumn, QStringLiteral("regenerationError"));
    columnLayout->addWidget(m_regenerationError);
    columnLayout->addWidget(new Hint(QStringLiteral("Fully regenerates all exported files across all months. Use "
                                                    "this if files were accidentally deleted or damaged."),
        settings, regenerateColumn));
    sectionLayout(m_formatsSection)->addWidget(regenerateColumn);

    // The actions hold a guarded pointer and do nothing once the model is gone.
    const QPointer<FilesSettingsModel> model(m_model);
    m_changeFolder->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->changeFolder();
    });
    // The instance is read at the click, not when the page is built, so the action uses the
    // configuration shown at that moment. It is copied, so the running action keeps that one even
    // if the page moves on.
    m_openFolder->setAction([this, model]() -> QCoro::Task<void> {
        const ChannelInstance shown = this->instance();
        if (model)
            co_await model->openFolder(shown);
    });
    m_regenerate->setAction([this, model]() -> QCoro::Task<void> {
        const ChannelInstance shown = this->instance();
        if (model)
            co_await model->regenerateAllFiles(shown);
    });
    connect(m_model, &FilesSettingsModel::changed, this, &FilesSettingsPage::showFolder);
    // The model's constructor emits nothing, so the first state is drawn here. It has to come
    // last, because showFolder uses widgets from both sections.
    showFolder();
}

// Both arguments go unused: what this page draws itself comes from the model.
void FilesSettingsPage::renderPage(const ChannelInstance &, const ChannelPageInputs &)
{
    showFolder();
}

// Safe to repeat, as it sets each widget from the model's current state and keeps none of its own.
// With no folder, the notice shows, "Change Folder" is prominent, and the toggles and regeneration
// are off; with one, all of this is reversed.
void FilesSettingsPage::showFolder()
{
    const bool located = m_model->showsLocation();
    m_location->setVisible(located);
    m_notice->setVisible(!located);
    m_openFolder->setVisible(located);
    m_changeFolder->setProminent(!located);
    // Empty while there is no folder, when the location is hidden anyway.
    m_locationValue->setText(m_model->folderDisplayText());
    const bool formats = m_model->formatsEnabled();
    m_jsonl->setEnabled(formats);
    m_csv->setEnabled(formats);
    m_regenerate->setAllowed(formats);
    // Folder changes come through here too, so an error is passed on again until the next
    // regeneration clears it.
    showMessage(m_regenerationError, m_model->regenerationError());
}

} // namespace tunestead

#include "moc_files_settings_page.cpp"
