#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/ui/channel_pages/activity_pub_settings_page.h"
#include "app/ui/channel_pages/auto_post_template_editor.h"
#include "app/ui/channel_pages/channel_pages.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/dialogs/template_editor.h"
#include "app/ui/dialogs/template_text_view.h"
#include "app/ui/main_window/channel_detail_pane.h"
#include "app/ui/main_window/channels_tab.h"
#include "app/ui/main_window/channels_tab_test_support.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QScopeGuard>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

const QString kTemplate = u"autoTemplate"_qs;

/// The Channels tab with the real settings pages over an in-memory registry holding a connected
/// Mastodon instance and an Apple Music one; the template's save pause runs on the test clock.
struct EditsFixture
{
    explicit EditsFixture(ChannelSettingsPageFactory pages = {})
    {
        scope.set<ChannelKeychainStore>(keychain);
        scope.set<ConnectionTestClock>(clock);
        scope.set<ChannelConfigurationStateKey>(&configuration);
        storeEntries(*keychain, ChannelKeychain::serviceName(ChannelInstanceID(u"activitypub"_qs)),
            { { u"accessToken"_qs, u"tok-0"_qs }, { u"serverURL"_qs, u"https://mastodon.example"_qs },
                { u"username"_qs, u"listener"_qs } });
        memory->rows = {
            MemoryRegistry::instance(u"activitypub"_qs, ChannelType::activitypub, u"Mastodon"_qs, true, 0,
                { { u"autoPostEnabled"_qs, u"true"_qs }, { kTemplate, u"{{title}}"_qs } }),
            MemoryRegistry::instance(u"appleMusic"_qs, ChannelType::appleMusic, u"Apple Music"_qs, true, 1),
        };
        tab = showPagesTab(memory, configuration, *defaults, *sharedKeys, {}, std::move(pages));
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
        settle();
        select(u"activitypub"_qs);
    }

    /// Lets the effects end; the save pause waits on the clock, which only `advance` moves.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            waitForTask(waitUntilIdle());
        }
    }

    void select(const QString &id)
    {
        tab->store().send(ChannelsTabFeature::Select { ChannelInstanceID(id) });
        settle();
    }

    ActivityPubSettingsPage *mastodonPage() const
    {
        return qobject_cast<ActivityPubSettingsPage *>(tab->detailPane()->page());
    }

    void typeIntoTemplate(const QString &text)
    {
        TemplateTextView *view = mastodonPage()->templateEditor()->editor()->textView();
        QVERIFY(view->isVisible());
        view->setFocus();
        view->moveCursor(QTextCursor::End);
        QTest::keyClicks(view, text);
        QCoreApplication::processEvents();
    }

    QString stored(const QString &id, const QString &key) const
    {
        const ChannelInstance *row = memory->find(ChannelInstanceID(id));
        return row ? row->config.value(key, u"(none)"_qs) : u"(no row)"_qs;
    }

    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    ChannelConfigurationState configuration;
    std::unique_ptr<Settings> defaults = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    std::shared_ptr<MemoryRegistry> memory = std::make_shared<MemoryRegistry>();
    DependencyScope scope;
    std::unique_ptr<ChannelsTab> tab;
};

/// A page that tells, as it is being deleted, whether the detail pane still holds it: a pane that
/// does would hand a page that sends as it goes the state of the tab once more.
class WatchingPage : public ChannelSettingsPage
{
public:
    WatchingPage(const ChannelInstance &instance, Send send, std::function<void(const ChannelSettingsPage *)> going)
        : ChannelSettingsPage(instance, std::move(send))
        , m_going(std::move(going))
    {
    }
    ~WatchingPage() override { m_going(this); }

protected:
    void render(const ChannelInstance &, const ChannelPageInputs &) override { }

private:
    std::function<void(const ChannelSettingsPage *)> m_going;
};

} // namespace

/// Edits that a settings page still holds when it goes away. Run in the sanitizer build too: a
/// page deleted while it sends reaches the tab's state in the middle of the pane's redraw.
class DetailPaneEditsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TestClock::drainPostedWork(); }

    void aTemplateEditStaysWithItsInstanceWhenTheSelectionMoves()
    {
        EditsFixture f;
        QVERIFY(f.mastodonPage());
        f.typeIntoTemplate(u" now"_qs);
        // Within the save pause the user picks another channel: the page goes, its text is saved.
        f.select(u"appleMusic"_qs);
        QVERIFY(!f.mastodonPage());
        QCOMPARE(f.stored(u"activitypub"_qs, kTemplate), u"{{title}} now"_qs);
        QCOMPARE(f.stored(u"appleMusic"_qs, kTemplate), u"(none)"_qs);
        const ChannelInstance *shown = f.tab->store().state().instance(ChannelInstanceID(u"activitypub"_qs));
        QCOMPARE(shown->config.value(kTemplate), u"{{title}} now"_qs);
        QVERIFY(!f.tab->store().state().instance(ChannelInstanceID(u"appleMusic"_qs))->config.contains(kTemplate));

        // Back on the Mastodon page, the saved text is what the editor shows.
        f.select(u"activitypub"_qs);
        QCOMPARE(f.mastodonPage()->templateEditor()->editor()->templateString(), u"{{title}} now"_qs);
    }

    // As a page goes, the pane no longer holds it and the tab whose store takes its last edit is
    // still whole: a page that sends then is neither handed the state again nor sends to a store
    // already gone. Told by a page that only looks, so a broken pane fails here instead of crashing.
    void aPageGoesWhileItsEditCanStillLand()
    {
        QList<bool> heldWhileGoing;
        QList<bool> tabWhole;
        QObject *tab = nullptr;
        ChannelDetailPane *pane = nullptr;
        EditsFixture f([&](const ChannelInstance &instance, ChannelSettingsPage::Send send) -> ChannelSettingsPage * {
            return new WatchingPage(instance, std::move(send), [&](const ChannelSettingsPage *going) {
                if (pane)
                    heldWhileGoing << (pane->page() == going);
                if (tab)
                    tabWhole << (qobject_cast<ChannelsTab *>(tab) != nullptr);
            });
        });
        const auto unwatch = qScopeGuard([&] { tab = nullptr; });
        tab = f.tab.get();
        pane = f.tab->detailPane();
        QVERIFY(pane->page());
        f.select(u"appleMusic"_qs);
        QCOMPARE(heldWhileGoing, QList<bool> { false });
        // The pane is taken down with the tab: only the tab is watched then.
        pane = nullptr;
        f.tab.reset();
        QCOMPARE(tabWhole, (QList<bool> { true, true }));
    }

    void closingTheTabSavesTheWaitingEdit()
    {
        EditsFixture f;
        f.typeIntoTemplate(u"!"_qs);
        f.tab.reset();
        f.settle();
        QCOMPARE(f.stored(u"activitypub"_qs, kTemplate), u"{{title}}!"_qs);
    }
};

TUNESTEAD_TEST(DetailPaneEditsTest)
#include "detail_pane_edits_test.moc"
