/*
 * Keeps the file manager's state without a display: the organisation tree, the owner's folder
 * tree, and one folder's file rows with a check flag per row. Free helpers pick the preview kind,
 * build web tokens and query values, order and expand dropped paths, and compare rows for sorting.
 * Each folder or organisation request is split into three parts: Begin... moves the core's state
 * and stamps a generation, Run... talks to the server without touching the core, and Apply...
 * changes the core only if no later Begin... or Supersede() bumped the generation. The plain forms
 * do all three in turn on the calling thread.
 */
#include "files/file_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string_view>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/folders.h"
#include "common/language.h"
#include "common/strutil.h"
#include "common/textfile.h"
#include "protocol/robot_client.h"
#include "protocol/ssl_http.h"

namespace zt {

namespace {

// One generator per thread, seeded once from random_device; the callers here pass 1000 or 10000,
// so results are 0..999 or 0..9999.
int RandomBelow(int n) {
    static thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, n - 1)(gen);
}

// A text as a sort key: its first bytes are kept beside it, so that most comparisons read no
// string of the rows (scattered on the heap, they would cost a cache miss each); ordinal order.
struct TSortText {
    // Strings of up to 24 bytes are compared from Head alone; longer ones read the rest through
    // Full only when their first 24 bytes are equal.
    static constexpr size_t kHead = 24;
    TSortText() = default;
    // Bytes past the string's end stay zero. Full points into the row's own string, so the row
    // must stay in place while the key is in use.
    explicit TSortText(const std::string& s) : Full(&s) { std::memcpy(Head, s.data(), std::min(kHead, s.size())); }
    bool operator<(const TSortText& o) const {
        // n is the shortest of the head and both lengths. Example: "abc" against "abd" gives n =
        // 3, and memcmp decides on 'c' < 'd'. memcmp compares unsigned bytes, which gives the
        // ordinal order.
        const size_t n = std::min({kHead, Full->size(), o.Full->size()});
        if (int c = std::memcmp(Head, o.Head, n)) return c < 0;
        // The first n bytes are equal and at least one string ends inside the head, so the shorter
        // one sorts first: "ab" < "abc".
        if (n < kHead) return Full->size() < o.Full->size();  // one ends within the head
        // Both strings are at least 24 bytes long and their heads are equal, so only the tails
        // past byte 24 are compared.
        return std::string_view(*Full).substr(kHead) < std::string_view(*o.Full).substr(kHead);
    }
    char Head[kHead] = {};
    const std::string* Full = nullptr;
};

// A missing Id sub-item or a non-number gives 0, which callers treat as "no id".
int64_t RowId(const TListItem& r) { return r.SubItems.size() > FL_Id ? StrToInt64Def(r.SubItems[FL_Id], 0) : 0; }
// A row is a folder only when its IsFolder sub-item is exactly "1".
bool RowIsFolder(const TListItem& r) { return r.SubItems.size() > FL_IsFolder && r.SubItems[FL_IsFolder] == "1"; }

// The reply's own text is preferred; an empty reply falls back to the client's last error.
std::string ServerText(const std::string& replyText, TRobotTcpClient& client) {
    return replyText.empty() ? client.GetLastError() : replyText;
}

}  // namespace

// HSL_ENG gives English and any other language gives Chinese. The braced lists fill the fields in
// declaration order (ten messages, then eighteen button texts, then an empty Columns), so adding a
// field means adding a text to both lists in the same place.
TFileMagTexts TFileMagTexts::For(int language) {
    TFileMagTexts t;
    if (language == HSL_ENG) {
        t = {"Hint",
             "You can only select a file!",
             "Please select at least one file!",
             "Select the working group!",
             "Please select the working directory!",
             "Upload the following files or folders: ",
             "Confirm deleting the selected files?",
             "Creating folder is succeeded.",
             "Renaming folder is succeeded.",
             "Loading the file, please wait...",
             "Refresh",
             "New Folder",
             "Upload",
             "Download",
             "Preview",
             "Delete",
             "Summary",
             "Rename Folder",
             "Upload file",
             "Download file",
             "Preview file",
             "Delete file",
             "Check out",
             "Check in",
             "Bluk upload",
             "Bluk download",
             "Show differences",
             "All",
             {}};
        // Six headers: the caption, then one per TFileListSub position in order, the last two
        // being the hidden Id and IsFolder.
        t.Columns = {"      File name", "Check out user", "Size(KB)", "Modified", "Id", "IsFolder"};
    } else {
        t = {"提示",
             "一次只能选择一个文件",
             "请至少选择一个文件",
             "选择工作组",
             "请选择工作目录",
             "是否上传以下文件或文件夹:",
             "确认删除选择文件？",
             "成功创建文件夹",
             "成功重命名文件夹",
             "正在加载文件，请稍后····",
             "刷新",
             "新建文件夹",
             "上传",
             "下载",
             "预览",
             "删除",
             "摘要",
             "文件夹重命名",
             "上传文件",
             "下载文件",
             "预览文件",
             "删除文件",
             "签出",
             "签入",
             "批量上传",
             "批量下载",
             "显示差异",
             "全部",
             {}};
        t.Columns = {"   文件名", "签出用户", "大小(KB)", "修改日期", "Id", "IsFolder"};
    }
    return t;
}

