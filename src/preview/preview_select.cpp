/*
 * Chooses how a previewed file is shown, and builds the file names and request texts around a
 * preview. SelectViewer walks fixed rules in order: Office types served by the probe's suite, PDF
 * with a reader, types with a window of their own, and then the installed engineering viewers.
 * Along the way it uses the extension groups below, the TViewerProbe answers, the choice
 * remembered through TFileTypeRelation and, when several viewers compete, the chooser callback.
 * The other functions parse the page's parameter text, name downloaded and view-copy files, and
 * find programs on the PATH.
 */
#include "preview/preview_select.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include "common/filetype.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {

// Each listed extension is converted with ExtToCode and the codes are compared, so a code matches
// whatever extension text maps to it.
bool CodeIn(uint32_t code, std::initializer_list<const char*> exts) {
    for (const char* e : exts) {
        if (ExtToCode(e) == code) return true;
    }
    return false;
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    // The path must be a regular file that this process may execute. S_ISREG rejects a directory
    // that has the execute bit.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

namespace {

// Rule 4 of the selection: types whose built-in window needs no engineering viewer.
constexpr const char* kOwnWindowExts[] = {"wps", "et", "dps", "mht", "eml", "rtf", "ecb", "exb",
                                          "sep", "gd", "gw",  "ifr", "chm", "kdh", "caj", "gwd"};
constexpr const char* kGroup1[] = {"docx", "dotx", "xlsx", "xlsm", "pptx", "vsdx", "mppx"};
// vsdx belongs here as much as vsd: its built-in window needs no engineering viewer.
constexpr const char* kGroup2[] = {"doc",  "xls", "ppt", "rtf", "docx", "dotx", "xlsx", "xlsm",
                                   "pptx", "pdf", "ai",  "vsd", "vsdx", "pps",  "mpp",  "mppx"};
constexpr const char* kGroup3[] = {"doc", "xls", "ppt", "docx", "dotx", "xlsx", "xlsm", "pptx"};

template <size_t N>
bool CodeInList(uint32_t code, const char* const (&exts)[N]) {
    for (const char* e : exts) {
        if (ExtToCode(e) == code) return true;
    }
    return false;
}

}  // namespace

bool IsCodeInGroup(uint32_t code, int group) {
    switch (group) {
        case 1: return CodeInList(code, kGroup1);
        case 2: return CodeInList(code, kGroup2);
        case 3: return CodeInList(code, kGroup3);
        default: return false;
    }
}

std::vector<std::string> BuiltinWindowExtensions() {
    std::vector<std::string> out;
    // Keeps first-seen order and skips repeats. The "rtf" of the own-window list is already
    // present from group 2, and group 3 adds nothing new because each of its extensions is also in
    // group 2.
    auto add = [&](auto& list) {
        for (const char* e : list) {
            if (std::find(out.begin(), out.end(), e) == out.end()) out.emplace_back(e);
        }
    };
    add(kGroup2);
    add(kGroup3);
    add(kOwnWindowExts);
    return out;
}

bool IsWordType(uint32_t code) { return CodeIn(code, {"doc", "wps", "docx", "dotx"}); }
bool IsExcelType(uint32_t code) { return CodeIn(code, {"et", "xls", "xlsm", "xlsx"}); }
bool IsPptType(uint32_t code) { return CodeIn(code, {"dps", "pps", "ppt", "pptx"}); }

std::string FindProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // PATH folders are searched in order and the first hit is returned. Empty entries, as in
    // "a::b", are skipped, and an unset PATH finds nothing.
    for (const std::string& dir : SplitText(path ? path : "", ':')) {
        if (dir.empty()) continue;
        std::string candidate = IncludeTrailingSlash(dir) + name;
        if (IsExecutable(candidate)) return candidate;
    }
    return {};
}

std::string FindSofficeProgram() {
    std::string found = FindProgramOnPath("soffice");
    if (!found.empty()) return found;
    const std::string fallback = "/usr/lib/libreoffice/program/soffice";
    return IsExecutable(fallback) ? fallback : std::string();
}

// The type number is ignored: one soffice answers for Word, Excel and PowerPoint alike.
std::string TDesktopViewerProbe::OfficeVersion(int) {
    // LibreOffice serves every Office type as a current suite would.
    return FindSofficeProgram().empty() ? "VNotExists" : "V16";
}

