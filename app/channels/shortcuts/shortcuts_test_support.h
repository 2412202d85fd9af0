#pragma once

#include "app/dependencies/active_enrichment_channel_types_client.h"
#include "platform/workflows/shortcuts_error.h"
#include "platform/workflows/shortcuts_runner_client.h"

#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tunestead::testing {

/// Records each workflow run and answers with the failure a test set, if any.
struct RecordingRunner
{
    struct Run
    {
        QString workflowName;
        QString json;
    };

    std::shared_ptr<QList<Run>> runs = std::make_shared<QList<Run>>();
    std::shared_ptr<std::optional<ShortcutsError>> failure = std::make_shared<std::optional<ShortcutsError>>();

    ShortcutsRunnerClient client() const
    {
        return { .run = [runs = runs, failure = failure](QString name, QString json, CancellationToken) {
            return record(runs, failure, std::move(name), std::move(json));
        } };
    }

private:
    // A static coroutine taking its arguments by value, so that its frame owns them and does not
    // depend on the lambda that called it.
    static QCoro::Task<void> record(std::shared_ptr<QList<Run>> runs,
        std::shared_ptr<std::optional<ShortcutsError>> failure, QString name, QString json)
    {
        // Recorded before the failure is looked at, so failed runs are listed too.
        runs->append({ std::move(name), std::move(json) });
        if (*failure)
            throw **failure;
        co_return;
    }
};

/// Active enrichment types that are the given ones, or a failing read.
inline ActiveEnrichmentChannelTypesClient activeTypes(QList<ChannelType> types, bool fails = false)
{
    return { .fetch = [types, fails]() -> QCoro::Task<QList<ChannelType>> {
        if (fails)
            throw std::runtime_error("database is locked");
        co_return types;
    } };
}

} // namespace tunestead::testing