// Built once on the first call; entries are lower case without the dot, and 28 of them are listed.
const std::vector<std::string>& ClientPreviewExts() {
    static const std::vector<std::string> own = {
        "mpp",    "mppx", "csv", "xlsm", "ceb", "mht", "eml", "prt", "prn", "pcb", "dxp", "rep", "slddrw", "sldasm",
        "sldprt", "eps",  "ddb", "rtf",  "ecb", "exb", "sep", "gd",  "gw",  "ifr", "chm", "kdh", "caj",    "gwd"};
    return own;
}

// The match is exact and case-sensitive, so "MPP" is not found and goes to the server's page.
bool IsClientPreviewExt(const std::string& ext) {
    const std::vector<std::string>& own = ClientPreviewExts();
    return std::find(own.begin(), own.end(), ext) != own.end();
}

// The random number, the identity and the date text are wrapped in tags, and EncryptText with mode
// 1 encrypts the whole string. This overload takes every part as an argument, so the result can be
// reproduced.
std::string MakeWebToken(const std::string& encryptUserId, TDateTime now, int random) {
    return EncryptText(
        "[R]" + std::to_string(random) + "[/R][U]" + encryptUserId + "[/U][Dt]" + DateTimeToText(now) + "[/Dt]", 1);
}

// Uses the configured identity, the current time and a random number from 0 to 999.
std::string MakeWebToken() { return MakeWebToken(ClientConfig().EncryptUserID(), NowDateTime(), RandomBelow(1000)); }

