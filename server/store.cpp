/*
 * Keeps the document server's lasting state in one SQLite database under a data folder, with
 * stored file contents as files in its blobs folder. Rows of users, groups, sessions, folders,
 * documents, versions, approvals, messages and the operation log are turned into plain structs by
 * the Row helpers, and a cache tied to the database generation answers repeated session, access,
 * document, version and listing questions. Open must run before any other call: it makes the
 * folders, opens the database, creates the schema and, when serving, starts the log writer. An
 * upload moves a temporary file into blobs and adds a version row, and CommitDurably joins such
 * writes of many requests into one synchronous commit paired with one sync of the blobs folder.
 * Log rows are queued and written in ticks by a background thread.
 */
#include "store.h"

#include "srv_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <filesystem>
#include <future>
#include <set>

namespace fs = std::filesystem;

namespace zt::srv {

// Reads a row selected with kUserCols, so each index here must match the position of its column in
// that list; a column added to one needs the other changed at the same place.
static TUser RowUser(const TDbRow& r) {
    TUser u;
    u.id = r.Int(0);
    u.login = r.Text(1);
    u.name = r.Text(2);
    u.email = r.Text(3);
    u.coreId = r.Text(4);
    u.disabled = r.Int(5) != 0;
    u.admin = r.Int(6) != 0;
    u.lastLogin = r.Real(7);
    return u;
}
// Every user query in this file selects these columns, so RowUser always sees the same eight.
static const char* kUserCols = "id, login, name, email, core_id, disabled, admin, last_login";

// Indexes follow kFolderCols in the same way as RowUser follows kUserCols.
static TFolder RowFolder(const TDbRow& r) {
    TFolder f;
    f.id = r.Int(0);
    f.owner = r.Int(1);
    f.parent = r.Int(2);
    f.name = r.Text(3);
    f.approval = r.Int(4) != 0;
    return f;
}
static const char* kFolderCols = "id, owner, parent, name, approval";

// Indexes follow kDocCols and also the join in DocsWithVersionIn, which names the same thirteen
// columns with a d. prefix before its version columns 13 to 17.
static TDoc RowDoc(const TDbRow& r) {
    TDoc d;
    d.key = r.Int(0);
    d.owner = r.Int(1);
    d.folder = r.Int(2);
    d.name = r.Text(3);
    d.kind = r.Int(4);
    d.summary = r.Text(5);
    d.filePrt = r.Text(6);
    d.desc = r.Text(7);
    d.extInfo = r.Text(8);
    d.sc = r.Int(9);
    d.curVer = r.Int(10);
    d.lockedBy = r.Int(11);
    d.inAudit = r.Int(12) != 0;
    return d;
}
// The column descr holds the desc field; lock_time, deleted and created stay out of TDoc.
static const char* kDocCols =
    "key, owner, folder, name, kind, summary, file_prt, descr, ext_info, sc, cur_ver, locked_by, in_audit";

// With serving false the database must already exist, so a tool pointed at the wrong folder
// reports it instead of making an empty store; with serving true a missing store is created. Any
// failure returns false with error set.
bool TStore::Open(const std::string& dataDir, std::string& error, bool serving) {
    dir_ = dataDir;
    std::error_code ec;
    if (!serving && !fs::exists(dir_ + "/ztserver.db", ec)) {
        error = "no server data in " + dir_ + " (start ztserver --data " + dir_ + " once first)";
        return false;
    }
    // The empty suffix makes the data folder itself; the others sit inside it.
    for (const char* sub : {"", "/blobs", "/partial", "/tmp", "/tls"}) {
        fs::create_directories(dir_ + sub, ec);
        if (ec) {
            error = "cannot create " + dir_ + sub + ": " + ec.message();
            return false;
        }
    }
    // Leaves the data folder to its owner only; the result is not checked.
    chmod(dir_.c_str(), 0700);
    // A repeated Open closes the earlier handle before replacing it.
    if (blobsFd_ >= 0) close(blobsFd_);
    // The blobs folder handle is what the folder syncer fsyncs; it is -1 when open fails.
    blobsFd_ = open((dir_ + "/blobs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderSync_.Start(blobsFd_);
    // Temporary files of interrupted requests are of no use after a restart.
    if (serving)
        for (auto& e : fs::directory_iterator(dir_ + "/tmp", ec)) fs::remove(e.path(), ec);
    // A schema error comes as an exception from CreateSchema and is turned into error text here.
    if (!db_.Open(dir_ + "/ztserver.db", error)) return false;
    try {
        CreateSchema();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Only a serving store queues log rows; otherwise Log writes each row at once. The Running
    // check keeps a repeated Open from starting a second thread.
    if (serving && !logWriter_.Running()) logWriter_.Start([this] { FlushLog(); });
    return true;
}

// Runs the whole script on every Open; IF NOT EXISTS leaves tables and indexes that are already
// there as they are.
void TStore::CreateSchema() {
    db_.Script(R"SQL(
CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT, login TEXT UNIQUE NOT NULL COLLATE NOCASE,
  name TEXT, email TEXT DEFAULT '', core_id TEXT DEFAULT '', pw TEXT, disabled INTEGER DEFAULT 0,
  admin INTEGER DEFAULT 0, last_login REAL DEFAULT 0);
CREATE TABLE IF NOT EXISTS groups(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, parent INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS members(grp INTEGER, usr INTEGER, PRIMARY KEY(grp, usr));
CREATE TABLE IF NOT EXISTS sessions(token TEXT PRIMARY KEY, usr INTEGER, created REAL);
CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, parent INTEGER,
  name TEXT, approval INTEGER DEFAULT 0, created REAL);
CREATE INDEX IF NOT EXISTS folders_parent ON folders(owner, parent);
CREATE TABLE IF NOT EXISTS docs(key INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, folder INTEGER, name TEXT,
  kind INTEGER DEFAULT 0, summary TEXT DEFAULT '', file_prt TEXT DEFAULT '', descr TEXT DEFAULT '',
  ext_info TEXT DEFAULT '', sc INTEGER DEFAULT 0, cur_ver INTEGER DEFAULT 0, locked_by INTEGER DEFAULT 0,
  lock_time REAL DEFAULT 0, in_audit INTEGER DEFAULT 0, deleted INTEGER DEFAULT 0, created REAL);
CREATE INDEX IF NOT EXISTS docs_folder ON docs(owner, folder);
-- A name in a folder (every upload looks its name up; listings are sorted by it), in older stores too.
CREATE INDEX IF NOT EXISTS docs_name ON docs(owner, folder, name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS versions(key INTEGER, ver INTEGER, size INTEGER, mtime INTEGER, blob TEXT,
  uploader INTEGER, created REAL, PRIMARY KEY(key, ver));
CREATE TABLE IF NOT EXISTS approvals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER, usr INTEGER, blob TEXT,
  size INTEGER, mtime INTEGER, created REAL, state INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY AUTOINCREMENT, usr INTEGER, text TEXT, created REAL,
  seen INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS oplog(id INTEGER PRIMARY KEY AUTOINCREMENT, usr INTEGER, key INTEGER, opr TEXT,
  at REAL);
)SQL");
    // Id ranges: users below 100000, groups from 100000, folders above the top-level marks 0 and 1.
    TDbTxn t(db_);
    // Seeds the AUTOINCREMENT counters only when no groups counter exists yet: the first group
    // then gets kFirstGroupId, the first folder 101 and the first document key 1001. All three
    // rows go in one transaction.
    if (!db_.One("SELECT seq FROM sqlite_sequence WHERE name='groups'")) {
        db_.Exec("INSERT INTO sqlite_sequence(name, seq) VALUES('groups', ?)", {kFirstGroupId - 1});
        db_.Exec("INSERT INTO sqlite_sequence(name, seq) VALUES('folders', 100)");
        db_.Exec("INSERT INTO sqlite_sequence(name, seq) VALUES('docs', 1000)");
    }
    t.Commit();
}

// Returns def when no row has the name.
std::string TStore::Setting(const std::string& name, const std::string& def) {
    auto r = db_.One("SELECT value FROM settings WHERE name=?", {name});
    return r ? r->Text(0) : def;
}

// Replacing keeps one row per name, the name being the primary key.
void TStore::SetSetting(const std::string& name, const std::string& value) {
    db_.Exec("INSERT OR REPLACE INTO settings(name, value) VALUES(?, ?)", {name, value});
}

// The database mutex holds the insert and LastId together, so another thread's insert cannot come
// between them and change the returned id. core_id starts equal to the login, and the password is
// stored only as its hash.
int64_t TStore::AddUser(const std::string& login, const std::string& name, const std::string& password,
                        const std::string& email, bool admin) {
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    db_.Exec("INSERT INTO users(login, name, email, core_id, pw, admin) VALUES(?, ?, ?, ?, ?, ?)",
             {login, name, email, login, HashPassword(password), int64_t(admin ? 1 : 0)});
    return db_.LastId();
}

// Same lock reason as AddUser; with the seeded counter, group ids start at kFirstGroupId and so
// stay apart from user ids.
int64_t TStore::AddGroup(const std::string& name, int64_t parent) {
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    db_.Exec("INSERT INTO groups(name, parent) VALUES(?, ?)", {name, parent});
    return db_.LastId();
}

// A pair already present is ignored through the primary key on (grp, usr).
void TStore::AddMember(int64_t group, int64_t user) {
    db_.Exec("INSERT OR IGNORE INTO members(grp, usr) VALUES(?, ?)", {group, user});
}

// Disabling also deletes every session of the user, so tokens already handed out stop working;
// enabling leaves the sessions table alone.
void TStore::SetDisabled(int64_t user, bool disabled) {
    db_.Exec("UPDATE users SET disabled=? WHERE id=?", {int64_t(disabled ? 1 : 0), user});
    if (disabled) db_.Exec("DELETE FROM sessions WHERE usr=?", {user});
}

void TStore::SetPassword(int64_t user, const std::string& password) {
    db_.Exec("UPDATE users SET pw=? WHERE id=?", {HashPassword(password), user});
}

// False both for an unknown user and for a wrong password.
bool TStore::CheckPassword(int64_t user, const std::string& password) {
    auto r = db_.One("SELECT pw FROM users WHERE id=?", {user});
    return r && VerifyPassword(password, r->Text(0));
}

// An empty password is refused before any lookup. For an unknown login the password is still
// verified against a hash of a random value made once per process, so that reply costs about the
// same hashing as a known login with a wrong password.
std::optional<TUser> TStore::UserWithPassword(const std::string& login, const std::string& password) {
    static const std::string unknownUserHash = HashPassword(RandomHex(16));
    if (password.empty()) return std::nullopt;
    auto u = UserByLogin(login);
    if (!u) {
        (void)VerifyPassword(password, unknownUserHash);
        return std::nullopt;
    }
    if (!CheckPassword(u->id, password)) return std::nullopt;
    return u;
}

// The login column is COLLATE NOCASE, so "Admin" finds the row of "admin".
std::optional<TUser> TStore::UserByLogin(const std::string& login) {
    auto r = db_.One(std::string("SELECT ") + kUserCols + " FROM users WHERE login=?", {login});
    if (!r) return std::nullopt;
    return RowUser(*r);
}

std::optional<TUser> TStore::UserById(int64_t id) {
    auto r = db_.One(std::string("SELECT ") + kUserCols + " FROM users WHERE id=?", {id});
    if (!r) return std::nullopt;
    return RowUser(*r);
}

std::vector<TUser> TStore::Users() {
    std::vector<TUser> out;
    for (auto& r : db_.Query(std::string("SELECT ") + kUserCols + " FROM users ORDER BY id")) out.push_back(RowUser(r));
    return out;
}

std::vector<TGroup> TStore::Groups() {
    std::vector<TGroup> out;
    for (auto& r : db_.Query("SELECT id, parent, name FROM groups ORDER BY id"))
        out.push_back(TGroup{r.Int(0), r.Int(1), r.Text(2)});
    return out;
}

std::vector<int64_t> TStore::MembersOf(int64_t group) {
    std::vector<int64_t> out;
    for (auto& r : db_.Query("SELECT usr FROM members WHERE grp=? ORDER BY usr", {group})) out.push_back(r.Int(0));
    return out;
}

std::vector<int64_t> TStore::GroupsOf(int64_t user) {
    std::vector<int64_t> out;
    for (auto& r : db_.Query("SELECT grp FROM members WHERE usr=? ORDER BY grp", {user})) out.push_back(r.Int(0));
    return out;
}

void TStore::TouchLogin(int64_t user) { db_.Exec("UPDATE users SET last_login=? WHERE id=?", {NowDT(), user}); }

// 16 random bytes give a 32-character hex token; only its creation time is kept with it.
std::string TStore::NewSession(int64_t user) {
    std::string token = RandomHex(16);
    db_.Exec("INSERT INTO sessions(token, usr, created) VALUES(?, ?, ?)", {token, user, NowDT()});
    return token;
}

// Returns the cache after emptying it when the database generation differs from the one it was
// filled under, or when a map has grown past its bound, e.g. 65,537 sessions or 1,025 listings;
// the new TCache also resets listingRows. Each caller in this file holds db_.Mutex() first, as the
// cache has no lock of its own.
TStore::TCache& TStore::Cache() {
    constexpr size_t kMost = 1 << 16;  // entries of one kind; a larger set starts again
    const uint64_t gen = db_.Generation();
    TCache& c = cache_;
    if (c.gen != gen || c.sessions.size() > kMost || c.access.size() > kMost || c.docs.size() > kMost ||
        c.current.size() > kMost || c.listings.size() > 1024) {
        c = TCache{};
        c.gen = gen;
    }
    return c;
}

// Tokens that are empty or over 128 characters are refused with no lookup. An absent user is
// cached too, so a repeated unknown token costs one map lookup until the generation changes; a
// disabled user's token gives no user.
std::optional<TUser> TStore::SessionUser(const std::string& token) {
    if (token.empty() || token.size() > 128) return std::nullopt;
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    auto& known = Cache().sessions;  // what is read below is as new as this generation or newer
    if (auto it = known.find(token); it != known.end()) return it->second;
    std::optional<TUser> u;
    if (auto r = db_.One("SELECT usr FROM sessions WHERE token=?", {token})) {
        u = UserById(r->Int(0));
        if (u && u->disabled) u.reset();
    }
    known.emplace(token, u);
    return u;
}

// Ids at or above kFirstGroupId name groups, smaller ones users; an unknown owner gives empty
// text.
std::string TStore::OwnerName(int64_t owner) {
    if (owner >= kFirstGroupId) {
        auto r = db_.One("SELECT name FROM groups WHERE id=?", {owner});
        return r ? r->Text(0) : std::string();
    }
    auto u = UserById(owner);
    return u ? u->name : std::string();
}

bool TStore::OwnerExists(int64_t owner) {
    // Ids of zero or below are never owners.
    if (owner <= 0) return false;
    if (owner >= kFirstGroupId) return db_.One("SELECT 1 FROM groups WHERE id=?", {owner}).has_value();
    return UserById(owner).has_value();
}

// The cache key negates an admin's id, so user 5 as admin is (-5, owner) and as non-admin (5,
// owner), and an answer kept under one flag is not reused under the other.
bool TStore::CanAccess(const TUser& user, int64_t owner) {
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    auto& known = Cache().access;
    const auto id = std::make_pair(user.admin ? -user.id : user.id, owner);
    if (auto it = known.find(id); it != known.end()) return it->second;
    const bool can = CanAccessUncached(user, owner);
    known.emplace(id, can);
    return can;
}

// An admin reaches every existing owner and a user his own id; another user's id is never
// reachable. For a group, walks down from the owner group through its sub-groups and grants access
// when any of them is one of the user's groups; the seen set stops loops in the parent links. A
// member of sub-group 100002 of group 100000 thus reaches owner 100000, while a member of 100000
// alone does not reach 100002.
bool TStore::CanAccessUncached(const TUser& user, int64_t owner) {
    if (!OwnerExists(owner)) return false;
    if (user.admin || owner == user.id) return true;
    if (owner < kFirstGroupId) return false;
    // Member of the group or of one of its sub-groups.
    std::set<int64_t> mine;
    for (auto g : GroupsOf(user.id)) mine.insert(g);
    std::set<int64_t> seen;
    std::vector<int64_t> todo{owner};
    while (!todo.empty()) {
        int64_t g = todo.back();
        todo.pop_back();
        if (!seen.insert(g).second) continue;
        if (mine.count(g)) return true;
        for (auto& r : db_.Query("SELECT id FROM groups WHERE parent=?", {g})) todo.push_back(r.Int(0));
    }
    return false;
}

std::optional<TFolder> TStore::Folder(int64_t id) {
    auto r = db_.One(std::string("SELECT ") + kFolderCols + " FROM folders WHERE id=?", {id});
    if (!r) return std::nullopt;
    return RowFolder(*r);
}

// Sorted by name ignoring case, with id breaking ties between equal names.
std::vector<TFolder> TStore::SubFolders(int64_t owner, int64_t parent) {
    std::vector<TFolder> out;
    for (auto& r : db_.Query(std::string("SELECT ") + kFolderCols +
                                 " FROM folders WHERE owner=? AND parent=? ORDER BY name COLLATE NOCASE, id",
                             {owner, parent}))
        out.push_back(RowFolder(r));
    return out;
}

std::optional<TFolder> TStore::FolderByName(int64_t owner, int64_t parent, const std::string& name) {
    auto r = db_.One(
        std::string("SELECT ") + kFolderCols + " FROM folders WHERE owner=? AND parent=? AND name=? COLLATE NOCASE",
        {owner, parent, name});
    if (!r) return std::nullopt;
    return RowFolder(*r);
}

// The lock holds the insert and LastId together, as in AddUser.
int64_t TStore::AddFolder(int64_t owner, int64_t parent, const std::string& name, bool approval) {
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    db_.Exec("INSERT INTO folders(owner, parent, name, approval, created) VALUES(?, ?, ?, ?, ?)",
             {owner, parent, name, int64_t(approval ? 1 : 0), NowDT()});
    return db_.LastId();
}

void TStore::RenameFolder(int64_t id, const std::string& name) {
    db_.Exec("UPDATE folders SET name=? WHERE id=?", {name, id});
}

// Follows parent links upward, putting each folder at the front so the chain reads from the top
// folder down to id itself. It stops at the top marks 0 and 1, at a missing folder or at an id
// seen before, so ids up to 1 give an empty chain.
std::vector<TFolder> TStore::FolderChain(int64_t id) {
    std::vector<TFolder> chain;
    std::set<int64_t> seen;
    while (id > 1 && seen.insert(id).second) {
        auto f = Folder(id);
        if (!f) break;
        chain.insert(chain.begin(), *f);
        id = f->parent;
    }
    return chain;
}

static bool IsPlainName(const std::string& n) {
    if (n.empty() || n == "." || n == ".." || n.size() > 255) return false;
    for (unsigned char c : n)
        if (c < 32 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|')
            return false;
    return true;
}

// Returns the id of the last folder of rel below parent, making the missing ones, or -1 with error
// set. A leading slash or backslash, or a colon as second character, counts as an absolute path
// and is refused; an empty rel returns parent.
int64_t TStore::EnsureFolderPath(int64_t owner, int64_t parent, const std::string& rel, std::string* error) {
    std::string r = rel;
    if (!r.empty() && (r[0] == '/' || r[0] == '\\' || (r.size() >= 2 && r[1] == ':'))) {
        if (error) *error = "absolute sub-folder";
        return -1;
    }
    std::vector<std::string> parts;
    std::string cur;
    // Either slash kind separates parts.
    for (char c : r) {
        if (c == '/' || c == '\\') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);
    std::vector<std::string> names;
    for (auto& p : parts) {
        std::string t = Trim(p);
        // A piece that was empty before trimming is skipped, but one of blanks trims to empty and
        // then fails IsPlainName: "a//b/" gives a and b, " b " gives b, while "a/ /b" is refused.
        if (t.empty() && p.empty()) continue;  // doubled or trailing separators
        if (!IsPlainName(t)) {
            if (error) *error = "bad folder name";
            return -1;
        }
        names.push_back(t);
    }
    // Folders that exist already are found without taking the database's write lock.
    int64_t id = parent;
    size_t found = 0;
    for (; found < names.size(); ++found) {
        auto f = FolderByName(owner, id, names[found]);
        if (!f) break;
        id = f->id;
    }
    if (found == names.size()) return id;
    // The second pass, inside a transaction, repeats the lookups from parent, since another
    // request may have made some of the folders between the two passes. A new folder needs
    // approval when the folder it is made in does.
    TDbTxn txn(db_);
    id = parent;
    for (auto& n : names) {
        auto f = FolderByName(owner, id, n);
        id = f ? f->id : AddFolder(owner, id, n, NeedsApproval(id));
    }
    txn.Commit();
    return id;
}

bool TStore::FolderBelongs(int64_t owner, int64_t folder) {
    // The top marks 0 and 1 belong to every owner; other folders only to their own.
    if (folder <= 1) return true;
    auto f = Folder(folder);
    return f && f->owner == owner;
}

// Lists every folder below parent, parent itself left out, depth first with each folder before its
// sub-folders. Sub-folders are pushed in reverse so they come off the stack in name order; parent
// 0 or 1 means the top level 0, and the seen set skips a folder met twice.
std::vector<TFolder> TStore::FolderTree(int64_t owner, int64_t parent) {
    std::vector<TFolder> out;
    std::vector<TFolder> stack;
    auto top = SubFolders(owner, parent <= 1 ? 0 : parent);
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
    std::set<int64_t> seen;
    while (!stack.empty()) {
        TFolder f = stack.back();
        stack.pop_back();
        if (!seen.insert(f.id).second) continue;
        out.push_back(f);
        auto subs = SubFolders(owner, f.id);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

bool TStore::NeedsApproval(int64_t folder) {
    // Top marks never need approval, and neither does a folder that is not found.
    if (folder <= 1) return false;
    auto f = Folder(folder);
    return f && f->approval;
}

// Deleted documents read as absent, and that answer is cached per key for the generation as well.
std::optional<TDoc> TStore::Doc(int64_t key) {
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    auto& known = Cache().docs;
    if (auto it = known.find(key); it != known.end()) return it->second;
    std::optional<TDoc> d;
    if (auto r = db_.One(std::string("SELECT ") + kDocCols + " FROM docs WHERE key=? AND deleted=0", {key}))
        d = RowDoc(*r);
    known.emplace(key, d);
    return d;
}

std::optional<TDoc> TStore::DocByName(int64_t owner, int64_t folder, const std::string& name) {
    auto r = db_.One(std::string("SELECT ") + kDocCols +
                         " FROM docs WHERE owner=? AND folder=? AND name=? COLLATE NOCASE AND deleted=0",
                     {owner, folder, name});
    if (!r) return std::nullopt;
    return RowDoc(*r);
}

// Read fresh on each call; only DocsWithVersionIn keeps listings.
std::vector<TDoc> TStore::DocsIn(int64_t owner, int64_t folder) {
    std::vector<TDoc> out;
    for (auto& r : db_.Query(std::string("SELECT ") + kDocCols +
                                 " FROM docs WHERE owner=? AND folder=? AND deleted=0 ORDER BY name COLLATE NOCASE",
                             {owner, folder <= 1 ? 0 : folder}))
        out.push_back(RowDoc(r));
    return out;
}

// The inner join leaves out a document with no row for its current version. The result is cached
// per owner and folder, with 0 and 1 both kept as 0, within the row budget below.
std::vector<std::pair<TDoc, TVersion>> TStore::DocsWithVersionIn(int64_t owner, int64_t folder) {
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    const auto id = std::make_pair(owner, folder <= 1 ? 0 : folder);
    TCache& c = Cache();
    auto& known = c.listings;
    if (auto it = known.find(id); it != known.end()) return it->second;
    std::vector<std::pair<TDoc, TVersion>> out;
    for (auto& r : db_.Query("SELECT d.key, d.owner, d.folder, d.name, d.kind, d.summary, d.file_prt, d.descr, "
                             "d.ext_info, d.sc, d.cur_ver, d.locked_by, d.in_audit, v.key, v.ver, v.size, v.mtime, "
                             "v.blob FROM docs d JOIN versions v ON v.key=d.key AND v.ver=d.cur_ver WHERE d.owner=? "
                             "AND d.folder=? AND d.deleted=0 ORDER BY d.name COLLATE NOCASE",
                             {owner, folder <= 1 ? 0 : folder}))
        out.emplace_back(RowDoc(r), TVersion{r.Int(13), r.Int(14), r.Int(15), r.Int(16), r.Text(17)});
    // Listings are kept up to a number of documents in all (a few very large folders would
    // otherwise hold much of the database in memory: a row is about 300 bytes, so the list of a
    // tree of 200,000 documents kept 100,000 of them, 30 MB, until the next change).
    constexpr size_t kMostListingRows = 20000;
    // With 15,000 rows kept, a listing of 6,000 is returned but not kept, while one of 5,000 is
    // kept and brings the total to 20,000.
    if (c.listingRows + out.size() <= kMostListingRows) {
        c.listingRows += out.size();
        known.emplace(id, out);
    }
    return out;
}

// Gives each name that has only deleted documents once, as its deleted row with the highest key; a
// name that also has a live document is left out.
std::vector<TDoc> TStore::DeletedDocsIn(int64_t owner, int64_t folder) {
    std::vector<TDoc> out;
    int64_t f = folder <= 1 ? 0 : folder;
    for (auto& r : db_.Query(std::string("SELECT ") + kDocCols +
                                 " FROM docs d WHERE owner=? AND folder=? AND deleted=1 AND key=(SELECT MAX(key) FROM "
                                 "docs e WHERE e.owner=d.owner AND e.folder=d.folder AND e.name=d.name COLLATE NOCASE "
                                 "AND e.deleted=1) AND NOT EXISTS(SELECT 1 FROM docs l WHERE l.owner=d.owner AND "
                                 "l.folder=d.folder AND l.name=d.name COLLATE NOCASE AND l.deleted=0) "
                                 "ORDER BY name COLLATE NOCASE",
                             {owner, f}))
        out.push_back(RowDoc(r));
    return out;
}

// A ver of 0 or below asks for the current version of a live document and goes through the cache,
// an absent answer included; an explicit ver is read straight from versions whether or not the
// document is deleted.
std::optional<TVersion> TStore::Version(int64_t key, int64_t ver) {
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    auto& known = Cache().current;
    if (ver <= 0)
        if (auto it = known.find(key); it != known.end()) return it->second;
    std::optional<TDbRow> r;
    if (ver <= 0)
        r = db_.One(
            "SELECT v.key, v.ver, v.size, v.mtime, v.blob FROM versions v JOIN docs d ON d.key=v.key "
            "AND d.cur_ver=v.ver WHERE v.key=? AND d.deleted=0",
            {key});
    else r = db_.One("SELECT key, ver, size, mtime, blob FROM versions WHERE key=? AND ver=?", {key, ver});
    std::optional<TVersion> v;
    if (r) v = TVersion{r->Int(0), r->Int(1), r->Int(2), r->Int(3), r->Text(4)};
    if (ver <= 0) known.emplace(key, v);
    return v;
}

// Adds version max+1 of a document, first making its docs row when existingKey is 0 or below,
// moves tmpPath to blobs/KEY-VER and points cur_ver at it, all in one transaction. A key 1001 with
// versions 1 and 2 gets version 3 as blobs/1001-3. A failed rename throws before any version row
// is written or the transaction committed.
int64_t TStore::StoreVersion(const TUser& user, int64_t owner, int64_t folder, const std::string& name, int64_t kind,
                             int64_t mtimeTicks, const std::string& tmpPath, int64_t size, int64_t existingKey,
                             const std::string& summary, const std::string& filePrt, int64_t sc) {
    TDbTxn txn(db_);
    int64_t key = existingKey;
    if (key <= 0) {
        db_.Exec("INSERT INTO docs(owner, folder, name, kind, summary, file_prt, sc, created) VALUES(?,?,?,?,?,?,?,?)",
                 {owner, folder <= 1 ? 0 : folder, name, kind, summary, filePrt, sc, NowDT()});
        key = db_.LastId();
    }
    auto r = db_.One("SELECT COALESCE(MAX(ver), 0) FROM versions WHERE key=?", {key});
    int64_t ver = (r ? r->Int(0) : 0) + 1;
    // One folder for every stored file: a group of uploads makes its new names durable with one
    // sync of it (older data folders keep their blobs/KEY/VERSION files, found by their rows).
    std::string rel = "blobs/" + std::to_string(key) + "-" + std::to_string(ver);
    std::error_code ec;
    fs::rename(tmpPath, dir_ + "/" + rel, ec);
    if (ec) throw std::runtime_error("cannot store version: " + ec.message());
    db_.Exec("INSERT INTO versions(key, ver, size, mtime, blob, uploader, created) VALUES(?,?,?,?,?,?,?)",
             {key, ver, size, mtimeTicks, rel, user.id, NowDT()});
    db_.Exec("UPDATE docs SET cur_ver=? WHERE key=?", {ver, key});
    txn.Commit();
    return key;
}

// Records the lock holder together with the time it was set.
void TStore::SetLock(int64_t key, int64_t user) {
    db_.Exec("UPDATE docs SET locked_by=?, lock_time=? WHERE key=?", {user, NowDT(), key});
}

void TStore::SetAudit(int64_t key, bool on) {
    db_.Exec("UPDATE docs SET in_audit=? WHERE key=?", {int64_t(on ? 1 : 0), key});
}

// A soft delete: the row stays with deleted=1 and its lock cleared, and its versions and blob
// files are kept.
void TStore::DeleteDoc(int64_t key) { db_.Exec("UPDATE docs SET deleted=1, locked_by=0 WHERE key=?", {key}); }

// Marks deleted the documents of the folder and of every folder below it and removes those folder
// rows, all in one transaction; the folder's owner limits the document update.
void TStore::DeleteFolderTree(int64_t folder) {
    auto f = Folder(folder);
    if (!f) return;
    TDbTxn txn(db_);
    std::vector<int64_t> ids{folder};
    for (auto& sub : FolderTree(f->owner, folder)) ids.push_back(sub.id);
    for (auto id : ids) {
        db_.Exec("UPDATE docs SET deleted=1, locked_by=0 WHERE folder=? AND owner=?", {id, f->owner});
        db_.Exec("DELETE FROM folders WHERE id=?", {id});
    }
    txn.Commit();
}

void TStore::SetDesc(int64_t key, const std::string& desc) {
    db_.Exec("UPDATE docs SET descr=? WHERE key=?", {desc, key});
}

void TStore::SetExtInfo(int64_t key, const std::string& ext) {
    db_.Exec("UPDATE docs SET ext_info=? WHERE key=?", {ext, key});
}

// Without the writer thread the row goes straight to the database. With it the row is queued, and
// the request whose row fills the queue to kLogQueueMax flushes it itself.
void TStore::Log(int64_t user, int64_t key, const std::string& opr) {
    TLogRow row{user, key, opr, NowDT()};
    if (!logWriter_.Running()) {
        WriteLogRows({row});
        return;
    }
    if (logWriter_.Add(std::move(row))) FlushLog();
}

void TStore::WriteLogRows(const std::vector<TLogRow>& rows) {
    // An empty batch opens no transaction; otherwise every row goes in one.
    if (rows.empty()) return;
    TDbTxn txn(db_);
    for (const auto& r : rows)
        db_.Exec("INSERT INTO oplog(usr, key, opr, at) VALUES(?, ?, ?, ?)", {r.user, r.key, r.opr, r.at});
    txn.Commit();
}

// On a failed write the taken rows go back in front of those queued meanwhile, and the error
// passes on to the caller.
void TStore::FlushLog() {
    // Under the database's lock from taking the rows to their commit: flushes keep the rows' order,
    // and the lock order is the same wherever a row is added (inside a transaction too).
    std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
    std::vector<TLogRow> rows = logWriter_.Take();
    try {
        WriteLogRows(rows);
    } catch (...) {
        logWriter_.PutBack(std::move(rows));  // tried again at the next tick
        throw;
    }
}

namespace {
constexpr size_t kLogQueueMax = 4096;  // rows beyond this are written by the request that adds one
}

TStore::TLogWriter::~TLogWriter() { Stop(); }

// flush_ is set before the thread starts, since Run calls it.
void TStore::TLogWriter::Start(std::function<void()> flush) {
    flush_ = std::move(flush);
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

// Joins the thread before the last flush, so the two never flush at the same time.
void TStore::TLogWriter::Stop() {
    if (!running_.exchange(false)) return;  // rows added from now on are written by their request
    {
        std::lock_guard<std::mutex> lk(mu_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    try {
        flush_();  // a row added while the thread ended
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztserver: operation log not written: %s\n", e.what());
    }
}

// Returns true once the queue holds kLogQueueMax rows or more, for instance when the 4,096th row
// is added.
bool TStore::TLogWriter::Add(TLogRow row) {
    bool first, full;
    {
        std::lock_guard<std::mutex> lk(mu_);
        first = rows_.empty();
        rows_.push_back(std::move(row));
        full = rows_.size() >= kLogQueueMax;
    }
    if (first) cv_.notify_one();  // one wake-up per tick, not per row
    return full;
}

// Leaves the queue empty and hands its rows to the caller.
std::vector<TStore::TLogRow> TStore::TLogWriter::Take() {
    std::lock_guard<std::mutex> lk(mu_);
    return std::exchange(rows_, {});
}

// The returned rows go first and rows added since the Take after them, so the log keeps its order.
void TStore::TLogWriter::PutBack(std::vector<TLogRow> rows) {
    std::lock_guard<std::mutex> lk(mu_);
    rows.insert(rows.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
    rows_ = std::move(rows);
}

// Waits for a row or a stop, then up to kLogTickMs more, ending early only for a stop, and flushes
// with mu_ released, since flush_ takes the database lock and then Take takes mu_. After a failed
// flush it waits a tick before trying again; a stop ends the loop after its last flush.
void TStore::TLogWriter::Run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return quit_ || !rows_.empty(); });
        // The rows of one tick go together; a stop writes them at once.
        cv_.wait_for(lk, std::chrono::milliseconds(kLogTickMs), [&] { return quit_; });
        const bool quit = quit_;
        lk.unlock();
        try {
            flush_();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ztserver: operation log not written: %s\n", e.what());
            if (quit) return;  // nothing more can be done
            std::this_thread::sleep_for(std::chrono::milliseconds(kLogTickMs));
        }
        lk.lock();
        if (quit) return;
    }
}

void TStore::AddMessage(int64_t user, const std::string& text) {
    db_.Exec("INSERT INTO messages(usr, text, created) VALUES(?, ?, ?)", {user, text, NowDT()});
}

// Returns the oldest unseen message of the user and marks it seen, both in one transaction; with
// none waiting it returns empty text.
std::string TStore::TakeMessage(int64_t user) {
    TDbTxn txn(db_);
    auto r = db_.One("SELECT id, text FROM messages WHERE usr=? AND seen=0 ORDER BY id LIMIT 1", {user});
    if (!r) return {};
    db_.Exec("UPDATE messages SET seen=1 WHERE id=?", {r->Int(0)});
    txn.Commit();
    return r->Text(1);
}

// Records a change waiting for approval, its blob given relative to the data folder, and marks the
// document in audit.
void TStore::AddPending(int64_t key, int64_t user, const std::string& blob, int64_t size, int64_t mtimeTicks) {
    db_.Exec("INSERT INTO approvals(key, usr, blob, size, mtime, created) VALUES(?,?,?,?,?,?)",
             {key, user, blob, size, mtimeTicks, NowDT()});
    SetAudit(key, true);
}

std::vector<TPending> TStore::PendingApprovals() {
    std::vector<TPending> out;
    for (auto& r :
         db_.Query("SELECT id, key, usr, size, mtime, blob, created FROM approvals WHERE state=0 ORDER BY id"))
        out.push_back(TPending{r.Int(0), r.Int(1), r.Int(2), r.Int(3), r.Int(4), r.Text(5), r.Real(6)});
    return out;
}

// Decides one waiting request (state 0); state 1 means approved and 2 rejected or dropped. A
// request whose document is deleted is dropped and its content file removed, returning false.
// Approval stores the content as a new version uploaded by the requester, or by an empty user when
// that user is gone, while rejection removes the file; the requester gets a message either way.
bool TStore::DecidePending(int64_t id, bool approve, std::string& error) {
    auto r = db_.One("SELECT key, usr, size, mtime, blob, state FROM approvals WHERE id=?", {id});
    if (!r) {
        error = "no approval request " + std::to_string(id);
        return false;
    }
    if (r->Int(5) != 0) {
        error = "approval request " + std::to_string(id) + " was decided already";
        return false;
    }
    int64_t key = r->Int(0);
    std::string blob = r->Text(4);
    auto d = Doc(key);
    std::error_code ec;
    if (!d) {
        db_.Exec("UPDATE approvals SET state=2 WHERE id=?", {id});
        fs::remove(dir_ + "/" + blob, ec);
        error = "the document " + std::to_string(key) + " of request " + std::to_string(id) +
                " was deleted; the request is dropped";
        return false;
    }
    auto requester = UserById(r->Int(1));
    if (approve) {
        // Blob text containing ".." or a missing file refuses the approval and leaves the request
        // waiting.
        if (blob.find("..") != std::string::npos || !fs::exists(dir_ + "/" + blob, ec)) {
            error = "the content of request " + std::to_string(id) + " is missing";
            return false;
        }
        TUser by = requester ? *requester : TUser{};
        // Passing the document's key makes StoreVersion add a version to it rather than a new
        // document.
        StoreVersion(by, d->owner, d->folder, d->name, d->kind, r->Int(3), dir_ + "/" + blob, r->Int(2), key);
    } else {
        fs::remove(dir_ + "/" + blob, ec);
    }
    db_.Exec("UPDATE approvals SET state=? WHERE id=?", {int64_t(approve ? 1 : 2), id});
    // Other requests for the document may still wait.
    auto more = db_.One("SELECT 1 FROM approvals WHERE key=? AND state=0", {key});
    // The document stays in audit while any other request for it still waits.
    SetAudit(key, more.has_value());
    Log(0, key, approve ? "change approved" : "change rejected");
    if (requester)
        AddMessage(requester->id, "Your change of \"" + d->name + (approve ? "\" was approved." : "\" was rejected."));
    return true;
}

TStore::~TStore() {
    // Stopping the writer first writes the rows still queued while the database is in use.
    logWriter_.Stop();  // the rows gathered so far are written
    if (blobsFd_ >= 0) close(blobsFd_);
}

// Lives on the stack of the waiting caller; apply points at that caller's function, which stays
// alive until CommitDurably returns, and done is read and set only under commitMu_.
struct TStore::TCommitJob {
    const std::function<int64_t()>* apply = nullptr;
    int64_t result = 0;
    std::exception_ptr error;
    bool done = false;
};

// Runs apply inside a transaction committed durably and returns its result, or rethrows its error.
// With A's group committing, B and C queue and wait; when it ends one of them takes both jobs, and
// the other wakes to find its job done.
int64_t TStore::CommitDurably(const std::function<int64_t()>& apply) {
    TCommitJob job;
    job.apply = &apply;
    std::unique_lock<std::mutex> lk(commitMu_);
    commitQueue_.push_back(&job);
    // Leader and followers: whoever finds no group at work takes every job waiting (its own among
    // them) and commits them together; the jobs that arrive meanwhile form the next group.
    while (!job.done) {
        if (committing_) {
            commitCv_.wait(lk);
            continue;
        }
        committing_ = true;
        std::vector<TCommitJob*> group;
        group.swap(commitQueue_);
        lk.unlock();
        CommitGroup(group);
        lk.lock();
        for (TCommitJob* j : group) j->done = true;
        committing_ = false;
        commitCv_.notify_all();
    }
    if (job.error) std::rethrow_exception(job.error);
    return job.result;
}

// Each job runs under its own inner transaction inside one outer one; a job that throws keeps its
// error and the loop goes on to the next. An error of the outer commit or of the folder sync is
// given to every job that has none.
void TStore::CommitGroup(const std::vector<TCommitJob*>& group) {
    try {
        std::lock_guard<std::recursive_mutex> lk(db_.Mutex());
        // The group's commit is the one that waits for the disk (other writes of the server keep
        // the database's normal mode); the stored files' names follow with one sync of their folder.
        db_.Script("PRAGMA synchronous=FULL");
        // Puts synchronous back to NORMAL however the block ends, swallowing an error there so it
        // cannot replace the one already in flight.
        struct TNormal {
            TDb& db;
            ~TNormal() {
                try {
                    db.Script("PRAGMA synchronous=NORMAL");
                } catch (...) {
                }
            }
        } normal{db_};
        TDbTxn txn(db_);
        for (TCommitJob* j : group) {
            try {
                TDbTxn own(db_);
                j->result = (*j->apply)();
                own.Commit();
            } catch (...) {
                j->error = std::current_exception();
            }
        }
        // The folder's sync runs beside the commit's, so that the disk serves both at once.
        folderSync_.Begin();
        try {
            txn.Commit();
        } catch (...) {
            // End is waited for on a failed commit too, so each Begin is matched by an End before
            // the next group.
            folderSync_.End();
            throw;
        }
        if (!folderSync_.End()) throw std::runtime_error("cannot sync the blobs folder");
    } catch (...) {
        for (TCommitJob* j : group)
            if (!j->error) j->error = std::current_exception();
    }
}

TStore::TFolderSyncer::~TFolderSyncer() {
    // Only a thread that Start made is stopped and joined.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void TStore::TFolderSyncer::Start(int fd) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        fd_ = fd;
    }
    // A thread starts only for a valid handle and only once; a later Start just replaces fd_.
    if (fd_ >= 0 && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TStore::TFolderSyncer::Begin() {
    // With no thread nothing is requested.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        requested_ = true;
        finished_ = false;
    }
    cv_.notify_all();
}

bool TStore::TFolderSyncer::End() {
    // Waits for the sync asked for by Begin and returns its result; without a thread it returns
    // false at once.
    if (!thread_.joinable()) return false;
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return finished_; });
    return ok_;
}

// Reads fd_ under the lock but calls fsync with the lock released, so Begin and End are not held
// up by the disk. A stop with a request waiting still runs that sync before the thread ends.
void TStore::TFolderSyncer::Run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        cv_.wait(lk, [this] { return quit_ || requested_; });
        if (!requested_) return;
        requested_ = false;
        const int fd = fd_;
        lk.unlock();
        const bool ok = fd >= 0 && fsync(fd) == 0;
        lk.lock();
        ok_ = ok;
        finished_ = true;
        cv_.notify_all();
    }
}

// 12 random bytes give a 24-character name in tmp, the folder a serving Open empties.
std::string TStore::NewTempPath() { return dir_ + "/tmp/" + RandomHex(12); }

}  // namespace zt::srv
