#include "db.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace zt::srv {

// Integers pass through, doubles are truncated toward zero, and text goes through stoll, so
// "12abc" gives 12 while "abc" or NULL gives def.
int64_t TDbRow::Int(size_t i, int64_t def) const {
    if (i >= cols.size()) return def;
    if (auto p = std::get_if<int64_t>(&cols[i])) return *p;
    if (auto p = std::get_if<double>(&cols[i])) return static_cast<int64_t>(*p);
    if (auto p = std::get_if<std::string>(&cols[i])) {
        try {
            return std::stoll(*p);
        } catch (...) {
            return def;
        }
    }
    return def;
}

// Text is not parsed here; it yields def, as NULL does.
double TDbRow::Real(size_t i, double def) const {
    if (i >= cols.size()) return def;
    if (auto p = std::get_if<double>(&cols[i])) return *p;
    if (auto p = std::get_if<int64_t>(&cols[i])) return static_cast<double>(*p);
    return def;
}

std::string TDbRow::Text(size_t i) const {
    if (i >= cols.size()) return {};
    if (auto p = std::get_if<std::string>(&cols[i])) return *p;
    if (auto p = std::get_if<int64_t>(&cols[i])) return std::to_string(*p);
    // A double becomes six decimals, 2.5 giving "2.500000".
    if (auto p = std::get_if<double>(&cols[i])) return std::to_string(*p);
    return {};
}

TDb::~TDb() {
    // Cached statements are finalized first, because sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    for (auto& kv : stmts_) sqlite3_finalize(kv.second);
    if (db_) sqlite3_close(db_);
}

sqlite3_stmt* TDb::Prepare(const std::string& sql) {
    auto it = stmts_.find(sql);
    // Keyed by exact SQL text, so one query run with different arguments reuses one statement.
    if (it != stmts_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db_) + " in " + sql);
    // Statements are few and fixed; a text built from input would only ever be looked up again.
    if (stmts_.size() < 512) stmts_.emplace(sql, st);
    return st;
}

bool TDb::Open(const std::string& path, std::string& error) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        error = db_ ? sqlite3_errmsg(db_) : "cannot open the database";
        return false;
    }
    // Waits up to 5000 ms for locks held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_update_hook(
        db_,
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
            // Writes to oplog and messages leave gen_ alone, so logging and messaging do not look
            // like a data change to Generation callers.
            if (std::strcmp(table, "oplog") != 0 && std::strcmp(table, "messages") != 0)
                ++static_cast<TDb*>(self)->gen_;
        },
        this);
    // A rollback may undo changes already counted, so it counts as a change too.
    sqlite3_rollback_hook(
        db_, [](void* self) { ++static_cast<TDb*>(self)->gen_; }, this);
    try {
        Script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

static void Bind(sqlite3_stmt* st, const std::vector<TDbValue>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        int idx = static_cast<int>(i + 1);
        const auto& a = args[i];
        if (std::holds_alternative<std::nullptr_t>(a)) sqlite3_bind_null(st, idx);
        else if (auto p = std::get_if<int64_t>(&a)) sqlite3_bind_int64(st, idx, *p);
        else if (auto p = std::get_if<double>(&a)) sqlite3_bind_double(st, idx, *p);
        else if (auto p = std::get_if<std::string>(&a))
            sqlite3_bind_text(st, idx, p->data(), static_cast<int>(p->size()), SQLITE_TRANSIENT);
    }
}

std::vector<TDbRow> TDb::Query(const std::string& sql, const std::vector<TDbValue>& args) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    sqlite3_stmt* st = Prepare(sql);
    // False only when the cache was full and the statement was prepared just for this call.
    const bool kept = stmts_.count(sql) != 0;
    struct TReset {
        sqlite3_stmt* st;
        bool kept;
        // Runs on every exit, a throw included: a kept statement is reset and unbound for the next
        // caller, and a one-off is finalized.
        ~TReset() {
            if (kept) {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
            } else {
                sqlite3_finalize(st);
            }
        }
    } reset{st, kept};
    Bind(st, args);
    std::vector<TDbRow> rows;
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw std::runtime_error("SQL: " + std::string(sqlite3_errmsg(db_)) + " in " + sql);
        TDbRow row;
        int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: row.cols.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, c))); break;
                case SQLITE_FLOAT: row.cols.emplace_back(sqlite3_column_double(st, c)); break;
                case SQLITE_NULL: row.cols.emplace_back(nullptr); break;
                default: {
                    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    // Text and blobs alike become strings of the reported byte length, so embedded
                    // zero bytes survive.
                    row.cols.emplace_back(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<TDbRow> TDb::One(const std::string& sql, const std::vector<TDbValue>& args) {
    auto rows = Query(sql, args);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

int64_t TDb::Exec(const std::string& sql, const std::vector<TDbValue>& args) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    Query(sql, args);
    // The lock is still held, so the count belongs to this statement and not to another thread's.
    return sqlite3_changes(db_);
}

namespace {
std::atomic<uint64_t> gRequests{0};
thread_local uint64_t tRequest = 0;  // the request this thread serves, 0 outside one
}  // namespace

TDbRequestScope::TDbRequestScope() { tRequest = ++gRequests; }
TDbRequestScope::~TDbRequestScope() { tRequest = 0; }

uint64_t TDb::Generation() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if (tRequest != 0 && tRequest == checkedFor_) return gen_;
    const int64_t v = One("PRAGMA data_version")->Int(0);
    if (v != dataVersion_) {
        dataVersion_ = v;
        ++gen_;
    }
    checkedFor_ = tRequest;
    return gen_;
}

int64_t TDb::LastId() const { return sqlite3_last_insert_rowid(db_); }

void TDb::Script(const std::string& sql) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error("SQL: " + msg);
    }
}

TDbTxn::TDbTxn(TDb& db) : db_(db), lock_(db.Mutex()) {
    nested_ = db_.InTransaction();
    // BEGIN IMMEDIATE takes the write lock at the start, so waiting for another writer happens
    // here rather than midway through the writes.
    db_.Script(nested_ ? "SAVEPOINT zt_txn" : "BEGIN IMMEDIATE");
}

TDbTxn::~TDbTxn() {
    if (!done_) {
        try {
            db_.Script(nested_ ? "ROLLBACK TO zt_txn; RELEASE zt_txn" : "ROLLBACK");
        } catch (...) {
        }
        db_.Moved();  // a savepoint's rollback calls no hook
    }
}

void TDbTxn::Commit() {
    // If this throws, done_ stays false and the destructor rolls back.
    db_.Script(nested_ ? "RELEASE zt_txn" : "COMMIT");
    done_ = true;
}

}  // namespace zt::srv
