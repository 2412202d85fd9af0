#pragma once

#include "basics/diagnosing/diagnostics_report.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tunestead {

class DiagnosticsManager;
class ExportsFolderAccess;
class Settings;

/// The export folder as the Files section sees it.
struct ExportsFolderState
{
    /// Access to a chosen export folder is granted: it exists and may be written.
    bool isGranted = false;
    /// The folder the stored bookmark names; none without a usable bookmark.
    std::optional<QUrl> bookmarkURL;

    /// What the application's holder of the export folder reports.
    static ExportsFolderState of(const ExportsFolderAccess &access);
};

/// Where the report sections read from (dependency "diagnosticsSources"). Keychain entries come
/// through the channel keychains of the dependency container.
struct DiagnosticsSources
{
    std::function<Settings &()> settings;
    /// The track database's file; opened read-only, never created.
    std::function<QString()> databasePath;
    /// Whether the application starts at login (the XDG autostart entry).
    std::function<bool()> isLoginItemEnabled;
    /// Tracks waiting for the catalog look-up.
    std::function<qint64()> baselineQueueCount;
    std::function<ExportsFolderState()> exportsFolder;
    /// Abbreviated date and short time in the user's locale and time zone.
    std::function<QString(const QDateTime &)> formatDate;

    static constexpr const char *dependencyName = "diagnosticsSources";
    static DiagnosticsSources liveValue();
    /// The live reads, except that the login item and the queue count report unimplemented
    /// calls (answering false and 0) and dates are written as ISO 8601 in UTC.
    static DiagnosticsSources testValue();
};

// The application's sections of the diagnostics report, one type each. Every section is built
// afresh for each report; a value that cannot be read leaves its line out.

struct AppSettingsReporter
{
    static DiagnosticsReportSection makeSection();
};
struct NotificationWidgetReporter
{
    static DiagnosticsReportSection makeSection();
};
struct AppStateReporter
{
    static DiagnosticsReportSection makeSection();
};
struct ActivityPubChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct AppleMusicChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct BlueskyChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct CustomRockskyChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct DeezerChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct FilesChannelReporter
{
    static DiagnosticsReportSection makeSection();
    /// The newest modification time of the monthly export files; none when there is none or
    /// the folder cannot be read.
    static std::optional<QDateTime> lastExportWrite(const ExportsFolderState &access);
    /// None when there is no folder to ask about.
    static std::optional<bool> isFolderWritable(const ExportsFolderState &access);
};
struct LastFMChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct LBCompatibleChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct ListenBrainzChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct MalojaChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct RockskyChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct ShortcutsChannelReporter
{
    static DiagnosticsReportSection makeSection();
};
struct SpotifyChannelReporter
{
    static DiagnosticsReportSection makeSection();
};

/// The diagnostics front of the application.
namespace DiagnosticsSetup {

/// The sixteen sections in the report's order.
QList<DiagnosticsReporter> reporters();
/// The address the report is offered to.
QString supportEmail();
/// Creates the diagnostics front with the application's sections unless one exists; answers it.
std::shared_ptr<DiagnosticsManager> setup();

} // namespace DiagnosticsSetup

} // namespace tunestead
