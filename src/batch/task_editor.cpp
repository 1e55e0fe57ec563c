/*
 * Backs the dialog that edits a batch transfer task. SetTaskInfo turns a TBatchTransport into form
 * fields (F) with texts in the chosen language. ValidateAndBuild checks those fields and writes
 * them back into FOldTaskInfo, setting Fid to 1 only when every check passed; Save then copies the
 * result to FNewTaskInfo after further owner and folder checks. The file preview runs a
 * TCustomBathFileDeal worker kept in PBathCenter, reads the index files it wrote through a
 * separate TFileIndex, and ApplySelection hands the unchecked keys back to that worker. Errors,
 * questions and settings go through callbacks in FEnv, each treated as absent when unset.
 */
#include "batch/task_editor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "common/folders.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt {

namespace fs = std::filesystem;

namespace {

// Either separator counts, since the form holds both local paths and server names that use "\"; an
// empty string has none.
bool EndsWithSep(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// The folder part of a local path, with its trailing separator ("" when there is none).
std::string FolderPart(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    // A bare file name with no separator gives an empty folder, which ExistsAs then reports as
    // missing.
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

bool ExistsAs(const std::string& path, bool folder) {
    // The error_code overloads report a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    if (path.empty()) return false;
    return folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
}

std::string FormatPeriod(double hours) {
    char buf[64];
    // A non-finite period shows as 1 hour, the same default ValidateAndBuild uses; a finite one
    // gets two decimals, so 1.5 shows as "1.50".
    std::snprintf(buf, sizeof buf, "%2.2f", std::isfinite(hours) ? hours : 1.0);
    return buf;
}

// A period in hours as the user typed it ("1", "0.5", "1,5"); false when it is not a number.
bool ParsePeriod(const std::string& text, double& out) {
    std::string t = TrimControl(text);
    // Comma decimals are accepted: "1,5" becomes "1.5" and parses as 1.5.
    for (auto& c : t)
        if (c == ',') c = '.';
    if (t.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The whole text must be consumed, so "1.5h" fails; infinities and NaN that strtod would
    // accept are refused too.
    if (end == t.c_str() || *end != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Integer division rounds down, so 1536 bytes show as "1"; sizes stored from the form are
// multiples of 1024 and round-trip exactly.
std::string SizeKbText(int64_t bytes) { return std::to_string(bytes / 1024); }

}  // namespace

// ---- File types --------------------------------------------------------------------------------

const std::vector<TFileTypeItem>& FileTypeItems() {
    // Built once on first use; the language makes the static's initialisation thread-safe. Entry 0
    // stands for all files with code 1, and its position is what TFileTypeChoice and
    // FileTypeItemText treat as "all".
    static const std::vector<TFileTypeItem> items = [] {
        const std::pair<const char*, const char*> list[] = {{"Txt File", "txt"},
                                                            {"Word File", "doc"},
                                                            {"Excel File", "xls"},
                                                            {"PowerPoint File", "ppt"},
                                                            {"Visio File", "vsd"},
                                                            {"PDF file", "pdf"},
                                                            {"Word(office2007) File", "docx"},
                                                            {"Excel(office2007) File", "xlsx"},
                                                            {"PowerPoint(office2007) File", "pptx"},
                                                            {"Htm File", "htm"},
                                                            {"XML File", "xml"},
                                                            {"Shtml File", "shtml"},
                                                            {"Html File", "html"},
                                                            {"C/C++ Header", "h"},
                                                            {"C Source", "c"},
                                                            {"C Source File", "cpp"},
                                                            {"Java Source File", "java"},
                                                            {"Delphi Source File", "pas"},
                                                            {"C# Source File", "cs"},
                                                            {"Basic Source", "bas"},
                                                            {"Basic Source File", "vb"},
                                                            {"PHP Source File", "php"},
                                                            {"ASP Source File", "asp"},
                                                            {"ASP.NET Server Page", "aspx"},
                                                            {"JavaScript Source", "js"},
                                                            {"BMP File", "bmp"},
                                                            {"GIF File", "gif"},
                                                            {"JPG File", "jpg"},
                                                            {"DWG File", "dwg"},
                                                            {"ZIP File", "zip"},
                                                            {"RAR File", "rar"}};
        std::vector<TFileTypeItem> v;
        v.push_back({"", "*", 1});
        // The other entries keep the list's order, so an entry's index here is also its check
        // box's index in TFileTypeChoice.
        for (auto& [name, ext] : list) v.push_back({name, ext, PackExtCode(ext)});
        return v;
    }();
    return items;
}

std::string FileTypeItemText(size_t index, THS_Language language) {
    const auto& items = FileTypeItems();
    // An out-of-range index yields an empty text rather than failing.
    if (index >= items.size()) return {};
    if (index == 0) return language == HSL_CN ? "全部文件 (*.*)" : "All files (*.*)";
    return items[index].Name + " (*." + items[index].Ext + ")";
}

TFileTypeArray ParseFileTypeText(const std::string& text) {
    TFileTypeArray codes;
    // Each comma-separated item may be a bare extension ("doc") or a pattern ("*.doc"); items
    // whose code is 0 are dropped.
    for (const auto& raw : SplitByString(text, ",")) {
        std::string item = TrimControl(raw);
        uint32_t code;
        size_t dot = item.find('.');
        if (dot == std::string::npos) {
            code = ExtToCode(item);
        } else {
            // At most four characters after the first ".", counted in characters, not bytes.
            std::string rest = item.substr(dot + 1);
            size_t end = 0;
            // Each pass takes one lead byte, then its UTF-8 continuation bytes (10xxxxxx):
            // "*.html5" gives "html", and an extension of multi-byte letters keeps all bytes of
            // its first four characters.
            for (int n = 0; n < 4 && end < rest.size(); ++n) {
                ++end;
                while (end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) ++end;
            }
            code = ExtToCode(rest.substr(0, end));
        }
        // One item meaning all files makes the whole result empty, which stands for no type
        // filter, whatever the other items were.
        if (code == kAllFileTypesCode) return {};
        if (code != 0) codes.push_back(code);
    }
    return codes;
}

std::string FileTypeText(const TFileTypeArray& types) {
    // Inverse of ParseFileTypeText for display: the codes of doc and pdf give "*.doc,*.pdf", and
    // the empty list gives "*.*".
    if (types.empty()) return "*.*";
    std::string s;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i) s += ",";
        s += "*." + ExtCodeToText(types[i]);
    }
    return s;
}

// One flag per entry of FileTypeItems; a new choice starts with only "all files" checked.
TFileTypeChoice::TFileTypeChoice() : FChecked(FileTypeItems().size(), false) { FChecked[0] = true; }

void TFileTypeChoice::SetFileTypes(const TFileTypeArray& codes) {
    std::fill(FChecked.begin(), FChecked.end(), false);
    // A list led by the all-files code counts as no filter, like the empty list.
    if (codes.empty() || codes.front() == kAllFileTypesCode) {
        FChecked[0] = true;
        return;
    }
    const auto& items = FileTypeItems();
    // Codes that match no entry check nothing; when none match, no box is checked and GetFileTypes
    // returns the empty list, that is, all files.
    for (size_t i = 1; i < items.size(); ++i)
        for (uint32_t c : codes)
            if (c == items[i].Code) FChecked[i] = true;
}

TFileTypeArray TFileTypeChoice::GetFileTypes() const {
    // The all-files box wins over any other box and is returned as the empty list.
    if (FChecked[0]) return {};
    TFileTypeArray out;
    const auto& items = FileTypeItems();
    for (size_t i = 1; i < items.size(); ++i)
        if (FChecked[i]) out.push_back(items[i].Code);
    return out;
}

void TFileTypeChoice::SetChecked(size_t index, bool checked) {
    if (index >= FChecked.size()) return;
    FChecked[index] = checked;
    // Unchecking changes only that box, so the choice may end with nothing checked, which
    // GetFileTypes reads as all files.
    if (!checked) return;
    // Checking keeps "all files" and the single types exclusive of each other.
    if (index == 0) {
        for (size_t i = 1; i < FChecked.size(); ++i) FChecked[i] = false;
    } else {
        FChecked[0] = false;
    }
}

// ---- Texts ---------------------------------------------------------------------------------------

TTaskEditTexts TaskEditTexts(THS_Language language) {
    TTaskEditTexts t;
    const bool cn = language == HSL_CN;
    // Each text is chosen by language: Chinese for HSL_CN, English for any other language.
    auto S = [cn](const char* c, const char* e) { return std::string(cn ? c : e); };
    t.Caption = S("文件传输条件设置", " File transfer conditions settings ");
    t.ConditionGroup = S(" 文件批量传输条件设置：", " File bulk transfer conditions settings ");
    t.Choose = S("选择", "Select");
    t.TimeLabel = S("文件修改时间：", "Modify time:");
    t.SizeLabel = S("文件大小：", "File size:");
    t.TypeLabel = S("文件类型：", "File type:");
    t.SubFolder = S("包含子目录", "include subdirectories");
    t.Loading = S("加载文件，请等候......", "Loading files in progress, please wait...");
    t.SaveButton = S(" 保存设置，开始任务", "Start the task");
    t.SelectFilesButton = S(" 选择部分文件", "Select some files ");
    t.CancelButton = S("取消", "Cancel");
    t.PeriodBefore = S("每 ", "every ");
    t.PeriodAfter = S("小时同步一次，", " hour(s) to synchronize,");
    t.StartBefore = S("在", " at ");
    t.StartAfter = S("开始传输任务，23:59结束。", " Start transfer tasks, 23:59 over.");
    t.ScheduleLabel = S("定时时间设置：", "Scheduled time settings: ");
    t.RunOnce = S("只一次运行", "Just a single run");
    t.Scheduled = S("定时运行", "Scheduled run");
    t.Properties = S("文件属性", "File attributes");
    t.EditProperties = S("修改属性", "Modify attributes");
    t.ScLabel = S("文件密级： ", "Security grade:");
    t.TimeGroup = S(" 时间设置： ", " Time settings: ");
    t.IncludeRoot = S("源文件夹创建为(目标文件夹的)子文件夹", "Source folder as a sub-folder of target folder");
    t.UploadHint = S("注：超大规模文件上传请到服务器端“工具”->“数据快速上传”，上传文件",
                     "Note: You can go to server-side [Tools]->[Data fast import] to upload ultra-large-scale files.");
    t.SizeUnit = "KB ";
    t.WLS_SC_NO = S("密级管理未启用", "Security classification is not enabled.");
    t.WLS_Hint = S("提示", "Hint");
    t.WLS_LoginFirst = S("先登录系统", "login qarn system first!");
    t.WLS_SFile = S("源文件：", "Source file:");
    t.WLS_DFolder = S("目标文件夹：", "Target folder:");
    t.WLS_Upload = S("文件上传", "Upload");
    t.WLS_Download = S("文件下载", "Download");
    t.WLS_SFolder = S("源文件夹：", "Source folder:");
    t.WLS_BulkUpload = S("文件夹/文件批量上传", "Bulk upload");
    t.WLS_BulkDownload = S("文件夹/文件批量下载", "Bulk download");
    t.WLS_NewFolder = S("不存在的本地保存路径，是否新建路径？", "Local save path does not exist, whether new path?");
    t.WLS_NewFolderErr = S("新建本地保存路径失败！", "New local save path failed!");
    t.WLS_SelSvrFolder = S("选择服务器端目录/文件！", "Select the server-side directory or files!");
    t.WLS_NoFile = S("不存在的本地文件，请重新选择！", "The file does not exist, please re-select!");
    t.WLS_NoFolder = S("不存在的本地目录，请重新选择！", "The directory does not exist, please re-select!");
    t.WLS_ErrTime = S("错误的文件修改时间！", "Wrong file modification time!");
    t.WLS_ErrSize = S("错误的文件大小！", "Wrong file size!");
    t.WLS_SelFolder = S("选择本地上传文件夹", "Select the Upload folder on the local");
    t.WLS_SelDFolder = S("选择目标文件夹！", "select dest folder!");
    t.WLS_SelOwner = S("选择目标所有者！", "select dest owner!");
    t.WLS_SelSOwner = S("选择源所有者！", "select source owner!");
    t.WLS_KeepLocalNewFile = S("保留本地新版本文件", "Keep new local file");
    // KeepLocal is the same text under the name the form uses.
    t.KeepLocal = t.WLS_KeepLocalNewFile;
    // The %s is replaced with the file count by ScanSelection.
    t.WLS_FileNum = S("共有文件%s个", "Total files %s");
    t.WLS_VersionRemark = S("这里输入文件版本说明...", "Enter the file version overview...");
    t.WLS_ToFileManage = S("请先点击左侧文件管理图标选择一个文件夹，鼠标右键建立批量上传下载任务！",
                           "Please click File Document icon on the left area to select a folder, then right click "
                           "to creat a bulk task.");
    t.ListCaption = S("选择部分文件", "Select some files");
    t.StateDeleted = S("已删除", "Deleted");
    t.StateCompleted = S("已完成", "Completed ");
    t.TypeCaption = S("文件类型", "File type");
    // Shares the all-files text with the file-type list so both read the same.
    t.AllFiles = FileTypeItemText(0, language);
    return t;
}

// ---- The editor ---------------------------------------------------------------------------------

TTaskEditorEnv TaskEditorEnvFromSettings(TClientConfigX& config) {
    TTaskEditorEnv env;
    // Any language but Chinese falls back to English, as the texts exist only in these two.
    env.Language = config.SysLanguage() == HSL_CN ? HSL_CN : HSL_ENG;
    env.UserIdStr = config.EncryptUserID();
    env.WorkRoot = config.WorkRoot();
    env.ConfigPath = config.GetConfigPath();
    env.VersionRemark = TrimControl(GetTagValue(config.FileExtInfo(), "VersionRemark"));
    env.IsIncludeRoot = config.IsIncludeRoot();
    env.ScInfos = config.ScInfos();
    // The callbacks hold a reference to config, so config must outlive the returned environment
    // and any editor built from it.
    env.SetLastUploadPath = [&config](const std::string& p) { config.SetLastUploadPath(p); };
    env.SetWorkRoot = [&config](const std::string& p) {
        // Setting the work root also saves the configuration at once; the other setters leave
        // saving to their caller.
        config.SetWorkRoot(p);
        config.Save();
    };
    env.SetIncludeRoot = [&config](bool v) { config.SetIsIncludeRoot(v); };
    return env;
}

TTaskEditor::TTaskEditor(TTaskEditorEnv env) : FEnv(std::move(env)) {
    T = TaskEditTexts(FEnv.Language);
    FNewTaskInfo.Id = -1;
    Fid = -1;
    // An injected clock, when given, replaces the system time so the default dates and start time
    // are predictable.
    TDateTime now = FEnv.clock ? FEnv.clock->Now() : NowDateTime();
    F.MinDate = F.MaxDate = now;
    // Date values count days, so the fraction is the time of day: a value ending in .75 gives a
    // start of 0.75, six in the evening.
    F.Begin = now - std::floor(now);
    F.IncludeRoot = FEnv.IsIncludeRoot;
    // Security levels, last entry first, the first entry selected.
    for (size_t i = FEnv.ScInfos.size(); i-- > 0;) {
        const auto& s = FEnv.ScInfos[i];
        F.ScItems.push_back({FEnv.Language == HSL_CN ? s.CnName : s.EngName, s.SC});
    }
    F.ScIndex = F.ScItems.empty() ? -1 : static_cast<int>(F.ScItems.size()) - 1;
    // The version remark field shows only when the configuration's VersionRemark tag is exactly
    // "1"; it starts with the placeholder text, which RemarkEntered and ValidateAndBuild treat as
    // empty.
    F.RemarkVisible = FEnv.VersionRemark == "1";
    if (F.RemarkVisible) F.Remark = T.WLS_VersionRemark;
}

TTaskEditor::~TTaskEditor() = default;

void TTaskEditor::Error(const std::string& text) {
    if (FEnv.ShowError) FEnv.ShowError(text);
}

bool TTaskEditor::CheckSignedIn() {
    if (!FEnv.UserIdStr.empty()) return true;
    Error(T.WLS_LoginFirst);
    return false;
}

void TTaskEditor::SetTaskInfo(const TBatchTransport& task) {
    // The task is copied, and ValidateAndBuild later edits this copy, not the caller's task.
    FOldTaskInfo = task;
    const bool up = task.TranStyle == TS_Upload;
    const bool down = task.TranStyle == TS_Download;
    const bool single = task.FF == FF_File;
    // 2. Labels and what a single-file task cannot use.
    if (single) {
        F.SourceLabel = T.WLS_SFile;
        F.StyleLabel = up ? T.WLS_Upload : T.WLS_Download;
        F.SelectFilesEnabled = F.TypeChoiceEnabled = F.TimeBoxEnabled = F.SizeBoxEnabled = false;
        F.ScheduleEnabled = F.SubFolderEnabled = false;
    } else {
        F.SourceLabel = T.WLS_SFolder;
        F.StyleLabel = up ? T.WLS_BulkUpload : T.WLS_BulkDownload;
        F.SelectFilesEnabled = F.TypeChoiceEnabled = F.SubFolderEnabled = true;
        F.TimeBoxEnabled = F.SizeBoxEnabled = F.ScheduleEnabled = true;
    }
    F.DestLabel = T.WLS_DFolder;
    // 3, 4. Source and target.
    F.Source = task.SourceFolderName;
    F.Dest = task.DestFolderName;
    F.Properties = false;
    F.PropertiesLinkVisible = false;
    F.DestHint.clear();
    if (up) {
        F.DestReadOnly = true;
        if (!task.FilePrtParams.empty()) {
            F.PropertiesLinkVisible = true;
            FPrtParams = task.FilePrtParams;
            F.Properties = true;
        }
        // The server target is shown as owner and folder numbers: owner 12 and folder 345 give
        // "12-345".
        F.DestHint = std::to_string(task.DestOwnerId) + "-" + std::to_string(task.DestFolderId);
    } else {
        F.DestReadOnly = false;
    }
    F.SourceReadOnly = !down;
    // 5, 6. Filters.
    F.TimeFilter = task.FileEndDate > task.FileStartDate;
    if (F.TimeFilter) {
        F.MinDate = task.FileStartDate;
        F.MaxDate = task.FileEndDate;
    }
    F.SizeFilter = task.MinSize < task.MaxSize;
    if (F.SizeFilter) {
        F.MinSizeKb = SizeKbText(task.MinSize);
        F.MaxSizeKb = SizeKbText(task.MaxSize);
    }
    // 7. Schedule.
    F.Scheduled = task.TaskCyc > 0;
    if (F.Scheduled) {
        // TaskCyc is in hours; only the fraction of TaskStartTime, the time of day, is taken.
        F.Period = FormatPeriod(task.TaskCyc);
        F.Begin = task.TaskStartTime - std::floor(task.TaskStartTime);
    }
    // 8. Types.
    F.TypeText = FileTypeText(task.Types);
    // 9. A download proposes the work folder. A single-file download keeps a folder here: the
    // worker appends the file's name to it.
    if (down && TrimControl(F.Dest).empty()) {
        F.Dest = !FEnv.WorkRoot.empty() ? FEnv.WorkRoot : FEnv.ConfigPath + "work/";
    }
    // 10, 11.
    F.KeepLocalVisible = down && !single;
    if (F.KeepLocalVisible) F.KeepLocal = task.KeepClientNewFile;
    if (!single) F.IncludeRoot = task.IncludeRootPath;
    // A single-file task keeps the sub-folder box as it was.
    F.SubFolder = single ? F.SubFolder : task.IsIncludeSubFolder;
    // 12. Classification.
    F.ScEnabled = !down;
    // Downloads keep the default level; otherwise the level whose code matches the task's SC is
    // selected, the last match winning.
    if (!down)
        for (size_t i = 0; i < F.ScItems.size(); ++i)
            if (F.ScItems[i].Code == task.SC) F.ScIndex = static_cast<int>(i);
    // 13. Version remark of folder uploads.
    if (up && !single && F.RemarkVisible) {
        std::string r = GetTagValue(task.ExtInfo, "Remark");
        F.Remark = r.empty() ? T.WLS_VersionRemark : r;
    }
}

bool TTaskEditor::ValidateAndBuild() {
    // Reset first so that any early return leaves Fid at -1, which Save reads as failure. Fields
    // are written into FOldTaskInfo as each check passes, so a failed call may leave part of the
    // task already changed.
    Fid = -1;
    TBatchTransport& t = FOldTaskInfo;
    const bool up = IsUpload();
    const bool down = IsDownload();
    const bool single = !IsFolderTask();
    TDateTime now = FEnv.clock ? FEnv.clock->Now() : NowDateTime();
    // 1. The local target of a download exists or is made.
    if (down) {
        // For a single-file download F.Dest names the file, so its folder is checked:
        // "/data/a.txt" gives "/data/"; a Dest ending in a separator is itself the folder.
        std::string folder = single ? FolderPart(TrimControl(F.Dest)) : TrimControl(F.Dest);
        if (single && EndsWithSep(TrimControl(F.Dest))) folder = TrimControl(F.Dest);
        if (!ExistsAs(folder, true)) {
            // Without an AskYesNo callback, or when the user declines, validation stops with no
            // error shown.
            if (!FEnv.AskYesNo || !FEnv.AskYesNo(T.WLS_NewFolder)) return false;
            std::error_code ec;
            // create_directories also returns false when the folder already exists, so a folder
            // made meanwhile still counts as success.
            if (folder.empty() || (!fs::create_directories(folder, ec) && !ExistsAs(folder, true))) {
                Error(T.WLS_NewFolderErr);
                return false;
            }
        }
        t.DestFolderName = F.Dest;
    }
    // 2. Upload source and target.
    if (up) {
        if (F.Properties) t.FilePrtParams = FPrtParams;
        // A negative id means no server folder was picked; id 0 is checked later in Save.
        if (t.DestFolderId < 0) {
            Error(T.WLS_SelSvrFolder);
            return false;
        }
        if (single && !ExistsAs(F.Source, false)) {
            Error(T.WLS_NoFile);
            return false;
        }
        if (!single && !ExistsAs(F.Source, true)) {
            Error(T.WLS_NoFolder);
            return false;
        }
        t.SourceFolderName = F.Source;
        // A missing or out-of-range level stores code 0.
        t.SC = (!F.ScItems.empty() && F.ScIndex >= 0 && F.ScIndex < static_cast<int>(F.ScItems.size()))
                   ? F.ScItems[F.ScIndex].Code
                   : 0;
    }
    // 3. Filters of folder tasks.
    if (!single) {
        t.IsIncludeSubFolder = F.SubFolder;
        if (F.TimeFilter) {
            t.FileStartDate = F.MinDate;
            t.FileEndDate = F.MaxDate;
            if (!(t.FileEndDate > t.FileStartDate)) {
                Error(T.WLS_ErrTime);
                return false;
            }
        } else {
            t.FileStartDate = now;
            // End before start marks the time filter as off, the same test SetTaskInfo uses when
            // reading it back.
            t.FileEndDate = now - 1;
        }
        if (F.SizeFilter) {
            int64_t lo, hi;
            if (!TryStrToInt64(TrimControl(F.MinSizeKb), lo) || !TryStrToInt64(TrimControl(F.MaxSizeKb), hi) ||
                lo < 0 || hi < 0 || lo > INT64_MAX / 1024 || hi > INT64_MAX / 1024) {
                Error(T.WLS_ErrSize);
                return false;
            }
            t.MinSize = lo * 1024;
            t.MaxSize = hi * 1024;
            // Equal limits are refused too, since MinSize == MaxSize is how the filter is stored
            // as off.
            if (!(t.MinSize < t.MaxSize)) {
                Error(T.WLS_ErrSize);
                return false;
            }
        } else {
            t.MinSize = t.MaxSize = 0;
        }
        F.TypeText = TrimControl(F.TypeText);
        // An empty, "*.*" or "*" text means all types and is stored as the empty list without
        // parsing.
        if (F.TypeText.empty() || F.TypeText == "*.*" || F.TypeText == "*") t.Types.clear();
        else t.Types = ParseFileTypeText(F.TypeText);
        // Server names use "\", local paths "/".
        const char destSep = up ? '\\' : '/';
        const char srcSep = down ? '\\' : '/';
        // A separator is added only when missing: an upload target "docs" becomes "docs\", while
        // "docs/" is left alone.
        if (!t.DestFolderName.empty() && !EndsWithSep(t.DestFolderName)) t.DestFolderName += destSep;
        if (!t.SourceFolderName.empty() && !EndsWithSep(t.SourceFolderName)) t.SourceFolderName += srcSep;
        if (down) {
            t.SourceFolderName = DownloadRootPart(t.SourceFolderName);
            t.KeepClientNewFile = F.KeepLocal;
        }
        std::string remark = TrimControl(F.Remark);
        // The remark is stored as tagged text only for uploads whose remark field is shown and
        // holds real text rather than the placeholder.
        t.ExtInfo = (up && F.RemarkVisible && !remark.empty() && remark != TrimControl(T.WLS_VersionRemark))
                        ? "[Opr]Remark[/Opr][Remark]" + F.Remark + "[/Remark]"
                        : std::string();
    }
    // 4. Schedule: the engine reads the period in hours and the time of day it may start from.
    if (F.Scheduled && !single) {
        double cyc;
        // A period that does not parse, or is zero or negative, becomes 1 hour; "0,5" gives 0.5.
        t.TaskCyc = ParsePeriod(F.Period, cyc) && cyc > 0 ? cyc : 1.0;
        t.TaskStartTime = F.Begin - std::floor(F.Begin);
    } else {
        // -1 marks a task that runs once, which SetTaskInfo reads back as not scheduled (TaskCyc
        // <= 0).
        t.TaskCyc = -1.0;
    }
    // 5.
    t.IncludeRootPath = F.IncludeRoot;
    Fid = 1;
    return true;
}

bool TTaskEditor::Save() {
    // The result is read back through Fid rather than the return value.
    ValidateAndBuild();
    // This runs before the Fid check, so the task's source folder is recorded as it stands,
    // whether or not validation passed.
    if (IsUpload() && FEnv.SetLastUploadPath) FEnv.SetLastUploadPath(FOldTaskInfo.SourceFolderName);
    if (Fid != 1) return false;
    FNewTaskInfo = FOldTaskInfo;
    if (IsUpload()) {
        // Folder id 0 is refused unless the source folder is to be created as a sub-folder of the
        // target (IncludeRootPath).
        if (!FNewTaskInfo.IncludeRootPath && FNewTaskInfo.DestFolderId == 0) {
            Error(T.WLS_SelDFolder);
            // Id -1 in FNewTaskInfo marks a task that was not saved.
            FNewTaskInfo.Id = -1;
            return false;
        }
        if (FNewTaskInfo.DestOwnerId == 0) {
            Error(T.WLS_SelOwner);
            FNewTaskInfo.Id = -1;
            return false;
        }
    }
    if (IsDownload() && FNewTaskInfo.SourceOwnerId == 0) {
        Error(T.WLS_SelSOwner);
        FNewTaskInfo.Id = -1;
        return false;
    }
    // The first download's target becomes the work root when none is set yet, which SetTaskInfo
    // then proposes for later downloads.
    if (IsDownload() && FEnv.WorkRoot.empty() && FEnv.SetWorkRoot) FEnv.SetWorkRoot(F.Dest);
    FIsCompleted = true;
    return true;
}

std::string TTaskEditor::IndexBase() const {
    std::string folder = FEnv.IndexFolder.empty() ? BatchIndexFolder() : FEnv.IndexFolder;
    // The task id is the file base: "/cfg/index/" and task 42 give "/cfg/index/42"; callers append
    // ".fln", ".std" and the other extensions.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + std::to_string(FOldTaskInfo.Id);
}

void TTaskEditor::Cancel() {
    PBathCenter.reset();
    // An existing task keeps its transfer records: only a new task's preview files go.
    if (FEnv.IsNewTask && FOldTaskInfo.Id > 0) {
        std::error_code ec;
        const std::string base = IndexBase();
        // Files are removed only when the path file exists; each removal ignores failure through
        // the error code.
        if (fs::exists(base + ".fln", ec))
            for (const char* ext : {".fln", ".std", ".ivd", ".log"}) fs::remove(base + ext, ec);
    }
    Fid = -1;
}

bool TTaskEditor::PrepareSelection(std::vector<TSelectRow>& rows, std::string& countText) {
    rows.clear();
    // Validation runs first so the worker scans with the filters and folders just entered; on
    // failure nothing is scanned.
    return ValidateAndBuild() && ScanSelection(rows, countText);
}

bool TTaskEditor::ScanSelection(std::vector<TSelectRow>& rows, std::string& countText) {
    rows.clear();
    // Only a task that already has an id can have index files; others give no preview.
    if (FOldTaskInfo.Id <= 0) return false;
    // A second preview in the same dialog starts from an empty index: entries, path, status and
    // exclusion files go. The first one builds on what the task's index already holds.
    if (PBathCenter) {
        PBathCenter.reset();
        std::error_code ec;
        const std::string base = IndexBase();
        // The log file is kept here, unlike in Cancel.
        for (const char* ext : {".fln", ".std", ".ivd"}) fs::remove(base + ext, ec);
    }
    TBatchWorkerEnv we;
    we.Language = FEnv.Language;
    we.Remote = FEnv.MakeRemote ? FEnv.MakeRemote() : nullptr;
    we.clock = FEnv.clock;
    we.IndexFolder = FEnv.IndexFolder;
    PBathCenter = std::make_shared<TCustomBathFileDeal>(std::move(we));
    // Logging is switched off for a preview run.
    PBathCenter->FIsLog = false;
    PBathCenter->SetTaskInfo(FOldTaskInfo);
    PBathCenter->InitEx();
    // The worker keeps its index to itself: read the files it wrote.
    TFileIndex idx;
    idx.FTaskId = FOldTaskInfo.Id;
    // Same folder and task id as the worker, so this reads the path and status files the worker
    // wrote.
    idx.Init(FEnv.IndexFolder);
    idx.Load();
    idx.ListFiles(
        [&](const TTidyFile& f, void*) {
            TSelectRow r;
            r.Key = f.PathHash;
            r.Path = f.Path;
            size_t p = f.Path.find_last_of("/\\");
            // The name is the text after the last separator of either kind.
            r.Name = p == std::string::npos ? f.Path : f.Path.substr(p + 1);
            r.Size = f.Size;
            r.ModifyDT = f.ModifyDT;
            // Files excluded earlier start unchecked and marked deleted; finished ones stay
            // checked and are marked completed.
            r.Checked = f.Dealed != DEALED_EXCLUDED;
            if (f.Dealed == DEALED_EXCLUDED) r.StateText = T.StateDeleted;
            if (f.Dealed == DEALED_DONE) r.StateText = T.StateCompleted;
            rows.push_back(std::move(r));
        },
        nullptr);
    std::string n = std::to_string(idx.GetAllCount(0));
    // A count of 120 gives "Total files 120" in English.
    countText = ReplaceText(T.WLS_FileNum, "%s", n);
    return true;
}

void TTaskEditor::ApplySelection(const std::vector<int64_t>& uncheckedKeys) {
    // Without a preview run there is no worker, and the selection is dropped.
    if (PBathCenter) PBathCenter->RemoveFiles(uncheckedKeys);
}

void TTaskEditor::RemarkEntered() {
    // Only the placeholder is cleared, so typing starts from an empty field while real text stays.
    if (TrimControl(F.Remark) == TrimControl(T.WLS_VersionRemark)) F.Remark.clear();
}

void TTaskEditor::IncludeRootLeft() {
    // Hands the current include-root choice to the settings callback.
    if (FEnv.SetIncludeRoot) FEnv.SetIncludeRoot(F.IncludeRoot);
}

void TTaskEditor::UseLastUploadPath(const std::string& lastUploadPath) {
    // Downloads ignore the path, since their source is a server path.
    if (IsUpload()) F.Source = lastUploadPath;
}

}  // namespace zt
