#include "app/channels/enrichment/enrichment_log.h"

#include "app/channels/deezer/deezer_error.h"
#include "app/channels/enrichment/enrichment_types.h"
#include "app/channels/web_service/protocols/listen_brainz_error.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/async/cancellation.h"
#include "kit/http/http_error.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcEnrichmentService, TUNESTEAD_BUNDLE_ID ".EnrichmentService", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBaselineEnrichment, TUNESTEAD_BUNDLE_ID ".MusicKitBaselineEnrichmentService", QtInfoMsg)

void writeEnrichmentLog(EnrichmentLogCategory category, bool warning, const QString &message, const char *function,
    const char *file, int line)
{
    DiagnosticsManager::log(warning ? QStringLiteral("🟡 ") + message : message, QString::fromUtf8(file),
        QString::fromLatin1(function), uint(line));
    if (warning)
        qCCritical(category).noquote() << message;
    else
        qCInfo(category).noquote() << message;
}

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const DeezerError &failure) {
        return failure.plainForm();
    } catch (const EnrichmentError &failure) {
        return failure.plainForm();
    } catch (const ListenBrainzError &failure) {
        return failure.plainForm();
    } catch (const ChannelError &failure) {
        return failure.description();
    } catch (const HttpError &failure) {
        return failure.description();
    } catch (const EnrichmentTimeoutError &) {
        return QStringLiteral("EnrichmentTimeoutError()");
    } catch (const CancelledError &) {
        return QStringLiteral("CancellationError()");
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace tunestead
