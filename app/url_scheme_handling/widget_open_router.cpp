/*
 * Opens a track's web page after a click on the widget. The constructor registers /open on the
 * router; its handler moves to the main thread and spawns handleOpen as a detached piece of work.
 * handleOpen validates the ID, reads the chosen service from the settings, loads the track and
 * hands its link to the opener. Nobody waits for its outcome, so a step that cannot go on simply
 * ends the coroutine, with a log entry for a bad ID, a failed fetch or an unknown track.
 */
#include "app/url_scheme_handling/widget_open_router.h"

#include "app/dependencies/open_url_client.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/services/recognition_persistence.h"
#include "app/url_scheme_handling/url_scheme.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcWidgetOpenRouter, TUNESTEAD_BUNDLE_ID ".WidgetOpenRouter")

void logFailure(const QString &message, int line)
{
    // The line number comes from the caller, as __LINE__ here would point at this helper. The
    // function name is fixed, so the helper suits handleOpen alone.
    DiagnosticsManager::log(
        u"🟡 " + message, QStringLiteral(__FILE__), QStringLiteral("handleOpen(trackID:)"), uint(line));
    qCCritical(lcWidgetOpenRouter).noquote() << message;
}

std::optional<QUuid> parseUuid(const QString &text)
{
    // QUuid::fromString also accepts braces and turns malformed text into a null UUID, so the
    // plain 8-4-4-4-12 form is checked first.
    static const QRegularExpression standardForm(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!standardForm.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

std::optional<QUrl> enrichmentURL(const TrackWithEnrichments &track, ChannelType type)
{
    const auto found = track.enrichments.constFind(type);
    if (found == track.enrichments.cend())
        return std::nullopt;
    return found->url;
}

// Last.fm and Deezer links are looked up in the track's enrichments, the other two come from the
// track itself. A channel type without a case yields nothing, and the click then has no effect.
std::optional<QUrl> linkFor(const TrackWithEnrichments &track, ChannelType type)
{
    switch (type) {
    case ChannelType::lastfm:
    case ChannelType::deezer:
        return enrichmentURL(track, type);
    case ChannelType::listenbrainz:
        return track.listenBrainzRecordingURL();
    case ChannelType::appleMusic:
        return track.track.appleMusicURL;
    default:
        break;
    }
    return std::nullopt;
}

// Stored links come from web services: anything but a web page is never opened.
bool isWebPage(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The host check turns away addresses such as "https:/path", which have the right scheme but
    // name no site.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

WidgetOpenRouter::TrackOpenParameters WidgetOpenRouter::TrackOpenParameters::decode(const QueryItemContainer &container)
{
    // A request without trackID fails here, before the /open handler runs.
    return { container.text(QStringLiteral("trackID")) };
}

WidgetOpenRouter::WidgetOpenRouter()
    : m_router(URLScheme::name())
{
    m_router.addRoute<TrackOpenParameters>(QStringLiteral("/open"), [](const TrackOpenParameters &parameters) {
        // Copied because the main thread may run the lambda after this handler has returned and
        // its parameters are gone.
        const QString trackID = parameters.trackID;
        URLScheme::onMainThread(
            [trackID] { spawn(handleOpen(trackID), QStringLiteral("WidgetOpenRouter.handleOpen")); });
    });
}

std::shared_ptr<WidgetOpenRouter> WidgetOpenRouter::create()
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<WidgetOpenRouter>(new WidgetOpenRouter);
}

std::shared_ptr<WidgetOpenRouter> WidgetOpenRouter::shared()
{
    static const std::shared_ptr<WidgetOpenRouter> instance = create();
    return instance;
}

SettingKey<std::optional<QString>> WidgetOpenRouter::widgetClickAction()
{
    return { QStringLiteral("widgetClickAction"), std::nullopt };
}

// Takes the text by value: the coroutine frame then owns it, whereas a reference could dangle
// after the first suspension.
QCoro::Task<void> WidgetOpenRouter::handleOpen(QString trackID)
{
    const auto id = parseUuid(trackID);
    if (!id) {
        logFailure(u"Invalid track ID format: " + trackID, __LINE__);
        co_return;
    }
    const auto action = Settings::standard().value(widgetClickAction());
    const auto type = action ? fromRawValue<ChannelType>(*action) : std::nullopt;
    // An unset action and a raw value that names no channel type both end here without a log
    // entry.
    if (!type)
        co_return;

    // Resolved before the first suspension, while the caller's dependencies are in force.
    const RecognitionPersistence persistence = dependency<RecognitionPersistence>();
    const OpenURLClient opener = dependency<OpenURLClient>();

    std::optional<TrackWithEnrichments> track;
    try {
        track = co_await persistence.fetchTrackWithEnrichments(*id);
    } catch (const std::exception &error) {
        logFailure(u"Failed to fetch track: " + QString::fromUtf8(error.what()), __LINE__);
        co_return;
    }
    if (!track) {
        logFailure(u"Track not found for ID: " + trackID, __LINE__);
        co_return;
    }
    const auto link = linkFor(*track, *type);
    if (!link || !isWebPage(*link))
        co_return;
    opener.open(*link);
}

} // namespace tunestead
