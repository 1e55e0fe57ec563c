// The file list window's rows and rules, without a display: rows from a server folder (command 65)
// or from a batch task's file records, sorting, the search rule, check-all and the counter text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/tidyfile.h"

namespace zt {

struct TFileViewTexts {
    std::string Name, SourcePath, Size, ModifyTime, Status, WLS_FileNum, All, SearchPrompt, Search, Confirm, Close,
        SelectFile, Deleted, Completed, WLS_Hint;
    static TFileViewTexts For(int language);
};

// One file of a command-65 reply: size in bytes, time, extension code, key and the server path.
struct TServerFileEntry {
    int64_t Size = 0;
    TDateTime DT = 0;
    uint32_t Kind = 0;
    int64_t Id = 0;
    std::string Text;
};
// The files of a command-65 reply; a malformed time gives now. Throws std::runtime_error on
// malformed XML.
std::vector<TServerFileEntry> ParseFolderFiles(const std::string& xml, TDateTime now);

// Icon of the file list window (its own table; 26 for anything else).
int FileViewIconIndex(const std::string& fileName);

struct TFileViewRow {
    int64_t Key = 0;  // the caller's item (file key or path hash)
    std::string Name, SourcePath, SizeKB, Time, Status;
    int Icon = 26;
    bool Checked = false;
};
TFileViewRow MakeFileViewRow(int64_t key, const std::string& path, int64_t size, TDateTime time,
                             const std::string& status, bool checked);

class TRobotTcpClient;

// The rows of a server folder (command 65) as the file list window shows them, or why there are
// none. Runs on any thread (a window's job).
struct TServerFolderRows {
    std::vector<TFileViewRow> Rows;
    std::string Error;  // empty when the folder was listed
};
TServerFolderRows FetchServerFolderRows(TRobotTcpClient& client, int32_t ownerId, int64_t folderId);

class TFileViewCore {
public:
    explicit TFileViewCore(int language);
    const TFileViewTexts& Texts() const { return T; }
    std::vector<TFileViewRow> Rows;
    // Sorts on a column (0 name, 1 path, 2 size, 3 time, 4 status); returns the arrow image (0 or 1).
    int SortColumn(int column);
    void CheckAll(bool checked);
    // How the "All" box reads the rows: every row ticked (an empty list too), some, or none.
    enum class TTicked { None, Some, All };
    TTicked Ticked() const;
    // A click on the "All" box: ticks every row unless all are ticked already, which unticks them.
    void ToggleAll();
    // The search rule; false when the box holds no search text (a prompt or blanks).
    bool Search(const std::string& box);
    std::string Counter() const;
    // Rows of a server folder (command 65 reply).
    void AddServerFiles(const std::vector<TServerFileEntry>& files);
    // Rows of a batch task's records: 99 unchecked "Deleted", 100 checked "Completed", else checked.
    void AddTaskFiles(const std::vector<TTidyFile>& files);
    std::vector<int64_t> UnselectedKeys() const;

private:
    int FLastIndex = -1;
    bool FSearched = false;
    TFileViewTexts T;
};

}  // namespace zt
