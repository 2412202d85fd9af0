#pragma once

#include "app/ui/channel_pages/social_page_support.h"
#include "app/ui/main_window/channel_settings_page.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class Settings;
class TemplateEditor;
class TemplateSaveDebouncer;

/// The post template of a social channel's settings page: the template editor over the
/// instance's "autoTemplate" as its channel reads it (with the channel's default), offering the sample
/// placeholders of the enabled channels. Edits reach the tab as `updateConfig` once per pause of
/// the typing and in order; a text still waiting is sent when the page goes away. Each save names
/// the page's instance, so one that lands after the selection moved stays with it.
class AutoPostTemplateEditor : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        SocialPostPage::SampleSet samples;
        QString hintText;
        std::function<int(const QString &)> characterCounter;
        int characterLimit = 0;
        /// The template the instance's posts are made from, as the editor shows it.
        std::function<QString(const TextMap &config)> postTemplate;
    };

    AutoPostTemplateEditor(Options options, ChannelInstanceID instanceID, ChannelSettingsPage::Send send,
        Settings &settings, QWidget *parent = nullptr);
    ~AutoPostTemplateEditor() override;

    /// The instance's template and the placeholders of the channels enabled now. A text being
    /// typed stays as it is until its save went through, and a saved one while the editor has
    /// focus.
    void render(const ChannelInstance &instance, const QStringList &enabledChannels);

    TemplateEditor *editor() const { return m_editor; }
    /// Sends what waits now.
    void flush();

private:
    Options m_options;
    TemplateEditor *m_editor = nullptr;
    std::unique_ptr<TemplateSaveDebouncer> m_saves;
    std::optional<ChannelInstance> m_shown;
    QStringList m_enabledChannels;
    QMetaObject::Connection m_focusWatch;
};

} // namespace tunestead
