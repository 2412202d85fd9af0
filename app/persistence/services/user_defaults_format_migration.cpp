/*
 * Turns a visibility stored as JSON bytes into plain text under the same key. The raw value's type
 * alone decides whether there is work; the bytes then go through decodeLegacyVisibility, and the
 * outcome is either a rewrite or a removal. Both outcomes are logged twice, to the diagnostics log
 * and to the system log.
 */
#include "app/persistence/services/user_defaults_format_migration.h"

#include "basics/codable_extensions/json_decoder.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcUserDefaultsFormatMigration, TUNESTEAD_BUNDLE_ID ".UserDefaultsFormatMigration", QtInfoMsg)

} // namespace

SettingKey<QString> UserDefaultsFormatMigration::activityPubVisibilityKey()
{
    return { QStringLiteral("activityPubVisibility"), QStringLiteral("public") };
}

std::optional<ActivityPubPostVisibility> UserDefaultsFormatMigration::decodeLegacyVisibility(const QByteArray &data)
{
    QString text;
    try {
        // Bytes that are JSON but not a text, such as 42, throw here, while "Public" in quotes
        // decodes and is refused by fromRawValue below.
        text = JsonDecoder().decode<QString>(data);
    } catch (const JsonDecodingError &) {
        return std::nullopt;
    }
    return fromRawValue<ActivityPubPostVisibility>(text);
}

void UserDefaultsFormatMigration::migrateActivityPubVisibility(Settings &settings)
{
    const QString key = activityPubVisibilityKey().name;
    const QVariant stored = settings.rawValue(key);
    // A rewritten value is a QString and a removed one is an invalid QVariant, so neither passes
    // this check on a later run.
    if (stored.typeId() != QMetaType::QByteArray)
        return;

    if (const auto visibility = decodeLegacyVisibility(stored.toByteArray())) {
        const QString text = rawValue(*visibility);
        settings.setRawValue(key, text);
        const QString message = QStringLiteral("Migrated activityPubVisibility from Data to String: ") + text;
        DiagnosticsManager::log(message);
        qCInfo(lcUserDefaultsFormatMigration, "%s", qUtf8Printable(message));
        return;
    }

    const QString message = QStringLiteral("Could not decode legacy activityPubVisibility, removing stale value");
    DiagnosticsManager::log(QStringLiteral("🟡 ") + message);
    qCCritical(lcUserDefaultsFormatMigration, "%s", qUtf8Printable(message));
    settings.remove(key);
}

void UserDefaultsFormatMigration::migrateActivityPubVisibility()
{
    migrateActivityPubVisibility(Settings::standard());
}

} // namespace tunestead
