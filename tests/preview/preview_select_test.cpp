/*
 * Table tests for choosing a preview viewer, plus checks of preview parameter parsing, naming
 * helpers, view-copy cleanup and virtual printer detection. Each viewer case fakes what is
 * installed through a scripted probe and a chooser callback, writes an optional remembered-choice
 * file, and compares the chosen viewer, whether the dialog opened and what it offered, and the
 * file afterwards. The other tests call the helpers directly with fixed inputs and compare exact
 * strings, counts or flags.
 */
#include "preview/preview_select.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/datetime.h"
#include "common/filetype.h"
#include "common/textfile.h"
#include "preview/preview_printers.h"
#include "temp_env.h"

namespace zt {
namespace {

// Answers every probe question from its fields. By default nothing is installed and the Office
// version is "VNotExists".
struct ScriptedProbe : TViewerProbe {
    std::string Office = "VNotExists";
    int Pdf = 0;
    bool AutoVue = false;
    std::string AutoVueVer;
    bool EDrawings = false;
    bool Caxa = false;
    // The argument is ignored, so every question about Office gets the same version string.
    std::string OfficeVersion(int) override { return Office; }
    int DetectPdfReader() override { return Pdf; }
    bool AutoVueInstalled(std::string& v) override {
        v = AutoVueVer;
        return AutoVue;
    }
    bool EDrawingsInstalled() override { return EDrawings; }
    bool CaxaInstalled() override { return Caxa; }
};

struct SelectCase {
    const char* name;
    const char* file;
    std::string office;
    int pdf;
    bool autoVue;
    std::string autoVueVer;
    bool eDrawings, caxa;
    const char* relation;  // FileTypeRelation.txt text before ("" none)
    int chooseStyle;       // -1: the dialog must not open
    bool chooseAlways;
    TViewerKind expected;
    const char* relationAfter;  // expected remembered line ("" nothing new)
};

class SelectViewerTable : public ::testing::TestWithParam<SelectCase> {};

// The relation file is written only when the case gives text. The chooser counts its calls,
// records which viewers it was offered and returns the case's style and always flag.
TEST_P(SelectViewerTable, Chooses) {
    const SelectCase& c = GetParam();
    test::TempDir dir;
    std::string rel = dir.path() + "/FileTypeRelation.txt";
    if (*c.relation) SaveUnicodeTextFile(rel, c.relation);
    ScriptedProbe probe;
    probe.Office = c.office;
    probe.Pdf = c.pdf;
    probe.AutoVue = c.autoVue;
    probe.AutoVueVer = c.autoVueVer;
    probe.EDrawings = c.eDrawings;
    probe.Caxa = c.caxa;
    int asked = 0;
    bool shownAv = false, shownEd = false, shownCaxa = false;
    auto chooser = [&](bool av, bool ed, bool cx) {
        ++asked;
        shownAv = av, shownEd = ed, shownCaxa = cx;
        return TViewerChoice{c.chooseStyle, c.chooseAlways};
    };
    TPreviewFileType t = PreviewFileType(c.file);
    EXPECT_EQ(SelectViewer(t.Ext, t.Code, probe, TFileTypeRelation(rel), chooser), c.expected);
    // The dialog opens exactly once when the case gives a style of 0 or more, and never when it
    // gives -1.
    EXPECT_EQ(asked, c.chooseStyle < 0 ? 0 : 1);
    if (asked) {
        // The dialog offers as many viewers as the probe reports installed.
        EXPECT_EQ(int(shownAv) + int(shownEd) + int(shownCaxa), int(c.autoVue) + int(c.eDrawings) + int(c.caxa));
    }
    std::string after = LoadTextFile(rel);
    // The file must read as its old text plus any newly remembered line. When a case has neither,
    // it must read as empty.
    EXPECT_EQ(after, std::string(c.relation) + c.relationAfter);
}

// A style of 0 means the dialog was closed and gives AutoVue. A remembered style of 7 is out of
// range and makes the dialog ask again. Style 4 with "always" saves "[dwg]4[/dwg]\r\n".
const SelectCase kCases[] = {
    // Office documents: a current suite, an old one, none.
    {"DocxWithCurrentOffice", "a.docx", "V16", 0, false, "", false, false, "", -1, false, VK_BUILTIN, ""},
    {"DocWithOldOffice", "a.doc", "V11", 0, false, "", false, false, "", -1, false, VK_BUILTIN, ""},
    {"DocxWithOldOfficeFallsThroughToAutoVue", "a.docx", "V11", 0, true, "21.0.0.0", false, false, "", -1, false,
     VK_AUTOVUE, ""},
    {"DocxWithOldOfficeNoEngineeringViewer", "a.docx", "V11", 0, false, "", false, false, "", -1, false, VK_BUILTIN,
     ""},
    {"NoOfficeStillBuiltInWindow", "a.xlsx", "VNotExists", 0, false, "", false, false, "", -1, false, VK_BUILTIN, ""},
    {"EmptyOfficeVersionOldFormatFallsThrough", "a.ppt", "", 0, false, "", false, false, "", -1, false, VK_BUILTIN, ""},
    // PDF with and without a reader; the fixed built-in types.
    {"PdfWithReader", "a.pdf", "", 1, true, "21.0", false, false, "", -1, false, VK_BUILTIN, ""},
    {"PdfWithoutReaderAutoVue", "a.pdf", "", 0, true, "21.0", false, false, "", -1, false, VK_AUTOVUE, ""},
    {"MailAlwaysBuiltIn", "m.eml", "", 0, true, "21.0", true, true, "", -1, false, VK_BUILTIN, ""},
    {"WpsAlwaysBuiltIn", "a.wps", "", 0, false, "", false, false, "", -1, false, VK_BUILTIN, ""},
    // AutoVue version rules.
    {"AutoVueWithoutVersionGroup2", "a.vsd", "", 0, true, "", false, false, "", -1, false, VK_BUILTIN, ""},
    {"OldAutoVueNewerFormat", "a.vsdx", "", 0, true, "19.3.0.1", false, false, "", -1, false, VK_BUILTIN, ""},
    {"CurrentAutoVueNewerFormat", "a.vsdx", "", 0, true, "20.2.0.1", false, false, "", -1, false, VK_AUTOVUE, ""},
    // Numbered extensions.
    {"NumberedPrtIsModel", "part.prt.12", "", 0, false, "", true, false, "", -1, false, VK_EDRAWINGS, ""},
    {"NumberedAsmIsModel", "assy.asm.3", "", 0, false, "", true, false, "", -1, false, VK_EDRAWINGS, ""},
    {"NumberedOtherKeepsDigits", "notes.7", "", 0, false, "", true, false, "", -1, false, VK_NONE, ""},
    // Several viewers: remembered, asked, closed.
    {"RememberedBuiltInForDwg", "a.dwg", "", 0, true, "21.0", true, true, "[dwg]2[/dwg]\r\n", -1, false, VK_BUILTIN,
     ""},
    {"OutOfRangeRememberedAsks", "a.dwg", "", 0, true, "21.0", true, false, "[dwg]7[/dwg]\r\n", 3, false, VK_EDRAWINGS,
     ""},
    {"CaxaChosenAlwaysRemembered", "a.dwg", "", 0, true, "21.0", true, true, "", 4, true, VK_CAXA, "[dwg]4[/dwg]\r\n"},
    {"DialogClosedGivesAutoVue", "a.dwg", "", 0, true, "21.0", true, false, "", 0, false, VK_AUTOVUE, ""},
    {"OnlyCaxa", "a.dwg", "", 0, false, "", false, true, "", -1, false, VK_CAXA, ""},
    // Nothing installed.
    {"CdrGetsNotice", "a.cdr", "V16", 1, false, "", false, false, "", -1, false, VK_NONE, ""},
    {"MppGroup2BuiltIn", "a.mpp", "", 0, false, "", false, false, "", -1, false, VK_BUILTIN, ""},
    {"VsdxWithoutEngineeringViewerBuiltIn", "a.vsdx", "", 0, false, "", false, false, "", -1, false, VK_BUILTIN, ""},
};

// Each instance is named after its case, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, SelectViewerTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The defaults are read-only, no printing, the virtual-printer check on, no printer selection and
// no copying. "HashPs=last" leaves the hash empty. Readonly=False with CanPrint=True turns printer
// selection on without asking for it.
TEST(PreviewParams, TokensAndDefaults) {
    struct {
        const char* text;
        bool ro, print, check, select, copy;
        const char* hash;
    } cases[] = {
        {"", true, false, true, false, false, ""},
        {"Readonly=True,CanPrint=False", true, false, true, false, false, ""},
        {"Readonly=False,CanPrint=True", false, true, true, true, false, ""},
        {"CanPrint=True,SelectPrinter=True,CheckVirtualPrint=False,CtrlC=True", true, true, false, true, true, ""},
        {"Readonly=True,HashPs=abc,CanPrint=True", true, true, true, false, false, "abc"},
        {"Readonly=True,HashPs=last", true, false, true, false, false, ""},
        {"readonly=false", true, false, true, false, false, ""},  // tokens are case-sensitive
    };
    for (const auto& c : cases) {
        TPreviewParams p = ParsePreviewParams(c.text);
        EXPECT_EQ(p.DocReadonly, c.ro) << c.text;
        EXPECT_EQ(p.CanPrint, c.print) << c.text;
        EXPECT_EQ(p.CheckVirtualPrint, c.check) << c.text;
        EXPECT_EQ(p.SelectPrinter, c.select) << c.text;
        EXPECT_EQ(p.CopyAllowed, c.copy) << c.text;
        EXPECT_EQ(p.HashPs, c.hash) << c.text;
    }
}

TEST(PreviewNames, TimestampConditionsAndViewCopies) {
    TDateTime t = EncodeDateTime(2026, 3, 4, 5, 6, 7, 8);
    // The preview stamp is the two-digit year, then month, day, hour, minute and second in two
    // digits each, then the milliseconds unpadded.
    EXPECT_EQ(PreviewTimestamp(t), "2603040506078");
    EXPECT_EQ(PreviewLocalName("/tmp/x/", ExtToCode("sldprt"), t), "/tmp/x/2603040506078.sldprt");
    // A version id of -1 leaves out the Versionid tag. Version 0 is still written.
    EXPECT_EQ(PreviewDownloadCond("h", -1), "[HashPs]h[/HashPs][IsPreView]True[/IsPreView][IsReplace]True[/IsReplace]");
    EXPECT_EQ(PreviewDownloadCond("", 0),
              "[HashPs][/HashPs][IsPreView]True[/IsPreView][IsReplace]True[/IsReplace][Versionid]0[/Versionid]");
    EXPECT_EQ(ViewCopyDownloadCond(3),
              "[IsPreView]True[/IsPreView][IsReplace]True[/IsReplace][Versionid]3[/Versionid]");
    // The directory is dropped, "_dx" goes before the last dot, a name without an extension just
    // gains "_dx", and a folder without a trailing slash gains one.
    EXPECT_EQ(ViewCopyPath("/t", "dir/Report.final.pdf"), "/t/Report.final_dx.pdf");
    EXPECT_EQ(ViewCopyPath("/t/", "noext"), "/t/noext_dx");

    test::TempDir dir;
    auto touch = [&](const std::string& n) { std::ofstream(dir.path() + "/" + n) << "x"; };
    touch("a_dx.pdf");
    touch("b_dx.docx");
    touch("keep.pdf");
    touch("c_dxpdf");
    ::chmod((dir.path() + "/a_dx.pdf").c_str(), 0444);
    ::mkdir((dir.path() + "/d_dx.folder").c_str(), 0700);
    // Only regular files whose name has "_dx." are deleted, the read-only one included, which
    // gives 2. The directory with that pattern and the name without the dot stay.
    EXPECT_EQ(DeleteViewCopies(dir.path()), 2);
    struct stat st {};
    EXPECT_EQ(::stat((dir.path() + "/keep.pdf").c_str(), &st), 0);
    EXPECT_EQ(::stat((dir.path() + "/c_dxpdf").c_str(), &st), 0);
    EXPECT_EQ(::stat((dir.path() + "/d_dx.folder").c_str(), &st), 0);
    EXPECT_NE(::stat((dir.path() + "/a_dx.pdf").c_str(), &st), 0);
}

TEST(VirtualPrinters, DeviceAndDriverRules) {
    struct {
        const char* uri;
        const char* driver;
        bool isVirtual;
    } cases[] = {
        {"cups-pdf:/", "Generic CUPS-PDF Printer", true},
        {"file:///tmp/out.prn", "Generic PostScript", true},
        {"usb://HP/LaserJet", "HP LaserJet PDF", false},
        {"ipp://192.168.1.5/ipp/print", "Generic PDF Printer", false},
        {"socket://10.0.0.3:9100", "Local Raw Printer", false},
        {"lpd://host/queue", "Some XPS driver", false},
        {"pdf-writer:/", "Print to PDF", true},
        {"xps-writer:/", "Microsoft XPS Document Writer", true},
        {"custom:/", "Generic PostScript", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        // In these cases the device URI decides, not the driver name. A PDF driver on usb or ipp
        // is not virtual, and a generic PostScript driver counts only on a file URI.
        EXPECT_EQ(IsVirtualPrinter({"p", c.uri, c.driver, false}), c.isVirtual) << c.uri << " " << c.driver;
    }
    TVirtualPrinterCheck check;
    // The paper printer carries the flag the check reads as default. It is not virtual, so the
    // default is not virtual.
    check.Printers = {{"paper", "usb://x", "HP", true}, {"pdf", "cups-pdf:/", "CUPS-PDF", false}};
    EXPECT_FALSE(check.DefaultPrinterIsVirtual());
    EXPECT_TRUE(check.IsExistVirtualPrinter());
    check.CheckVirtualPrint = false;
    // With the check turned off, no virtual printer is reported even though the PDF printer is
    // still listed.
    EXPECT_FALSE(check.IsExistVirtualPrinter());
}

}  // namespace
}  // namespace zt
