/*
 * Builds the file list window's rows and applies its rules without a display. A server folder
 * reply is parsed from XML into entries by ParseFolderFiles, and MakeFileViewRow turns each entry
 * or task record into a row: the path split into name and folder, the size in KB, the time as text
 * and an icon. FetchServerFolderRows does the request and the conversion together and returns any
 * failure as text instead of throwing. TFileViewCore owns the rows and keeps two pieces of state
 * between calls: the last sorted column, which decides whether the next sort runs in reverse, and
 * whether a search has already cleared the ticks.
 */
#include "files/file_view.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "common/filetype.h"
#include "common/folders.h"
#include "common/language.h"
#include "common/strutil.h"
#include "common/unicode.h"
#include "protocol/robot_client.h"

namespace zt {

namespace {
// ASCII lower-casing, one byte at a time, for case-blind sorting and searching; the cast to
// unsigned char keeps bytes above 127 inside tolower's valid range.
std::string Fold(const std::string& s) {
    std::string r = s;
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}
}  // namespace

TFileViewTexts TFileViewTexts::For(int language) {
    if (language == HSL_ENG)
        return {"Name",         "Source path",  "Size(KB)",          "Modify time", "Status",
                "Total files:", "All",          "Input search name", "Search",      "Confirm",
                "Close",        "Select file!", "Deleted",           "Completed ",  "Hint"};
    return {"名称", "源路径", "大小(KB)", "修改时间",  "状态",   "文件总数：", "全部", "输入文件名称",
            "搜索", "确定",   "关闭",     "选择文件!", "已删除", "已完成",     "提示"};
}

std::vector<TServerFileEntry> ParseFolderFiles(const std::string& xml, TDateTime now) {
    std::vector<TServerFileEntry> out;
    // A reply holding only blanks or control characters yields an empty list rather than a parse
    // error.
    if (TrimControl(xml).empty()) return out;
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
    if (!r) throw std::runtime_error(std::string("XML: ") + r.description());
    // Each element child of the root is one file, and non-element nodes are skipped. Missing or
    // non-numeric numbers become 0, a bad time becomes now, and the element's text is the server
    // path.
    for (pugi::xml_node e : doc.document_element().children()) {
        if (e.type() != pugi::node_element) continue;
        TServerFileEntry f;
        f.Size = StrToInt64Def(TrimControl(e.attribute("Size").value()), 0);
        f.DT = TextToDateTimeDef(TrimControl(e.attribute("DT").value()), now);
        f.Kind = static_cast<uint32_t>(StrToInt64Def(TrimControl(e.attribute("Kind").value()), 0));
        f.Id = StrToInt64Def(TrimControl(e.attribute("Id").value()), 0);
        f.Text = e.text().get();
        out.push_back(std::move(f));
    }
    return out;
}

int FileViewIconIndex(const std::string& fileName) {
    static const std::map<std::string, int> table = {
        {"txt", 2},   {"bak", 2},  {"htm", 3},  {"html", 3}, {"shtm", 3}, {"xml", 3},   {"doc", 4},
        {"docx", 4},  {"xls", 5},  {"xlsx", 5}, {"ppt", 6},  {"pptx", 6}, {"vsd", 7},   {"vsdx", 7},
        {"pdf", 8},   {"pas", 9},  {"bas", 10}, {"vb", 10},  {"cs", 11},  {"aspx", 12}, {"asp", 13},
        {"java", 14}, {"h", 15},   {"c", 16},   {"cpp", 17}, {"php", 18}, {"js", 19},   {"css", 20},
        {"bmp", 21},  {"gif", 22}, {"jpg", 23}, {"rar", 24}, {"zip", 25}};
    // The lookup uses the text that ExtCodeToText returns for the extension's code, not the raw
    // extension. Anything the table lacks gets 26.
    std::string ext = ExtCodeToText(ExtToCode(ExtractFileExtNoDot(fileName)));
    auto it = table.find(ext);
    return it == table.end() ? 26 : it->second;
}

TFileViewRow MakeFileViewRow(int64_t key, const std::string& path, int64_t size, TDateTime time,
                             const std::string& status, bool checked) {
    TFileViewRow r;
    r.Key = key;
    // Both separators count. With no separator the whole path is the name and SourcePath is empty;
    // otherwise SourcePath keeps its final separator.
    size_t slash = path.find_last_of("/\\");
    r.SourcePath = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    r.Name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Always one more than whole kilobytes, so 0 bytes shows "1", 1023 shows "1" and 1024 shows
    // "2".
    r.SizeKB = std::to_string(size / 1024 + 1);
    r.Time = DateTimeToText(time);
    r.Status = status;
    r.Checked = checked;
    r.Icon = FileViewIconIndex(r.Name);
    return r;
}

TFileViewCore::TFileViewCore(int language) : T(TFileViewTexts::For(language)) {}

int TFileViewCore::SortColumn(int column) {
    // A click on the column sorted last sorts it in reverse and clears FLastIndex, so a third
    // click sorts ascending again. The return value is 1 for ascending and 0 for descending.
    bool reverse = FLastIndex == column;
    auto key = [column](const TFileViewRow& r) -> const std::string& {
        switch (column) {
            case 1: return r.SourcePath;
            case 2: return r.SizeKB;
            case 3: return r.Time;
            case 4: return r.Status;
            default: return r.Name;
        }
    };
    // The sort is stable, so rows with equal keys keep their previous order. Reverse order comes
    // from swapping the two arguments.
    std::stable_sort(Rows.begin(), Rows.end(), [&](const TFileViewRow& a, const TFileViewRow& b) {
        const TFileViewRow& x = reverse ? b : a;
        const TFileViewRow& y = reverse ? a : b;
        // Sizes compare as numbers, because as text "10" would sort before "9".
        if (column == 2) return StrToInt64Def(x.SizeKB, 0) < StrToInt64Def(y.SizeKB, 0);
        // The time column compares its text, so its order follows the format DateTimeToText
        // produces.
        return Fold(key(x)) < Fold(key(y));
    });
    if (reverse) {
        FLastIndex = -1;
        return 0;
    }
    FLastIndex = column;
    return 1;
}

void TFileViewCore::CheckAll(bool checked) {
    for (auto& r : Rows) r.Checked = checked;
}

TFileViewCore::TTicked TFileViewCore::Ticked() const {
    size_t ticked = 0;
    for (const auto& r : Rows) ticked += r.Checked ? 1 : 0;
    // All is checked before None, so an empty list reads as All and ToggleAll on it unticks
    // nothing.
    if (ticked == Rows.size()) return TTicked::All;
    return ticked == 0 ? TTicked::None : TTicked::Some;
}

void TFileViewCore::ToggleAll() { CheckAll(Ticked() != TTicked::All); }

bool TFileViewCore::Search(const std::string& box) {
    std::string text = TrimControl(box);
    // A search needs non-blank text, and the prompt text of either language counts as no search.
    // The prompts are compared with the untrimmed box.
    if (text.empty() || box == T.SearchPrompt || box == TFileViewTexts::For(HSL_CN).SearchPrompt ||
        box == TFileViewTexts::For(HSL_ENG).SearchPrompt)
        return false;
    // Only the first real search unticks every row. Later searches add their matches to the ticks
    // already set, because FSearched is never reset here.
    if (!FSearched) {
        CheckAll(false);
        FSearched = true;
    }
    std::string needle = Fold(text);
    // Matches are case-folded substrings of the name only, not of the path.
    for (auto& r : Rows)
        if (Fold(r.Name).find(needle) != std::string::npos) r.Checked = true;
    return true;
}

std::string TFileViewCore::Counter() const { return T.WLS_FileNum + std::to_string(Rows.size()); }

TServerFolderRows FetchServerFolderRows(TRobotTcpClient& client, int32_t ownerId, int64_t folderId) {
    TServerFolderRows out;
    try {
        std::string text;
        // The reply type 'P' means the folder was listed. Otherwise the error is the reply text,
        // or the client's last error when the reply is empty.
        if (client.LoadFolderFiles(ownerId, text, folderId) == 'P') {
            std::vector<TServerFileEntry> files = ParseFolderFiles(text, NowDateTime());
            out.Rows.reserve(files.size());
            for (const auto& f : files) out.Rows.push_back(MakeFileViewRow(f.Id, f.Text, f.Size, f.DT, "", false));
        } else {
            out.Error = text.empty() ? client.GetLastError() : text;
        }
    } catch (const std::exception& e) {
        // On any exception the result holds no rows and a non-empty error.
        out.Rows.clear();
        out.Error = e.what();
    }
    return out;
}

void TFileViewCore::AddServerFiles(const std::vector<TServerFileEntry>& files) {
    Rows.reserve(Rows.size() + files.size());
    // Server rows are keyed by the file Id, unticked and without a status.
    for (const auto& f : files) Rows.push_back(MakeFileViewRow(f.Id, f.Text, f.Size, f.DT, "", false));
}

void TFileViewCore::AddTaskFiles(const std::vector<TTidyFile>& files) {
    for (const auto& f : files) {
        if (f.Dealed == DEALED_EXCLUDED)
            Rows.push_back(MakeFileViewRow(f.PathHash, f.Path, f.Size, f.ModifyDT, T.Deleted, false));
        else if (f.Dealed == DEALED_DONE)
            Rows.push_back(MakeFileViewRow(f.PathHash, f.Path, f.Size, f.ModifyDT, T.Completed, true));
        else Rows.push_back(MakeFileViewRow(f.PathHash, f.Path, f.Size, f.ModifyDT, "", true));
    }
}

// Keys come back in the current row order, so after a sort they follow the sorted order.
std::vector<int64_t> TFileViewCore::UnselectedKeys() const {
    std::vector<int64_t> keys;
    for (const auto& r : Rows)
        if (!r.Checked) keys.push_back(r.Key);
    return keys;
}

}  // namespace zt
