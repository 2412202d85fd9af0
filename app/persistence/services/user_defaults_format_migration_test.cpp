/*
 * Runs the migration against in-memory settings and compares both the value left behind and the
 * lines logged. A data table gives each case its stored value, expected value and expected lines
 * for the two logs, and the slot that reads it migrates twice to show that the second run changes
 * nothing. A separate slot covers the overload without arguments by swapping the standard settings
 * for its own.
 */
#include "app/persistence/services/user_defaults_format_migration.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "kit/settings/settings.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// Built during static initialisation, which works because activityPubVisibilityKey makes its key
// from literals and depends on no other static object.
const QString kKey = UserDefaultsFormatMigration::activityPubVisibilityKey().name;

/// The lines the migration writes: its diagnostics-log entries since the capture began, and its
/// system-log lines with their levels ("info: ...", "error: ...").
struct MigrationLog
{
    testing::DiagnosticsLogCapture diagnosticsLog { u"user_defaults_format_migration.cpp"_s };
    // The same category text as the Q_LOGGING_CATEGORY of the migration; the two have to change
    // together.
    testing::SystemLogCapture systemLog { TUNESTEAD_BUNDLE_ID ".UserDefaultsFormatMigration" };

    QStringList diagnostics() const { return diagnosticsLog.messages(); }
    QStringList system() const { return systemLog.texts(); }
};

// Kept without a prefix because the two logs decorate it differently: the diagnostics entry gets
// the yellow circle, the system line its level.
const QString kRemoved = u"Could not decode legacy activityPubVisibility, removing stale value"_s;

} // namespace

class UserDefaultsFormatMigrationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { testing::DiagnosticsLogCapture::setUp(); }

    // Qt Test pairs this with migratesVisibility by the _data suffix and runs that slot once for
    // each row.
    void migratesVisibility_data()
    {
        // QVariant columns let a row hold text, bytes, a list or nothing, and keep the type part
        // of the comparison.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected"); // invalid: nothing stored afterwards
        QTest::addColumn<QStringList>("diagnostics");
        QTest::addColumn<QStringList>("system");

        // Gives the expected diagnostics and system lines of a successful rewrite; the system one
        // differs just by its "info: " level.
        const auto converted = [](const QString &text) {
            const QString line = u"Migrated activityPubVisibility from Data to String: "_s + text;
            return std::pair { QStringList { line }, QStringList { u"info: "_s + line } };
        };
        const QStringList removedDiagnostics { u"🟡 "_s + kRemoved };
        const QStringList removedSystem { u"error: "_s + kRemoved };

        QTest::newRow("nothing stored") << QVariant() << QVariant() << QStringList() << QStringList();
        QTest::newRow("text already") << QVariant(u"private"_s) << QVariant(u"private"_s) << QStringList()
                                      << QStringList();
        // No visibility has this name, yet the value stays, because the type check comes before
        // any look at the content.
        QTest::newRow("unknown text is not data")
            << QVariant(u"followers"_s) << QVariant(u"followers"_s) << QStringList() << QStringList();
        QTest::newRow("a list is not data") << QVariant(QStringList { u"public"_s })
                                            << QVariant(QStringList { u"public"_s }) << QStringList() << QStringList();

        for (const char *visibility : { "public", "unlisted", "private", "direct" }) {
            const QString text = QString::fromLatin1(visibility);
            const auto [diagnostics, system] = converted(text);
            // Puts the quotes of a JSON text around the name, so public becomes 8 bytes, and
            // expects the 6 characters without them.
            QTest::addRow("JSON text %s", visibility)
                << QVariant(QByteArray("\"") + visibility + "\"") << QVariant(text) << diagnostics << system;
        }
        // White space around a JSON value is legal, so the leading blank and the final newline
        // must not lead to removal.
        const auto [spacedDiagnostics, spacedSystem] = converted(u"direct"_s);
        QTest::newRow("JSON text with spaces around")
            << QVariant(QByteArray(" \"direct\"\n")) << QVariant(u"direct"_s) << spacedDiagnostics << spacedSystem;

        // These fail in one of two ways: the decoder finds no single JSON text, as with the bare
        // word or the object, or it finds one that is no raw text, as with "followers" and
        // "Public". Both must end in the same removal and the same lines.
        const QList<std::pair<const char *, QByteArray>> stale {
            { "no visibility", "\"followers\"" },
            { "capital P", "\"Public\"" },
            { "number", "42" },
            { "object", "{\"visibility\":\"public\"}" },
            { "array of the text", "[\"public\"]" },
            { "bare word", "public" },
            { "two texts", "\"public\",\"direct\"" },
            { "empty data", "" },
            { "arbitrary bytes", QByteArray::fromHex("fffe00ba7c") },
            { "JSON null", "null" },
        };
        for (const auto &[name, data] : stale)
            QTest::addRow("removed: %s", name) << QVariant(data) << QVariant() << removedDiagnostics << removedSystem;
    }

    void migratesVisibility()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        QFETCH(QStringList, diagnostics);
        QFETCH(QStringList, system);

        const auto settings = Settings::createInMemory();
        // Skipped for the "nothing stored" row, so that the key is really absent there instead of
        // being written with an invalid value.
        if (stored.isValid())
            settings->setRawValue(kKey, stored);

        // Created after the set-up and before the first run, so that the captures cover both runs
        // of the migration.
        MigrationLog log;
        UserDefaultsFormatMigration::migrateActivityPubVisibility(*settings);
        QCOMPARE(settings->rawValue(kKey), expected);
        QCOMPARE(settings->contains(kKey), expected.isValid());
        QCOMPARE(log.diagnostics(), diagnostics);
        QCOMPARE(log.system(), system);

        // A second run finds nothing left to do.
        UserDefaultsFormatMigration::migrateActivityPubVisibility(*settings);
        QCOMPARE(settings->rawValue(kKey), expected);
        // The capture is not restarted between the runs, so an unchanged list shows that the
        // second run logged nothing.
        QCOMPARE(log.diagnostics(), diagnostics);
        QCOMPARE(log.system(), system);
    }

    void standardSettingsByDefault()
    {
        // This local pointer keeps the settings alive for the final comparison, after they have
        // stopped being the standard ones.
        const std::shared_ptr<Settings> settings = Settings::createInMemory({ { kKey, QByteArray("\"unlisted\"") } });
        Settings::setStandard(settings);
        UserDefaultsFormatMigration::migrateActivityPubVisibility();
        // Done before QCOMPARE, which returns from the slot on failure and would otherwise leave
        // the replacement in place for later tests.
        Settings::setStandard(nullptr);
        QCOMPARE(settings->rawValue(kKey), QVariant(u"unlisted"_s));
    }
};

TUNESTEAD_TEST(UserDefaultsFormatMigrationTest)
#include "user_defaults_format_migration_test.moc"
