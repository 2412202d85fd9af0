#pragma once

#include "kit/sql/migrator.h"

namespace tunestead {

/// The schema history of "tracks.sqlite". The identifiers are part of the file format: a file
/// records them, and a renamed identifier would run its migration again.
class DatabaseMigrations
{
public:
    DatabaseMigrations() = delete;

    /// The migrator with every migration, in the order they are applied. Each one logs its
    /// line through `MigrationLogger` first.
    static Migrator migrator();
};

} // namespace tunestead
