// Persistent state of the document server: users, groups, sessions, folders, documents, versions,
// locks, approvals, messages and the operation log in SQLite; one file per stored version under
// blobs/ (KEY-VERSION), partial uploads under partial/.
#pragma once

#include "db.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zt::srv {

inline constexpr int64_t kFirstGroupId = 100000;  // owner ids from here on are groups

struct TUser {
    int64_t id = 0;
    std::string login, name, email, coreId;
    bool disabled = false, admin = false;
    double lastLogin = 0;
};

struct TGroup {
    int64_t id = 0, parent = 0;
    std::string name;
};

struct TFolder {
    int64_t id = 0, owner = 0, parent = 0;
    std::string name;
    bool approval = false;  // changes of documents in this folder need approval
};

struct TDoc {
    int64_t key = 0, owner = 0, folder = 0;
    std::string name;
    int64_t kind = 0;
    std::string summary, filePrt, desc, extInfo;
    int64_t sc = 0;
    int64_t curVer = 0;
    int64_t lockedBy = 0;  // user id holding the check-out, 0 when free
    bool inAudit = false;  // a change waits for approval
};

struct TVersion {
    int64_t key = 0, ver = 0, size = 0, mtimeTicks = 0;
    std::string blob;  // path relative to the data folder
};

// A change waiting for approval.
struct TPending {
    int64_t id = 0, key = 0, user = 0, size = 0, mtimeTicks = 0;
    std::string blob;
    double created = 0;
};

class TStore {
public:
    // Opens (and creates) the data folder. serving: the server's own open, which also empties tmp/;
    // the administration verbs open an existing folder next to a running server without it.
    bool Open(const std::string& dataDir, std::string& error, bool serving = true);
    const std::string& DataDir() const { return dir_; }
    TDb& Db() { return db_; }

    // Settings (upload size limit in MB, allowed type codes, message poll interval).
    std::string Setting(const std::string& name, const std::string& def);
    void SetSetting(const std::string& name, const std::string& value);

    int64_t AddUser(const std::string& login, const std::string& name, const std::string& password,
                    const std::string& email = "", bool admin = false);
    int64_t AddGroup(const std::string& name, int64_t parent);
    void AddMember(int64_t group, int64_t user);
    void SetDisabled(int64_t user, bool disabled);
    void SetPassword(int64_t user, const std::string& password);
    bool CheckPassword(int64_t user, const std::string& password);
    // The user with this login name and password, or nullopt (also for an empty password). An unknown
    // name costs the same password-hash work as a known one, so the time taken does not tell them apart.
    std::optional<TUser> UserWithPassword(const std::string& login, const std::string& password);
    std::optional<TUser> UserByLogin(const std::string& login);
    std::optional<TUser> UserById(int64_t id);
    std::vector<TUser> Users();
    std::vector<TGroup> Groups();
    std::vector<int64_t> MembersOf(int64_t group);
    std::vector<int64_t> GroupsOf(int64_t user);
    void TouchLogin(int64_t user);

    std::string NewSession(int64_t user);
    std::optional<TUser> SessionUser(const std::string& token);  // disabled users have no session
    std::string OwnerName(int64_t owner);
    bool OwnerExists(int64_t owner);
    // A user reaches its own space, the spaces of its groups and of their sub-groups; admins reach all.
    bool CanAccess(const TUser& user, int64_t owner);

    std::optional<TFolder> Folder(int64_t id);
    std::vector<TFolder> SubFolders(int64_t owner, int64_t parent);
    std::optional<TFolder> FolderByName(int64_t owner, int64_t parent, const std::string& name);
    int64_t AddFolder(int64_t owner, int64_t parent, const std::string& name, bool approval = false);
    void RenameFolder(int64_t id, const std::string& name);
    // Folder names from the owner's top level down to id, and their ids.
    std::vector<TFolder> FolderChain(int64_t id);
    // Folder id below parent for a relative path ("a/b" or "a\b"), creating missing folders; -1 when a
    // component is not a plain name ("..", ".", empty drive-like parts are refused).
    int64_t EnsureFolderPath(int64_t owner, int64_t parent, const std::string& rel, std::string* error = nullptr);
    // Whether a folder id is owner's top level (0) or a folder of that owner.
    bool FolderBelongs(int64_t owner, int64_t folder);
    // All folders below (not including) parent, depth first.
    std::vector<TFolder> FolderTree(int64_t owner, int64_t parent);
    bool NeedsApproval(int64_t folder);

    std::optional<TDoc> Doc(int64_t key);
    std::optional<TDoc> DocByName(int64_t owner, int64_t folder, const std::string& name);
    std::vector<TDoc> DocsIn(int64_t owner, int64_t folder);
    // The same documents with their current versions (those without one left out), in one query.
    std::vector<std::pair<TDoc, TVersion>> DocsWithVersionIn(int64_t owner, int64_t folder);
    // Deleted documents of a folder whose name no live document there carries, the latest one per
    // name (what a batch download list reports as deleted).
    std::vector<TDoc> DeletedDocsIn(int64_t owner, int64_t folder);
    std::optional<TVersion> Version(int64_t key, int64_t ver = -1);  // -1 or 0: current
    std::string BlobPath(const TVersion& v) const { return dir_ + "/" + v.blob; }
    // Stores a complete file (moved from tmpPath) as a new document or a new version; returns the key.
    int64_t StoreVersion(const TUser& user, int64_t owner, int64_t folder, const std::string& name, int64_t kind,
                         int64_t mtimeTicks, const std::string& tmpPath, int64_t size, int64_t existingKey,
                         const std::string& summary = "", const std::string& filePrt = "", int64_t sc = 0);
    void SetLock(int64_t key, int64_t user);
    void SetAudit(int64_t key, bool on);
    void DeleteDoc(int64_t key);
    void DeleteFolderTree(int64_t folder);
    void SetDesc(int64_t key, const std::string& desc);
    void SetExtInfo(int64_t key, const std::string& ext);

