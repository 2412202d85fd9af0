#include "app/ui/main_window/channel_settings_page.h"

namespace tunestead {

ChannelSettingsPage::ChannelSettingsPage(ChannelInstance instance, Send send, QWidget *parent)
    : QWidget(parent)
    , m_instance(std::move(instance))
    , m_send(std::move(send))
{
}

void ChannelSettingsPage::update(const ChannelInstance &instance, const ChannelPageInputs &inputs)
{
    if (m_inputs && instance == m_instance && inputs == *m_inputs)
        return;
    m_instance = instance;
    m_inputs = inputs;
    render(instance, inputs);
}

void ChannelSettingsPage::send(ChannelsTabFeature::Action action) const
{
    if (m_send)
        m_send(std::move(action));
}

} // namespace tunestead
