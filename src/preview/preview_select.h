// Which viewer shows a file: file-type groups, the installed-viewer probe, the remembered choices of
// FileTypeRelation.txt, the page's preview parameters and the names of downloaded files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"

namespace zt {

// Result of SelectViewer, also the number remembered in FileTypeRelation.txt.
enum TViewerKind : int {
    VK_NONE = 0,       // no viewer: the engineering-viewer notice
    VK_AUTOVUE = 1,    // AutoVue window
    VK_BUILTIN = 2,    // the built-in window for the extension
    VK_EDRAWINGS = 3,  // eDrawings
    VK_CAXA = 4,       // CAXA viewer
};

// Groups 1 (newer formats), 2 (previewable without an engineering viewer, vsdx included), 3 (Office
// documents).
bool IsCodeInGroup(uint32_t code, int group);
// Every extension for which the selection can give the built-in window without an engineering
// viewer (groups 2 and 3 and the types with a window of their own).
std::vector<std::string> BuiltinWindowExtensions();
bool IsWordType(uint32_t code);   // doc, wps, docx, dotx
bool IsExcelType(uint32_t code);  // et, xls, xlsm, xlsx
bool IsPptType(uint32_t code);    // dps, pps, ppt, pptx

// What is installed on this machine. The desktop build answers from LibreOffice and the built-in
// PDF reader; tests script every answer.
class TViewerProbe {
public:
    virtual ~TViewerProbe() = default;
    // Office version text for Word (1), Excel (2), PowerPoint (3): "V" + two digits, "VNotExists"
    // when no suite serves the type, or "" when the version cannot be read.
    virtual std::string OfficeVersion(int tp) = 0;
    // 0 none, 1 the page view of this client (or Adobe), 2 Foxit, 3 Sursen.
    virtual int DetectPdfReader() = 0;
    // The AutoVue control: installed (its file exists) and its version text ("" when unreadable).
    virtual bool AutoVueInstalled(std::string& version) = 0;
    virtual bool EDrawingsInstalled() = 0;
    virtual bool CaxaInstalled() = 0;
};

// This desktop: Office when LibreOffice's soffice is installed, the built-in PDF view, and none of
// the engineering viewers (they do not exist here).
class TDesktopViewerProbe : public TViewerProbe {
public:
    std::string OfficeVersion(int tp) override;
    int DetectPdfReader() override { return 1; }
    bool AutoVueInstalled(std::string&) override { return false; }
    bool EDrawingsInstalled() override { return false; }
    bool CaxaInstalled() override { return false; }
};

// An executable of that name in a folder of the PATH; "" when there is none.
std::string FindProgramOnPath(const std::string& name);
// The soffice program: on the PATH, else LibreOffice's usual install folder; "" when absent.
std::string FindSofficeProgram();

// The remembered viewer choices: "[ext]N[/ext]" lines in FileTypeRelation.txt (UTF-16LE).
class TFileTypeRelation {
public:
    explicit TFileTypeRelation(std::string path) : FPath(std::move(path)) {}
    // The remembered kind for the extension, 0 when absent or outside 1..4. Reads the file each time.
    int Remembered(const std::string& ext) const;
    // Appends "[ext]N[/ext]" + CR LF to the text read and writes the whole file back.
    void Remember(const std::string& ext, int kind) const;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// The viewer choice dialog: which of the installed viewers show (each flag), the chosen style (1, 3
// or 4; 0 when closed without choosing) and whether "always" was ticked.
struct TViewerChoice {
    int Style = 0;
    bool Always = false;
};
using TViewerChooser = std::function<TViewerChoice(bool autoVue, bool eDrawings, bool caxa)>;

// The viewer for a file of this lower-case extension and type code.
TViewerKind SelectViewer(const std::string& ext, uint32_t code, TViewerProbe& probe, const TFileTypeRelation& relation,
                         const TViewerChooser& chooser);

// The lower-cased extension of a file name and its type code. A numbered extension (part.prt.3)
// takes the code of "asm" or "prt" when the name contains ".asm" or ".prt".
struct TPreviewFileType {
    std::string Ext;
    uint32_t Code = 0;
};
TPreviewFileType PreviewFileType(const std::string& fileName);

// The page's preview parameters ("Readonly=True,CanPrint=False,...").
struct TPreviewParams {
    bool DocReadonly = true;
    bool CanPrint = false;
    bool CheckVirtualPrint = true;
    bool SelectPrinter = true;
    bool CopyAllowed = false;
    std::string HashPs;
};
TPreviewParams ParsePreviewParams(std::string_view ctparams);
// The text after "HashPs=" up to the next comma; empty without a following comma.
std::string ExtractHashPs(std::string_view ctparams);

// "YYMMDDHHMMSS" + milliseconds without leading zeros.
std::string PreviewTimestamp(TDateTime now);
// Local name of a downloaded preview: root + timestamp + "." + extension of the code.
std::string PreviewLocalName(const std::string& root, uint32_t code, TDateTime now);
// Request tags of a preview download; "[Versionid]" only for a version 0 or above.
std::string PreviewDownloadCond(const std::string& hashPs, int32_t fileVer);
// Request tags of a view-copy download (no HashPs).
std::string ViewCopyDownloadCond(int32_t fileVer);
// The view copy of a file: folder + name without folder and extension + "_dx" + extension.
std::string ViewCopyPath(const std::string& tempFolder, const std::string& fileName);
// Deletes every file (not folder) of the folder matching "*_dx.*"; returns how many went.
int DeleteViewCopies(const std::string& tempFolder);

}  // namespace zt
