// The per-task file index: the files a batch task has to transfer, each with its key and transfer
// state, kept in memory sorted by key and persisted in append-only journals named after the task.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "common/filetype.h"
#include "common/localfile.h"
#include "common/tidyfile.h"

namespace zt {

// Paths longer than this (in bytes) are not indexed; the path file stores whole paths.
constexpr size_t kMaxIndexPathBytes = 4096;

// Local file information: GetLocalFileSizeAndTime in common/localfile.h.

// The key of a local file: NameHash64(path) + size + ticks(modify time) div 10, wrapping.
int64_t LocalFileKey(const std::string& path, int64_t size, TDateTime modifyDT);

// True for a download's moved-aside copy: "_kx" (not at the start) followed by digits and ".".
bool IsMovedAsideCopy(const std::string& path);

class TFileIndex {
public:
    TFileIndex();
    ~TFileIndex();
    TFileIndex(const TFileIndex&) = delete;
    TFileIndex& operator=(const TFileIndex&) = delete;

    // Builds the index folder (created when missing) and the file names from FTaskId. An empty
    // folder argument means the configuration folder + "index/".
    void Init(const std::string& indexFolder = {});
    // Opens (creating) the path and status files and loads them. A torn last line (a write cut by
    // a crash) is cut off the file so that later appends start on a fresh line.
    void Load();

    // While a bulk append is open (a listing or a scan being indexed), path lines gather in memory
    // and reach the journal in large writes: when much has gathered, before any status line, and
    // at the latest when it ends. A crash meanwhile loses only lines the next listing writes again.
    // Bulk appends nest; when the outermost ends, the entries are packed into full blocks.
    void BeginBulkAppend();
    void EndBulkAppend();
    // A bulk append for the life of a scope.
    class TBulkAppend {
    public:
        explicit TBulkAppend(TFileIndex& index) : FIndex(index) { FIndex.BeginBulkAppend(); }
        ~TBulkAppend() { FIndex.EndBulkAppend(); }
        TBulkAppend(const TBulkAppend&) = delete;
        TBulkAppend& operator=(const TBulkAppend&) = delete;

    private:
        TFileIndex& FIndex;
    };

    void AppendFileInfo(const std::vector<std::string>& paths);
    // A local file; false when it was filtered out or already indexed unchanged.
    bool AppendFileInfoEx(const std::string& path);
    // A server file; no filters.
    bool AppendFileInfoEx(const TTidyFile& file);

    TTidyFile GetTidyFile(uint32_t kind);
    // Only a file not handed out yet in this run (the first step of GetTidyFile); PathHash -1 when
    // none is left. Several files in flight take new files this way, never one in flight elsewhere.
    TTidyFile GetNewTidyFile(uint32_t kind);
    void UpdateState(uint8_t state, int64_t key);
    int GetAllCount(uint32_t kind) const;
    int GetUndealFileCount(uint32_t kind) const;
    void GetUndealFileInfo(std::vector<std::string>& list) const;
    void StateResetOfUpload();
    void StateResetOfDownload();
    void SetFileTypes(const TFileTypeArray& codes);
    void RemoveFiles(const std::vector<int64_t>& keys);
    void RemoveInvalidKey();
    void ListFiles(const std::function<void(const TTidyFile&, void*)>& callback, void* target) const;
    void DeleteIndexFile();
    void Clear();

    // Lookup of one entry (a copy); false when the key is not indexed.
    bool Find(int64_t key, TTidyFile& out) const;
    size_t Count() const;
    int64_t AllSize() const;

    int64_t FMinFileSize = 0;
    int64_t FMaxFileSize = 0;
    int64_t FAllSize = 0;
    int64_t FFinishedSize = 0;
    TDateTime FMinDT;
    TDateTime FMaxDT;
    TFileTypeArray FUserFileTypes;
    int32_t FTaskId = 0;
    std::string FIndexFilePath;
    std::string Path_FileName;
    std::string Status_FileName;
    std::string Exclude_FileName;
    std::function<void(const std::string&)> FOnAppendFile;

private:
    // One indexed file, 48 bytes; its path lives in the path arena.
    struct Rec {
        int64_t Key = 0;
        int64_t Size = 0;
        TDateTime ModifyDT = 0;
        uint64_t PathRef = 0;  // arena chunk << 32 | offset in the chunk: folder number, then the name
        int32_t FolderId = 0;
        int32_t NameHash = 0;
        uint32_t Kind = 0;
        uint16_t PathLen : 15 = 0;     // of the name, at most kMaxIndexPathBytes
        uint16_t HashPending : 1 = 0;  // NameHash is NameHash32 of the path, worked out when asked for
        uint8_t Dealed = 0;
        uint8_t DeletedOfServer = 0;
    };
    // Paths, packed one after another in fixed chunks that never move.
    class PathArena {
    public:
        uint64_t Add(const char* p, size_t n);
        char* Reserve(size_t n, uint64_t& ref);  // room for n bytes (n <= kMaxIndexPathBytes)
        const char* At(uint64_t ref) const { return FChunks[ref >> 32].get() + (ref & 0xFFFFFFFFu); }
        std::string_view Get(uint64_t ref, uint16_t len) const { return {At(ref), len}; }
        void Clear() {
            FChunks.clear();
            FUsed = kChunk;
        }

