#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tunestead {

class StatementCache;

/// A prepared statement for one use. Inside an access of a `DatabaseQueue`, on its connection,
/// it is the statement prepared at the first use of the same text, kept for the connection's
/// life: preparing costs more than running most of the store's statements. Anywhere else, or
/// while that statement is still handed out (a nested use of the same text), it is prepared
/// for this use alone. Either way it starts reset with no parameters bound and is reset again
/// when the handle goes, so a read that stopped early or threw keeps nothing open.
class PreparedStatement
{
public:
    PreparedStatement(SQLite::Database &db, std::string_view sql);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement &) = delete;
    PreparedStatement &operator=(const PreparedStatement &) = delete;

    SQLite::Statement &operator*() const { return *m_statement; }
    SQLite::Statement *operator->() const { return m_statement; }

private:
    std::unique_ptr<SQLite::Statement> m_own;
    SQLite::Statement *m_statement = nullptr;
    bool *m_inUse = nullptr;
};

/// The statements kept for one connection; owned by the queue, used only on its thread.
class StatementCache
{
public:
    explicit StatementCache(SQLite::Database &db);
    ~StatementCache();
    StatementCache(const StatementCache &) = delete;
    StatementCache &operator=(const StatementCache &) = delete;

    /// Makes this the cache of the calling thread until it goes.
    void install();
    /// Finalizes every statement, as a schema change or closing the connection needs.
    void clear();

private:
    friend class PreparedStatement;
    struct Entry
    {
        std::unique_ptr<SQLite::Statement> statement;
        bool inUse = false;
    };
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };

    /// The kept statement for `sql` on `db`, or null when it is not this cache's connection or
    /// the statement is handed out already.
    Entry *take(SQLite::Database &db, std::string_view sql);

    SQLite::Database &m_db;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> m_entries;
};

} // namespace tunestead
