// The keychain against the Secret Service stores users have, the real programs: gnome-keyring,
// KeePassXC at its default settings and KWallet (TUNESTEAD_REAL_STORE names which; each has a
// ctest entry of its own). The store runs on a bus and an X display of this test's own, where
// its dialogs are answered as a user would.
#include "kit/keychain/keychain_test_support.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "testing/environment_override.h"
#include "testing/real_secret_store.h"
#include "testing/test_registry.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tunestead;
using namespace tunestead::testing;

namespace {

/// Bounds for what the store and the program do on their own: meant for a machine busy with other
/// builds (a store's window is a process started on demand), and short enough that a test that
/// fails ends within a minute.
constexpr int kWindowWaitMs = 30000;
constexpr int kNoticeWaitMs = 15000;

QString describe(const KeychainStore &keychain)
{
    static const QMap<KeychainStatus, QString> names { { KeychainStatus::Loading, u"loading"_s },
        { KeychainStatus::Available, u"available"_s }, { KeychainStatus::Partial, u"partly read"_s },
        { KeychainStatus::Unavailable, u"unavailable"_s } };
    const auto error = keychain.unavailableError();
    return names.value(keychain.status()) + (error ? u" ("_s + error->message() + u")"_s : QString());
}

} // namespace

class RealSecretStoresTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RealSecretStore> m_store;
    std::unique_ptr<EnvironmentOverride> m_bus;
    std::unique_ptr<EnvironmentOverride> m_busName;

    bool isKeePassXC() const { return m_store->kind() == RealSecretStore::Kind::keePassXC; }

    /// Waits for `done` while watching that the reads the program makes by itself open none of
    /// the store's dialogs but the `allowed` first ones (the load at the program's start may ask
    /// once: starting it is the user's act), which the user dismisses. Empty when `done` came
    /// first, otherwise what went wrong.
    QString waitWithoutDialogs(const std::function<bool()> &done, int timeoutMs, int allowed = 0)
    {
        QString opened;
        const bool ended = QTest::qWaitFor(
            [&] {
                for (const QString &title : m_store->shownWindows()) {
                    if (!title.contains(m_store->unlockWindowTitle())
                        && !title.contains(RealSecretStore::accessRequestTitle()))
                        continue;
                    if (allowed == 0) {
                        opened = title;
                        return true;
                    }
                    --allowed;
                    m_store->dismissEveryWindow();
                }
                return done();
            },
            timeoutMs);
        if (!opened.isEmpty()) {
            m_store->dismissEveryWindow();
            return u"A read the program made by itself opened the store's window \""_s + opened
                + u"\" again"_s;
        }
        return ended ? QString() : u"Not done within %1 s"_s.arg(timeoutMs / 1000);
    }

    /// Waits for `task` to end while watching that it opens none of the store's dialogs (with
    /// `promptGone`, also until the keychain may show none). Empty when it ended so.
    QString endsWithoutDialogs(const KeychainStore &keychain, QCoro::Task<WriteOutcome> task, bool promptGone = false)
    {
        bool ended = false;
        const auto watch = [](bool &flag, QCoro::Task<WriteOutcome> inner) -> QCoro::Task<void> {
            co_await std::move(inner);
            flag = true;
        };
        auto watching = watch(ended, std::move(task));
        const QString quiet
            = waitWithoutDialogs([&] { return ended && (!promptGone || !keychain.mayShowPrompt()); }, kWindowWaitMs);
        QCoro::waitFor(std::move(watching));
        return quiet;
    }

    /// Waits for the keychain's first load while the store is locked: its prompt may show once,
    /// and the user dismisses it.
    QString waitForTheFirstLoad(const KeychainStore &keychain)
    {
        const QString why
            = waitWithoutDialogs([&] { return keychain.status() != KeychainStatus::Loading; }, kWindowWaitMs, 1);
        return why.isEmpty() ? why : why + u"; the keychain is "_s + describe(keychain);
    }

    /// The first read of a client KeePassXC has granted nothing goes through its Access Request,
    /// answered here once as its user does; other stores ask nothing. The program may ask for it
    /// by itself (its first read after the store opened), or say that the keyring awaits the
    /// user's leave, who then acts (the "Unlock the keyring" button, here `unlock()`). Either way
    /// the item is read once the user has answered once. Empty when it is, else what happened.
    /// `before` is what the keychain said before the store opened, if anything.
    QString readAfterTheUsersLeave(LibsecretKeychainStore &keychain, const QString &service, const char *value,
        const std::optional<KeychainError> &before = std::nullopt)
    {
        const auto done = [&] { return reads(keychain, service, u"token"_s, value); };
        const auto asking = [&] { return !m_store->shownWindows().filter(RealSecretStore::accessRequestTitle()).isEmpty(); };
        const auto told = [&] {
            const auto now = keychain.unavailableError();
            return now && (!before || now->message() != before->message());
        };
        const bool settled
            = QTest::qWaitFor([&] { return done() || asking() || (isKeePassXC() && told()); }, kNoticeWaitMs);
        if (done())
            return {};
        if (!settled) {
            return u"Within %1 s the item was not read, nor was the user asked or told why: the keychain is "_s.arg(
                       kNoticeWaitMs / 1000)
                + describe(keychain);
        }
        if (!isKeePassXC())
            return u"The item was not read, the store asked for access instead: the keychain is "_s + describe(keychain);
        std::optional<QCoro::Task<WriteOutcome>> asked;
        if (!asking()) {
            if (!told())
                return u"The keychain neither read the item nor said why: it is "_s + describe(keychain);
            asked = settle(keychain.unlock());
            if (!m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs))
                return u"KeePassXC asked nothing when the user asked for the keyring; it shows: "_s
                    + m_store->shownWindows().join(u", "_s);
        }
        m_store->answerWindow(RealSecretStore::accessRequestTitle(), true);
        if (asked)
            QCoro::waitFor(std::move(*asked));
        if (!QTest::qWaitFor(done, kNoticeWaitMs))
            return u"The item was not read after the Access Request was allowed: the keychain is "_s
                + describe(keychain);
        if (asking())
            return u"KeePassXC asked again after its user had answered"_s;
        return {};
    }


    static bool reads(const KeychainStore &keychain, const QString &service, const QString &account, const char *value)
    {
        return keychain.string(service, account) == QString::fromLatin1(value);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Only in the entries that run this class alone: its bus is the process's session bus.
        const QString name = qEnvironmentVariable("TUNESTEAD_REAL_STORE");
        if (name.isEmpty())
            QSKIP("runs in the kit_keychain_real_* entries, one per store");
        RealSecretStore::Kind kind = RealSecretStore::Kind::gnomeKeyring;
        QVERIFY2(RealSecretStore::kindNamed(name, kind), qPrintable(u"No store is named "_s + name));
        m_store = std::make_unique<RealSecretStore>(kind);
        const QString why = m_store->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Before anything in this process connects to a session bus: libsecret keeps the first.
        m_bus = std::make_unique<EnvironmentOverride>("DBUS_SESSION_BUS_ADDRESS", m_store->busAddress().toUtf8());
        m_busName = std::make_unique<EnvironmentOverride>("SECRET_SERVICE_BUS_NAME", "org.freedesktop.secrets");
    }

    /// Each test starts from an open store that shows no dialog; KeePassXC starts again, so this
    /// process is a client it has granted nothing.
    void init()
    {
        m_store->dismissEveryWindow();
        if (isKeePassXC()) {
            const QString why = m_store->restart();
            QVERIFY2(why.isEmpty(), qPrintable(why));
        } else if (!m_store->isOpen()) {
            const QString why = m_store->unlockInItsOwnWindow();
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
    }

    void cleanup()
    {
        if (m_store)
            m_store->dismissEveryWindow();
    }

    void cleanupTestCase()
    {
        m_busName.reset();
        m_bus.reset();
        m_store.reset();
    }

    void aNewClientReadsEveryItemOfAnOpenStore_data()
    {
        QTest::addColumn<bool>("openedInItsOwnWindow");
        QTest::newRow("open since the store started") << false;
        // As a login (pam_kwallet) or a keyring manager opens it: a wallet's Secret Service then
        // still calls its collection locked, and no signal comes later.
        QTest::newRow("opened in its own window before the program started") << true;
    }

    void aNewClientReadsEveryItemOfAnOpenStore()
    {
        QFETCH(bool, openedInItsOwnWindow);
        const QString service = uniqueService(u"fresh"_s);
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"token"_s, "t1"), QString());
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"username"_s, "u1"), QString());
        if (openedInItsOwnWindow) {
            QCOMPARE(m_store->lock(), QString());
            QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
            // kwalletd5 serves an opened wallet's items a moment after it says it is open; the
            // program starts once another program finds them, as it would after a login.
            QVERIFY2(QTest::qWaitFor([&] { return m_store->itemCount(service) == 2; }, kWindowWaitMs),
                qPrintable(u"Another program finds %1 of the 2 items in the opened store"_s.arg(m_store->itemCount(service))));
        }

        LibsecretKeychainStore keychain;
        QVERIFY2(QTest::qWaitFor([&] { return keychain.status() != KeychainStatus::Loading; }, kWindowWaitMs),
            qPrintable(u"The keychain still loads after %1 s"_s.arg(kWindowWaitMs / 1000)));
        const QString read = readAfterTheUsersLeave(keychain, service, "t1");
        QVERIFY2(read.isEmpty(), qPrintable(read));
        QCOMPARE(keychain.string(service, u"username"_s), u"u1"_s);
        QCOMPARE(keychain.status(), KeychainStatus::Available);
    }

    void anUnlockInTheStoresOwnWindowIsReadAtOnce()
    {
        const QString service = uniqueService(u"own-window"_s);
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"token"_s, "t1"), QString());
        QCOMPARE(m_store->lock(), QString());

        LibsecretKeychainStore keychain;
        const QString started = waitForTheFirstLoad(keychain);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(!keychain.string(service, u"token"_s));

        const auto locked = keychain.unavailableError();
        QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        const QString read = readAfterTheUsersLeave(keychain, service, "t1", locked);
        QVERIFY2(read.isEmpty(), qPrintable(u"After the unlock made in the store's own window: "_s + read));
        QCOMPARE(keychain.status(), KeychainStatus::Available);
    }

    // KeePassXC asks its user once per opening of the database whether this program may read:
    // a dismissed Access Request is the answer for the reads the program makes by itself, until
    // the database is locked and opened again, when the program's next read asks once more.
    void aDismissedAccessRequestIsTheAnswerUntilTheStoreOpensAgain()
    {
        if (!isKeePassXC())
            QSKIP("only KeePassXC confirms each program's reads");
        const QString service = uniqueService(u"access"_s);
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"token"_s, "t1"), QString());

        LibsecretKeychainStore keychain;
        // The program's start is the user's act: its first read asks, and the user says no.
        QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs),
            qPrintable(u"KeePassXC asked nothing for the program's first read; it shows: "_s
                + m_store->shownWindows().join(u", "_s)));
        QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), false));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return m_store->shownWindows().filter(RealSecretStore::accessRequestTitle()).isEmpty(); },
                     kWindowWaitMs),
            "KeePassXC's Access Request stayed after the user dismissed it");
        QString quiet = waitWithoutDialogs(
            [&] { return keychain.status() != KeychainStatus::Loading && !keychain.mayShowPrompt(); }, kWindowWaitMs);
        QVERIFY2(quiet.isEmpty(), qPrintable(quiet + u"; the keychain is "_s + describe(keychain)));

        // The reads the program makes by itself ask nothing more.
        for (int round = 0; round < 2; ++round) {
            quiet = endsWithoutDialogs(keychain, settle(keychain.load()), true);
            QVERIFY2(quiet.isEmpty(), qPrintable(quiet));
        }
        QVERIFY(!keychain.string(service, u"token"_s));

        // Locked and opened again in its own window: a new opening, so the program asks once more.
        QCOMPARE(m_store->lock(), QString());
        QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        const QString read = readAfterTheUsersLeave(keychain, service, "t1");
        QVERIFY2(read.isEmpty(), qPrintable(u"After the store opened again: "_s + read));
    }

    void aDismissedPromptIsNotShownAgainUntilTheUserAsks()
    {
        const QString service = uniqueService(u"dismissed"_s);
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"token"_s, "t1"), QString());
        QCOMPARE(m_store->lock(), QString());

        LibsecretKeychainStore keychain;
        QString quiet = waitForTheFirstLoad(keychain);
        QVERIFY2(quiet.isEmpty(), qPrintable(quiet));

        // The user asks; the store's prompt shows, and the user dismisses it.
        auto asked = settle(keychain.unlock());
        QVERIFY2(m_store->waitForWindow(m_store->unlockWindowTitle(), kWindowWaitMs),
            qPrintable(u"No prompt of the store's showed; it shows: "_s + m_store->shownWindows().join(u", "_s)));
        QVERIFY(m_store->answerWindow(m_store->unlockWindowTitle(), false));
        const WriteOutcome dismissed = QCoro::waitFor(std::move(asked));
        QVERIFY(!dismissed.succeeded);
        QVERIFY2(dismissed.error
                && (dismissed.error->code() == KeychainError::Code::Locked
                    || dismissed.error->code() == KeychainError::Code::Cancelled),
            qPrintable(dismissed.error ? dismissed.error->message() : u"cancelled"_s));

        // The reads the program makes by itself ask nothing.
        for (int round = 0; round < 2; ++round) {
            quiet = endsWithoutDialogs(keychain, settle(keychain.load()));
            QVERIFY2(quiet.isEmpty(), qPrintable(quiet));
        }
        QVERIFY(!keychain.string(service, u"token"_s));

        // The user asks again: the prompt shows again, and this time the user unlocks.
        asked = settle(keychain.unlock());
        QVERIFY2(m_store->waitForWindow(m_store->unlockWindowTitle(), kWindowWaitMs),
            "The prompt did not show again when the user asked");
        QVERIFY(m_store->answerWindow(m_store->unlockWindowTitle(), true, m_store->password()));
        // The user's unlock asks KeePassXC's leave for the new client's read as well.
        if (isKeePassXC()) {
            QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs),
                qPrintable(u"KeePassXC asked nothing for the read the user asked for; it shows: "_s
                    + m_store->shownWindows().join(u", "_s)));
            QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), true));
        }
        const WriteOutcome unlocked = QCoro::waitFor(std::move(asked));
        QVERIFY2(unlocked.succeeded, qPrintable(unlocked.error ? unlocked.error->message() : u"cancelled"_s));
        // kwalletd5 serves a wallet just opened a moment later, when the program reads it again.
        QVERIFY2(QTest::qWaitFor([&] { return reads(keychain, service, u"token"_s, "t1"); }, kNoticeWaitMs),
            qPrintable(u"The item was not read after the unlock: the keychain is "_s + describe(keychain)));
    }

    // KeePassXC with the program's items in its open database and two more databases locked
    // beside it: it shows one dialog for an unlock of several and never completes that prompt.
    void severalLockedDatabasesNeverLeaveTheUserWaiting()
    {
        if (!isKeePassXC())
            QSKIP("only KeePassXC holds several databases");
        const QString service = uniqueService(u"several"_s);
        for (const QString &account : { u"token"_s, u"username"_s, u"apiKey"_s })
            QCOMPARE(m_store->storeAsAnotherProgram(service, account, account.toUtf8() + "-1"), QString());
        QCOMPARE(m_store->openLockedDatabases({ u"B"_s, u"A"_s }), QString());
        const auto shown = [&] { return m_store->shownWindows().join(u", "_s); };

        // The program's start asks for what holds its items, not for the locked databases.
        LibsecretKeychainStore keychain;
        QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs),
            qPrintable(u"KeePassXC asked nothing for the open database's items; it shows: "_s + shown()
                + u"; the keychain is "_s + describe(keychain)));
        QVERIFY2(!shown().contains(m_store->unlockWindowTitle()), qPrintable(shown()));
        QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), false));
        const QString refused = u"The keyring \"%1\" is open, but its request to let this program read the stored "
                                "credentials was refused: choose \"Unlock the keyring\" and allow the access it asks "
                                "for."_s.arg(m_store->keyringLabel());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto error = keychain.unavailableError();
                         return error && error->message() == refused;
                     },
                     kNoticeWaitMs),
            qPrintable(u"After the Access Request was refused, the keychain is "_s + describe(keychain)));

        // The user asks: the items first, then each locked database in a dialog of its own,
        // which the user closes; the request ends.
        auto asked = settle(keychain.unlock());
        QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs),
            qPrintable(u"The user's unlock did not ask for the open database's items first; KeePassXC shows: "_s
                + shown()));
        QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), true));
        // What was granted is read at once, while the locked databases' dialogs wait for the user.
        QVERIFY2(QTest::qWaitFor([&] { return reads(keychain, service, u"token"_s, "token-1"); }, kNoticeWaitMs),
            qPrintable(u"The granted items were not read before the locked databases were asked; the keychain is "_s
                + describe(keychain)));
        for (int dialog = 0; dialog < 2; ++dialog) {
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return shown().contains(m_store->unlockWindowTitle())
                                 && !shown().contains(RealSecretStore::accessRequestTitle());
                         },
                         kWindowWaitMs),
                qPrintable(u"Locked database %1 of 2 showed no dialog of its own; KeePassXC shows: "_s.arg(dialog + 1)
                    + shown()));
            // The next database's dialog may follow at once, under the same title.
            QVERIFY2(m_store->answerWindow(m_store->unlockWindowTitle(), false),
                qPrintable(u"The dismissed dialog stayed; KeePassXC shows: "_s + shown()));
        }
        QVERIFY2(QTest::qWaitFor([&] { return asked.isReady(); }, kWindowWaitMs),
            qPrintable(u"The unlock did not end after each dialog was closed; KeePassXC shows: "_s + shown()));
        const WriteOutcome unlocked = QCoro::waitFor(std::move(asked));
        QVERIFY(!unlocked.succeeded);
        QVERIFY2(unlocked.error && unlocked.error->message().contains(u"stays locked: its unlock was cancelled"_s),
            qPrintable(unlocked.error ? unlocked.error->message() : u"cancelled"_s));
        // Read, whichever database KeePassXC now takes new items into.
        for (const QString &account : { u"token"_s, u"username"_s, u"apiKey"_s })
            QCOMPARE(keychain.string(service, account), account + u"-1"_s);
        QVERIFY2(m_store->collectionLocked(RealSecretStore::otherCollectionPath(u"A"_s))
                && m_store->collectionLocked(RealSecretStore::otherCollectionPath(u"B"_s)),
            "A database whose dialog was closed was unlocked");
    }

    // KeePassXC with the program's items in its open database and three more locked beside it, each
    // holding one more of the program's items: the user unlocks the first database asked, closes
    // the second's dialog and leaves the third's. What the open ones hold serves meanwhile; the
    // whole unlock ends within its one bound and names the database left. Unlocked later in the
    // dialog KeePassXC keeps, that one's access is asked by itself; asked again, the rest opens.
    void threeLockedDatabasesAreAskedWithinOneBound()
    {
        if (!isKeePassXC())
            QSKIP("only KeePassXC holds several databases");
        const QString service = uniqueService(u"three"_s);
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"token"_s, "token-1"), QString());
        const QStringList names { u"A"_s, u"B"_s, u"C"_s };
        QMap<QString, QList<RealSecretStore::HeldItem>> holding;
        for (const QString &name : names)
            holding[name] = { { service, name, name.toUtf8() + "-1" } };
        QCOMPARE(m_store->openLockedDatabases(names, holding), QString());
        // Asked in the order the store lists them, the one new items go to first.
        const QStringList asked = m_store->inUnlockOrder(names);
        QCOMPARE(asked.size(), 3);
        const QString &unlocked = asked.at(0), &closed = asked.at(1), &left = asked.at(2);
        const auto shown = [&] { return m_store->shownWindows().join(u", "_s); };

        TestClock clock;
        LibsecretKeychainOptions options;
        options.clock = &clock;
        LibsecretKeychainStore keychain(options);
        QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs), qPrintable(shown()));
        QVERIFY2(m_store->allowAccessRequest(), qPrintable(shown()));
        QVERIFY2(QTest::qWaitFor([&] { return reads(keychain, service, u"token"_s, "token-1"); }, kNoticeWaitMs),
            qPrintable(describe(keychain)));
        // Partly read, or (where KeePassXC now takes new items into a locked one) not taking
        // writes: either way the notice shows, with the button.
        const auto waiting = [&] {
            const KeychainStatus status = keychain.status();
            return status == KeychainStatus::Partial || status == KeychainStatus::Unavailable;
        };
        QVERIFY2(waiting(), qPrintable(describe(keychain)));
        QCOMPARE(keychain.unavailableError()->code(), KeychainError::Code::Locked);
        QVERIFY(keychain.unavailableError()->canAskAgain());

        auto unlocking = settle(keychain.unlock());
        QVERIFY2(m_store->waitForWindow(m_store->unlockWindowTitle(), kWindowWaitMs), qPrintable(shown()));
        QVERIFY(m_store->answerWindow(m_store->unlockWindowTitle(), true, m_store->password()));
        // The database just opened asks for the access to what it holds, while its user is at it.
        QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs), qPrintable(shown()));
        QVERIFY2(m_store->allowAccessRequest(), qPrintable(shown()));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return reads(keychain, service, unlocked, qPrintable(unlocked + u"-1"_s)); }, kNoticeWaitMs),
            qPrintable(
                u"What "_s + unlocked + u" holds was not read while the others waited: "_s + describe(keychain)));
        QVERIFY2(QTest::qWaitFor([&] { return shown().contains(m_store->unlockWindowTitle()); }, kWindowWaitMs),
            qPrintable(shown()));
        QVERIFY2(m_store->answerWindow(m_store->unlockWindowTitle(), false), qPrintable(shown()));
        QVERIFY2(QTest::qWaitFor([&] { return shown().contains(m_store->unlockWindowTitle()); }, kWindowWaitMs),
            qPrintable(u"The third database showed no dialog; KeePassXC shows: "_s + shown()));
        // The third dialog is left: the bound of the whole unlock, not one of its own, ends it.
        clock.advance(options.promptBound);
        QVERIFY2(QTest::qWaitFor([&] { return unlocking.isReady(); }, kWindowWaitMs),
            qPrintable(u"The unlock did not end at its bound; KeePassXC shows: "_s + shown()));
        const WriteOutcome outcome = QCoro::waitFor(std::move(unlocking));
        QVERIFY(outcome.error);
        const QString named = u"The keyring \"%1\" stays locked: its unlock got no answer in time. Unlock the keyring "
                              "to use the stored credentials."_s.arg(left);
        QCOMPARE(outcome.error->message(), named);
        QCOMPARE(keychain.unavailableError()->message(), named);
        QVERIFY(keychain.unavailableError()->canAskAgain());
        QVERIFY2(waiting(), qPrintable(describe(keychain)));
        QVERIFY(!keychain.string(service, closed));
        QVERIFY(!keychain.string(service, left));
        QVERIFY(!keychain.mayShowPrompt());
        // KeePassXC keeps its dialog on screen after the program dismissed the prompt behind it (the
        // Secret Service's Dismiss is all the program can do). Its user unlocks the database there:
        // the program asks by itself for the access to what it holds.
        if (shown().contains(m_store->unlockWindowTitle())) {
            QVERIFY(m_store->answerWindow(m_store->unlockWindowTitle(), true, m_store->password()));
            QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs),
                qPrintable(u"Nothing asked for the access after the unlock in KeePassXC's dialog; it shows: "_s
                    + shown() + u"; the keychain is "_s + describe(keychain)));
            QVERIFY2(m_store->allowAccessRequest(), qPrintable(shown()));
            QVERIFY2(QTest::qWaitFor(
                         [&] { return reads(keychain, service, left, qPrintable(left + u"-1"_s)); }, kNoticeWaitMs),
                qPrintable(describe(keychain)));
        } else {
            qInfo("KeePassXC closed its dialog when the program dismissed the prompt");
        }

        // Asked again (the notice's button): what stayed locked is asked, and this time unlocked.
        QVERIFY(keychain.unavailableError());
        QVERIFY(keychain.unavailableError()->canAskAgain());
        m_store->dismissEveryWindow();
        const int dialogs = keychain.string(service, left) ? 1 : 2;
        auto again = settle(keychain.unlock());
        for (int dialog = 0; dialog < dialogs; ++dialog) {
            QVERIFY2(m_store->waitForWindow(m_store->unlockWindowTitle(), kWindowWaitMs), qPrintable(shown()));
            QVERIFY(m_store->answerWindow(m_store->unlockWindowTitle(), true, m_store->password()));
            QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs), qPrintable(shown()));
            QVERIFY2(m_store->allowAccessRequest(), qPrintable(shown()));
        }
        QVERIFY2(QTest::qWaitFor([&] { return again.isReady(); }, kWindowWaitMs), qPrintable(shown()));
        const WriteOutcome opened = QCoro::waitFor(std::move(again));
        QVERIFY2(opened.succeeded, qPrintable(describe(opened)));
        for (const QString &name : names)
            QCOMPARE(keychain.string(service, name), name + u"-1"_s);
        QCOMPARE(keychain.status(), KeychainStatus::Available);
    }

    /// The program's start asks KeePassXC for the access, its user presses "Deny All & Future", and
    /// asks again (the button): no window then, and the message says what still works. Empty when
    /// all of that is so, otherwise what was not.
    QString refuseForGood(LibsecretKeychainStore &keychain)
    {
        if (!m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs))
            return u"KeePassXC asked nothing at the program's start; it shows: "_s + m_store->shownWindows().join(u", "_s);
        if (!m_store->denyAllAndFuture())
            return u"The Access Request stayed after \"Deny All & Future\""_s;
        const bool refused = QTest::qWaitFor(
            [&] {
                const auto error = keychain.unavailableError();
                return !keychain.mayShowPrompt() && error && error->message().contains(u"was refused"_s);
            },
            kNoticeWaitMs);
        if (!refused)
            return u"The refusal was not said: the keychain is "_s + describe(keychain);
        const QString quiet = endsWithoutDialogs(keychain, settle(keychain.unlock()));
        if (!quiet.isEmpty())
            return quiet;
        const auto error = keychain.unavailableError();
        if (!error || !error->message().contains(u"refuses this program the stored credentials without asking"_s)
            || error->canAskAgain())
            return u"Asked again, the keychain is "_s + describe(keychain);
        return {};
    }

    // "Deny All & Future" in KeePassXC's Access Request ("Remember" is ticked by default): it then
    // refuses this program at once, showing nothing, also after a lock and an unlock. The program
    // says so and offers no button. KeePassXC started again asks again, and the program asks by
    // itself.
    void aRefusalKeePassXCRemembersIsSaidAndItsRestartAsksAgain()
    {
        if (!isKeePassXC())
            QSKIP("only KeePassXC confirms each program's reads");
        const QString service = uniqueService(u"deny"_s);
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"token"_s, "t1"), QString());
        auto keychain = std::make_unique<LibsecretKeychainStore>();
        QString why = refuseForGood(*keychain);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString forGood = keychain->unavailableError()->message();

        // Locked and opened again it keeps the refusal: the program's own read asks, is refused
        // at once, and says the same.
        QCOMPARE(m_store->lock(), QString());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return keychain->status() == KeychainStatus::Unavailable
                             && !keychain->unavailableError()->message().contains(u"refuses"_s);
                     },
                     kNoticeWaitMs),
            qPrintable(describe(*keychain)));
        QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        const QString still = waitWithoutDialogs(
            [&] {
                const auto now = keychain->unavailableError();
                return !keychain->mayShowPrompt() && now && now->message() == forGood;
            },
            kNoticeWaitMs);
        QVERIFY2(still.isEmpty(), qPrintable(still + u"; the keychain is "_s + describe(*keychain)));

        // KeePassXC started again has forgotten the refusal: the program asks by itself.
        QCOMPARE(m_store->restart(), QString());
        QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kWindowWaitMs),
            qPrintable(u"KeePassXC started again asked nothing; it shows: "_s + m_store->shownWindows().join(u", "_s)
                + u"; the keychain is "_s + describe(*keychain)));
        QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), true));
        QVERIFY2(QTest::qWaitFor([&] { return reads(*keychain, service, u"token"_s, "t1"); }, kNoticeWaitMs),
            qPrintable(describe(*keychain)));
    }
};

TUNESTEAD_TEST(RealSecretStoresTest)
#include "real_stores_test.moc"
