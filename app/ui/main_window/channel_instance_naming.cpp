/*
 * Works out names and neighbours for channel instances and copies changes to them into user
 * defaults. The functions keep no state of their own: the caller passes in the instance list or
 * the settings, and the settings are the one thing they change. Names are compared through
 * trimmedBlanks and lower-casing. Configuration changes are matched by type and key against two
 * constant tables, booleans first and texts second, with the visibility key handled after both.
 */
#include "app/ui/main_window/channel_instance_naming.h"

#include "app/channels/channel_registry.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/persistence/services/activity_pub_post_visibility.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "kit/settings/settings.h"

#include <QSet>

namespace tunestead::ChannelInstanceNaming {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Holds the function that makes the legacy key, not the key itself, so the table needs just
// constant addresses and a key is built when a row matches.
struct LegacyBoolean
{
    ChannelType type;
    const char16_t *configKey;
    SettingKey<bool> (*legacyKey)();
};

struct LegacyText
{
    ChannelType type;
    const char16_t *configKey;
    SettingKey<QString> (*legacyKey)();
};

// Type and key select a row together: "autoPublish" appears for four types, each with its own
// legacy key.
const LegacyBoolean kBooleans[] = {
    { ChannelType::lastfm, u"autoPublish", &LegacyChannelSettings::lastFMAutoScrobble },
    { ChannelType::listenbrainz, u"autoPublish", &LegacyChannelSettings::listenBrainzAutoScrobble },
    { ChannelType::lbCompatible, u"autoPublish", &LegacyChannelSettings::lbCompatible1AutoScrobble },
    { ChannelType::files, u"exportJSONL", &LegacyChannelSettings::filesExportJSONL },
    { ChannelType::files, u"exportCSV", &LegacyChannelSettings::filesExportCSV },
    { ChannelType::shortcuts, u"autoPublish", &LegacyChannelSettings::shortcutsAutoSend },
    { ChannelType::activitypub, u"autoPostEnabled", &LegacyChannelSettings::activityPubAutoPostEnabled },
};

const LegacyText kTexts[] = {
    { ChannelType::lbCompatible, u"baseURL", &LegacyChannelSettings::lbCompatible1BaseURL },
    { ChannelType::shortcuts, u"autoWorkflow", &LegacyChannelSettings::shortcutsAutoWorkflow },
    { ChannelType::shortcuts, u"manualWorkflow", &LegacyChannelSettings::shortcutsManualWorkflow },
    { ChannelType::shortcuts, u"onLikeWorkflow", &LegacyChannelSettings::shortcutsOnLikeWorkflow },
    { ChannelType::shortcuts, u"onUnlikeWorkflow", &LegacyChannelSettings::shortcutsOnUnlikeWorkflow },
    { ChannelType::shortcuts, u"onForgetWorkflow", &LegacyChannelSettings::shortcutsOnForgetWorkflow },
    { ChannelType::activitypub, u"autoTemplate", &LegacyChannelSettings::activityPubAutoTemplate },
};

} // namespace

QString trimmedBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // The bound on start ends the scan for text made only of blanks; the second loop then has
    // nothing to do and the result is empty. For " \t a b \t" start stops at 3 and end at 6, which
    // gives "a b".
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString uniqueDisplayName(ChannelType type, const QList<ChannelInstance> &instances)
{
    QSet<QString> taken;
    for (const ChannelInstance &instance : instances)
        taken.insert(trimmedBlanks(instance.displayName).toLower());
    const QString base = displayName(type);
    if (!taken.contains(base.toLower()))
        return base;
    // Ends because the set is finite: each number gives a different candidate. With "Maloja" and
    // "Maloja 2" taken, n = 2 is refused and n = 3 is returned.
    for (qint64 n = 2;; ++n) {
        const QString candidate = base + u' ' + QString::number(n);
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
}

std::optional<ChannelInstanceID> nextSelectionAfterDelete(
    const ChannelInstanceID &deleted, const QList<ChannelInstance> &instances)
{
    // The list must still contain the deleted instance, since its position decides the neighbours;
    // -1 means it was not found.
    qsizetype position = -1;
    for (qsizetype i = 0; i < instances.size(); ++i) {
        if (instances[i].instanceID == deleted) {
            position = i;
            break;
        }
    }
    if (position < 0)
        return std::nullopt;
    if (position + 1 < instances.size())
        return instances[position + 1].instanceID;
    if (position > 0)
        return instances[position - 1].instanceID;
    return std::nullopt;
}

void updateEnabledChannels(Settings &settings, const ChannelInstanceID &instanceID, bool enabled)
{
    const SettingKey<QStringList> key = ChannelRegistry::enabledChannelsSetting();
    QStringList list = settings.value(key);
    if (enabled) {
        if (list.contains(instanceID.rawValue))
            return;
        list.append(instanceID.rawValue);
    } else {
        // When nothing was removed, the list is unchanged and the setting is not written.
        if (list.removeAll(instanceID.rawValue) == 0)
            return;
    }
    settings.setValue(key, list);
}

void mirrorConfigToAppStorage(Settings &settings, ChannelType type, const QString &key, const QString &value)
{
    for (const LegacyBoolean &row : kBooleans) {
        if (row.type == type && key == QStringView(row.configKey)) {
            // The comparison is exact, so "TRUE", "1" or an empty value is stored as false.
            settings.setValue(row.legacyKey(), value == u"true");
            return;
        }
    }
    for (const LegacyText &row : kTexts) {
        if (row.type == type && key == QStringView(row.configKey)) {
            settings.setValue(row.legacyKey(), value);
            return;
        }
    }
    if (type == ChannelType::activitypub && key == u"visibility") {
        // Only one of the four raw values is written; anything else leaves the key alone.
        if (fromRawValue<ActivityPubPostVisibility>(value))
            settings.setValue(UserDefaultsFormatMigration::activityPubVisibilityKey(), value);
    }
}

void mirrorDisplayNameToAppStorage(Settings &settings, ChannelType type, const QString &name)
{
    // The name is stored as given, outer blanks included.
    if (type == ChannelType::lbCompatible)
        settings.setValue(LegacyChannelSettings::lbCompatible1DisplayName(), name);
}

} // namespace tunestead::ChannelInstanceNaming
