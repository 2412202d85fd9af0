/*
 * Exercises the keychain store's contract on the in-memory store, then the text decoding and error
 * texts that need no store. Writes go through `waitForWrite()`, which turns a thrown KeychainError
 * into a value and bounds the wait, so a test can check how a write ended and then read the store
 * back. Each test makes its own store, so no items carry over. The failure switches are set only
 * after the items a test relies on are written.
 */
#include "kit/keychain/keychain_test_support.h"
#include "kit/keychain/memory_keychain_store.h"
#include "testing/test_metatypes.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

// Covers replacing, removing, and reads and writes that are made to fail, using the same public
// calls a real keyring store offers.
class MemoryKeychainStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isReadyAndAvailableAtOnce()
    {
        MemoryKeychainStore store;
        QCOMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(store.isAvailable());
        QVERIFY(!store.unavailableError());
        QVERIFY(QCoro::waitFor(store.ready()));
    }

    void setReplacesAndReads()
    {
        MemoryKeychainStore store;
        const QString service = QStringLiteral("svc");
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("token"), QStringLiteral("first"))).succeeded);
        // Same service and account as the write before, so it must replace that item: `accounts()`
        // below still lists a single entry.
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("token"), QStringLiteral("Grüße 🎵"))).succeeded);
        QCOMPARE(store.string(service, QStringLiteral("token")), std::optional<QString>(QStringLiteral("Grüße 🎵")));
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows: unsplit, `\x9fe` would be read as one escape.
        QCOMPARE(store.data(service, QStringLiteral("token")),
            std::optional<QByteArray>("Gr\xc3\xbc\xc3\x9f"
                                      "e \xf0\x9f\x8e\xb5"));
        QCOMPARE(store.accounts(service), QStringList { QStringLiteral("token") });
        QVERIFY(!store.string(QStringLiteral("other"), QStringLiteral("token")));
    }

    void removeDeletesOneAndReportsMissing()
    {
        MemoryKeychainStore store;
        const QString service = QStringLiteral("svc");
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("a"), QStringLiteral("1"))).succeeded);
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("b"), QStringLiteral("2"))).succeeded);
        QVERIFY(waitForWrite(store.remove(service, QStringLiteral("a"))).succeeded);
        QCOMPARE(store.accounts(service), QStringList { QStringLiteral("b") });

        const WriteOutcome again = waitForWrite(store.remove(service, QStringLiteral("a")));
        // Must come before the next line, which dereferences the optional; QVERIFY leaves the test
        // when it fails.
        QVERIFY(again.error);
        QCOMPARE(again.error->code(), KeychainError::Code::ItemNotFound);
    }

    void removeAllLeavesOtherServices()
    {
        MemoryKeychainStore store;
        QVERIFY(waitForWrite(store.set(QStringLiteral("one"), QStringLiteral("a"), QStringLiteral("1"))).succeeded);
        QVERIFY(waitForWrite(store.set(QStringLiteral("one"), QStringLiteral("b"), QStringLiteral("2"))).succeeded);
        // Shares the account name "a" with service "one", so a removal that matched on the account
        // alone would show up here.
        QVERIFY(waitForWrite(store.set(QStringLiteral("two"), QStringLiteral("a"), QStringLiteral("3"))).succeeded);
        QVERIFY(waitForWrite(store.removeAll(QStringLiteral("one"))).succeeded);
        QVERIFY(store.accounts(QStringLiteral("one")).isEmpty());
        QCOMPARE(store.string(QStringLiteral("two"), QStringLiteral("a")), std::optional<QString>(QStringLiteral("3")));
        // An empty service is no failure.
        QVERIFY(waitForWrite(store.removeAll(QStringLiteral("one"))).succeeded);
    }

    void failingWritesThrowAndChangeNothing_data()
    {
        // The number selects the write in the test body: 0 sets, 1 removes one item, 2 removes the
        // whole service.
        QTest::addColumn<int>("operation");
        QTest::newRow("set") << 0;
        QTest::newRow("remove") << 1;
        QTest::newRow("removeAll") << 2;
    }

    void failingWritesThrowAndChangeNothing()
    {
        QFETCH(int, operation);
        MemoryKeychainStore store;
        const QString service = QStringLiteral("svc");
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("token"), QStringLiteral("kept"))).succeeded);
        store.setFailsWrites(true);

        const QString account = QStringLiteral("token"), value = QStringLiteral("new");
        // The conditional evaluates only the chosen operand, so one write is started per row.
        QCoro::Task<void> task = operation == 0 ? store.set(service, account, value)
            : operation == 1                    ? store.remove(service, account)
                                                : store.removeAll(service);
        const WriteOutcome outcome = waitForWrite(std::move(task));
        QVERIFY(outcome.error);
        // With no error passed to `setFailsWrites()`, the write fails with this code.
        QCOMPARE(outcome.error->code(), KeychainError::Code::InteractionNotAllowed);
        // For all three operations the old value must survive: neither replaced by "new" nor
        // deleted.
        QCOMPARE(store.string(service, QStringLiteral("token")), std::optional<QString>(QStringLiteral("kept")));

        store.setFailsWrites(false);
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("token"), QStringLiteral("new"))).succeeded);
    }

    void failingWritesThrowTheChosenError()
    {
        MemoryKeychainStore store;
        // The second argument takes the place of the default InteractionNotAllowed.
        store.setFailsWrites(true, KeychainError::unavailable(QStringLiteral("test")));
        const WriteOutcome outcome
            = waitForWrite(store.set(QStringLiteral("svc"), QStringLiteral("a"), QStringLiteral("1")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->code(), KeychainError::Code::Unavailable);
    }

    void failingReadsFindNothing()
    {
        MemoryKeychainStore store;
        const QString service = QStringLiteral("svc");
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("token"), QStringLiteral("value"))).succeeded);
        // The item is hidden, not deleted: once the switch is off again, the last check reads
        // "value" back.
        store.setFailsReads(true);
        QVERIFY(!store.string(service, QStringLiteral("token")));
        QVERIFY(store.accounts(service).isEmpty());
        // Where `string()` answers none, `readString()` must throw; only the exception's type is
        // checked here, not its code.
        QVERIFY_THROWS_EXCEPTION(KeychainError, store.readString(service, QStringLiteral("token")));
        store.setFailsReads(false);
        QCOMPARE(store.readString(service, QStringLiteral("token")), QStringLiteral("value"));
    }

    void readStringReportsAMissingItem()
    {
        MemoryKeychainStore store;
        try {
            store.readString(QStringLiteral("svc"), QStringLiteral("missing"));
            // Reached only when `readString()` returned instead of throwing; without it the test
            // would pass with no check made.
            QFAIL("a missing item must fail");
        } catch (const KeychainError &error) {
            QCOMPARE(error.code(), KeychainError::Code::ItemNotFound);
        }
    }
};

