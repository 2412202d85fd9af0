#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// Starts detached work. The frame is kept alive until the task ends; an error that escapes
/// is logged (and handed to the escaped-error handler) instead of being lost.
void spawn(QCoro::Task<void> task, const QString &name = {});

/// Completes once no spawned task is running. For tests.
QCoro::Task<void> waitUntilIdle();

/// How many spawned tasks are running now.
int spawnedTaskCount();

/// Receives errors that escaped spawned tasks, after they were logged; the application
/// routes them to its diagnostics log. Pass an empty function to remove it.
void setSpawnErrorHandler(std::function<void(const QString &name, const QString &message)> handler);

} // namespace tunestead