// Every byte that is not a letter, a digit or one of "-_.~" becomes "%" followed by two upper-case
// hex digits, high nibble first. Example: "a b" gives "a%20b", and a UTF-8 byte 0xE4 gives "%E4".
std::string UrlEncodeParam(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        // The byte is read as unsigned char, which keeps std::isalnum's argument in its valid
        // range for bytes above 127.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The extension (without its dot) decides the route. A client-viewer extension gives a hand-off
// text with the key, version -1, the name and read-only, no-print parameters, written to
// WebCmd.txt under configPath. Since the name is simply appended, configPath needs its trailing
// separator. Any other extension gives a preview address: key 42 yields
// ".../previewopen?st=c&extopr=core&filekey=42&uid=<encoded token>&c=2".
TPreviewChoice ChoosePreview(int64_t key, const std::string& name, const std::string& serverUrl,
                             const std::string& configPath, const std::string& webToken) {
    TPreviewChoice c;
    if (IsClientPreviewExt(ExtractFileExtNoDot(name))) {
        c.HandOff = true;
        c.HandOffText = "[code]13[/code][cmd][filekey]" + std::to_string(key) +
                        "[/filekey][filever]-1[/filever][filename]" + name +
                        "[/filename][ctparams]Readonly=True,CanPrint=False[/ctparams][/cmd]";
        c.HandOffFile = configPath + "WebCmd.txt";
    } else {
        c.Url = serverUrl + "/previewopen?st=c&extopr=core&filekey=" + std::to_string(key) +
                "&uid=" + UrlEncodeParam(webToken) + "&c=2";
    }
    return c;
}

// Example: with 12 paths, the first 10 follow the question, each on its own line after CRLF and
// two spaces, and a last "......" line stands for the other two.
std::string DropQuestion(const std::string& uploadFF, const std::vector<std::string>& paths) {
    std::string q = uploadFF;
    size_t n = std::min<size_t>(paths.size(), 10);
    for (size_t i = 0; i < n; ++i) q += "\r\n  " + paths[i];
    if (paths.size() > 10) q += "\r\n  ......";
    return q;
}

// The error_code form of is_directory does not throw: a path it cannot inspect counts as a file.
// Each group keeps its drop order.
std::vector<std::string> OrderDroppedPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> folders, files;
    std::error_code ec;
    for (const auto& p : paths) (std::filesystem::is_directory(p, ec) ? folders : files).push_back(p);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

// Example: "C:\a\b\" loses its trailing "\" and becomes "C:\a\b", giving "C:\a\". A bare
// "file.txt" has no separator and gives an empty base.
std::string DropBaseFolder(const std::string& firstPath) {
    std::string p = firstPath;
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// Non-folders pass through unchanged. Each folder is replaced at its own position by the regular
// files at all depths below it, sorted by full path; an empty folder adds nothing.
std::vector<std::string> ExpandDroppedFolders(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& p : paths) {
        if (!std::filesystem::is_directory(p, ec)) {
            out.push_back(p);
            continue;
        }
        std::vector<std::string> below;
        // Sub-folders that cannot be opened for lack of permission are skipped. An error during
        // the walk ends the walk of this folder only, keeping the files found so far.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 p, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec)) below.push_back(it->path().string());
        }
        std::sort(below.begin(), below.end());
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

// Column 0 is the caption and column k is sub-item k-1, with a missing sub-item read as empty.
// Column 2 is the size, compared as integers: "9" < "10", although as text "10" sorts first.
// Non-numbers count as 0.
bool FileRowLess(const TListItem& a, const TListItem& b, int column) {
    if (column == 0) return a.Caption < b.Caption;
    size_t s = static_cast<size_t>(column - 1);
    const std::string empty;
    const std::string& x = s < a.SubItems.size() ? a.SubItems[s] : empty;
    const std::string& y = s < b.SubItems.size() ? b.SubItems[s] : empty;
    if (column == 2) return StrToInt64Def(x, 0) < StrToInt64Def(y, 0);
    return x < y;
}

// ---- TFileMagCore ----

TFileMagCore::TFileMagCore(Prompter& prompter, int language, TRobotClientFactory factory)
    : FHS_Language(language), FPrompter(prompter), FFactory(std::move(factory)), T(TFileMagTexts::For(language)) {
    // Each call builds its own TSSLHttp, with SSL taken from the configuration. An exception's
    // message is returned as the reply, so ApplyNewFolder and ApplyRenameFolder show it as the
    // error text.
    HttpGet = [](const std::string& url) {
        try {
            TSSLHttp http(1, ClientConfig().IsSSL());
            return http.Get(url);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
}

// Depth first: each child is added under parent, then its own children under it, in Childs order.
void TFileMagCore::AddOrgUnits(const THS_Org& unit, TTreeNode* parent) {
    for (const auto& c : unit.Childs) {
        TTreeNode* n = OrgTree.Add(parent, c->Name, c->Id, kOrgImageUnit, kOrgImageUnit);
        AddOrgUnits(*c, n);
    }
}

// The waiting form: the structure request runs on this thread. Errors are shown after the tree is
// rebuilt.
void TFileMagCore::Init() {
    std::shared_ptr<TOrgFetch> f = BeginInit();
    RunOrgFetch(*f, FFactory);
    ApplyInit(*f);
    ShowErrors(f->Errors);
}

// Supersede comes first, so replies to any earlier request find nothing to change. The remembered
// group is read from the configuration only while FLastId is still 0.
std::shared_ptr<TOrgFetch> TFileMagCore::BeginInit() {
    Supersede();
    OrgTree.Clear();
    FolderTree.Clear();
    List.clear();
    Checked.clear();
    FSelected = nullptr;
    FFolderView = false;
    FFolderId = 0;
    if (FLastId == 0) FLastId = ClientConfig().LastGroupId();
    auto f = std::make_shared<TOrgFetch>();
    f->Generation = FGeneration;
    return f;
}

// Touches nothing of the core, so it can run on any thread. A 'P' reply carries the structure; any
// other reply type records E1 with the server's text, and an exception records E2.
void RunOrgFetch(TOrgFetch& f, const TRobotClientFactory& factory) {
    try {
        std::unique_ptr<TRobotTcpClient> client = factory();
        std::string text;
        uint8_t type = client->GetOrgStructure(text, 0);
        if (type == 'P') {
            f.Ok = true;
            f.Text = std::move(text);
        } else {
            f.Errors.push_back("Client OrgStructure E1=" + ServerText(text, *client));
        }
    } catch (const std::exception& e) {
        f.Errors.push_back(std::string("Client OrgStructure E2=") + e.what());
    }
}

// A superseded fetch changes nothing. The tree is cleared again so the units are added to an empty
// tree. The signed-in user's own node is added last, at the top level, even when the request
// failed.
bool TFileMagCore::ApplyInit(const TOrgFetch& f) {
    if (!IsCurrent(f)) return false;
    OrgTree.Clear();
    if (f.Ok) {
        TOrgStructure org;
        org.ParseOrgStructure(f.Text);
        AddOrgUnits(*org.PRootOrg(), nullptr);
    }
    TClientConfigX& cfg = ClientConfig();
    OrgTree.Add(nullptr, cfg.UserName(), cfg.UserId(), kOrgImageSelf, kOrgImageSelf);
    // The user's own id becomes the owner only when no group was remembered.
    if (FLastId == 0) FGroupId = cfg.UserId();
    return true;
}

void TFileMagCore::ChooseOwner(const TTreeNode* orgNode) {
    if (std::shared_ptr<TFolderFetch> f = BeginChooseOwner(orgNode)) FetchNow(f);
}

// The clicked node's Data is the owner id; it becomes both FGroupId and FLastId. The folder tree
// is rebuilt as a return node (data 0) and the owner's node (data 1). The fetch asks for the
// sub-folders of data 1, which RunFolderFetch looks up for OwnerId.
std::shared_ptr<TFolderFetch> TFileMagCore::BeginChooseOwner(const TTreeNode* orgNode) {
    if (!orgNode) return nullptr;
    Supersede();
    FFolderId = 0;
    List.clear();
    Checked.clear();
    FGroupId = static_cast<int32_t>(orgNode->Data);
    FLastId = FGroupId;
    FOwnerName = orgNode->Text;
    FolderTree.Clear();
    FSelected = nullptr;
    FFolderView = true;
    FolderTree.Add(nullptr, T.WLS_SelGroup, 0, kFolderImageReturn, kFolderImageReturn);
    TTreeNode* owner = FolderTree.Add(nullptr, orgNode->Text, 1, kFolderImageOwner, kFolderImageOwner);
    std::shared_ptr<TFolderFetch> f = NewFetch();
    f->Node = owner;
    f->NodeData = owner->Data;
    f->SubFolders = true;
    return f;
}

// Only the view flag, the list and the selection are reset; both trees stay as they were.
void TFileMagCore::BackToOrg() {
    Supersede();
    FFolderView = false;
    List.clear();
    Checked.clear();
    FFolderId = 0;
    FSelected = nullptr;
}

// ---- folder listings ----

namespace {

// These two images mark a node whose sub-folders have not been fetched yet.
bool IsLazy(int image) { return image == kFolderImageHasSubFolders || image == kFolderImageFromOwnerFolders; }

// The errors of a fetch, kept to be shown on the owner's thread.
struct TErrorCollector : Prompter {
    explicit TErrorCollector(std::vector<std::string>& out) : Out(out) {}
    void Info(const std::string&, const std::string&) override {}
    void Error(const std::string&, const std::string& text) override { Out.push_back(text); }
    bool YesNo(const std::string&, const std::string&) override { return false; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Cancel; }
    std::vector<std::string>& Out;
};

}  // namespace

// The node's previous children are replaced by the fetched ones. The moved-from vector is cleared
// so it is surely empty, and each adopted child's Parent is pointed at node.
void AdoptFolders(TTreeNode* node, TTreeNode& fetchedRoot) {
    node->Children = std::move(fetchedRoot.Children);
    fetchedRoot.Children.clear();
    for (auto& c : node->Children) c->Parent = node;
}

// Requests go in a fixed order (the parent's sub-folders, the folder's sub-folders, then its
// files), each on a new connection. A stop request is checked between them.
void RunFolderFetch(TFolderFetch& f, const TRobotClientFactory& factory, std::stop_token stop) {
    TErrorCollector errors(f.Errors);
    TShowFolder show(errors, f.Language, factory);
    // Sub-folders land under a stand-in root with the folder's id; true when no error came.
    auto folders = [&](int64_t data, TTreeNode*& root) {
        // Each call adds a fresh root to Fetched whose Data is the folder's id, which
        // GetSubFolders reads to know which folder to list. Success means no error was recorded
        // during this call.
        root = f.Fetched.Add(nullptr, std::string(), data, 0, 0);
        const size_t before = f.Errors.size();
        show.GetSubFolders(f.Fetched, root, f.OwnerId);
        return f.Errors.size() == before;
    };
    if (f.ParentFolders) {
        f.ParentOk = folders(f.ParentData, f.ParentRoot);
        // The clicked folder's image among the parent's new children decides whether its own
        // sub-folders must also be fetched: a lazy image means yes.
        if (f.ParentOk)
            for (const auto& c : f.ParentRoot->Children)
                if (c->Data == f.NodeData) f.SubFolders = IsLazy(c->ImageIndex);
    }
    if (stop.stop_requested()) return;
    if (f.SubFolders) f.FoldersOk = folders(f.NodeData, f.NodeRoot);
    if (stop.stop_requested()) return;
    // On an exception the rows are cleared, so no partial list is applied, and the message joins
    // the errors.
    if (f.Files && f.FolderId > 0) {
        try {
            TShowFiles files(factory);
            files.Init(f.OwnerId, f.Rows, f.FolderId);
            files.GetFileList();
        } catch (const std::exception& e) {
            f.Rows.clear();
            f.Errors.push_back(e.what());
        }
    }
}

// Supersedes every earlier fetch and becomes the one under way. The owner id and language are
// copied in, so Run needs no access to the core.
std::shared_ptr<TFolderFetch> TFileMagCore::NewFetch() {
    Supersede();
    FPending = std::make_shared<TFolderFetch>();
    FPending->Generation = FGeneration;
    FPending->OwnerId = FGroupId;
    FPending->Language = FHS_Language;
    return FPending;
}

// The default stop token never asks to stop. Errors are shown only when the fetch was applied.
void TFileMagCore::FetchNow(const std::shared_ptr<TFolderFetch>& fetch) {
    RunFolderFetch(*fetch, FFactory);
    if (ApplyFetch(*fetch)) ShowFetchErrors(*fetch);
}

// The result starts as TopLevel and stays so unless the node is the return node or a folder below
// the top.
std::shared_ptr<TFolderFetch> TFileMagCore::BeginSelectFolderNode(TTreeNode* node, TNodeResult& result) {
    result = TNodeResult::TopLevel;
    if (!node) return nullptr;
    // The return node is the top-level node with data 0 and the return image that BeginChooseOwner
    // adds first.
    if (!node->Parent && node->Data == 0 && node->ImageIndex == kFolderImageReturn) {
        BackToOrg();
        result = TNodeResult::BackToOrg;
        return nullptr;
    }
    // A node whose sub-folders are on their way (an owner just opened) has them fetched again.
    const bool foldersUnderWay = FPending && FPending->Node == node && FPending->SubFolders;
    // foldersUnderWay must be read before this call, because NewFetch replaces FPending.
    std::shared_ptr<TFolderFetch> f = NewFetch();
    FSelected = node;
    List.clear();
    Checked.clear();
    f->Node = node;
    f->NodeData = node->Data;
    f->SubFolders = IsLazy(node->ImageIndex) || foldersUnderWay;
    // A top-level node (the owner) has no files of its own: FFolderId 0 and no file request.
    // Deeper nodes list their files when their id is positive.
    if (!node->Parent) {
        FFolderId = 0;
    } else {
        FFolderId = node->Data;
        result = TNodeResult::Listed;
        f->Files = FFolderId > 0;
        f->FolderId = FFolderId;
    }
    // The state has already moved (node selected, list empty) even when nothing needs fetching.
    if (!f->SubFolders && !f->Files) {
        FPending.reset();
        return nullptr;
    }
    return f;
}

// Superseding happens first, so a pending listing is dropped even when this returns null.
std::shared_ptr<TFolderFetch> TFileMagCore::BeginLoadFiles() {
    std::shared_ptr<TFolderFetch> f = NewFetch();
    List.clear();
    Checked.clear();
    if (FFolderId <= 0) {
        FPending.reset();
        return nullptr;
    }
    f->Node = FSelected;
    f->Files = true;
    f->FolderId = FFolderId;
    return f;
}

// An index out of range changes nothing. A file row only sets its check box. A folder row needs a
// positive id and a selected node.
std::shared_ptr<TFolderFetch> TFileMagCore::BeginClickRow(int index, bool selected) {
    if (index < 0 || static_cast<size_t>(index) >= List.size()) return nullptr;
    const TListItem& row = List[static_cast<size_t>(index)];
    if (!RowIsFolder(row)) {
        if (static_cast<size_t>(index) < Checked.size()) Checked[static_cast<size_t>(index)] = selected ? 1 : 0;
        return nullptr;
    }
    const int64_t id = RowId(row);
    if (id <= 0 || !FSelected) return nullptr;
    TTreeNode* parent = FSelected;
    // When the parent's sub-folders are known, the matching child is opened exactly like a click
    // on it in the tree.
    if (!IsLazy(parent->ImageIndex)) {
        for (auto& c : parent->Children) {
            if (c->Data != id) continue;
            TNodeResult r;
            return BeginSelectFolderNode(c.get(), r);
        }
    }
    // Not among the parent's sub-folders (not fetched yet, or it came after they were: an upload or
    // another user): they are fetched again and the folder found among them.
    std::shared_ptr<TFolderFetch> f = NewFetch();
    // The parent's sub-folders are fetched again with Node left null; ApplyFetch finds the node by
    // NodeData, and RunFolderFetch sets SubFolders from that child's image. FFolderId moves to the
    // clicked id at once.
    List.clear();
    Checked.clear();
    f->Parent = parent;
    f->ParentFolders = true;
    f->ParentData = parent->Data;
    f->NodeData = id;
    f->Files = true;
    f->FolderId = id;
    FFolderId = id;
    return f;
}

// Example: folder row 57 clicked under a lazy parent. The parent's new children are adopted, and
// the child with data 57 becomes FSelected. Its sub-folders, if fetched, are adopted, and its
// files become the list.
bool TFileMagCore::ApplyFetch(TFolderFetch& f) {
    if (!IsCurrent(f)) return false;
    // Only this fetch clears the pending slot; another fetch under way stays.
    if (FPending.get() == &f) FPending.reset();
    TTreeNode* node = f.Node;
    if (f.ParentFolders && f.Parent) {
        if (f.ParentOk) {
            AdoptFolders(f.Parent, *f.ParentRoot);
            if (IsLazy(f.Parent->ImageIndex)) f.Parent->ImageIndex = kFolderImageFetched;
        }
        node = nullptr;
        for (auto& c : f.Parent->Children)
            if (c->Data == f.NodeData) node = c.get();
        // Not in the tree at all: its files are listed anyway, the parent staying selected.
        if (node) FSelected = node;
        f.Node = node;
    }
    // A failed sub-folder request leaves the node and its lazy image as they were, so the next
    // selection asks again.
    if (node && f.SubFolders && f.FoldersOk) {
        AdoptFolders(node, *f.NodeRoot);
        if (IsLazy(node->ImageIndex)) node->ImageIndex = kFolderImageFetched;
    }
    // A fresh zero check per row keeps Checked the same length as List.
    if (f.Files) {
        List = std::move(f.Rows);
        Checked.assign(List.size(), 0);
    }
    return true;
}

// One error box per message, in order, each titled WLS_Hint.
void TFileMagCore::ShowErrors(const std::vector<std::string>& errors) {
    for (const std::string& e : errors) FPrompter.Error(T.WLS_Hint, e);
}

// The result is returned even when nothing was fetched.
TFileMagCore::TNodeResult TFileMagCore::SelectFolderNode(TTreeNode* node) {
    TNodeResult result;
    if (std::shared_ptr<TFolderFetch> f = BeginSelectFolderNode(node, result)) FetchNow(f);
    return result;
}

void TFileMagCore::LoadFiles() {
    if (std::shared_ptr<TFolderFetch> f = BeginLoadFiles()) FetchNow(f);
}

// Returns the node only when the fetch found it and it became the selection; a file row, or a
// folder that is not in the tree, gives null.
TTreeNode* TFileMagCore::ClickRow(int index, bool selected) {
    std::shared_ptr<TFolderFetch> f = BeginClickRow(index, selected);
    if (!f) return nullptr;
    FetchNow(f);
    return f->Node && f->Node == FSelected ? f->Node : nullptr;
}

// Setting the lazy image makes BeginSelectFolderNode fetch the sub-folders again, replacing the
// node's children, along with its files.
std::shared_ptr<TFolderFetch> TFileMagCore::BeginReloadSelectedNode() {
    if (!FSelected) return nullptr;
    FSelected->ImageIndex = kFolderImageHasSubFolders;
    TNodeResult r;
    return BeginSelectFolderNode(FSelected, r);
}

void TFileMagCore::ReloadSelectedNode() {
    if (std::shared_ptr<TFolderFetch> f = BeginReloadSelectedNode()) FetchNow(f);
}

// A second click on the same column reverses the order, and the third sorts ascending again.
// Example: click 1 (FLastIndex -1) sorts ascending and sets FLastIndex to 1; click 1 again sorts
// descending and resets it to -1.
int TFileMagCore::SortColumn(int column) {
    FSortCol = column;
    bool reverse = FLastIndex == FSortCol;
    std::vector<size_t> order(List.size());
    // The keys are read once per row, not once per comparison (the order is that of FileRowLess),
    // and sorted beside the row numbers; rows with equal keys keep their order.
    auto sortBy = [&](auto keyed) {
        // Descending compares b < a rather than negating, so equal keys keep their order in both
        // directions.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [reverse](const auto& a, const auto& b) { return reverse ? b.Key < a.Key : a.Key < b.Key; });
        for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].Row;
    };
    const std::string empty;
    // For column 0 this wraps to a huge value, but text() returns the caption before using it. A
    // negative column reads as empty.
    const size_t sub = static_cast<size_t>(column - 1);
    auto text = [&](const TListItem& r) -> const std::string& {
        if (column == 0) return r.Caption;
        return column > 0 && sub < r.SubItems.size() ? r.SubItems[sub] : empty;
    };
    if (column == 2) {
        struct TKeyed {
            int64_t Key;
            size_t Row;
        };
        std::vector<TKeyed> keyed(List.size());
        for (size_t i = 0; i < List.size(); ++i) keyed[i] = {StrToInt64Def(text(List[i]), 0), i};
        sortBy(std::move(keyed));
    } else {
        struct TKeyed {
            TSortText Key;
            size_t Row;
        };
        std::vector<TKeyed> keyed(List.size());
        // The keys point into List's strings, so List is left untouched until sortBy has finished.
        for (size_t i = 0; i < List.size(); ++i) keyed[i] = {TSortText(text(List[i])), i};
        sortBy(std::move(keyed));
    }
    TListItems rows;
    std::vector<char> checks;
    rows.reserve(List.size());
    checks.reserve(List.size());
    // Rows are moved in sorted order, each taking its check mark with it; a missing mark becomes
    // 0.
    for (size_t i : order) {
        rows.push_back(std::move(List[i]));
        checks.push_back(i < Checked.size() ? Checked[i] : 0);
    }
    List = std::move(rows);
    Checked = std::move(checks);
    int arrow;
    if (FLastIndex == column) {
        arrow = kArrowDescending;
        FLastIndex = -1;
    } else {
        arrow = kArrowAscending;
        FLastIndex = column;
    }
    // Column 0 shows no arrow, but its FLastIndex still toggles like any other column.
    return column == 0 ? 0 : arrow;
}

void TFileMagCore::CheckAll(bool checked) { Checked.assign(List.size(), checked ? 1 : 0); }

// Folder rows are skipped unless includeFolders is set, so a lone checked folder gives
// WLS_SelOne2. Index is the row's position in List.
bool TFileMagCore::SelectRows(bool includeFolders, bool oneRow, std::vector<TSelectedInfo>& out) {
    out.clear();
    for (size_t i = 0; i < List.size(); ++i) {
        if (i >= Checked.size() || !Checked[i]) continue;
        bool folder = RowIsFolder(List[i]);
        if (folder && !includeFolders) continue;
        out.push_back({RowId(List[i]), List[i].Caption, static_cast<int>(i), folder});
    }
    if (oneRow && out.size() > 1) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelOne);
        return false;
    }
    if (out.empty()) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelOne2);
        return false;
    }
    return true;
}

