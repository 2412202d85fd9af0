#include "app/ui/channel_pages/auto_post_template_editor.h"

#include "app/channels/web_service/social_post.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/dialogs/template_editor.h"
#include "app/ui/dialogs/template_save_debouncer.h"
#include "kit/deps/dependency_scope.h"

#include <QApplication>
#include <QVBoxLayout>

namespace tunestead {

AutoPostTemplateEditor::AutoPostTemplateEditor(
    Options options, ChannelInstanceID instanceID, ChannelSettingsPage::Send send, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    TemplateEditor::Options editorOptions;
    editorOptions.label = SocialPostPage::templateLabel();
    editorOptions.hintText = m_options.hintText;
    editorOptions.characterCounter = m_options.characterCounter;
    editorOptions.characterLimit = m_options.characterLimit;
    m_editor = new TemplateEditor(editorOptions, settings, this);
    m_editor->setObjectName(QStringLiteral("templateEditor"));
    layout->addWidget(m_editor);

    // The pages' waits all go through the one clock a test can move.
    m_saves = std::make_unique<TemplateSaveDebouncer>(
        dependency<ConnectionTestClock>(), [send, instanceID](QString text) -> QCoro::Task<void> {
            send(ChannelsTabFeature::UpdateConfig { SocialPost::autoTemplateKey(), text, instanceID });
            co_return;
        });
    connect(m_editor, &TemplateEditor::templateStringChanged, this,
        [this](const QString &text) { m_saves->edited(text); });
    // What was kept for the user while they typed is drawn as the channel reads it once they leave.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (m_shown && old && m_editor->isAncestorOf(old) && !(now && m_editor->isAncestorOf(now)))
            render(*m_shown, m_enabledChannels);
    });
}

AutoPostTemplateEditor::~AutoPostTemplateEditor()
{
    // The focus leaves the editor while QWidget deletes it, after this editor's members are gone.
    disconnect(m_focusWatch);
    flush();
}

void AutoPostTemplateEditor::flush()
{
    m_saves->flush();
}

void AutoPostTemplateEditor::render(const ChannelInstance &instance, const QStringList &enabledChannels)
{
    const TemplateEditorPlaceholders placeholders
        = SocialPostPage::samplePlaceholders(enabledChannels, m_options.samples);
    if (placeholders != m_editor->placeholders())
        m_editor->setPlaceholders(placeholders);
    m_shown = instance;
    m_enabledChannels = enabledChannels;
    if (m_saves->hasPendingText() || m_saves->isSaving())
        return;
    // A text the user has just saved (an emptied template, which the channel reads as its default)
    // stays under their cursor instead of changing while they type.
    const QWidget *focus = QApplication::focusWidget();
    if (focus && m_editor->isAncestorOf(focus)
        && m_editor->templateString() == instance.config.value(SocialPost::autoTemplateKey()))
        return;
    const QString stored = m_options.postTemplate(instance.config);
    if (stored != m_editor->templateString())
        m_editor->setTemplateString(stored);
}

} // namespace tunestead

#include "moc_auto_post_template_editor.cpp"
