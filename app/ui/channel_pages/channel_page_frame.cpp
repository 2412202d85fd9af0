#include "app/ui/channel_pages/channel_page_frame.h"

#include "app/channels/channel_keychain.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/hint.h"
#include "app/ui/wheel_focus.h"
#include "app/ui/wrapping_check_box.h"
#include "basics/custom_views/ref_link.h"
#include "basics/view_extensions/view_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

constexpr int kSectionSpacing = 12;

/// The default button that Return in `field` presses: the one shown and enabled in the field's
/// section. Another section's button is not the field's (an address is not the token's).
QPushButton *defaultButtonFor(const QWidget *field, const QWidget *page)
{
    const QWidget *section = field->parentWidget();
    while (section && section != page && !qobject_cast<const QGroupBox *>(section))
        section = section->parentWidget();
    if (!section)
        return nullptr;
    for (QPushButton *button : section->findChildren<QPushButton *>()) {
        if (button->isDefault() && button->isEnabled() && button->isVisibleTo(page))
            return button;
    }
    return nullptr;
}

} // namespace

QString ChannelPageFrame::documentationAddress(const QString &slug)
{
    return QStringLiteral("https://tunestead.org/docs/") + slug + u'/';
}

QString ChannelPageFrame::learnMoreLink(const QString &slug, const QString &topic)
{
    // The link's title describes it to a screen reader: every page's link reads "Learn more…".
    return u'[' + learnMore() + QStringLiteral("](")
        + RefLink::referredURL(documentationAddress(slug)).toString(QUrl::FullyEncoded) + QStringLiteral(" \"")
        + linkDescription(topic) + QStringLiteral("\")");
}

QString ChannelPageFrame::linkDescription(const QString &topic)
{
    return QStringLiteral("The documentation about ") + topic;
}

ChannelPageFrame::ChannelPageFrame(ChannelInstance instance, Send send, ChannelPageEnvironment environment,
    QString hintMarkdown, QWidget *parent)
    : ChannelSettingsPage(std::move(instance), std::move(send), parent)
{
    setObjectName(QStringLiteral("channelPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_header = new ChannelConfigHeader(QString(), this);
    outer->addWidget(m_header);

    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("form"));
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setSpacing(kSectionSpacing);

    auto *first = new QGroupBox(form);
    first->setObjectName(QStringLiteral("enableSection"));
    auto *firstLayout = new QVBoxLayout(first);
    m_enable = new WrappingCheckBox(first);
    m_enable->setObjectName(QStringLiteral("enableToggle"));
    firstLayout->addWidget(m_enable);
    Settings &settings = environment.settings ? *environment.settings : Settings::standard();
    m_hint = new Hint(std::move(hintMarkdown), settings, first);
    firstLayout->addWidget(m_hint);
    formLayout->addWidget(first);
    connect(m_enable, &QCheckBox::clicked, this, [this](bool checked) {
        this->send(ChannelsTabFeature::SetEnabled { checked });
        // What shows is what the tab holds, once it hands the page the changed instance.
        m_enable->setChecked(this->instance().isEnabled);
    });

    m_saveError = makeErrorLabel(form, QStringLiteral("saveError"));
    formLayout->addWidget(m_saveError);

    m_sections = new QWidget(form);
    m_sections->setObjectName(QStringLiteral("sections"));
    m_sectionsLayout = new QVBoxLayout(m_sections);
    m_sectionsLayout->setContentsMargins(0, 0, 0, 0);
    m_sectionsLayout->setSpacing(kSectionSpacing);
    formLayout->addWidget(m_sections);
    formLayout->addStretch(1);

    // The detail pane scrolls the page with what is above it, so the form takes the height it needs.
    outer->addWidget(form, 1);
    // The pane scrolls: the wheel turned over a picker scrolls it, unless the picker was chosen.
    wheel_focus::guardControls(this);

    onAppearOnce(this, [this] {
        pageAppeared();
        // Not spawned: the keyring may stay away for as long as the page lives.
        QCoro::Task<void> following = followKeychain(dependency<ChannelKeychainStore>(), m_lifetime.token());
        Q_UNUSED(following);
    });
}

ChannelPageFrame::~ChannelPageFrame()
{
    m_lifetime.cancel();
}

QCoro::Task<void> ChannelPageFrame::followKeychain(std::shared_ptr<KeychainStore> store, CancellationToken token)
{
    if (!store)
        co_return;
    const QPointer<ChannelPageFrame> guard(this);
    for (;;) {
        QCoro::Task<bool> waiting = store->changed(token);
        const bool changed = co_await std::move(waiting);
        if (!changed || !guard)
            co_return;
        keychainChanged();
    }
}

void ChannelPageFrame::keyPressEvent(QKeyEvent *event)
{
    // A page is no dialog, so nothing presses a default button by itself: a field lets Return pass
    // (after it has committed), and the button of the field's section takes it.
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto *field = qobject_cast<const QLineEdit *>(focusWidget());
    if (isReturn && field && isAncestorOf(field) && !m_ownReturn.contains(field)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (QPushButton *button = defaultButtonFor(field, this)) {
            button->click();
            event->accept();
            return;
        }
    }
    ChannelSettingsPage::keyPressEvent(event);
}

void ChannelPageFrame::handlesReturnItself(QLineEdit *field)
{
    m_ownReturn.append(field);
}

QGroupBox *ChannelPageFrame::addSection(const QString &title)
{
    auto *section = new QGroupBox(title, m_sections);
    auto *layout = new QVBoxLayout(section);
    layout->setSpacing(kSectionSpacing);
    m_sectionsLayout->addWidget(section);
    return section;
}

QVBoxLayout *ChannelPageFrame::sectionLayout(QGroupBox *section)
{
    return qobject_cast<QVBoxLayout *>(section->layout());
}

QCheckBox *ChannelPageFrame::addOptionToggle(
    QGroupBox *section, const QString &label, const QString &key, BooleanOptionRule rule)
{
    auto *toggle = new WrappingCheckBox(label, section);
    toggle->setObjectName(key + QStringLiteral("Toggle"));
    sectionLayout(section)->addWidget(toggle);
    m_options.append({ toggle, key, rule });
    connect(toggle, &QCheckBox::clicked, this, [this, toggle, key, rule](bool checked) {
        this->send(ChannelsTabFeature::UpdateConfig { key, booleanOptionText(checked) });
        toggle->setChecked(readBooleanOption(this->instance().config, key, rule));
    });
    return toggle;
}

void ChannelPageFrame::renderPage(const ChannelInstance &, const ChannelPageInputs &)
{
}

void ChannelPageFrame::pageAppeared()
{
}

void ChannelPageFrame::keychainChanged()
{
}

void ChannelPageFrame::render(const ChannelInstance &instance, const ChannelPageInputs &inputs)
{
    m_header->setTitle(pageTitle(instance));
    m_enable->setText(enableText(instance));
    m_enable->setChecked(instance.isEnabled);
    showMessage(m_saveError, inputs.saveError);
    for (const OptionToggle &option : std::as_const(m_options))
        option.toggle->setChecked(readBooleanOption(instance.config, option.key, option.rule));
    m_sections->setVisible(instance.isEnabled);
    renderPage(instance, inputs);
}

} // namespace tunestead

#include "moc_channel_page_frame.cpp"
