/*
 * Defines the two logging categories of enrichment, with info as their lowest level by default,
 * and turns a failure into text, where a null pointer gives an empty string.
 */
#include "app/channels/enrichment/enrichment_log.h"

#include "kit/async/cancellation.h"
#include "kit/async/error_description.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcEnrichmentService, TUNESTEAD_BUNDLE_ID ".EnrichmentService", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBaselineEnrichment, TUNESTEAD_BUNDLE_ID ".MusicKitBaselineEnrichmentService", QtInfoMsg)

QString enrichmentFailureText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        // An `exception_ptr` shows its type only when thrown again.
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return QStringLiteral("CancellationError()");
    } catch (...) {
    }
    return describe(error);
}

} // namespace tunestead
