#include "app/ui/settings_window/settings_form.h"

#include "app/channels/channel_registry.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tunestead::settings_form {

QHBoxLayout *labelled(const QString &label, QWidget *control)
{
    auto *row = new QHBoxLayout;
    auto *text = new QLabel(label);
    text->setBuddy(control);
    row->addWidget(text);
    row->addWidget(control, 1);
    return row;
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget *hint(const QString &text, QWidget *parent)
{
    return note(text, parent);
}

SettingKey<bool> showHints()
{
    return { QStringLiteral("showHints"), true };
}

SettingKey<QStringList> enabledChannels()
{
    return ChannelRegistry::enabledChannelsSetting();
}

} // namespace tunestead::settings_form
