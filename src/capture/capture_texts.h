// The texts of the capture window, its upload dialog and the clipboard-files window.
#pragma once

#include <string>

#include "common/language.h"

namespace zt {

struct TCaptureTexts {
    explicit TCaptureTexts(THS_Language lang);
    std::string Caption, ShowUI, SaveAs, AddWatermark, OrigPic, NoFindTwain, SelectedTwain, TwainInit, NoImageFile,
        Over, SaveUpload, Cancel, Acquire, SourcePlaceholder, SizePlaceholder, Hint;
    // Tool button hints (accessible names of the icon buttons).
    std::string Pause, TurnLeft, TurnRight, ActualSize, FitWidth, FitHeight, PrevPage, NextPage;
    // Upload dialog.
    std::string DlgCaption, DlgName, DlgFormat, DlgButton, DlgUploading, EmptyName, Error, Ok, ArchiveFailed;
    // Scanner options dialog ("With Dialog").
    std::string OptCaption, OptSource, OptMode, OptResolution, OptOk, OptCancel;
};

struct TClipboardTexts {
    explicit TClipboardTexts(THS_Language lang);
    std::string Caption, Hint, UploadErr, UploadOk, CurrentFile, ErrorNum, NoFile, NumDesc, SizeIsZero, LogGroup;
    // NumDesc with its two places filled.
    std::string Count(size_t all, size_t done) const;
};

}  // namespace zt