// Exactly one checked file row is required. A failed hand-off write is shown and gives false;
// otherwise the opener's result is returned.
bool TFileMagCore::Preview(ShellOpener& opener) {
    std::vector<TSelectedInfo> rows;
    if (!SelectRows(false, true, rows)) return false;
    TClientConfigX& cfg = ClientConfig();
    TPreviewChoice c =
        ChoosePreview(rows[0].FileKey, rows[0].FileName, cfg.ServerUrl(), GetConfigPath(), MakeWebToken());
    if (c.HandOff) {
        try {
            SaveAnsiTextFile(c.HandOffFile, c.HandOffText);
        } catch (const std::exception& e) {
            FPrompter.Error(T.WLS_Hint, e.what());
            return false;
        }
        return true;
    }
    return opener.Open(c.Url);
}

// Unlike SelectRows(false, ...), checked folders count here. A folder plus a file gives
// WLS_SelOne, and a lone folder gives WLS_SelOne2.
bool TFileMagCore::GetSummary(TSelectedInfo& info, std::string& text) {
    std::vector<TSelectedInfo> rows;
    for (size_t i = 0; i < List.size(); ++i)
        if (i < Checked.size() && Checked[i])
            rows.push_back({RowId(List[i]), List[i].Caption, static_cast<int>(i), RowIsFolder(List[i])});
    if (rows.size() > 1) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelOne);
        return false;
    }
    if (rows.empty() || rows[0].IsFolder) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelOne2);
        return false;
    }
    info = rows[0];
    try {
        std::unique_ptr<TRobotTcpClient> client = FFactory();
        uint8_t type = client->RetrieveFileDesc(text, info.FileKey);
        // A '<' reply means text now holds the description; any other reply is shown as an error.
        if (type == '<') return true;
        FPrompter.Error(T.WLS_Hint, ServerText(text, *client));
    } catch (const std::exception& e) {
        FPrompter.Error(T.WLS_Hint, e.what());
    }
    return false;
}

