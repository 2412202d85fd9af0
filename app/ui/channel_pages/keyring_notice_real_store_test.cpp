// The keyring notices of a channel page and of the main window over the real KeePassXC holding
// several databases (TUNESTEAD_REAL_STORE names the store; the other stores hold one keyring).
#include "app/channels/channel_keychain.h"
#include "app/ui/channel_pages/channel_pages.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/keyring_status_notice.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/environment_override.h"
#include "testing/real_secret_store.h"
#include "testing/test_registry.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tunestead;
using namespace tunestead::testing;

namespace {

// Bounds for what the store and the program do on their own, for a machine busy with other builds.
constexpr int kWindowWaitMs = 30000;
constexpr int kNoticeWaitMs = 15000;

} // namespace

class KeyringNoticeRealStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<RealSecretStore> m_store;
    std::unique_ptr<EnvironmentOverride> m_bus;
    std::unique_ptr<EnvironmentOverride> m_busName;

    QString shown() const { return m_store->shownWindows().join(u", "_s); }

    /// The user types the password into the shown unlock dialog, which is for `name`; true once
    /// that database is open. The next database's dialog may follow at once, under the same title.
    bool unlockInTheDialog(const QString &name)
    {
        const QString path = RealSecretStore::otherCollectionPath(name);
        return m_store->waitForWindow(m_store->unlockWindowTitle(), kWindowWaitMs)
            && m_store->answerWindow(m_store->unlockWindowTitle(), true, m_store->password())
            && QTest::qWaitFor([&] { return !m_store->collectionLocked(path); }, kNoticeWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString name = qEnvironmentVariable("TUNESTEAD_REAL_STORE");
        if (name.isEmpty())
            QSKIP("runs in the app_ui_channel_pages_real_* entries, one per store");
        RealSecretStore::Kind kind = RealSecretStore::Kind::gnomeKeyring;
        QVERIFY2(RealSecretStore::kindNamed(name, kind), qPrintable(u"No store is named "_s + name));
        if (kind != RealSecretStore::Kind::keePassXC)
            QSKIP("only KeePassXC holds several databases");
        m_store = std::make_unique<RealSecretStore>(kind);
        const QString why = m_store->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Before anything in this process connects to a session bus: libsecret keeps the first.
        m_bus = std::make_unique<EnvironmentOverride>("DBUS_SESSION_BUS_ADDRESS", m_store->busAddress().toUtf8());
        m_busName = std::make_unique<EnvironmentOverride>("SECRET_SERVICE_BUS_NAME", "org.freedesktop.secrets");
    }

    void cleanupTestCase()
    {
        if (m_store)
            m_store->dismissEveryWindow();
        m_busName.reset();
        m_bus.reset();
        m_store.reset();
    }

    // Three databases locked beside the open one: the user unlocks the first asked, closes the
    // second's dialog and leaves the third's. The ListenBrainz page, whose token is in none of the
    // open ones, and the main window name the one left and offer the button, which works.
    void theDatabaseLeftIsNamedWithAButtonThatWorks()
    {
        const QStringList names { u"A"_s, u"B"_s, u"C"_s };
        // Each holds an item of the program's, of no channel: the page's token is in none of them.
        QMap<QString, QList<RealSecretStore::HeldItem>> holding;
        for (const QString &name : names)
            holding[name] = { { u"elsewhere"_s, name, name.toUtf8() } };
        QCOMPARE(m_store->openLockedDatabases(names, holding), QString());
        // Asked in the order the store lists them, the one new items go to first.
        const QStringList asked = m_store->inUnlockOrder(names);
        QCOMPARE(asked.size(), 3);

        TestClock clock;
        LibsecretKeychainOptions options;
        options.clock = &clock;
        const auto keychain = std::make_shared<LibsecretKeychainStore>(options);
        DependencyScope scope;
        scope.set<ChannelKeychainStore>(keychain);
        const auto settings = Settings::createInMemory();
        const ChannelSettingsPageFactory factory = channelSettingsPageFactory({ .settings = settings.get() });
        const ChannelInstance instance = pageInstance(ChannelType::listenbrainz, u"listenbrainz"_s);
        PageHost host(factory(instance, [](ChannelsTabFeature::Action) {}), instance);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *mainNotice = new KeyringStatusNotice(keychain, &window);
        layout->addWidget(mainNotice);
        window.show();
        const auto pageNotice = [&]() -> KeyringNotice * {
            for (KeyringNotice *notice : host.page->findChildren<KeyringNotice *>()) {
                if (notice->isVisibleTo(host.page))
                    return notice;
            }
            return nullptr;
        };
        QVERIFY2(QTest::qWaitFor([&] { return pageNotice() && mainNotice->isVisible(); }, kNoticeWaitMs),
            qPrintable(u"No notice shows beside the token's field while the databases are locked"_s));
        QVERIFY(pageNotice()->unlockButton()->isVisibleTo(host.page));

        mainNotice->unlockButton()->click();
        QVERIFY2(unlockInTheDialog(asked.at(0)), qPrintable(shown()));
        QVERIFY2(m_store->allowAccessRequest(), qPrintable(shown()));
        QVERIFY2(m_store->waitForWindow(m_store->unlockWindowTitle(), kWindowWaitMs), qPrintable(shown()));
        QVERIFY(m_store->answerWindow(m_store->unlockWindowTitle(), false));
        QVERIFY2(m_store->waitForWindow(m_store->unlockWindowTitle(), kWindowWaitMs), qPrintable(shown()));
        // The third is left: the unlock's one bound ends it, and the button can be pressed again.
        clock.advance(options.promptBound);
        QVERIFY2(QTest::qWaitFor([&] { return mainNotice->unlockButton()->isEnabled(); }, kWindowWaitMs),
            qPrintable(u"The button stayed greyed after the unlock's bound; KeePassXC shows: "_s + shown()));
        const QString named = u"The keyring \"%1\" stays locked: its unlock got no answer in time. Unlock the keyring "
                              "to use the stored credentials."_s.arg(asked.at(2));
        QTRY_COMPARE_WITH_TIMEOUT(mainNotice->text(), named, kNoticeWaitMs);
        QVERIFY(mainNotice->unlockButton()->isVisible());
        QVERIFY(pageNotice());
        QCOMPARE(pageNotice()->text(), named);
        QVERIFY(pageNotice()->unlockButton()->isVisibleTo(host.page));
        QVERIFY(pageNotice()->unlockButton()->isEnabled());

        // The page's button asks for the two still locked, which the user now unlocks.
        m_store->dismissEveryWindow();
        pageNotice()->unlockButton()->click();
        for (const QString &name : { asked.at(1), asked.at(2) }) {
            QVERIFY2(unlockInTheDialog(name), qPrintable(name + u" stayed locked; KeePassXC shows: "_s + shown()));
            QVERIFY2(m_store->allowAccessRequest(), qPrintable(shown()));
        }
        QVERIFY2(QTest::qWaitFor([&] { return !pageNotice() && !mainNotice->isVisible(); }, kWindowWaitMs),
            qPrintable(u"The notices stayed once every database was open: "_s + mainNotice->text()));
        for (const QString &name : names)
            QVERIFY(!m_store->collectionLocked(RealSecretStore::otherCollectionPath(name)));
        // The notices' own waits hold the store a moment after they went: it goes before its clock.
        window.hide();
        delete mainNotice;
        host.page->deleteLater();
        QTRY_COMPARE(keychain.use_count(), 2L);
    }
};

TUNESTEAD_TEST(KeyringNoticeRealStoreTest)
#include "keyring_notice_real_store_test.moc"