int TFileTypeRelation::Remembered(const std::string& ext) const {
    // The whole file is read on each call. A missing or non-numeric value parses to 0, and values
    // outside 1..4 are treated as none.
    std::string text = LoadTextFile(FPath);
    int v = StrToIntDef(GetTagValue(text, ext), 0);
    return v >= 1 && v <= 4 ? v : 0;
}

void TFileTypeRelation::Remember(const std::string& ext, int kind) const {
    std::string text = LoadTextFile(FPath);
    // Appends even when an entry for the extension already exists. For example, ext "dwg" with
    // kind 3 adds "[dwg]3[/dwg]\r\n".
    text += "[" + ext + "]" + std::to_string(kind) + "[/" + ext + "]\r\n";
    SaveUnicodeTextFile(FPath, text);
}

TViewerKind SelectViewer(const std::string& ext, uint32_t code, TViewerProbe& probe, const TFileTypeRelation& relation,
                         const TViewerChooser& chooser) {
    if (IsCodeInGroup(code, 3)) {
        // tp is 1 for Word and 2 for Excel; every other group 3 code is taken as PowerPoint.
        int tp = IsWordType(code) ? 1 : IsExcelType(code) ? 2 : 3;
        std::string v = probe.OfficeVersion(tp);
        bool oldFormat = ext == "doc" || ext == "xls" || ext == "ppt";
        // Version texts compare as strings, character by character: "V16" >= "V12" holds because
        // '6' > '2'. The old binary formats need only a non-empty version.
        if (v >= "V12" || (!v.empty() && oldFormat)) return VK_BUILTIN;
    }
    if ((ext == "pdf" || ext == "ai") && probe.DetectPdfReader() > 0) return VK_BUILTIN;
    for (const char* e : kOwnWindowExts) {
        if (ext == e) return VK_BUILTIN;
    }
    bool autoVue = false;
    std::string avVersion;
    if (probe.AutoVueInstalled(avVersion)) {
        // With this viewer installed, an unreadable version leaves group 2 to the built-in window.
        // A version below "20.0.0.0000", again compared as text, leaves group 1 to it. Otherwise
        // the viewer joins the candidates.
        if (avVersion.empty() && IsCodeInGroup(code, 2)) return VK_BUILTIN;
        if (AsciiLower(avVersion) < "20.0.0.0000" && IsCodeInGroup(code, 1)) return VK_BUILTIN;
        autoVue = true;
    }
    bool eDrawings = IsModelExtCode(code) && probe.EDrawingsInstalled();
    bool caxa = ext == "dwg" && probe.CaxaInstalled();
    // Counts the installed candidates. For example, a dwg file with two viewers installed gives
    // count 2 and goes to the remembered choice or the chooser.
    int count = int(autoVue) + int(eDrawings) + int(caxa);
    if (count >= 2) {
        int remembered = relation.Remembered(ext);
        // A stored kind from 1 to 4 is returned as is, including 2 for the built-in window,
        // without asking again.
        if (remembered != 0) return static_cast<TViewerKind>(remembered);
        // Without a chooser, the empty choice (Style 0) is used. The choice is stored only when
        // Always is ticked, and it is stored before it is mapped to a kind.
        TViewerChoice choice = chooser ? chooser(autoVue, eDrawings, caxa) : TViewerChoice{};
        if (choice.Always) relation.Remember(ext, choice.Style);
        if (choice.Style == 3) return VK_EDRAWINGS;
        if (choice.Style == 4) return VK_CAXA;
        // Any style other than 3 or 4, including 0 from a dialog closed without a choice, gives
        // VK_AUTOVUE.
        return VK_AUTOVUE;
    }
    if (count == 1) return autoVue ? VK_AUTOVUE : eDrawings ? VK_EDRAWINGS : VK_CAXA;
    // With no engineering viewer, group 2 types still get the built-in window.
    return IsCodeInGroup(code, 2) ? VK_BUILTIN : VK_NONE;
}