// 'P' and '<' both count as success; anything else shows the client's last error.
bool TFileMagCore::UpdateSummary(const TSelectedInfo& info, const std::string& text) {
    try {
        std::unique_ptr<TRobotTcpClient> client = FFactory();
        uint8_t type = client->UpdateFileDesc(text, info.FileKey);
        if (type == 'P' || type == '<') return true;
        FPrompter.Error(T.WLS_Hint, client->GetLastError());
    } catch (const std::exception& e) {
        FPrompter.Error(T.WLS_Hint, e.what());
    }
    return false;
}

// The owner is FGroupId and the parent is FFolderId (0 at the top level). The name and token are
// percent-encoded, and rnd makes each address differ.
std::string TFileMagCore::FolderAddUrl(const std::string& name, const std::string& token, int rnd) const {
    return ClientConfig().ServerUrl() + "/folderadd?opr=new&st=c&uid=" + UrlEncodeParam(token) +
           "&ownerid=" + std::to_string(FGroupId) + "&fatherid=" + std::to_string(FFolderId) +
           "&foldername=" + UrlEncodeParam(name) + "&rnd=" + std::to_string(rnd);
}

std::string TFileMagCore::FolderRenameUrl(const std::string& name, const std::string& token, int rnd) const {
    return ClientConfig().ServerUrl() + "/folderrename?opr=rename&st=c&uid=" + UrlEncodeParam(token) +
           "&ownerid=" + std::to_string(FGroupId) + "&folderid=" + std::to_string(FFolderId) +
           "&foldername=" + UrlEncodeParam(name) + "&rnd=" + std::to_string(rnd);
}

