/*
 * Builds the settings page of one channel, sends the user's edits out as messages and shows the
 * stored values that come back. The constructor makes only the fields the channel's type allows
 * and leaves them without values; render fills them. Between renders m_shown keeps the instance
 * last displayed, which decides whether a field's text may be replaced.
 */
#include "app/ui/main_window/basic_channel_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tunestead {

namespace {

const QString kBaseURL = QStringLiteral("baseURL");

} // namespace

bool BasicChannelPage::editsDisplayName(ChannelType type)
{
    return type == ChannelType::lbCompatible || type == ChannelType::customRocksky;
}

// Builds on editsDisplayName, so a type added there gets an address field as well; maloja gets the
// address field alone.
bool BasicChannelPage::editsBaseURL(ChannelType type)
{
    return editsDisplayName(type) || type == ChannelType::maloja;
}

// No parent is passed here, so giving the page an owner falls to the caller.
ChannelSettingsPageFactory BasicChannelPage::factory()
{
    return [](const ChannelInstance &instance, Send send) { return new BasicChannelPage(instance, std::move(send)); };
}

BasicChannelPage::BasicChannelPage(ChannelInstance instance, Send send, QWidget *parent)
    : ChannelSettingsPage(instance, std::move(send), parent)
{
    setObjectName(QStringLiteral("channelPage"));
    auto *layout = new QVBoxLayout(this);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_type = new QLabel(this);
    m_type->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(m_title);
    titles->addWidget(m_type);
    header->addLayout(titles, 1);
    m_enabled = new QCheckBox(enabledLabel(), this);
    m_enabled->setObjectName(QStringLiteral("enabledSwitch"));
    header->addWidget(m_enabled, 0, Qt::AlignTop);
    layout->addLayout(header);
    // The clicked signal comes from the user's action and not from setChecked, so render can set
    // the box without sending SetEnabled back. The lambda needs this-> because the constructor's
    // parameter, already moved from, hides the member send.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool checked) { this->send(ChannelsTabFeature::SetEnabled { checked }); });

    auto *form = new QFormLayout;
    if (editsDisplayName(instance.channelType)) {
        m_name = new QLineEdit(this);
        m_name->setObjectName(QStringLiteral("displayNameField"));
        m_nameError = makeErrorLabel(this, QStringLiteral("displayNameError"));
        form->addRow(nameLabel(), m_name);
        // The empty label keeps the message in the field column, right under its input.
        form->addRow(QString(), m_nameError);
        // Sent when Return is pressed or the focus leaves, not at each keystroke; setText in
        // render does not set it off.
        connect(m_name, &QLineEdit::editingFinished, this,
            [this] { this->send(ChannelsTabFeature::UpdateDisplayName { m_name->text() }); });
    }
    if (editsBaseURL(instance.channelType)) {
        m_baseURL = new QLineEdit(this);
        m_baseURL->setObjectName(QStringLiteral("baseURLField"));
        m_baseURL->setPlaceholderText(QStringLiteral("https://"));
        m_baseURLError = makeErrorLabel(this, QStringLiteral("baseURLError"));
        form->addRow(baseURLLabel(), m_baseURL);
        form->addRow(QString(), m_baseURLError);
        connect(m_baseURL, &QLineEdit::editingFinished, this,
            [this] { this->send(ChannelsTabFeature::UpdateBaseURL { m_baseURL->text() }); });
    }
    layout->addLayout(form);

    auto *comingSoon = new QLabel(comingSoonText(), this);
    comingSoon->setForegroundRole(QPalette::PlaceholderText);
    comingSoon->setWordWrap(true);
    layout->addWidget(comingSoon);
    m_saveError = makeErrorLabel(this, QStringLiteral("saveError"));
    layout->addWidget(m_saveError);
    // Takes up the spare height, so the rows above stay together at the top.
    layout->addStretch(1);
}

void BasicChannelPage::render(const ChannelInstance &instance, const ChannelPageInputs &inputs)
{
    m_title->setText(instance.displayName);
    m_type->setText(displayName(instance.channelType));
    m_enabled->setChecked(instance.isEnabled);
    // A field shows the stored value whenever that changes (also when a failed save put the old
    // one back); a rejected entry stays in the field beside its message.
    if (m_name && (!m_shown || m_shown->displayName != instance.displayName))
        m_name->setText(instance.displayName);
    // The first render fills the field because m_shown is still unset. Later ones compare this one
    // entry, so a change to the name or the switch leaves a half-typed address alone.
    if (m_baseURL && (!m_shown || m_shown->config.value(kBaseURL) != instance.config.value(kBaseURL)))
        m_baseURL->setText(instance.config.value(kBaseURL));
    // Exists only together with its field, and is updated even when the stored name stayed the
    // same, as after a rejected entry.
    if (m_nameError)
        showMessage(m_nameError, inputs.displayNameError);
    if (m_baseURLError)
        showMessage(m_baseURLError, inputs.baseURLError);
    showMessage(m_saveError, inputs.saveError);
    // Has to come last: set any earlier, the comparisons above would find the new instance equal
    // to itself and leave the fields with old text.
    m_shown = instance;
}

} // namespace tunestead

#include "moc_basic_channel_page.cpp"
