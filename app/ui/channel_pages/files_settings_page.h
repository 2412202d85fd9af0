#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"

class QGroupBox;
class QLabel;
class QWidget;

namespace tunestead {

class AsyncButton;
class FilesSettingsModel;

/// The settings page of the Files channel: the export folder the application keeps (chosen,
/// shown, opened in the file manager), the two export formats of the instance ("exportJSONL" on
/// unless "false", "exportCSV" off unless "true"), and the rewrite of every export file.
class FilesSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    FilesSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    FilesSettingsModel *model() const { return m_model; }
    QGroupBox *folderSection() const { return m_folderSection; }
    QGroupBox *formatsSection() const { return m_formatsSection; }
    QWidget *locationRow() const { return m_location; }
    QLabel *locationValue() const { return m_locationValue; }
    QWidget *notice() const { return m_notice; }
    AsyncButton *changeFolderButton() const { return m_changeFolder; }
    AsyncButton *openFolderButton() const { return m_openFolder; }
    AsyncButton *regenerateButton() const { return m_regenerate; }
    QCheckBox *jsonlToggle() const { return m_jsonl; }
    QCheckBox *csvToggle() const { return m_csv; }
    QLabel *regenerationError() const { return m_regenerationError; }

    static QString title() { return QStringLiteral("Local Files"); }
    static QString hintText();

protected:
    QString pageTitle(const ChannelInstance &) const override { return title(); }
    QString enableText(const ChannelInstance &) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;

private:
    void showFolder();

    FilesSettingsModel *m_model = nullptr;
    QGroupBox *m_folderSection = nullptr;
    QGroupBox *m_formatsSection = nullptr;
    QWidget *m_location = nullptr;
    QLabel *m_locationValue = nullptr;
    QWidget *m_notice = nullptr;
    AsyncButton *m_changeFolder = nullptr;
    AsyncButton *m_openFolder = nullptr;
    AsyncButton *m_regenerate = nullptr;
    QCheckBox *m_jsonl = nullptr;
    QCheckBox *m_csv = nullptr;
    QLabel *m_regenerationError = nullptr;
};

} // namespace tunestead
