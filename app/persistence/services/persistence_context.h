#pragma once

#include "kit/async/generators.h"

#include <QDateTime>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tunestead {

class TrackDatabase;

/// What the live persistence clients run on: the database, the current date and new
/// identifiers. The live application uses the shared database and the live generators; tests
/// pass a database of their own and fixed generators.
struct PersistenceContext
{
    std::function<QCoro::Task<std::shared_ptr<TrackDatabase>>()> database;
    DateGenerator date;
    UUIDGenerator uuid;

    /// `TrackDatabase::shared()` with the live date and UUIDs.
    static PersistenceContext live();
    /// An opened database with the given generators.
    static PersistenceContext over(std::shared_ptr<TrackDatabase> database, DateGenerator date = DateGenerator::live(),
        UUIDGenerator uuid = UUIDGenerator::live());
};

} // namespace tunestead
