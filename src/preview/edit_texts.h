// The language texts of online editing: the Office and text editors, the edit monitor, its notice
// window and the editor guide.
#pragma once

#include <string>

#include "common/language.h"

namespace zt {

// The editors. Every text stays empty without a language (the settings have not been read).
struct TEditTexts {
    std::string WLS_Hint, WLS_Edit, WLS_InWriteAudit, WLS_Audit, WLS_UplaodError2, WLS_DownloadOK;
    std::string WLS_UpladeOver, WLS_CancelEdit, WLS_PrintPreview, WLS_PrintPreviewCancel;
    // Tool bar buttons.
    std::string Save, Cancel, Find, Print;
    // The text editor's standard tool bar.
    std::string Cut, Copy, Paste, Undo, FontName, FontSize, More, EditorName;
    // The Office editor's status line.
    std::string StatusOpening, StatusEditing, StatusSavedInOffice, StatusClosedInOffice, StatusUploadFailed,
        StatusOpenFailed, StatusDownloadFailed;
    // The text holds characters that the file's encoding cannot store ("%1" is the encoding).
    std::string EncodingRefused;
    static TEditTexts For(THS_Language lang);
};

// The edit monitor, its notice window and the editor guide (Chinese, or English for any other
// language).
struct TEditMonitorTexts {
    std::string WLS_UpdateOk, WLS_Audit, WLS_UplaodError2, WLS_NoChange, WLS_CurrentFile, WLS_DownloadOK, WLS_OpenOK,
        WLS_OpenFailed, WLS_Monitor, WLS_FileTime;
    // The two-line editing hint.
    std::string HintTitle, Hint1, Hint2;
    // The list of watched documents and the choice offered for a file no program was seen using.
    std::string ListCaption, ColumnFile, ColumnState, StateEditing, StateUndecided, UploadNow, Release, Undecided,
        ConfirmRelease, AlreadyEditing, WLS_Hint, LogCaption;
    // The editor guide.
    std::string GuideTitle, GuideTips, GuideNoMore, GuideClose;
    static TEditMonitorTexts For(THS_Language lang);
};

}  // namespace zt