    private:
        static constexpr size_t kChunk = 1u << 20;
        std::vector<std::unique_ptr<char[]>> FChunks;
        size_t FUsed = kChunk;
    };
    // The entries sorted by key, in blocks of at most kBlock: logarithmic lookup, and an insertion
    // moves at most one block.
    static constexpr size_t kBlock = 256;
    using Block = std::vector<Rec>;
    struct Pos {
        size_t B = 0, I = 0;
    };
    // A hand-out cursor: no entry with a key below Key (or any entry, when AtEnd) is a candidate.
    struct Cursor {
        int64_t Key = INT64_MIN;
        bool AtEnd = false;
    };

    Pos LowerBound(int64_t key) const;
    Rec* FindRec(int64_t key);
    const Rec* FindRec(int64_t key) const;
    Rec& InsertAt(Pos pos, const Rec& r);
    bool Valid(Pos p) const { return p.B < FBlocks.size(); }
    void Next(Pos& p) const {
        if (++p.I >= FBlocks[p.B].size()) {
            ++p.B;
            p.I = 0;
        }
    }
    Rec& At(Pos p) { return FBlocks[p.B][p.I]; }
    const Rec& At(Pos p) const { return FBlocks[p.B][p.I]; }
    template <class F>
    void ForEach(F&& f) const {
        for (const Block& b : FBlocks)
            for (const Rec& r : b) f(r);
    }
    template <class F>
    void ForEachMut(F&& f) {
        for (Block& b : FBlocks)
            for (Rec& r : b) f(r);
    }
    // A path is kept as its folder (the text up to its last separator, one copy per distinct folder)
    // and its name: many files share few folders, and the folder is most of a path's bytes.
    struct Dir {
        uint64_t Ref = 0;
        uint16_t Len = 0;
    };
    uint32_t DirId(std::string_view dir);
    void StorePath(Rec& r, std::string_view path);
    // Room in the arena for an entry's folder number and a name of n bytes; the name goes where the
    // result points.
    char* NameRoom(Rec& r, uint32_t dir, size_t n);
    std::string PathOf(const Rec& r) const;
    TTidyFile ToTidy(const Rec& r) const;
    void Inserted(const Rec& r);
    void SetDealed(Rec& r, uint8_t state);
    void Lower(Cursor& c, int64_t key) {
        if (c.AtEnd || key < c.Key) c = Cursor{key, false};
    }
    TTidyFile TakeTidyFile(uint32_t kind, bool retries);
    void CloseHandles();
    void AppendPathLine(const Rec& r, const std::string& path);
    void AppendStatusLine(int64_t key, uint8_t state);
    void FlushPathLines();
    void PackBlocks();
    void ClearEntries();

    mutable std::mutex FLock;
    std::vector<Block> FBlocks;
    size_t FCount = 0;
    PathArena FPaths;
    std::vector<Dir> FDirs;
    // The folders by text: open addressing, a power of two of slots, each with its folder's number
    // + 1 (0: free) and the text's hash.
    struct DirSlot {
        uint32_t Id1 = 0;
        uint32_t Hash = 0;
    };
    std::vector<DirSlot> FDirSlots;
    uint32_t FLastDir = UINT32_MAX;  // files come folder by folder: asked first
    std::string_view DirText(uint32_t id) const { return FPaths.Get(FDirs[id].Ref, FDirs[id].Len); }
    int H_Path = -1;
    int H_Status = -1;
    int FBulk = 0;              // depth of the open bulk appends
    std::string FPendingPaths;  // path lines of a bulk append not yet written
    Cursor FFirstNew;
    Cursor FFirstRetry;
    void ResetCursors() { FFirstNew = FFirstRetry = Cursor{}; }
};

// Walks local folders and hands their files to FOnSaveFiles as they are found, kScanBatch at a time:
// a large tree is never held as one list of paths.
class TSearchFiles {
public:
    static constexpr size_t kScanBatch = 4096;

    void SetRoots(std::vector<std::string> paths) { FRoots = std::move(paths); }
    void Execute();
    // Every file under root (sub-folders when asked), full paths in the order the walk finds them,
    // handed to onFiles in lists of at most batch.
    static void ForEachFiles(const std::string& root, bool includeSubFolders, size_t batch,
                             const std::function<void(const std::vector<std::string>&)>& onFiles);
    // Every file under root (sub-folders when asked), full paths, sorted.
    static std::vector<std::string> GetAllFiles(const std::string& root, bool includeSubFolders);
    // Every folder under root, recursively, each with a trailing "/".
    static std::vector<std::string> GetAllFolders(const std::string& root);

    std::vector<std::string> FRoots;
    bool FIsIncludeSubFolder = true;
    int FAllFileNum = 0;
    std::function<void(const std::vector<std::string>&)> FOnSaveFiles;
};

}  // namespace zt