// Checks the static decoder row by row, where an empty optional as the expected text means the
// bytes must be rejected.
class KeychainTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("ascii") << QByteArray("token") << std::optional<QString>(QStringLiteral("token"));
        // No bytes are valid text: the result holds an empty string, which differs from none.
        QTest::newRow("empty") << QByteArray() << std::optional<QString>(QString());
        // Three bytes for the first character and four for the second; the latter becomes a
        // surrogate pair, so the QString has three code units.
        QTest::newRow("unicode") << QByteArray("\xe6\x97\xa5\xf0\x9f\x8e\xb5")
                                 << std::optional<QString>(QStringLiteral("日🎵"));
        // EF BB BF encodes U+FEFF. A decoder without `ConvertInitialBom` would drop it and return
        // just "x".
        QTest::newRow("leading byte-order mark kept")
            << QByteArray("\xef\xbb\xbfx") << std::optional<QString>(QStringLiteral("\ufeffx"));
        // FF cannot occur in UTF-8. The valid "ab" before it is not returned on its own.
        QTest::newRow("invalid byte") << QByteArray("ab\xff") << std::optional<QString>();
        // E6 opens a three-byte sequence and only two bytes are there. The `Stateless` flag makes
        // the decoder count this as an error instead of keeping the tail for a later call.
        QTest::newRow("truncated sequence") << QByteArray("\xe6\x97") << std::optional<QString>();
        // C0 AF would spell "/" (2F) in two bytes where one is enough, which UTF-8 forbids.
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << std::optional<QString>();
    }

    void decodeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(KeychainStore::decodeText(bytes), text);
    }

    void errorsCarryAMessageAndADescription()
    {
        const KeychainError unavailable = KeychainError::unavailable(QStringLiteral("no session bus"));
        QCOMPARE(unavailable.message(),
            QStringLiteral("No Secret Service is available: install and unlock GNOME Keyring, KWallet or "
                           "KeePassXC to store credentials."));
        // The detail handed to the factory belongs in the description for the logs; the message
        // compared above does not contain it.
        QVERIFY(unavailable.description().contains(QStringLiteral("no session bus")));
        QCOMPARE(QString::fromUtf8(unavailable.what()), unavailable.description());
        QCOMPARE(KeychainError::decodeFailed(QStringLiteral("s"), QStringLiteral("a")).message(),
            QStringLiteral("Unable to convert the retrieved item to a String value"));
    }
};

// Both classes use Q_OBJECT inside a source file, so the moc output has to be included here, after
// their definitions.
TUNESTEAD_TEST(MemoryKeychainStoreTest)
TUNESTEAD_TEST(KeychainTextTest)
#include "keychain_store_test.moc"
