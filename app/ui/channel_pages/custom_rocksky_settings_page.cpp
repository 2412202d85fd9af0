/*
 * Adds the server fields to the account page it derives from and turns their edits into actions
 * for the tab. Typing changes only the drafts; when editing finishes, a commit compares the
 * trimmed draft with the stored instance and yields an action or nothing. The drafts are filled
 * when the page appears and when a different instance is rendered, so a redraw of the same
 * instance leaves typed text alone. The stored address, not the draft, decides which server a key
 * is checked against.
 */
#include "app/ui/channel_pages/custom_rocksky_settings_page.h"

#include "app/channels/custom_rocksky/custom_rocksky_client.h"
#include "app/ui/channel_pages/boolean_option.h"
#include "app/ui/channel_pages/field_text.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependencies.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tunestead {

namespace {

QString configValue(const ChannelInstance &instance, const QString &key)
{
    return instance.config.value(key);
}

QString baseURLOf(const ChannelInstance &instance)
{
    return configValue(instance, QStringLiteral("baseURL"));
}

/// The text with Markdown's special characters escaped, so a name shows as typed.
QString markdownEscaped(const QString &text)
{
    QString escaped;
    // A name such as my_radio becomes my\_radio. The escaped characters are all ASCII, so the two
    // halves of a surrogate pair are copied unchanged.
    for (const QChar c : text) {
        if (QStringLiteral("\\`*_{}[]()#+-.!<>|~").contains(c))
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

void CustomRockskyServerDrafts::load(const ChannelInstance &instance)
{
    displayNameDraft = instance.displayName;
    baseURLDraft = baseURLOf(instance);
    xrpcBaseURLDraft = configValue(instance, xrpcBaseURLKey());
}

void CustomRockskyServerDrafts::setDisplayNameDraft(const QString &text)
{
    displayNameDraft = firstCharacters(text, maximumNameLength);
}

// A blank draft is replaced by the stored name, which sendCommit() then puts back into the field.
// Trimming comes before the comparison, so "Home " over a stored "Home" sends nothing.
std::optional<ChannelsTabFeature::Action> CustomRockskyServerDrafts::commitDisplayName(const ChannelInstance &instance)
{
    const QString name = trimmedSpacesAndTabs(displayNameDraft);
    if (!isPresent(name)) {
        displayNameDraft = instance.displayName;
        return std::nullopt;
    }
    if (name == instance.displayName)
        return std::nullopt;
    return ChannelsTabFeature::UpdateDisplayName { name };
}

// No validity check happens here: an emptied or malformed address is sent as well, as long as it
// differs from the stored one, and the tab's answer comes back as inputs.baseURLError.
std::optional<ChannelsTabFeature::Action> CustomRockskyServerDrafts::commitBaseURL(const ChannelInstance &instance) const
{
    const QString address = trimmedSpacesAndTabs(baseURLDraft);
    if (address == baseURLOf(instance))
        return std::nullopt;
    return ChannelsTabFeature::UpdateBaseURL { address };
}

std::optional<ChannelsTabFeature::Action> CustomRockskyServerDrafts::commitXrpcBaseURL(const ChannelInstance &instance)
{
    const QString address = trimmedSpacesAndTabs(xrpcBaseURLDraft);
    // Empty is valid because the address is optional; emptying the field over a stored address
    // sends an update with an empty value. An invalid address is not sent and stays in the draft
    // beside its message.
    const bool valid = address.isEmpty() || ChannelsTabFeature::isValidBaseURL(address);
    if (!valid) {
        xrpcBaseURLError = ChannelsTabFeature::invalidBaseURLMessage();
        return std::nullopt;
    }
    // A valid value clears the message even when it is the one already stored.
    xrpcBaseURLError.reset();
    if (address == configValue(instance, xrpcBaseURLKey()))
        return std::nullopt;
    return ChannelsTabFeature::UpdateConfig { xrpcBaseURLKey(), address };
}

CustomRockskySettingsPage::CustomRockskySettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : RockskyAccountPage(std::move(instance), std::move(send), std::move(environment), hintMarkdown(), parent)
{
    QGroupBox *server = addSection(QStringLiteral("Server"));
    server->setObjectName(QStringLiteral("serverSection"));
    QVBoxLayout *layout = sectionLayout(server);
    const QStringList labels { QStringLiteral("Display Name"), QStringLiteral("LB-compatible API URL"),
        QStringLiteral("XRPC API URL (optional)") };
    // Takes the two pointers by reference so that each call fills a pair of members. The
    // connections below use those members, so the fields must be added first.
    const auto addField = [&](const QString &label, const QString &name, QLineEdit *&field, QLabel *&error) {
        const PageWidgets::ServerField added = PageWidgets::addServerField(layout, server, label, labels, name);
        field = added.field;
        error = added.error;
    };
    addField(labels[0], QStringLiteral("displayName"), m_displayName, m_displayNameError);
    addField(labels[1], QStringLiteral("baseURL"), m_baseURL, m_baseURLError);
    addField(labels[2], QStringLiteral("xrpcBaseURL"), m_xrpcBaseURL, m_xrpcBaseURLError);
    auto *caption = new QLabel(serverCaption(), server);
    caption->setObjectName(QStringLiteral("serverCaption"));
    caption->setWordWrap(true);
    caption->setTextFormat(Qt::PlainText);
    caption->setForegroundRole(QPalette::PlaceholderText);
    QFont small = caption->font();
    // A 10 point font becomes 8.5 points.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    layout->addWidget(caption);

    // textEdited fires for the user's edits but not for setText(), so writing the shortened text
    // back does not call this handler again. The field is rewritten only when the draft differs,
    // because setText() moves the cursor to the end.
    connect(m_displayName, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_drafts.setDisplayNameDraft(text);
        if (m_displayName->text() != m_drafts.displayNameDraft)
            m_displayName->setText(m_drafts.displayNameDraft);
    });
    connect(m_baseURL, &QLineEdit::textEdited, this, [this](const QString &text) { m_drafts.baseURLDraft = text; });
    connect(m_xrpcBaseURL, &QLineEdit::textEdited, this, [this](const QString &text) { m_drafts.xrpcBaseURLDraft = text; });
    // The constructor's parameter hides instance() and has been moved from, hence
    // this->instance(), which reads the current instance at commit time. editingFinished comes on
    // Return and on losing focus, so a commit may run with nothing changed; the comparison with
    // the stored value then keeps it from sending.
    connect(m_displayName, &QLineEdit::editingFinished, this,
        [this] { sendCommit(m_drafts.commitDisplayName(this->instance())); });
    connect(m_baseURL, &QLineEdit::editingFinished, this, [this] { sendCommit(m_drafts.commitBaseURL(this->instance())); });
    connect(m_xrpcBaseURL, &QLineEdit::editingFinished, this,
        [this] { sendCommit(m_drafts.commitXrpcBaseURL(this->instance())); });

    addAccountSections();
}

QString CustomRockskySettingsPage::displayTitle(const ChannelInstance &instance)
{
    return instance.isEnabled && isPresent(instance.displayName) ? instance.displayName : fallbackTitle();
}

QString CustomRockskySettingsPage::hintMarkdown()
{
    return QStringLiteral("Scrobble your recognized tracks to a custom Rocksky instance. ")
        + learnMoreLink(QStringLiteral("channel-rocksky-compatible"), QStringLiteral("custom Rocksky"));
}

QString CustomRockskySettingsPage::serverCaption()
{
    return QStringLiteral("Enter the scrobbling URL (e.g., https://audioscrobbler.rocksky.app). The XRPC API URL is "
                          "only needed for track links (e.g., https://api.rocksky.app).");
}

QString CustomRockskySettingsPage::pageTitle(const ChannelInstance &instance) const
{
    return displayTitle(instance);
}

// Follows displayTitle(): an instance named Home reads "Enable Home scrobbling" while it is on and
// "Enable Custom Rocksky instance scrobbling" while it is off.
QString CustomRockskySettingsPage::enableText(const ChannelInstance &instance) const
{
    return QStringLiteral("Enable ") + displayTitle(instance) + QStringLiteral(" scrobbling");
}

RockskyAccountPage::Check CustomRockskySettingsPage::validator() const
{
    // The address is copied when the check is made, so the check does not touch the page while it
    // runs, and a later address change needs a new check.
    const QString baseURL = baseURLOf(instance());
    return [baseURL](QString key, CancellationToken token) -> QCoro::Task<RockskyValidatedUser> {
        const CustomRockskyClient client = dependency<CustomRockskyClient>();
        // Captures of a coroutine lambda live in the closure, not in the coroutine frame. This
        // local copy stays valid while the check is suspended, even if the closure is gone by
        // then.
        const QString address = baseURL;
        QCoro::Task<RockskyValidatedUser> checking = client.validateToken(key, address, token);
        RockskyValidatedUser user = co_await std::move(checking);
        co_return user;
    };
}

bool CustomRockskySettingsPage::hasServer() const
{
    return isPresent(baseURLOf(instance()));
}

// The name is typed by the user and lands inside Markdown, so it is escaped here; pageTitle() and
// enableText() pass it on as it is.
QString CustomRockskySettingsPage::entryPromptMarkdown(const ChannelInstance &instance) const
{
    return QStringLiteral("Enter your API key to connect to ") + markdownEscaped(displayTitle(instance)) + u'.';
}

// Reads the stored instance, so typing a name or an address changes nothing here until the commit
// has reached it.
bool CustomRockskySettingsPage::showsAccount(const ChannelInstance &instance) const
{
    return instance.isEnabled && isPresent(instance.displayName) && isPresent(baseURLOf(instance));
}

// Until the page has appeared, m_loaded is empty and would differ from any instance; m_appeared
// keeps a render from loading before then.
void CustomRockskySettingsPage::renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs)
{
    // The drafts load again when another instance is shown, never over what is being typed.
    if (m_appeared && m_loaded != instance.instanceID)
        load();
    // The first two messages come from the tab with each render. The XRPC message is kept in the
    // drafts, because the page checks that address itself.
    showMessage(m_displayNameError, inputs.displayNameError);
    showMessage(m_baseURLError, inputs.baseURLError);
    showMessage(m_xrpcBaseURLError, m_drafts.xrpcBaseURLError);
    RockskyAccountPage::renderPage(instance, inputs);
}

void CustomRockskySettingsPage::pageAppeared()
{
    m_appeared = true;
    load();
}

void CustomRockskySettingsPage::load()
{
    m_loaded = instance().instanceID;
    m_drafts.load(instance());
    showDrafts();
    // The qualified call runs the base's step alone; a virtual call would reach pageAppeared()
    // above, which calls load() again without end. It also repeats the base's step whenever
    // another instance is loaded.
    RockskyAccountPage::pageAppeared();
}

// setText() does not emit textEdited, so filling the fields does not write back into the drafts.
void CustomRockskySettingsPage::showDrafts()
{
    m_displayName->setText(m_drafts.displayNameDraft);
    m_baseURL->setText(m_drafts.baseURLDraft);
    m_xrpcBaseURL->setText(m_drafts.xrpcBaseURLDraft);
    showMessage(m_xrpcBaseURLError, m_drafts.xrpcBaseURLError);
}

void CustomRockskySettingsPage::sendCommit(std::optional<ChannelsTabFeature::Action> action)
{
    // A blank name goes back to the stored one; an XRPC check shows or clears its message.
    if (m_displayName->text() != m_drafts.displayNameDraft)
        m_displayName->setText(m_drafts.displayNameDraft);
    showMessage(m_xrpcBaseURLError, m_drafts.xrpcBaseURLError);
    // Sending comes last, so the field and the message already match the drafts when the action is
    // handed over.
    if (action)
        send(std::move(*action));
}

} // namespace tunestead

#include "moc_custom_rocksky_settings_page.cpp"
