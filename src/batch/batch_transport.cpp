/*
 * Handles batch tasks: it gives new tasks numbers and defaults, turns a task into bracket-tagged
 * text and back, builds the state and conditions texts for display, and keeps every task in one
 * text held by TBatchTranConfig. In that text each task sits in a "[Cond_<id>]...[/Cond_<id>]"
 * element next to a "TaskCount" element. The store edits only that in-memory string, and nothing
 * reaches the file until Save or Optimize runs. AddTask writes the task and then raises the count.
 * DelTask removes the element, lowers the count and deletes the task's index files.
 */
#include "batch/batch_transport.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "common/folders.h"
#include "common/hashes.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {

// Every tag line that Line writes ends with this pair.
const char* const kCrLf = "\r\n";
// GetAllTask stops reading after this many accepted tasks.
constexpr int kMaxTasks = 1024;
// Roughly a hundred years. Subtracting it from now gives a run time that RunTimeIsNever reads as
// "never".
constexpr double kNeverDays = 36500.0;

std::string Trim(const std::string& s) { return TrimControl(s); }

// Leading and trailing control characters are trimmed before the integer is read.
bool ParseInt64(const std::string& text, int64_t& out) { return TryStrToInt64(TrimControl(text), out); }

int64_t Int64Def(const std::string& text, int64_t def) {
    int64_t v;
    return ParseInt64(text, v) ? v : def;
}

