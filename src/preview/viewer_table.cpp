/*
 * Builds the extension table once and answers lookups by linear search over it. Entries keep the
 * order of the add calls, so for a duplicated extension the first entry wins. Matches are exact,
 * so callers pass lower-case extensions.
 */
#include "preview/viewer_table.h"

#include <algorithm>
#include <initializer_list>

namespace zt {

namespace {

std::vector<TViewerEntry> BuildTable() {
    std::vector<TViewerEntry> t;
    // Appends one entry per extension, each with the same family.
    auto add = [&](TViewFamily f, std::initializer_list<const char*> exts) {
        for (const char* e : exts) t.push_back({e, f});
    };
    add(TViewFamily::Pdf, {"pdf", "ai"});
    add(TViewFamily::Office,
        {"doc", "docx", "dotx", "wps", "xls", "xlsx", "xlsm", "et", "ppt", "pptx", "pps", "dps", "vsd", "vsdx", "rtf"});
    add(TViewFamily::LibreOffice, {"csv", "cdr", "pub", "wpd", "odf", "dxf", "odt", "ods", "odp", "odg"});
    add(TViewFamily::PostScript, {"ps", "eps", "prn"});
    add(TViewFamily::Chm, {"chm"});
    add(TViewFamily::Caj, {"caj", "kdh"});
    add(TViewFamily::Image, {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"});
    add(TViewFamily::Text, {"txt", "log",  "ini", "cfg",  "conf", "md",   "c",   "h",   "cc",  "cpp",  "cxx", "hpp",
                            "cs",  "java", "py",  "js",   "ts",   "go",   "rs",  "php", "rb",  "pl",   "sh",  "bat",
                            "cmd", "ps1",  "sql", "json", "xml",  "yaml", "yml", "css", "htm", "html", "pas", "dfm"});
    add(TViewFamily::Mail, {"eml"});
    add(TViewFamily::SavedPage, {"mht", "mhtml"});
    // Named so that the table answers for them too: no open library renders these.
    add(TViewFamily::Notice,
        {"mpp", "mppx", "ceb",  "gwd",  "exb", "dwg",    "ecb",    "sep",    "gd",  "gw",  "ifr", "pcl", "plt",
         "prt", "asm",  "easm", "step", "stp", "sldprt", "sldasm", "slddrw", "pcb", "dxp", "rep", "ddb"});
    return t;
}

}  // namespace

const std::vector<TViewerEntry>& ViewerTable() {
    // A function-local static is initialised once, even when the first calls come from several
    // threads at the same time.
    static const std::vector<TViewerEntry> table = BuildTable();
    return table;
}

bool ViewerTableHas(const std::string& ext) {
    const auto& t = ViewerTable();
    return std::any_of(t.begin(), t.end(), [&](const TViewerEntry& e) { return e.Ext == ext; });
}

// Returns the family of the first matching entry; for example "tiff" gives Image, and "xyz" gives
// Notice, the same family as the types listed under Notice.
TViewFamily ViewerFamilyFor(const std::string& ext) {
    for (const TViewerEntry& e : ViewerTable()) {
        if (e.Ext == ext) return e.Family;
    }
    return TViewFamily::Notice;
}

const char* ViewerFamilyName(TViewFamily family) {
    switch (family) {
        case TViewFamily::Pdf: return "page view";
        case TViewFamily::Office: return "LibreOffice (Office window)";
        case TViewFamily::LibreOffice: return "LibreOffice";
        case TViewFamily::PostScript: return "Ghostscript";
        case TViewFamily::Chm: return "libchm";
        case TViewFamily::Caj: return "caj2pdf";
        case TViewFamily::Image: return "image";
        case TViewFamily::Text: return "text";
        case TViewFamily::Mail: return "mail";
        case TViewFamily::SavedPage: return "saved page";
        case TViewFamily::Notice: return "notice";
    }
    // Reached only for a value outside the named enumerators, such as one cast from an integer,
    // since every named family has its case.
    return "notice";
}

std::string NoViewerNotice(const std::string& ext, const TPreviewTexts& t, bool pclPrint) {
    auto is = [&](std::initializer_list<const char*> list) {
        return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
    };
    // Checked before the extension, so any extension passed with pclPrint set gets the PCL notice.
    if (pclPrint) return t.PclNotice;
    if (is({"mpp", "mppx"})) return t.NeedProject;
    if (is({"ceb"})) return t.NeedCeb;
    // caj and kdh have a family of their own; this notice serves them when no caj2pdf program is
    // found.
    if (is({"caj", "kdh"})) return t.NeedCaj;
    if (is({"exb", "dwg"})) return t.NeedCaxa;
    if (is({"gwd"})) return t.NeedGwd;
    if (is({"gd", "gw", "ifr", "sep"})) return t.NeedSursen;
    // Every other extension, whether it is listed under Notice or not, gets the engineering
    // notice; "dwg" meets the CAXA case first, while "step" reaches here.
    return t.EngineeringNotice;
}

}  // namespace zt
