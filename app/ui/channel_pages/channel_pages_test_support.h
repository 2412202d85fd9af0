#pragma once

// What the settings-page tests share: an instance to show, a recorder of the actions a page sends,
// a keychain that refuses chosen entries, the pane-like host that hands a page its instance, and
// the Channels tab that shows the real pages.

#include "app/channels/channel_configuration_state.h"
#include "app/ui/channel_pages/channel_pages.h"
#include "app/ui/main_window/channel_settings_page.h"
#include "app/ui/main_window/channels_tab.h"
#include "app/ui/main_window/channels_tab_test_support.h"
#include "kit/settings/settings.h"
#include "kit/async/clock.h"
#include "kit/keychain/memory_keychain_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

namespace tunestead::testing {

inline ChannelInstance pageInstance(ChannelType type, const QString &id, bool enabled = true, TextMap config = {},
    const QString &displayName = {})
{
    ChannelInstance instance;
    instance.instanceID = ChannelInstanceID(id);
    instance.channelType = type;
    instance.displayName = displayName.isEmpty() ? id : displayName;
    instance.isEnabled = enabled;
    instance.config = std::move(config);
    return instance;
}

/// The label in `page` that names `field` (its buddy), if any.
inline const QLabel *labelOf(const QWidget *page, const QWidget *field)
{
    for (const QLabel *label : page->findChildren<QLabel *>()) {
        if (label->buddy() == field)
            return label;
    }
    return nullptr;
}

/// Every action a page sent, in order.
struct SentActions
{
    QList<ChannelsTabFeature::Action> actions;

    ChannelSettingsPage::Send sender()
    {
        return [this](ChannelsTabFeature::Action action) { actions.append(std::move(action)); };
    }
    int authCompletedCount() const
    {
        int count = 0;
        for (const auto &action : actions)
            count += std::holds_alternative<ChannelsTabFeature::AuthCompleted>(action) ? 1 : 0;
        return count;
    }
};

/// An in-memory keychain whose writes fail for the chosen entries, and whose removals fail while
/// `failsRemovals` is on; everything else works.
class SelectiveKeychainStore : public MemoryKeychainStore
{
public:
    QSet<QString> refusedEntries;
    bool failsRemovals = false;

    /// Tells the keychain's waiters of a change, as the Secret Service's store does once it has
    /// read the keyring again (an unlock, an Allow, a removal another part of the program made).
    void announce() { announceChange(); }

    QCoro::Task<void> set(const QString &service, const QString &account, const QString &value) override
    {
        if (refusedEntries.contains(account))
            return refuse();
        return MemoryKeychainStore::set(service, account, value);
    }
    QCoro::Task<void> removeAll(const QString &service) override
    {
        if (failsRemovals)
            return refuse();
        return MemoryKeychainStore::removeAll(service);
    }
    QCoro::Task<void> remove(const QString &service, const QString &account) override
    {
        if (failsRemovals)
            return refuse();
        return MemoryKeychainStore::remove(service, account);
    }

private:
    static QCoro::Task<void> refuse()
    {
        throw KeychainError::interactionNotAllowed();
        co_return;
    }
};

/// A window holding one page, as the detail pane does: it shows the page and hands it each
/// changed instance.
struct PageHost
{
    QWidget window;
    ChannelSettingsPage *page = nullptr;

    explicit PageHost(ChannelSettingsPage *shown, const ChannelInstance &instance, const ChannelPageInputs &inputs = {})
        : page(shown)
    {
        auto *layout = new QVBoxLayout(&window);
        page->setParent(&window);
        layout->addWidget(page);
        page->update(instance, inputs);
        window.resize(430, 560);
        window.show();
        settle();
    }

    /// Lets every layout reach its final size. A part shown or hidden makes its parent's layout
    /// ask again on the next turn of the event loop, one level up per turn, so after a single turn
    /// an ancestor can still hold the room of a part that has gone (an empty band on screen).
    void settle()
    {
        int depth = 0;
        for (const QWidget *widget : window.findChildren<QWidget *>()) {
            int level = 0;
            for (const QWidget *up = widget; up != &window; up = up->parentWidget())
                ++level;
            depth = std::max(depth, level);
        }
        for (int turn = 0; turn <= depth; ++turn)
            QCoreApplication::processEvents();
    }

    void saveScreenshot(const QString &name)
    {
        settle();
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        window.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    }
};

} // namespace tunestead::testing

namespace tunestead::testing {

/// A service's token check as a fake client answers it: records each call, waits `delay` on the
/// test clock (none: answers at once) and then answers `answer(token)`, which may throw.
struct ScriptedTokenCheck
{
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    Duration delay {};
    std::function<QString(const QString &token)> answer = [](const QString &) { return QStringLiteral("alice"); };
    QStringList tokens;
    QStringList baseURLs;

    static QCoro::Task<QString> run(
        std::shared_ptr<ScriptedTokenCheck> self, QString baseURL, QString token, CancellationToken cancellation)
    {
        self->tokens.append(token);
        self->baseURLs.append(baseURL);
        if (self->delay > Duration::zero())
            co_await self->clock->sleep(self->delay, cancellation);
        QString answer = self->answer(token);
        co_return answer;
    }
};

/// The Channels tab over `memory`, with the real settings pages unless `pages` makes others, shown
/// at the main window's default size.
inline std::unique_ptr<ChannelsTab> showPagesTab(const std::shared_ptr<MemoryRegistry> &memory,
    ChannelConfigurationState &configuration, Settings &defaults, Settings &sharedKeys,
    RecognitionSwitch recognition = {}, ChannelSettingsPageFactory pages = {})
{
    ChannelsTabFeature feature;
    feature.registry = memory->client(memory);
    feature.persistence = memory->persistence(memory);
    feature.configurationState = &configuration;
    feature.settings = &defaults;
    feature.sharedKeys = &sharedKeys;
    auto tab = std::make_unique<ChannelsTab>(
        ChannelsTab::Environment {
            .recognition = std::move(recognition),
            .openSettings = {},
            .pageFactory = pages ? std::move(pages) : channelSettingsPageFactory({ .settings = &defaults }),
            .settings = &defaults,
            .sharedKeys = &sharedKeys,
        },
        std::move(feature));
    tab->resize(650, 600);
    tab->show();
    return tab;
}

} // namespace tunestead::testing
