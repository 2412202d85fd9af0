/*
 * Holds the part that channel settings pages share: it keeps the instance and inputs last shown
 * and passes new ones to the subclass's `render` when either differs. Edits go the other way, as
 * actions through the callback given at construction.
 */
#include "app/ui/main_window/channel_settings_page.h"

#include <QLabel>

namespace tunestead {

ChannelSettingsPage::ChannelSettingsPage(ChannelInstance instance, Send send, QWidget *parent)
    : QWidget(parent)
    , m_instance(std::move(instance))
    , m_send(std::move(send))
{
}

void ChannelSettingsPage::update(const ChannelInstance &instance, const ChannelPageInputs &inputs)
{
    // `m_inputs` stays empty until the first call, so that call renders even when the instance
    // equals the constructor's.
    if (m_inputs && instance == m_instance && inputs == *m_inputs)
        return;
    // Stored before `render`, so `instance()` already returns the new value there.
    m_instance = instance;
    m_inputs = inputs;
    render(instance, inputs);
}

QLabel *ChannelSettingsPage::makeErrorLabel(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Messages may quote what the user typed: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    label->setPalette(palette);
    label->hide();
    return label;
}

void ChannelSettingsPage::showMessage(QLabel *label, const std::optional<QString> &message)
{
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
}

void ChannelSettingsPage::send(ChannelsTabFeature::Action action) const
{
    if (m_send)
        m_send(std::move(action));
}

} // namespace tunestead

#include "moc_channel_settings_page.cpp"
