#include "kit/sql/prepared_statement.h"

namespace tunestead {

namespace {
// The cache of the database thread running on this thread, if any.
thread_local StatementCache *t_cache = nullptr;
} // namespace

PreparedStatement::PreparedStatement(SQLite::Database &db, std::string_view sql)
{
    if (t_cache) {
        if (StatementCache::Entry *entry = t_cache->take(db, sql)) {
            entry->statement->tryReset();
            entry->statement->clearBindings();
            entry->inUse = true;
            m_inUse = &entry->inUse;
            m_statement = entry->statement.get();
            return;
        }
    }
    m_own = std::make_unique<SQLite::Statement>(db, std::string(sql));
    m_statement = m_own.get();
}

PreparedStatement::~PreparedStatement()
{
    if (!m_inUse)
        return;
    // A kept statement that still has a row would hold its read open. A failed step was
    // reported when it happened; reset only repeats it.
    m_statement->tryReset();
    *m_inUse = false;
}

StatementCache::StatementCache(SQLite::Database &db)
    : m_db(db)
{
}

StatementCache::~StatementCache()
{
    if (t_cache == this)
        t_cache = nullptr;
}

void StatementCache::install()
{
    t_cache = this;
}

void StatementCache::clear()
{
    m_entries.clear();
}

StatementCache::Entry *StatementCache::take(SQLite::Database &db, std::string_view sql)
{
    if (db.getHandle() != m_db.getHandle())
        return nullptr;
    auto found = m_entries.find(sql);
    if (found == m_entries.end()) {
        auto statement = std::make_unique<SQLite::Statement>(db, std::string(sql));
        found = m_entries.emplace(std::string(sql), Entry { std::move(statement), false }).first;
    }
    return found->second.inUse ? nullptr : &found->second;
}

} // namespace tunestead