int32_t Int32Def(const std::string& text, int32_t def) {
    int64_t v;
    // A value that parses but falls outside the 32-bit range falls back to the default rather than
    // being cut down.
    if (!ParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return def;
    return static_cast<int32_t>(v);
}

uint8_t ByteDef(const std::string& text, uint8_t def) {
    int64_t v;
    if (!ParseInt64(text, v) || v < 0 || v > 255) return def;
    return static_cast<uint8_t>(v);
}

// Reads "true" or "false" in any case, and otherwise any integer, where nonzero means true.
// BoolText writes "-1", which reads back as true here.
bool BoolDef(const std::string& text, bool def) {
    std::string s = AsciiLower(Trim(text));
    if (s == "true") return true;
    if (s == "false") return false;
    int64_t v;
    if (!ParseInt64(s, v)) return def;
    return v != 0;
}

// A number written with "." or "," as the decimal separator.
bool ParseDouble(const std::string& text, double& out) {
    std::string s = Trim(text);
    // More than 64 characters is refused before any further parsing.
    if (s.empty() || s.size() > 64) return false;
    // Both "1,5" and "1.5" read as 1.5.
    for (char& c : s)
        if (c == ',') c = '.';
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The whole string must be consumed, so "1.5x" fails; a non-finite result such as an
    // overflowing exponent also fails.
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

std::string BoolText(bool b) { return b ? "-1" : "0"; }

// Produces "[tag]value[/tag]\r\n".
std::string Line(const std::string& tag, const std::string& value) {
    return "[" + tag + "]" + value + "[/" + tag + "]" + kCrLf;
}

bool EndsWithSep(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// Task numbers handed out by InitBatchTransport within one second of this process.
std::mutex gIdMutex;
// Both the last stamp and its sequence number are read and written only under gIdMutex.
std::string gLastStamp;
int gStampSeq = 0;

int32_t IdFromText(const std::string& text) {
    // The 32-bit hash is reinterpreted as signed, so a number can come out zero or negative;
    // AddTask replaces such numbers.
    auto h = static_cast<int32_t>(NameHash32(text));
    return h;
}

}  // namespace

std::string TimeOfDayText(TDateTime value) {
    // Only the fraction of the day counts, and floor keeps it in [0,1) for negative values too.
    // For example, 0.75 gives 64800 s, which prints "18:00:00".
    double frac = value - std::floor(value);
    long secs = std::lround(frac * 86400.0);
    // Rounding a fraction just under 1 gives 86400, which would print "24:00:00", so it is clamped
    // to the last second of the day.
    if (secs >= 86400) secs = 86399;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", secs / 3600, (secs / 60) % 60, secs % 60);
    return buf;
}

bool TextToTimeOfDay(const std::string& text, TDateTime& out) {
    std::string s = AsciiUpper(Trim(text));
    bool pm = false, am = false;
    // The size > 2 test means a bare "AM" or "PM" is not stripped and then fails as a number part.
    if (s.size() > 2 && (s.ends_with("PM") || s.ends_with("AM"))) {
        pm = s.ends_with("PM");
        am = !pm;
        s = Trim(s.substr(0, s.size() - 2));
    }
    int parts[3] = {0, 0, 0};
    int n = 0;
    size_t i = 0;
    // Splits on ':' into at most three parts of one or two digits each. When the last part has
    // been taken, i is set to size+1 as the marker that nothing is left over.
    while (i <= s.size() && n < 3) {
        size_t j = s.find(':', i);
        std::string p = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
        int64_t v;
        if (p.empty() || p.size() > 2 || !ParseInt64(p, v) || v < 0) return false;
        parts[n++] = static_cast<int>(v);
        if (j == std::string::npos) {
            i = s.size() + 1;
            break;
        }
        i = j + 1;
    }
    // "1:2:3:4" stops after three parts with i still inside the text and is refused. "7" alone
    // gives n = 1 and is refused too.
    if (i <= s.size() || n < 2) return false;  // leftovers or too few parts
    int h = parts[0];
    if (pm || am) {
        if (h < 1 || h > 12) return false;
        // 12 AM maps to 0 and 12 PM to 12. For example, "7:05 PM" becomes 19:05:00, which is
        // 68700/86400 of a day.
        h = (h % 12) + (pm ? 12 : 0);
    }
    if (h > 23 || parts[1] > 59 || parts[2] > 59) return false;
    out = (h * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
    return true;
}

std::string BatchIndexFolder() { return GetConfigPath() + "index/"; }

void InitBatchTransport(TBatchTransport& task) { InitBatchTransport(task, NowDateTime()); }

void InitBatchTransport(TBatchTransport& task, TDateTime now) {
    TDateTimeParts p = DecodeDateTime(now);
    char stamp[32];
    // The stamp is twelve digits, YYMMDDhhmmss, so it changes once per second.
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", p.Year % 100, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    std::string text = stamp;
    {
        // Two tasks made in the same second would get the same number: the second and later ones
        // of a second hash the stamp with a sequence suffix. The store also refuses numbers it
        // already holds (AddTask), which covers other processes.
        std::lock_guard<std::mutex> lock(gIdMutex);
        if (text == gLastStamp) {
            ++gStampSeq;
            // The second task in the same second hashes "<stamp>#1", the third "<stamp>#2", and so
            // on.
            text += "#" + std::to_string(gStampSeq);
        } else {
            gLastStamp = text;
            gStampSeq = 0;
        }
    }
    task.Id = IdFromText(text);
    task.TranStyle = TS_Upload;
    task.FF = FF_Folder;
    task.St = ST_Init;
    task.DestOwnerId = 0;
    task.DestFolderId = 0;
    task.SourceOwnerId = 0;
    task.SourceFolderId = 0;
    task.MinSize = 0;
    task.MaxSize = 0;
    task.DestFolderName.clear();
    task.SourceFolderName.clear();
    task.ExtInfo.clear();
    task.Types.clear();
    task.IsIncludeSubFolder = true;
    task.KeepClientNewFile = true;
    task.IncludeRootPath = true;
    task.FileStartDate = now;
    // An end date one day before the start means no file date filter; TaskConditionsText then
    // shows "No".
    task.FileEndDate = now - 1;
    // The start time keeps only the time-of-day fraction of now.
    task.TaskStartTime = now - std::floor(now);
    task.TaskCyc = -1.0;
    // TaskCyc is in hours (TaskConditionsText turns it into minutes by ×60). With the default of
    // -1, the first run lands one hour and ten seconds after now.
    task.RunStartTime = now - task.TaskCyc / 24.0 + 10.0 / 86400.0;
    task.RunEndTime = now - kNeverDays;
}

// Written as a negation so that NaN also counts as never. Per the header, 25569 is the threshold
// taken as 1970.
bool RunTimeIsNever(TDateTime t) { return !(t >= 25569.0); }

std::string BatchTransportToText(const TBatchTransport& t) {
    std::string s;
    s += Line("Id", std::to_string(t.Id));
    s += Line("St", std::to_string(t.St));
    s += Line("TranStyle", std::to_string(static_cast<unsigned>(t.TranStyle)));
    s += Line("FF", std::to_string(t.FF));
    s += Line("DestOwnerId", std::to_string(t.DestOwnerId));
    s += Line("DestFolderId", std::to_string(t.DestFolderId));
    s += Line("DFN", t.DestFolderName);
    s += Line("SourceOwnerId", std::to_string(t.SourceOwnerId));
    s += Line("SourceFolderId", std::to_string(t.SourceFolderId));
    s += Line("SFN", t.SourceFolderName);
    s += Line("MinSize", std::to_string(t.MinSize));
    s += Line("MaxSize", std::to_string(t.MaxSize));
    s += Line("FileStartDate", DateTimeToText(t.FileStartDate));
    s += Line("FileEndDate", DateTimeToText(t.FileEndDate));
    s += Line("TaskStartTime", TimeOfDayText(t.TaskStartTime));
    char cyc[64];
    // Two decimals; a non-finite cycle is written as -1.00. A comma from the formatting is turned
    // into '.' so ParseDouble reads the value back.
    std::snprintf(cyc, sizeof cyc, "%2.2f", std::isfinite(t.TaskCyc) ? t.TaskCyc : -1.0);
    for (char* c = cyc; *c; ++c)
        if (*c == ',') *c = '.';
    s += Line("TaskCyc", cyc);
    s += Line("MaxSize", std::to_string(t.MaxSize));
    s += Line("SubFolder", BoolText(t.IsIncludeSubFolder));
    s += Line("RunStartTime", DateTimeToText(t.RunStartTime));
    s += Line("RunEndTime", DateTimeToText(t.RunEndTime));
    // The type list is nested: a Count tag and then one "Ty<i>" tag per entry inside "[Dc_Types]".
    // TextToBatchTransport reads back exactly this layout.
    s += "[Dc_Types][Count]" + std::to_string(t.Types.size()) + "[/Count]";
    for (size_t i = 0; i < t.Types.size(); ++i) {
        std::string tag = "Ty" + std::to_string(i);
        s += Line(tag, std::to_string(static_cast<uint32_t>(t.Types[i])));
    }
    s += "[/Dc_Types]";
    s += kCrLf;
    s += Line("FilePrtParams", t.FilePrtParams);
    s += Line("IncludeRootPath", BoolText(t.IncludeRootPath));
    s += Line("KeepNewFileOfDownload", BoolText(t.KeepClientNewFile));
    s += Line("SC", std::to_string(t.SC));
    s += Line("ExtInfo", t.ExtInfo);
    return s;
}

TBatchTransport TextToBatchTransport(const std::string& text) { return TextToBatchTransport(text, NowDateTime()); }

// Each missing or unreadable tag takes its default. Note that a task with no "St" comes back as
// ST_Completed, and one with no run times comes back as never run.
TBatchTransport TextToBatchTransport(const std::string& text, TDateTime now) {
    TBatchTransport t;
    auto tag = [&](const char* name) { return GetTagValue(text, name); };
    t.Id = Int32Def(tag("Id"), 0);
    t.St = ByteDef(tag("St"), ST_Completed);
    t.TranStyle = static_cast<TTranStyle>(ByteDef(tag("TranStyle"), 0));
    t.FF = ByteDef(tag("FF"), 0);
    t.DestOwnerId = Int32Def(tag("DestOwnerId"), 0);
    t.DestFolderId = Int64Def(tag("DestFolderId"), 0);
    t.DestFolderName = tag("DFN");
    t.SourceOwnerId = Int32Def(tag("SourceOwnerId"), 0);
    t.SourceFolderId = Int64Def(tag("SourceFolderId"), 0);
    t.SourceFolderName = tag("SFN");
    t.MinSize = Int64Def(tag("MinSize"), 0);
    t.MaxSize = Int64Def(tag("MaxSize"), 0);
    t.FileStartDate = TextToDateTimeDef(tag("FileStartDate"), now);
    t.FileEndDate = TextToDateTimeDef(tag("FileEndDate"), now);
    TDateTime tod;
    // An unreadable start time falls back to the time of day of now.
    t.TaskStartTime = TextToTimeOfDay(tag("TaskStartTime"), tod) ? tod : now - std::floor(now);
    double cyc;
    t.TaskCyc = ParseDouble(tag("TaskCyc"), cyc) ? cyc : -1.0;
    t.IsIncludeSubFolder = BoolDef(tag("SubFolder"), true);
    t.RunStartTime = TextToDateTimeDef(tag("RunStartTime"), now - kNeverDays);
    t.RunEndTime = TextToDateTimeDef(tag("RunEndTime"), now - kNeverDays);
    std::string types = GetTagValue(text, "Dc_Types");
    int64_t count = Int64Def(GetTagValue(types, "Count"), 0);
    if (count < 0) count = 0;
    // For example, a count of 5 reads Ty0 to Ty4. A missing TyN reads as type code 0.
    if (count > 100000) count = 100000;  // a damaged count must not allocate without bound
    for (int64_t i = 0; i < count; ++i) {
        int64_t code = Int64Def(GetTagValue(types, "Ty" + std::to_string(i)), 0);
        t.Types.push_back(static_cast<decltype(t.Types)::value_type>(static_cast<uint32_t>(code)));
    }
    t.FilePrtParams = tag("FilePrtParams");
    t.IncludeRootPath = BoolDef(tag("IncludeRootPath"), false);
    t.KeepClientNewFile = BoolDef(tag("KeepNewFileOfDownload"), true);
    t.SC = ByteDef(tag("SC"), 0);
    t.ExtInfo = tag("ExtInfo");
    // Only folder tasks are touched. For an upload, a destination "docs" becomes "docs\" and a
    // local source "/home/a" becomes "/home/a/". A download does the reverse. Any other direction
    // gives both names '/'.
    if (t.FF == FF_Folder) {
        // Local folders get "/", server folder names the server's "\".
        const char destSep = t.TranStyle == TS_Upload ? '\\' : '/';
        const char srcSep = t.TranStyle == TS_Download ? '\\' : '/';
        if (!t.DestFolderName.empty() && !EndsWithSep(t.DestFolderName)) t.DestFolderName += destSep;
        if (!t.SourceFolderName.empty() && !EndsWithSep(t.SourceFolderName)) t.SourceFolderName += srcSep;
    }
    return t;
}

bool TaskStateText(int code, THS_Language language, std::string& text) {
    // A code outside the switch leaves text untouched and returns false.
    const bool cn = language == HSL_CN;
    switch (code) {
        case ST_Unknown: text = cn ? "未知" : "Unknown"; return true;
        case ST_Init: text = cn ? "任务初始化" : "Task initialization"; return true;
        case ST_Processing: text = cn ? "正在处理数据" : "Processing data"; return true;
        case ST_Paused: text = cn ? "任务暂停" : "Task paused"; return true;
        case ST_Completed: text = cn ? "任务结束" : "Task completed"; return true;
        case ST_Waiting: text = cn ? "任务等待中" : "Task waiting"; return true;
        case ST_Error: text = cn ? "任务错误,无法继续" : "Task error,unable to continue"; return true;
        case ST_Deleted: text = cn ? "删除的任务" : "Deleted task"; return true;
        default: return false;
    }
}

std::string TaskStateText(int code, THS_Language language) {
    std::string s;
    // For an unknown code this returns an empty string.
    TaskStateText(code, language, s);
    return s;
}

std::string TaskConditionsText(const TBatchTransport& t, THS_Language language) {
    const bool cn = language == HSL_CN;
    // Any language other than Chinese or English gets empty labels but still gets the values.
    const bool none = language != HSL_CN && language != HSL_ENG;
    auto L = [&](const char* en, const char* zh) -> std::string { return none ? "" : (cn ? zh : en); };
    std::vector<std::string> lines;
    if (t.FF == FF_File) {
        lines.push_back(t.TranStyle == TS_Upload
                            ? L("------------- File upload -------------", "-------------文件上传-------------")
                            : L("------------- File download -------------", "-------------文件下载-------------"));
        lines.emplace_back();
        lines.push_back(L("Source file:", "源 文 件: ") + t.SourceFolderName);
    } else {
        lines.push_back(
            t.TranStyle == TS_Upload
                ? L("-------- Bulk upload of folder files--------", "--------文件夹文件批量上传--------")
                : L("-------- Bulk download of folder files--------", "--------文件夹文件批量下载--------"));
        lines.emplace_back();
        lines.push_back(L("Source folder:", "源文件夹: ") + t.SourceFolderName);
    }
    lines.push_back(L("Target file:", "目标文件: ") + t.DestFolderName);
    // The date and size ranges are shown only when they are real intervals (end after start, min
    // below max); otherwise the line reads "No".
    if (t.FileEndDate > t.FileStartDate)
        lines.push_back(L("File time:", "文件时间: ") + DateTimeToText(t.FileStartDate) + " - " +
                        DateTimeToText(t.FileEndDate));
    else lines.push_back(L("File time:No", "文件时间: 无设置"));
    if (t.MinSize < t.MaxSize)
        lines.push_back(L("File size:", "文件大小: ") + std::to_string(t.MinSize / 1024) + "K - " +
                        std::to_string(t.MaxSize / 1024) + "K");
    else lines.push_back(L("File size:No", "文件大小: 无设置"));
    std::string types;
    for (size_t i = 0; i < t.Types.size(); ++i) {
        if (i) types += ", ";
        types += "*." + ExtCodeToText(t.Types[i]);
    }
    lines.push_back(L("File type:", "文件类型: ") + types);
    // The cycle is in hours and is shown in minutes: 0.5 shows as "every 30 minute(m)".
    if (t.TaskCyc > 0) {
        lines.emplace_back();
        lines.push_back(L("Run time:", "运行时间: ") + TimeOfDayText(t.TaskStartTime) + L(", every ", "，每") +
                        std::to_string(std::llround(t.TaskCyc * 60)) +
                        L(" minute(m) to operate task ", "分钟处理一次任务 "));
        lines.push_back(L("Finish time:", "完成时间："));
    } else {
        lines.push_back(L("Run time:No", "运行时间: 无设置"));
    }
    std::string out;
    for (auto& l : lines) out += l + kCrLf;
    return out;
}

// ---------------------------------------------------------------------------------------------
// TBatchTranConfig

TBatchTranConfig::TBatchTranConfig() : TBatchTranConfig(GetTempFolder() + "btr.sys") {}

TBatchTranConfig::TBatchTranConfig(std::string fileName) : FConfigFileName(std::move(fileName)) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(FConfigFileName).parent_path();
    // The folder is created before loading, and a failure is ignored through ec. Load then simply
    // finds no file and starts empty.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    Load();
}

void TBatchTranConfig::Load() {
    FConfigStr.clear();
    std::error_code ec;
    // A missing file leaves the store empty; it is not an error.
    if (!std::filesystem::exists(FConfigFileName, ec)) return;
    FConfigStr = LoadTextFile(FConfigFileName);
}

bool TBatchTranConfig::Save() {
    // An empty store writes nothing and still counts as success.
    if (FConfigStr.empty()) return true;
    try {
        SaveUnicodeTextFile(FConfigFileName, FConfigStr, 0600);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {
// Position (0-based) of the element's opening tag and the end of its closing tag, case-insensitive.
bool FindElement(const std::string& text, const std::string& name, size_t& open, size_t& closeEnd) {
    // Both sides are upper-cased, and the positions found are used on the original text; this
    // relies on the upper-casing keeping every byte in place. Because the closing bracket is part
    // of the search, "[COND_1]" does not match "[COND_12]".
    std::string up = AsciiUpper(text);
    std::string un = AsciiUpper(name);
    std::string o = "[" + un + "]";
    std::string c = "[/" + un + "]";
    open = up.find(o);
    if (open == std::string::npos) return false;
    size_t close = up.find(c, open);
    if (close == std::string::npos) return false;
    closeEnd = close + c.size();
    return true;
}
}  // namespace

void TBatchTranConfig::WriteElement(const std::string& name, const std::string& value) {
    size_t open, closeEnd;
    std::string elem = "[" + name + "]" + value + "[/" + name + "]";
    // An existing element is replaced in place, and any line break after it stays. A new element
    // is appended with its own line break.
    if (FindElement(FConfigStr, name, open, closeEnd)) FConfigStr.replace(open, closeEnd - open, elem);
    else FConfigStr += elem + kCrLf;
}

TBatchTransport TBatchTranConfig::GetTask(int32_t id) const {
    std::string name = "Cond_" + std::to_string(id);
    size_t open, closeEnd;
    // A missing task comes back as the defaults of an empty text: St is ST_Completed and the run
    // times are never.
    if (!FindElement(FConfigStr, name, open, closeEnd)) return TextToBatchTransport("");
    // The content lies between the two tags. For "Cond_7", the opening "[Cond_7]" is name+2 = 8
    // characters and the closing "[/Cond_7]" is name+3 = 9 characters.
    size_t contentStart = open + name.size() + 2;
    size_t contentEnd = closeEnd - name.size() - 3;
    TBatchTransport t = TextToBatchTransport(FConfigStr.substr(contentStart, contentEnd - contentStart));
    return t;
}

bool TBatchTranConfig::HasTask(int32_t id) const {
    size_t open, closeEnd;
    return FindElement(FConfigStr, "Cond_" + std::to_string(id), open, closeEnd);
}

void TBatchTranConfig::SetTask(const TBatchTransport& task) {
    WriteElement("Cond_" + std::to_string(task.Id), BatchTransportToText(task));
}

void TBatchTranConfig::AddTask(TBatchTransport& task) {
    // Retries hash "<old id>/<now>#1", "#2", and so on until the result is positive and not yet in
    // the store. If none of the tries fits, the task keeps its number and SetTask replaces the
    // element with that number.
    if (task.Id <= 0 || HasTask(task.Id)) {
        std::string base = std::to_string(task.Id) + "/" + DateTimeToText(NowDateTime());
        for (int n = 1; n < 100000; ++n) {
            int32_t id = IdFromText(base + "#" + std::to_string(n));
            if (id > 0 && !HasTask(id)) {
                task.Id = id;
                break;
            }
        }
    }
    SetTask(task);
    SetTaskCount(GetTaskCount() + 1);
}

void TBatchTranConfig::DelTask(int32_t id) {
    size_t open, closeEnd;
    if (FindElement(FConfigStr, "Cond_" + std::to_string(id), open, closeEnd)) FConfigStr.erase(open, closeEnd - open);
    SetTaskCount(GetTaskCount() - 1);
    DeleteIndexFiles(id, true);
}

void TBatchTranConfig::DeleteIndexFiles(int32_t id, bool onlyWhenPathFileExists) {
    std::string base = BatchIndexFolder() + std::to_string(id);
    std::error_code ec;
    // When the flag is set, the ".fln" file decides alone whether the four files are removed.
    // Errors on removal are ignored.
    if (onlyWhenPathFileExists && !std::filesystem::exists(base + ".fln", ec)) return;
    for (const char* ext : {".fln", ".std", ".ivd", ".log"}) std::filesystem::remove(base + ext, ec);
}

TBatchTransportArray TBatchTranConfig::GetAllTask() const {
    TBatchTransportArray out;
    size_t p = 0;
    while (static_cast<int>(out.size()) < kMaxTasks) {
        // The search here is case-sensitive, unlike FindElement. The slice starts at the opening
        // tag, and the task fields are read by tag from within it.
        size_t open = FConfigStr.find("[Cond_", p);
        if (open == std::string::npos) break;
        size_t close = FConfigStr.find("[/Cond_", open);
        if (close == std::string::npos || close <= open) break;
        TBatchTransport t = TextToBatchTransport(FConfigStr.substr(open, close - open));
        bool ok = true;
        // An upload needs a destination owner and a source folder; a download needs a source owner
        // and a destination folder. Records without these are skipped.
        if (t.TranStyle == TS_Upload && (t.DestOwnerId <= 0 || t.SourceFolderName.empty())) ok = false;
        if (t.TranStyle == TS_Download && (t.SourceOwnerId <= 0 || t.DestFolderName.empty())) ok = false;
        if (ok) out.push_back(std::move(t));
        // The next search starts just past this closing tag.
        p = close + 1;
    }
    return out;
}

void TBatchTranConfig::Optimize(const TBatchTransportArray& tasks) {
    std::string s;
    for (const auto& t : tasks) {
        std::string id = std::to_string(t.Id);
        // Rebuilds the whole text from the given tasks alone, one element per task with blank
        // lines between them, and writes it straight to the file.
        s += "[Cond_" + id + "]" + kCrLf + BatchTransportToText(t) + "[/Cond_" + id + "]" + kCrLf + kCrLf;
    }
    FConfigStr = s;
    Save();
}

// An unreadable or out-of-range count reads as 0.
int TBatchTranConfig::GetTaskCount() const { return Int32Def(GetTagValue(FConfigStr, "TaskCount"), 0); }

void TBatchTranConfig::SetTaskCount(int n) { WriteElement("TaskCount", std::to_string(n)); }

}  // namespace zt
