// A thin SQLite wrapper: one connection, statements with bound values (prepared once and kept),
// rows as text/integer/real.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zt::srv {

using TDbValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

struct TDbRow {
    std::vector<TDbValue> cols;
    int64_t Int(size_t i, int64_t def = 0) const;
    double Real(size_t i, double def = 0) const;
    std::string Text(size_t i) const;
};

class TDb {
public:
    TDb() = default;
    ~TDb();
    TDb(const TDb&) = delete;
    TDb& operator=(const TDb&) = delete;

    bool Open(const std::string& path, std::string& error);
    // Runs one statement; throws std::runtime_error on SQL errors (a server fault, not bad input).
    std::vector<TDbRow> Query(const std::string& sql, const std::vector<TDbValue>& args = {});
    std::optional<TDbRow> One(const std::string& sql, const std::vector<TDbValue>& args = {});
    int64_t Exec(const std::string& sql, const std::vector<TDbValue>& args = {});  // returns changes
    int64_t LastId() const;
    void Script(const std::string& sql);
    // The connection is shared by all connection threads; hold this around multi-statement work.
    std::recursive_mutex& Mutex() { return mu_; }
    // True while a transaction is open on the connection.
    bool InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
    // A number that moves on whenever what the tables hold may have changed: a row changed through
    // this connection (rows of the operation log and of messages aside), a transaction or savepoint
    // rolled back, or a commit by another connection (an administration verb beside the server). An
    // answer read while it holds a value is true for as long as it holds it. Call under Mutex().
    // Within a request (TDbRequestScope) the commits of other connections are looked for once, at
    // its first call: the request's answers then come from one moment, and a request that makes
    // several lookups does not lock the database file for each.
    uint64_t Generation();
    // Moves the generation on (a rollback).
    void Moved() { ++gen_; }

private:
    sqlite3_stmt* Prepare(const std::string& sql);
    sqlite3* db_ = nullptr;
    std::recursive_mutex mu_;
    std::unordered_map<std::string, sqlite3_stmt*> stmts_;
    uint64_t gen_ = 0;
    int64_t dataVersion_ = -1;  // PRAGMA data_version when last asked
    uint64_t checkedFor_ = 0;   // the request that asked it (0: none)
};

// One request of a connection thread, from reading it to its answer (a later step of the same
// exchange, run as a continuation, is a request of its own). Not nested.
class TDbRequestScope {
public:
    TDbRequestScope();
    ~TDbRequestScope();
    TDbRequestScope(const TDbRequestScope&) = delete;
    TDbRequestScope& operator=(const TDbRequestScope&) = delete;
};

// Runs a block in one transaction under the database lock; rolls back on an exception. Inside an
// open transaction it is a savepoint of that transaction: its rollback undoes only its own block.
class TDbTxn {
public:
    explicit TDbTxn(TDb& db);
    ~TDbTxn();
    void Commit();

private:
    TDb& db_;
    std::lock_guard<std::recursive_mutex> lock_;
    bool nested_ = false;
    bool done_ = false;
};

}  // namespace zt::srv
