// The per-task file index: the files a batch task has to transfer, each with its key and transfer
// state, kept in memory sorted by key and persisted in append-only journals named after the task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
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

    void AppendFileInfo(const std::vector<std::string>& paths);
    // A local file; false when it was filtered out or already indexed unchanged.
    bool AppendFileInfoEx(const std::string& path);
    // A server file; no filters.
    bool AppendFileInfoEx(const TTidyFile& file);

    TTidyFile GetTidyFile(uint32_t kind);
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
    struct Entry {
        int64_t Size = 0;
        TDateTime ModifyDT = 0;
        int32_t FolderId = 0;
        int32_t NameHash = 0;
        uint32_t Kind = 0;
        uint8_t Dealed = 0;
        bool DeletedOfServer = false;
        std::string Path;
    };
    using List = std::map<int64_t, Entry>;
    static TTidyFile ToTidy(List::const_iterator it);
    void Inserted(List::iterator it);
    void SetDealed(List::iterator it, uint8_t state);
    void CloseHandles();
    void AppendPathLine(int64_t key, const Entry& e);
    void AppendStatusLine(int64_t key, uint8_t state);

    mutable std::mutex FLock;
    // Sorted by key (a balanced tree: logarithmic lookup and insertion).
    List PList;
    int H_Path = -1;
    int H_Status = -1;
    // Hand-out cursors: no entry before FFirstNew has Dealed 0, none before FFirstRetry Dealed < 5.
    List::iterator FFirstNew;
    List::iterator FFirstRetry;
    void ResetCursors() { FFirstNew = FFirstRetry = PList.begin(); }
};

// Walks local folders and hands each root's files to FOnSaveFiles.
class TSearchFiles {
public:
    void SetRoots(std::vector<std::string> paths) { FRoots = std::move(paths); }
    void Execute();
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