// Requires a signed-in user (id above 0) and a selected node.
bool TFileMagCore::NewFolderAllowed() {
    if (ClientConfig().UserId() <= 0 || !FSelected) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelFolder);
        return false;
    }
    return true;
}

namespace {
// Only trailing whitespace is removed: "57\r\n" becomes "57".
std::string TrimmedReply(std::string reply) {
    while (!reply.empty() && std::isspace(static_cast<unsigned char>(reply.back()))) reply.pop_back();
    return reply;
}
}  // namespace

// Each address gets a fresh token and a random number from 0 to 9999.
std::string TFileMagCore::NewFolderUrl(const std::string& name) const {
    return FolderAddUrl(name, MakeWebToken(), RandomBelow(10000));
}

// The waiting form: the web call runs on this thread under the selected node.
TTreeNode* TFileMagCore::NewFolder(const std::string& name) {
    if (!FSelected) return nullptr;
    return ApplyNewFolder(FSelected, name, HttpGet(NewFolderUrl(name)));
}

// The trimmed reply must be a positive integer: "57\n" adds a node with id 57. Anything else is
// shown untrimmed as the error.
TTreeNode* TFileMagCore::ApplyNewFolder(TTreeNode* parent, const std::string& name, const std::string& reply) {
    int64_t id = 0;
    if (!TryStrToInt64(TrimmedReply(reply), id) || id <= 0) {
        FPrompter.Error(T.WLS_Hint, reply);
        return nullptr;
    }
    FPrompter.Info(T.WLS_Hint, T.WLS_NewFolder);
    // The success message appears even when there is no node to add to.
    if (!parent) return nullptr;
    int image = kFolderImageFetched;
    // Directly under the top-level node, the image depends on the owner id: below 100000 gives the
    // owner image, otherwise the group-top image. Deeper folders get the fetched image.
    if (!parent->Parent) image = FGroupId < 100000 ? kFolderImageOwner : kFolderImageGroupTop;
    return FolderTree.Add(parent, name, id, image, 0);
}