TPreviewFileType PreviewFileType(const std::string& fileName) {
    TPreviewFileType t;
    t.Ext = AsciiLower(ExtractFileExtNoDot(fileName));
    bool numbered = !t.Ext.empty() && t.Ext.find_first_not_of("0123456789") == std::string::npos;
    // ".asm" is checked before ".prt". For example, "part.prt.3" has Ext "3" and takes the code of
    // "prt", while "a.txt.3" keeps the code of "3".
    if (numbered && fileName.find(".asm") != std::string::npos) {
        t.Code = ExtToCode("asm");
    } else if (numbered && fileName.find(".prt") != std::string::npos) {
        t.Code = ExtToCode("prt");
    } else {
        t.Code = ExtToCode(t.Ext);
    }
    return t;
}

std::string ExtractHashPs(std::string_view ctparams) {
    size_t p = ctparams.find("HashPs=");
    if (p == std::string_view::npos) return {};
    // 7 skips the length of "HashPs=". For example, "HashPs=ab12,CanPrint=True" gives "ab12",
    // while "X,HashPs=ab12" at the end of the text gives "".
    std::string_view rest = ctparams.substr(p + 7);
    size_t comma = rest.find(',');
    return comma == std::string_view::npos ? std::string() : std::string(rest.substr(0, comma));
}

TPreviewParams ParsePreviewParams(std::string_view ctparams) {
    // Tokens are found anywhere in the text, so each flag keeps its default unless its exact
    // "Key=Value" text appears.
    auto has = [&](std::string_view token) { return ctparams.find(token) != std::string_view::npos; };
    TPreviewParams p;
    p.DocReadonly = !has("Readonly=False");
    p.CanPrint = has("CanPrint=True");
    p.CheckVirtualPrint = !has("CheckVirtualPrint=False");
    // A writable document may always choose its printer. A read-only one may choose only when
    // SelectPrinter=True is given.
    p.SelectPrinter = p.DocReadonly ? has("SelectPrinter=True") : true;
    p.CopyAllowed = has("CtrlC=True");
    p.HashPs = ExtractHashPs(ctparams);
    return p;
}

std::string PreviewTimestamp(TDateTime now) {
    TDateTimeParts d = DecodeDateTime(now);
    char buf[40];
    // After the two-digit year, month 3, day 7, 09:05:02 and 45 ms give "0307090502" followed by
    // "45". Milliseconds are not padded, so the length of the result varies.
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d%d", d.Year % 100, d.Month, d.Day, d.Hour, d.Minute,
                  d.Second, d.MilliSecond);
    return buf;
}

std::string PreviewLocalName(const std::string& root, uint32_t code, TDateTime now) {
    return root + PreviewTimestamp(now) + "." + ExtCodeToText(code);
}

std::string PreviewDownloadCond(const std::string& hashPs, int32_t fileVer) {
    // fileVer -1 (the current version) leaves out the Versionid tag. Version 0 and above add it;
    // for example, 5 adds "[Versionid]5[/Versionid]".
    std::string cond = "[HashPs]" + hashPs + "[/HashPs][IsPreView]True[/IsPreView][IsReplace]True[/IsReplace]";
    if (fileVer >= 0) cond += "[Versionid]" + std::to_string(fileVer) + "[/Versionid]";
    return cond;
}

std::string ViewCopyDownloadCond(int32_t fileVer) {
    std::string cond = "[IsPreView]True[/IsPreView][IsReplace]True[/IsReplace]";
    if (fileVer >= 0) cond += "[Versionid]" + std::to_string(fileVer) + "[/Versionid]";
    return cond;
}

std::string ViewCopyPath(const std::string& tempFolder, const std::string& fileName) {
    std::string name = ExtractFileName(fileName);
    size_t dot = name.rfind('.');
    // Splits at the last dot. "report.v2.docx" becomes "report.v2_dx.docx", and a name without a
    // dot gets "_dx" at its end.
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return IncludeTrailingSlash(tempFolder) + base + "_dx" + ext;
}

int DeleteViewCopies(const std::string& tempFolder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    int n = 0;
    // The error_code overloads do not throw. A missing folder or a failed step ends the loop, and
    // the count so far is returned.
    for (fs::directory_iterator it(tempFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        // "_dx." is matched anywhere in the name, so only names with a dot after "_dx" are
        // removed.
        size_t mark = name.find("_dx.");
        if (mark == std::string::npos) continue;
        // A copy made read-only for its viewer is deleted all the same; one still in use may stay.
        if (fs::remove(it->path(), ec)) ++n;
        // A failed remove sets ec, which would end the loop. Clearing it lets the walk go on to
        // the next file.
        ec.clear();
    }
    return n;
}

}  // namespace zt
