// The server's organisation, folder and file replies turned into in-memory structures and the
// UI-free tree and list models that the file manager, the folder chooser, the task editor and the
// difference view show.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "platform/interfaces.h"

namespace zt {

class TRobotTcpClient;

// ---- organisation ----

// One organisation unit or one member. Owned by the tree.
struct THS_Org {
    int32_t Id = 0;  // owner id: below 100000 a person, 100000 and above a group
    int32_t OuterID = 0;
    int32_t Display = 0;
    THS_Org* Father = nullptr;
    std::array<uint8_t, 16> Powers{};
    std::string Name;
    std::string Desc;
    std::string Text;
    int32_t Order = 0;
    int32_t Depth = 0;
    bool FullGroupName = false;
    int32_t From = 0;
    std::vector<std::unique_ptr<THS_Org>> Childs;   // sub-units in reply order
    std::vector<std::unique_ptr<THS_Org>> Members;  // members in reply order, no two with one Id
};

// One user's registration and presence data.
struct TOwnerRegInfo {
    int32_t OwnerId = -1;
    uint8_t SC = 0;
    uint8_t St = 0;
    bool OnLine = false;
    bool StChanged = false;
    int32_t Order = 0;
    TDateTime RegDt = 0;
    TDateTime LasterLoginTm = 0;
    int64_t AllSpace = 0;
    int64_t UserdSpace = 0;
    int32_t From = 0;
    std::string DisplayName, Nick, Alias2, Email, CoreId, QQ, Tel, Ip, Remark, BindingIp, Macs, Portrait, PY;
};

// A member counts as online when its last sign-in lies less than this many days back.
inline constexpr double kOnlineSpan = 0.001388888888888892;
// Units (and folders) nested deeper than this end the walk (as a malformed reply does).
inline constexpr int kMaxOrgDepth = 256;

class TOrgStructure {
public:
    TOrgStructure();
    // Replaces the tree and the registry with those of the command-90 reply. Malformed XML, a
    // missing "GroupItem", a non-numeric unit id or too deep a nesting end the walk silently; what
    // was built so far stays.
    void ParseOrgStructure(const std::string& XMLTxt);
    // The registry entry with that owner id; OwnerId -1 when none.
    void GetUsrInfo(int32_t Id, TOwnerRegInfo& out) const;

    THS_Org* PRootOrg() const { return FRoot.get(); }
    const std::vector<TOwnerRegInfo>& AOwnerRegInfo() const { return FRegInfo; }
    // Offset in days between server and client clocks (left 0 by the client).
    double FTime_Deff = 0;
    // The clock of the presence test.
    std::function<TDateTime()> Now = NowDateTime;

private:
    void MergeRegInfo(const TOwnerRegInfo& info);

    std::unique_ptr<THS_Org> FRoot;
    std::vector<TOwnerRegInfo> FRegInfo;
};

// ---- tree and list models ----

struct TTreeNode {
    std::string Text;
    int64_t Data = 0;
    int ImageIndex = 0;
    int SelectedIndex = 0;
    TTreeNode* Parent = nullptr;
    std::vector<std::unique_ptr<TTreeNode>> Children;
};

class TTreeNodes {
public:
    // A new last child of parent (top level when parent is null).
    TTreeNode* Add(TTreeNode* parent, const std::string& text, int64_t data, int image, int selected);
    const std::vector<std::unique_ptr<TTreeNode>>& TopLevel() const { return FTop; }
    void Clear() { FTop.clear(); }
    // All nodes, depth first.
    size_t Count() const;

private:
    std::vector<std::unique_ptr<TTreeNode>> FTop;
};

// Folder-tree images: the node's loading state.
inline constexpr int kFolderImageFetched = 1;
inline constexpr int kFolderImageHasSubFolders = 6;
inline constexpr int kFolderImageFromOwnerFolders = 7;
// File-list image of a folder row.
inline constexpr int kFolderRowImage = 63;

// A file-list row: caption = name; sub-items: checked-out user, size in KB, modification time text,
// id, folder flag ("1" / "0").
struct TListItem {
    std::string Caption;
    std::vector<std::string> SubItems;
    int ImageIndex = 0;
};
using TListItems = std::vector<TListItem>;

// ---- reply parsing ----

// Adds the folders of a command-69 reply under parent; throws std::runtime_error on malformed XML.
void AddSubFolderNodes(const std::string& xml, TTreeNodes& nodes, TTreeNode* parent);
// Adds the folder tree of a command-64 reply under parent (nothing when parent is null); throws
// std::runtime_error on malformed XML or folders nested deeper than kMaxOrgDepth (the folders
// above that depth stay).
void AddOwnerFolderNodes(const std::string& xml, TTreeNodes& nodes, TTreeNode* parent);
// Appends (files) and inserts at the top (folders) the rows of a command-40 listing. A line with
// fewer than two fields ends the listing.
void AddFileListRows(const std::string& reply, TListItems& items);

// Icon of a file in the file list (0 when the type has none).
int FileListIconIndex(const std::string& fileName);

// ---- requests ----

// A protocol client set up from the settings (host, port, SSL, identity, language).
using TRobotClientFactory = std::function<std::unique_ptr<TRobotTcpClient>()>;
std::unique_ptr<TRobotTcpClient> CreateRobotClientFromSettings();

class TShowFolder {
public:
    TShowFolder(Prompter& prompter, int language, TRobotClientFactory factory = CreateRobotClientFromSettings);
    // Fills the children of R (or the top level when R is null) with the owner's sub-folders.
    // Failures are shown in an error box titled WLS_Hint.
    void GetSubFolders(TTreeNodes& TreeNodes, TTreeNode* R, int32_t OwnerId);

    std::string WLS_Hint;
    int FHS_Language;
    int32_t FOwnerId = 0;
    int32_t FFolderId = -1;
    std::string FFolderName;

private:
    Prompter& FPrompter;
    TRobotClientFactory FFactory;
};

class TShowFiles {
public:
    explicit TShowFiles(TRobotClientFactory factory = CreateRobotClientFromSettings);
    void Init(int32_t GroupId, TListItems& FileListItems, int64_t FolderId);
    // Fetches the listing of the folder (command 40) and adds its rows; throws std::runtime_error
    // (the exchange's error) when the exchange failed.
    void GetFileList();

    int32_t FOwnerId = 0;
    int64_t FFolderId = -1;

private:
    TListItems* FFileListItems = nullptr;
    TRobotClientFactory FFactory;
};

}  // namespace zt