// FFolderId must be positive, so the top-level owner node cannot be renamed.
bool TFileMagCore::RenameAllowed() {
    if (ClientConfig().UserId() <= 0 || FFolderId <= 0) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelFolder);
        return false;
    }
    return true;
}

std::string TFileMagCore::RenameFolderUrl(const std::string& name) const {
    return FolderRenameUrl(name, MakeWebToken(), RandomBelow(10000));
}

// The selected node is renamed; with none selected, only the messages appear.
bool TFileMagCore::RenameFolder(const std::string& name) {
    return ApplyRenameFolder(FSelected, name, HttpGet(RenameFolderUrl(name)));
}

// Success is exactly "ok" after trimming trailing whitespace; any other reply is shown as the
// error.
bool TFileMagCore::ApplyRenameFolder(TTreeNode* node, const std::string& name, const std::string& reply) {
    if (TrimmedReply(reply) != "ok") {
        FPrompter.Error(T.WLS_Hint, reply);
        return false;
    }
    if (node) node->Text = name;
    FPrompter.Info(T.WLS_Hint, T.WLS_RenameFolder);
    return true;
}

// The owner is checked before the folder, so only one message appears.
bool TFileMagCore::OwnerAndFolderChosen() {
    if (FGroupId <= 0) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelGroup);
        return false;
    }
    if (FFolderId <= 0) {
        FPrompter.Error(T.WLS_Hint, T.WLS_SelFolder);
        return false;
    }
    return true;
}

// Example: dropping "C:\x\docs" and "C:\x\a.txt" puts docs first, gives the base "C:\x\" and lists
// the sorted files under docs followed by a.txt. The question comes before the owner and folder
// check, so a yes can still end with that message. An empty drop returns false without any
// message.
bool TFileMagCore::PrepareDrop(const std::vector<std::string>& dropped, std::string& base,
                               std::vector<std::string>& files) {
    std::vector<std::string> ordered = OrderDroppedPaths(dropped);
    if (ordered.empty()) return false;
    if (!FPrompter.YesNo(T.WLS_Hint, DropQuestion(T.WLS_UploadFF, ordered))) return false;
    if (!OwnerAndFolderChosen()) return false;
    base = DropBaseFolder(ordered.front());
    files = ExpandDroppedFolders(ordered);
    return true;
}

}  // namespace zt
