/*
 * Joins a Rocksky server's key check to the token model and shows the account sections according
 * to the instance and the stored account. A check's answer passes through `checkedWithDID`, which
 * turns the optional "did" into an entry to store or one to remove. Model changes and page renders
 * both end in `showAccount`. That method and `renderPage` use the section widgets without a null
 * test, so `addAccountSections` has to run before either.
 */
#include "app/ui/channel_pages/rocksky_account_page.h"

#include "app/ui/channel_pages/token_authorization_view.h"

#include <QGroupBox>
#include <QPointer>
#include <QVBoxLayout>

namespace tunestead {

namespace {

// The parameters are taken by value so that they live in the coroutine frame: `check` must outlast
// the task it returns. A user with "did:plc:abc" yields one extra entry; a user without one yields
// "did" as a stale entry.
QCoro::Task<ValidatedToken> checkedWithDID(RockskyAccountPage::Check check, QString key, CancellationToken token)
{
    QCoro::Task<RockskyValidatedUser> checking = check(std::move(key), std::move(token));
    const RockskyValidatedUser user = co_await std::move(checking);
    ValidatedToken accepted { .username = user.username, .extraEntries = {}, .staleEntries = {} };
    if (user.did)
        accepted.extraEntries.append({ RockskyAccountPage::didEntry(), *user.did });
    else
        accepted.staleEntries.append(RockskyAccountPage::didEntry());
    co_return accepted;
}

} // namespace

RockskyAccountPage::RockskyAccountPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QString hintMarkdown, QWidget *parent)
    : ChannelPageFrame(instance, send, std::move(environment), std::move(hintMarkdown), parent)
{
    m_account = new TokenCredentialsModel(instance.instanceID, std::move(send), this);
    // Asked at the time of a save or test, not here: `hasServer` is virtual, and a derived page is
    // not yet built while this constructor runs.
    m_account->setServerCheck([this] { return hasServer(); });
    connect(m_account, &TokenCredentialsModel::changed, this, &RockskyAccountPage::showAccount);
}

TokenCredentialsModel::Validate RockskyAccountPage::storingDID(Check check)
{
    return [check](QString key, CancellationToken token) {
        return checkedWithDID(check, std::move(key), std::move(token));
    };
}

void RockskyAccountPage::addAccountSections()
{
    // The page's server as it stands when a button is clicked.
    const QPointer<RockskyAccountPage> page(this);
    // The lambda may outlive the page, hence the `QPointer`. With the page gone the `Check` is
    // empty, and calling it throws `std::bad_function_call` into the awaited task.
    TokenCredentialsModel::Validate validate = [page](QString key, CancellationToken token) {
        const Check check = page ? page->validator() : Check();
        return checkedWithDID(check, std::move(key), std::move(token));
    };
    m_authorizationSection = addSection(QStringLiteral("Authorization"));
    m_authorizationSection->setObjectName(QStringLiteral("authorizationSection"));
    m_authorization
        = new TokenAuthorizationView(m_account, validate, m_authorizationSection, TokenAuthorizationView::apiKey());
    sectionLayout(m_authorizationSection)->addWidget(m_authorization);

    m_automaticSection = addSection(QStringLiteral("Automatic"));
    m_automaticSection->setObjectName(QStringLiteral("automaticSection"));
    addOptionToggle(m_automaticSection, QStringLiteral("Automatically scrobble new tracks"),
        QStringLiteral("autoPublish"), BooleanOptionRule::onUnlessFalse);
}

bool RockskyAccountPage::showsAccount(const ChannelInstance &instance) const
{
    return instance.isEnabled;
}

void RockskyAccountPage::renderPage(const ChannelInstance &instance, const ChannelPageInputs &)
{
    m_authorization->setIntroduction(entryPromptMarkdown(instance));
    showAccount();
}

void RockskyAccountPage::pageAppeared()
{
    m_account->loadStoredUsername();
}

void RockskyAccountPage::keychainChanged()
{
    m_account->loadStoredUsername();
}

void RockskyAccountPage::showAccount()
{
    const bool shown = showsAccount(instance());
    m_authorizationSection->setVisible(shown);
    // An enabled instance without a stored account shows "Authorization" alone; "Automatic" joins
    // it once a key is saved and leaves again after a disconnect.
    m_automaticSection->setVisible(shown && m_account->storedUsername().has_value());
}

} // namespace tunestead

#include "moc_rocksky_account_page.cpp"
