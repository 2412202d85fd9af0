/*
 * Provides two ready-made sets of the user-interface callbacks: the live set writes a notification
 * to the log as a warning line and ignores requests to show a channel, while the test set is built
 * from `unimplemented`, each callback carrying the name it is reported under.
 */
#include "app/channels/enrichment/enrichment_prompts.h"

#include "app/channels/enrichment/enrichment_log.h"
#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {

QCoro::Task<void> logOnly(QString title, QString body)
{
    ENRICHMENT_LINE(lcEnrichmentService, "postUserNotification", true, title + QStringLiteral(": ") + body);
    co_return;
}

} // namespace

EnrichmentPrompts EnrichmentPrompts::liveValue()
{
    return { .postUserNotification = [](QString title, QString body) { return logOnly(title, body); },
        .showChannel = [](ChannelInstanceID) {} };
}

EnrichmentPrompts EnrichmentPrompts::testValue()
{
    return { .postUserNotification = unimplemented<QCoro::Task<void>(QString, QString)>(
                 QStringLiteral("NotificationService.postNotification")),
        .showChannel = unimplemented<void(ChannelInstanceID)>(QStringLiteral("MainWindowOpener.show"), returnNormally) };
}

} // namespace tunestead