    // Adds a row to the operation log. A serving store gathers the rows and writes them in one
    // transaction per tick (kLogTickMs) on a thread of its own, so that a busy server does not pay a
    // write of the database for every download; FlushLog writes the gathered rows at once (before
    // the log is read), and the store's end writes whatever is left.
    void Log(int64_t user, int64_t key, const std::string& opr);
    void FlushLog();
    static constexpr int kLogTickMs = 50;
    void AddMessage(int64_t user, const std::string& text);
    std::string TakeMessage(int64_t user);  // oldest unread, marked read; empty when none
    void AddPending(int64_t key, int64_t user, const std::string& blob, int64_t size, int64_t mtimeTicks);
    std::vector<TPending> PendingApprovals();
    // Approving stores the waiting content as the document's new version; rejecting drops it. Either
    // way the document leaves the approval state and the requester gets a message. False with a
    // reason when the request is unknown, decided already or its document is gone.
    bool DecidePending(int64_t id, bool approve, std::string& error);

    // Finishes an upload durably: apply (its renames into blobs/ and its rows) runs in the one
    // transaction of the uploads that finish at about the same time, and this returns once all of
    // that group is on disk: the transaction's commit waits for the database's log to reach the disk,
    // and one sync of blobs/ makes the group's new names durable. The caller has synced the file's
    // bytes before (concurrent uploads sync theirs at the same time, which the file system joins).
    // apply's result is returned; its exception is rethrown here and undoes only its own rows.
    int64_t CommitDurably(const std::function<int64_t()>& apply);

    std::string NewTempPath();
    std::string PartialPath(const std::string& id) const { return dir_ + "/partial/" + id + ".part"; }

    ~TStore();

private:
    struct TCommitJob;
    // Answers of the lookups every request makes (its session, its access, the document and its
    // current version) and folder listings, kept while the database's generation holds (any change
    // of the tables clears them all); read and filled under the database's lock.
    struct TCache {
        uint64_t gen = UINT64_MAX;
        std::unordered_map<std::string, std::optional<TUser>> sessions;
        std::map<std::pair<int64_t, int64_t>, bool> access;  // (user, owner)
        std::unordered_map<int64_t, std::optional<TDoc>> docs;
        std::unordered_map<int64_t, std::optional<TVersion>> current;
        std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<TDoc, TVersion>>> listings;  // (owner, folder)
        size_t listingRows = 0;  // documents in listings
    };
    // The cache, emptied first when the generation moved (or it grew too large). Caller holds the lock.
    TCache& Cache();
    TCache cache_;
    bool CanAccessUncached(const TUser& user, int64_t owner);
    void CreateSchema();
    void CommitGroup(const std::vector<TCommitJob*>& group);
    std::string dir_;
    int blobsFd_ = -1;
    TDb db_;
    struct TLogRow {
        int64_t user, key;
        std::string opr;
        double at;
    };
    // Operation-log rows not yet written, and the thread that writes them (a serving store only).
    class TLogWriter {
    public:
        ~TLogWriter();
        void Start(std::function<void()> flush);
        void Stop();  // writes what is left (through the flush given) and ends the thread
        // Queues a row; true when the queue is too long to wait for the next tick.
        bool Add(TLogRow row);
        std::vector<TLogRow> Take();
        void PutBack(std::vector<TLogRow> rows);  // rows whose write failed, first in line again
        bool Running() const { return running_.load(); }

    private:
        void Run();
        std::function<void()> flush_;
        std::thread thread_;
        std::mutex mu_;
        std::condition_variable cv_;
        std::vector<TLogRow> rows_;
        std::atomic<bool> running_{false};
        bool quit_ = false;
    };
    void WriteLogRows(const std::vector<TLogRow>& rows);
    std::mutex commitMu_;
    std::condition_variable commitCv_;
    std::vector<TCommitJob*> commitQueue_;
    bool committing_ = false;
    // Syncs the blobs folder beside a group's commit, on a thread kept for it (one group at a time).
    class TFolderSyncer {
    public:
        ~TFolderSyncer();
        void Start(int fd);
        void Begin();  // starts a sync ...
        bool End();    // ... and waits for it: true when the folder reached the disk
    private:
        void Run();
        int fd_ = -1;
        std::thread thread_;
        std::mutex mu_;
        std::condition_variable cv_;
        bool requested_ = false, finished_ = false, ok_ = false, quit_ = false;
    } folderSync_;
    // Last: stopped (and its rows written) before the database closes.
    TLogWriter logWriter_;
};

}  // namespace zt::srv
