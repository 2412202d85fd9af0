/*
 * Builds the sections of a diagnostics report from settings, keychain entries, the track database
 * and the exports folder. Each makeSection fetches DiagnosticsSources, whose replaceable functions
 * lead to much of that state, and collects labels and values in a Body. Channel sections start
 * from channelBody, and those that show publish history add it last with addPublishLines. The
 * keychain and database helpers here catch exceptions from their reads and give an absent or
 * "false" result, so the rest of the section is still built. DiagnosticsSetup lists the reporters
 * and hands them to the manager.
 */
#include "app/lifecycle/diagnostics_reporters.h"

#include "app/channels/channel_keychain.h"
#include "app/channels/enrichment/music_kit_baseline_enrichment_service.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/spotify_credentials.h"
#include "app/services/app_settings.h"
#include "app/services/folder_access/exports_folder_access.h"
#include "app/lifecycle/channel_diagnostics_helper.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "app/services/notification_service.h"
#include "app/url_scheme_handling/widget_open_router.h"
#include "basics/app_details/app_details.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "basics/opening/opening.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <SQLiteCpp/Database.h>

#include <cmath>
#include <limits>

namespace tunestead {

namespace {

using Body = QMap<QString, QString>;

constexpr int kPublishStatsLimit = 10;

QString truth(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Resolves the dependency anew on each call and returns a copy, so a reporter that needs several
// sources keeps one copy and reads them all from it.
DiagnosticsSources sources()
{
    return dependency<DiagnosticsSources>();
}

/// The keychain of the type's default instance.
ChannelKeychain keychainOf(ChannelType type)
{
    // The raw value of the type serves as the instance id, so entries kept under another
    // instance's id do not show up in the report.
    return ChannelKeychain(ChannelInstanceID(rawValue(type)));
}

/// Present only when it exists and reads as text; a failed read counts as absent.
std::optional<QString> entry(const ChannelKeychain &keychain, const QString &key)
{
    try {
        return keychain.string(key);
    } catch (...) {
        return std::nullopt;
    }
}

// Tests presence only: an entry that reads as an empty string still counts, while one whose read
// throws does not.
bool hasEntry(const ChannelKeychain &keychain, const QString &key)
{
    return entry(keychain, key).has_value();
}

/// Whether an instance of the type is enabled; "false" without a readable database.
bool isEnabled(const DiagnosticsSources &from, ChannelType type)
{
    auto db = ChannelDiagnosticsHelper::openDatabase(from.databasePath());
    if (!db)
        return false;
    // The query can throw even though the database opened. The report then says "false", the same
    // as for a channel that is switched off.
    try {
        return ChannelDiagnosticsHelper::hasEnabledInstance(*db, type);
    } catch (...) {
        return false;
    }
}

Body channelBody(const DiagnosticsSources &from, ChannelType type)
{
    // Body is a QMap and so ordered by key. The leading space sorts before letters and keeps this
    // line ahead of the others in the section.
    return { { QStringLiteral(" Enabled"), truth(isEnabled(from, type)) } };
}

/// The last publication (under `lastLabel`, when given), the recent outcomes and errors.
void addPublishLines(
    Body &body, const DiagnosticsSources &from, ChannelType type, const std::optional<QString> &lastLabel)
{
    const QString path = from.databasePath();
    // The last publication has its own connection and its own try block, so a failure here costs
    // only this line and the recent outcomes below are still attempted. Without a publication no
    // line is added.
    if (lastLabel) {
        if (auto db = ChannelDiagnosticsHelper::openDatabase(path)) {
            try {
                if (const auto last = ChannelDiagnosticsHelper::lastPublishedAt(*db, type))
                    body.insert(*lastLabel, from.formatDate(*last));
            } catch (...) {
            }
        }
    }
    auto db = ChannelDiagnosticsHelper::openDatabase(path);
    if (!db)
        return;
    // Lines inserted before an exception stay in the body; only the ones after it are lost.
    try {
        const auto stats = ChannelDiagnosticsHelper::publishStats(*db, type, kPublishStatsLimit);
        body.insert(QStringLiteral("Recent publishes"), stats.summary() + u' ' + stats.sparkline());
        // Error labels count from 1, so the first element appears as "Recent error 1". Each
        // message passes through reportableErrorMessage instead of being inserted raw.
        for (int i = 0; i < stats.recentErrors.size(); ++i) {
            body.insert(u"Recent error " + QString::number(i + 1),
                ChannelDiagnosticsHelper::reportableErrorMessage(stats.recentErrors[i]));
        }
    } catch (...) {
    }
}

/// "None" when unset, a channel type's display name, or the text as stored.
QString clickActionText(const std::optional<QString> &action)
{
    if (!action)
        return QStringLiteral("None");
    if (const auto type = fromRawValue<ChannelType>(*action))
        return displayName(*type);
    return *action;
}

// Drops the fraction and appends the unit: 12.7 gives "12s". Values that do not fit are printed as
// floating point instead, so 1e19 gives "1e+19s" and infinity "infs".
QString deduplicationWindowText(double seconds)
{
    const double whole = std::trunc(seconds);
    // Converting a double outside the range of qint64 is undefined behaviour. The limit of 9.2e18
    // lies just below 2^63, about 9.22e18, so each value that reaches the cast fits. Infinity and
    // NaN are caught by isfinite.
    if (!std::isfinite(whole) || whole >= 9.2e18 || whole <= -9.2e18)
        return QString::number(seconds) + u's';
    return QString::number(qint64(whole)) + u's';
}

bool hasConfiguredMalojaBaseURL(const QString &path)
{
    auto db = ChannelDiagnosticsHelper::openDatabase(path);
    if (!db)
        return false;
    try {
        // The address comes from the instance's configuration in the database, not from Settings
        // as for the LB-compatible channel. A missing configuration is tested first, so that it is
        // not dereferenced.
        const auto config = ChannelDiagnosticsHelper::instanceConfig(*db, ChannelType::maloja);
        return config && isPresent(config->value(QStringLiteral("baseURL")));
    } catch (...) {
        return false;
    }
}

/// The monthly export files of the Files channel: "tracks-<yyyy-MM>.jsonl" or ".csv".
bool isExportFile(const QString &name)
{
    // Only the prefix and the suffix are compared, with case: "tracks-old.csv" passes too, while
    // "Tracks-old.csv" does not.
    return name.startsWith(u"tracks-") && (name.endsWith(u".jsonl") || name.endsWith(u".csv"));
}

/// The folder the access stands for, when it can be used at all.
std::optional<QString> accessibleFolder(const ExportsFolderState &access)
{
    // A bookmark that is missing, is not a local file, or points to something that is no longer a
    // directory gives no folder. Callers then leave their line out instead of reporting a value
    // for it.
    if (!access.bookmarkURL || !access.bookmarkURL->isLocalFile())
        return std::nullopt;
    const QString path = access.bookmarkURL->toLocalFile();
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

} // namespace

ExportsFolderState ExportsFolderState::of(const ExportsFolderAccess &access)
{
    // Copies the two facts the report needs, in the order of the struct's fields. The Files
    // helpers work on this value, so they can be called without an ExportsFolderAccess object.
    return { access.isGranted(), access.bookmarkURL() };
}

DiagnosticsSources DiagnosticsSources::liveValue()
{
    // Each source is a function, so its value is read when a reporter calls it, not when this
    // object is made. Designated initializers must follow the order in which the members are
    // declared. The settings lambda names its return type because a deduced one would drop the
    // reference and return by value.
    return {
        .settings = []() -> Settings & { return Settings::standard(); },
        .databasePath = [] { return TrackDatabase::defaultPath(); },
        .isLoginItemEnabled =
            [] {
                // Launch at login is read from the file system: it counts as on when a regular
                // file named after the application id exists in the autostart folder, usually
                // under ~/.config. The contents of that file are not looked at.
                const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
                return QFileInfo(QDir(folder).filePath(u"autostart/" + AppDetails::idString() + u".desktop")).isFile();
            },
        .baselineQueueCount = [] { return qint64(MusicKitBaselineEnrichmentService::queueLength()); },
        .exportsFolder = [] { return ExportsFolderState::of(*dependency<ExportsFolderAccessKey>()); },
        // One form for every time of the report, as its header and log lines have: read in another
        // zone or language, a local time without its zone says nothing sure.
        .formatDate = [](const QDateTime &date) { return date.toUTC().toString(Qt::ISODate); },
    };
}

// Starts from the live sources and replaces some of them. Settings, database path and exports
// folder keep their live functions, so a test that wants others must set them itself. The login
// item and the queue count become unimplemented placeholders that name the source, to be
// overridden by tests that reach them.
DiagnosticsSources DiagnosticsSources::testValue()
{
    DiagnosticsSources value = liveValue();
    value.isLoginItemEnabled = unimplemented<bool()>(QStringLiteral("DiagnosticsSources.isLoginItemEnabled"));
    value.baselineQueueCount = unimplemented<qint64()>(QStringLiteral("DiagnosticsSources.baselineQueueCount"));
    value.formatDate = [](const QDateTime &date) { return date.toUTC().toString(Qt::ISODate); };
    return value;
}

DiagnosticsReportSection AppSettingsReporter::makeSection()
{
    const auto from = sources();
    Settings &settings = from.settings();
    return { QStringLiteral("App Settings"),
        {
            { QStringLiteral("Launch at login"), truth(from.isLoginItemEnabled()) },
            { QStringLiteral("Show window on app launch"),
                truth(settings.value(AppSettings::showWindowOnAppLaunch())) },
            { QStringLiteral("Deduplication window"),
                deduplicationWindowText(settings.value(RecognitionSettings::deduplicationWindow())) },
        } };
}

DiagnosticsReportSection NotificationWidgetReporter::makeSection()
{
    // The temporary DiagnosticsSources is gone after this statement. The reference outlives it
    // because the live function returns Settings::standard(), which the temporary does not own; a
    // replacement must also return settings that live long enough.
    Settings &settings = sources().settings();
    const auto notificationAction = settings.value(NotificationService::notificationClickAction());
    Body body {
        { QStringLiteral("Notifications enabled"),
            truth(settings.value(NotificationService::showTrackNotifications())) },
        { QStringLiteral("Notification click action"), clickActionText(notificationAction) },
        { QStringLiteral("Widget click action"),
            clickActionText(settings.value(WidgetOpenRouter::widgetClickAction())) },
    };
    const QString workflow = settings.value(NotificationService::notificationClickWorkflow());
    // An unset action compares unequal to the text, so it needs no test of its own. A workflow
    // name left over from an earlier choice is not reported while another action is selected.
    if (notificationAction == u"shortcuts" && isPresent(workflow))
        body.insert(QStringLiteral("Notification click workflow"), ChannelDiagnosticsHelper::mask(workflow));
    return { QStringLiteral("Notifications & Widgets"), body };
}

DiagnosticsReportSection AppStateReporter::makeSection()
{
    return { QStringLiteral("App State"),
        { { QStringLiteral("Baseline enrichment queue"), QString::number(sources().baselineQueueCount()) } } };
}

DiagnosticsReportSection ActivityPubChannelReporter::makeSection()
{
    const auto from = sources();
    Settings &settings = from.settings();
    const auto keychain = keychainOf(ChannelType::activitypub);
    const auto serverURL = entry(keychain, QStringLiteral("serverURL"));
    Body body = channelBody(from, ChannelType::activitypub);
    // Takes both a token and a server address. Only their presence is tested, so this can be
    // "true" for an address that does not parse, in which case the Handle and Server lines below
    // are missing.
    body.insert(QStringLiteral("Configured"), truth(hasEntry(keychain, QStringLiteral("accessToken")) && serverURL));
    body.insert(
        QStringLiteral("Auto-post"), truth(settings.value(LegacyChannelSettings::activityPubAutoPostEnabled())));
    body.insert(QStringLiteral("Visibility"), settings.value(UserDefaultsFormatMigration::activityPubVisibilityKey()));
    const auto username = entry(keychain, QStringLiteral("username"));
    if (username && serverURL) {
        const QUrl server(*serverURL);
        // QUrl accepts a bare host name without a scheme as a valid relative path, with an empty
        // host. The second test keeps that from producing a handle that ends in "@".
        if (server.isValid() && !server.host().isEmpty()) {
            body.insert(
                QStringLiteral("Handle"), ChannelDiagnosticsHelper::mask(u'@' + *username + u'@' + server.host()));
            // The host is reported in full, while the handle that contains it is masked.
            body.insert(QStringLiteral("Server"), server.host());
        }
    }
    addPublishLines(body, from, ChannelType::activitypub, QStringLiteral("Last post"));
    return { QStringLiteral("Channel: ActivityPub"), body };
}

DiagnosticsReportSection AppleMusicChannelReporter::makeSection()
{
    Body body = channelBody(sources(), ChannelType::appleMusic);
    // A constant: no credential or setting is consulted, so only the Enabled line varies in this
    // section.
    body.insert(QStringLiteral("Configured"), truth(true));
    return { QStringLiteral("Channel: Apple Music"), body };
}

DiagnosticsReportSection BlueskyChannelReporter::makeSection()
{
    const auto from = sources();
    const auto keychain = keychainOf(ChannelType::bluesky);
    // Read once and used twice: its presence is half of the Configured test, and its masked text
    // is the Handle line.
    const auto handle = entry(keychain, QStringLiteral("handle"));
    Body body = channelBody(from, ChannelType::bluesky);
    body.insert(QStringLiteral("Configured"), truth(hasEntry(keychain, QStringLiteral("accessToken")) && handle));
    if (handle)
        body.insert(QStringLiteral("Handle"), ChannelDiagnosticsHelper::mask(*handle));
    addPublishLines(body, from, ChannelType::bluesky, QStringLiteral("Last post"));
    return { QStringLiteral("Channel: Bluesky"), body };
}

DiagnosticsReportSection CustomRockskyChannelReporter::makeSection()
{
    const auto from = sources();
    const auto keychain = keychainOf(ChannelType::customRocksky);
    Body body = channelBody(from, ChannelType::customRocksky);
    // The same userToken test that the Rocksky section labels "Configured", made on this type's
    // own keychain.
    body.insert(QStringLiteral("Has token"), truth(hasEntry(keychain, QStringLiteral("userToken"))));
    if (const auto username = entry(keychain, QStringLiteral("username")))
        body.insert(QStringLiteral("Username"), ChannelDiagnosticsHelper::mask(*username));
    addPublishLines(body, from, ChannelType::customRocksky, QStringLiteral("Last scrobble"));
    return { QStringLiteral("Channel: Custom Rocksky"), body };
}

DiagnosticsReportSection DeezerChannelReporter::makeSection()
{
    Body body = channelBody(sources(), ChannelType::deezer);
    // Constant, as for Apple Music; this section has no publish lines either.
    body.insert(QStringLiteral("Configured"), truth(true));
    return { QStringLiteral("Channel: Deezer"), body };
}

// Finds the newest modification time among the export files directly in the folder. No value means
// that the folder is unusable or unreadable, or that it holds no export file with a valid time.
std::optional<QDateTime> FilesChannelReporter::lastExportWrite(const ExportsFolderState &access)
{
    const auto folder = accessibleFolder(access);
    if (!folder)
        return std::nullopt;
    const QDir dir(*folder);
    if (!dir.isReadable())
        return std::nullopt;
    std::optional<QDateTime> latest;
    // The loop finds the maximum itself, so sorting the listing would be wasted work.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &file : entries) {
        if (!isExportFile(file.fileName()))
            continue;
        const QDateTime modified = file.lastModified();
        // The first valid time is taken as it is, later ones only when newer. With a .jsonl file
        // from 10:00, a .csv export from 12:00 and a notes.txt from 13:00, the result is 12:00,
        // since the name test has already skipped the text file.
        if (modified.isValid() && (!latest || modified > *latest))
            latest = modified;
    }
    return latest;
}

// Has three outcomes: true, false, or no value when there is no usable folder to ask about. This
// asks for the permission and does not try a write.
std::optional<bool> FilesChannelReporter::isFolderWritable(const ExportsFolderState &access)
{
    const auto folder = accessibleFolder(access);
    if (!folder)
        return std::nullopt;
    return QFileInfo(*folder).isWritable();
}

DiagnosticsReportSection FilesChannelReporter::makeSection()
{
    const auto from = sources();
    Settings &settings = from.settings();
    // One snapshot serves all the folder lines, so access flag, path, writability and last write
    // describe the same bookmark.
    const ExportsFolderState access = from.exportsFolder();
    Body body = channelBody(from, ChannelType::files);
    // Looks at the stored bookmark alone. After the folder has been removed this still says
    // "true", while the Folder writable and Last write lines disappear.
    body.insert(QStringLiteral("Configured"),
        truth(isPresent(settings.value(ExportsFolderAccess::bookmarkSetting()))));
    body.insert(QStringLiteral("Folder access granted"), truth(access.isGranted));
    body.insert(QStringLiteral("Export JSONL"), truth(settings.value(LegacyChannelSettings::filesExportJSONL())));
    body.insert(QStringLiteral("Export CSV"), truth(settings.value(LegacyChannelSettings::filesExportCSV())));
    // Needs only a bookmark, not an existing directory, so the masked path is shown for a folder
    // that has gone as well.
    if (access.bookmarkURL)
        body.insert(QStringLiteral("Export folder"), ChannelDiagnosticsHelper::mask(access.bookmarkURL->toLocalFile()));
    if (const auto writable = isFolderWritable(access))
        body.insert(QStringLiteral("Folder writable"), truth(*writable));
    // The time comes from the files themselves; unlike the scrobbling channels, this section does
    // not ask the database for publications.
    if (const auto written = lastExportWrite(access))
        body.insert(QStringLiteral("Last write"), from.formatDate(*written));
    return { QStringLiteral("Channel: Files"), body };
}

DiagnosticsReportSection LastFMChannelReporter::makeSection()
{
    const auto from = sources();
    Settings &settings = from.settings();
    Body body = channelBody(from, ChannelType::lastfm);
    // The session key alone decides. A missing username only leaves out its own line further down.
    body.insert(
        QStringLiteral("Configured"), truth(hasEntry(keychainOf(ChannelType::lastfm), QStringLiteral("sessionKey"))));
    body.insert(QStringLiteral("Auto-scrobble"), truth(settings.value(LegacyChannelSettings::lastFMAutoScrobble())));
    if (const auto username = entry(keychainOf(ChannelType::lastfm), QStringLiteral("username")))
        body.insert(QStringLiteral("Username"), ChannelDiagnosticsHelper::mask(*username));
    addPublishLines(body, from, ChannelType::lastfm, QStringLiteral("Last scrobble"));
    return { QStringLiteral("Channel: Last.fm"), body };
}

DiagnosticsReportSection LBCompatibleChannelReporter::makeSection()
{
    const auto from = sources();
    Settings &settings = from.settings();
    const auto keychain = keychainOf(ChannelType::lbCompatible);
    const QString baseURL = settings.value(LegacyChannelSettings::lbCompatible1BaseURL());
    Body body = channelBody(from, ChannelType::lbCompatible);
    // The type-level test of the compatible channel: a server address and a token.
    body.insert(
        QStringLiteral("Configured"), truth(isPresent(baseURL) && hasEntry(keychain, QStringLiteral("userToken"))));
    body.insert(
        QStringLiteral("Auto-scrobble"), truth(settings.value(LegacyChannelSettings::lbCompatible1AutoScrobble())));
    // This local variable hides the displayName function for channel types until the end of the
    // method. The name is reported as stored, while the base URL and the username are masked.
    const QString displayName = settings.value(LegacyChannelSettings::lbCompatible1DisplayName());
    if (isPresent(displayName))
        body.insert(QStringLiteral("Display name"), displayName);
    if (isPresent(baseURL))
        body.insert(QStringLiteral("Base URL"), ChannelDiagnosticsHelper::mask(baseURL));
    if (const auto username = entry(keychain, QStringLiteral("username")))
        body.insert(QStringLiteral("Username"), ChannelDiagnosticsHelper::mask(*username));
    addPublishLines(body, from, ChannelType::lbCompatible, QStringLiteral("Last scrobble"));
    return { QStringLiteral("Channel: LB-Compatible"), body };
}

DiagnosticsReportSection ListenBrainzChannelReporter::makeSection()
{
    const auto from = sources();
    Settings &settings = from.settings();
    Body body = channelBody(from, ChannelType::listenbrainz);
    // The token is enough here, whereas the LB-compatible channel needs a server address as well.
    body.insert(QStringLiteral("Configured"),
        truth(hasEntry(keychainOf(ChannelType::listenbrainz), QStringLiteral("userToken"))));
    body.insert(
        QStringLiteral("Auto-scrobble"), truth(settings.value(LegacyChannelSettings::listenBrainzAutoScrobble())));
    if (const auto username = entry(keychainOf(ChannelType::listenbrainz), QStringLiteral("username")))
        body.insert(QStringLiteral("Username"), ChannelDiagnosticsHelper::mask(*username));
    addPublishLines(body, from, ChannelType::listenbrainz, QStringLiteral("Last scrobble"));
    return { QStringLiteral("Channel: ListenBrainz"), body };
}

DiagnosticsReportSection MalojaChannelReporter::makeSection()
{
    const auto from = sources();
    Body body = channelBody(from, ChannelType::maloja);
    const bool hasKey = hasEntry(keychainOf(ChannelType::maloja), QStringLiteral("apiKey"));
    // The key is tested first, so without one the database is not opened for the address. Both
    // must be present, and a database that cannot be read counts as having no address.
    body.insert(QStringLiteral("Configured"), truth(hasKey && hasConfiguredMalojaBaseURL(from.databasePath())));
    addPublishLines(body, from, ChannelType::maloja, QStringLiteral("Last scrobble"));
    return { QStringLiteral("Channel: Maloja"), body };
}

DiagnosticsReportSection RockskyChannelReporter::makeSection()
{
    const auto from = sources();
    const auto keychain = keychainOf(ChannelType::rocksky);
    Body body = channelBody(from, ChannelType::rocksky);
    // Depends on the token only; the username read next adds a line but does not affect this
    // value.
    body.insert(QStringLiteral("Configured"), truth(hasEntry(keychain, QStringLiteral("userToken"))));
    if (const auto username = entry(keychain, QStringLiteral("username")))
        body.insert(QStringLiteral("Username"), ChannelDiagnosticsHelper::mask(*username));
    addPublishLines(body, from, ChannelType::rocksky, QStringLiteral("Last scrobble"));
    return { QStringLiteral("Channel: Rocksky"), body };
}

DiagnosticsReportSection ShortcutsChannelReporter::makeSection()
{
    const auto from = sources();
    Settings &settings = from.settings();
    const QString autoWorkflow = settings.value(LegacyChannelSettings::shortcutsAutoWorkflow());
    const QString manualWorkflow = settings.value(LegacyChannelSettings::shortcutsManualWorkflow());
    Body body = channelBody(from, ChannelType::shortcuts);
    // Only the manual workflow counts. With just an automatic workflow set, this says "false" and
    // the Auto workflow line still appears.
    body.insert(QStringLiteral("Configured"), truth(isPresent(manualWorkflow)));
    body.insert(QStringLiteral("Auto-send"), truth(settings.value(LegacyChannelSettings::shortcutsAutoSend())));
    if (isPresent(autoWorkflow))
        body.insert(QStringLiteral("Auto workflow"), ChannelDiagnosticsHelper::mask(autoWorkflow));
    if (isPresent(manualWorkflow))
        body.insert(QStringLiteral("Manual workflow"), ChannelDiagnosticsHelper::mask(manualWorkflow));
    // Without a label the lookup of the last publication is skipped, but the recent outcomes and
    // errors are still added.
    addPublishLines(body, from, ChannelType::shortcuts, std::nullopt);
    return { QStringLiteral("Channel: Workflows"), body };
}

DiagnosticsReportSection SpotifyChannelReporter::makeSection()
{
    const auto keychain = keychainOf(ChannelType::spotify);
    Body body = channelBody(sources(), ChannelType::spotify);
    // Leaves the decision on which entries make up the credentials to SpotifyCredentials, which
    // also supplies the name of the username entry, so no key is spelled out here.
    body.insert(QStringLiteral("Configured"), truth(SpotifyCredentials::areStored(keychain)));
    if (const auto username = entry(keychain, SpotifyCredentials::usernameEntry()))
        body.insert(QStringLiteral("Username"), ChannelDiagnosticsHelper::mask(*username));
    return { QStringLiteral("Channel: Spotify"), body };
}

// Only the addresses of the static methods are collected, so building the list reads no settings,
// keychain or database. A new reporter has to be added here to reach the manager. The general
// sections come first, then the channels.
QList<DiagnosticsReporter> DiagnosticsSetup::reporters()
{
    return {
        &AppSettingsReporter::makeSection,
        &NotificationWidgetReporter::makeSection,
        &AppStateReporter::makeSection,
        &ActivityPubChannelReporter::makeSection,
        &AppleMusicChannelReporter::makeSection,
        &BlueskyChannelReporter::makeSection,
        &CustomRockskyChannelReporter::makeSection,
        &DeezerChannelReporter::makeSection,
        &FilesChannelReporter::makeSection,
        &LastFMChannelReporter::makeSection,
        &LBCompatibleChannelReporter::makeSection,
        &ListenBrainzChannelReporter::makeSection,
        &MalojaChannelReporter::makeSection,
        &RockskyChannelReporter::makeSection,
        &ShortcutsChannelReporter::makeSection,
        &SpotifyChannelReporter::makeSection,
    };
}

QString DiagnosticsSetup::supportEmail()
{
    return Opening::feedbackAddress();
}

// An existing shared manager is returned unchanged, without building a new reporter list.
// Otherwise one is created with the full list and the support address.
std::shared_ptr<DiagnosticsManager> DiagnosticsSetup::setup()
{
    if (auto existing = DiagnosticsManager::shared())
        return existing;
    return DiagnosticsManager::create(reporters(), std::nullopt, {}, supportEmail());
}

} // namespace tunestead
