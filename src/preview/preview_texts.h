// The language texts of the preview windows, Chinese or English.
#pragma once

#include <string>

#include "common/language.h"

namespace zt {

struct TPreviewTexts {
    // Base window texts (English for any language but Chinese).
    std::string WLS_Hint, WLS_CancelPrint, WLS_NeedWPS, WLS_Need2007, WLS_Not_Complete, WLS_NeedXP, WLS_RunAsAdmin,
        WLS_ClearClipboard;
    // "Hint" window caption; the download and loading hints ("" download hint without a language).
    std::string HintCaption, Downloading, LoadingObject;
    std::string EngineeringNotice, OpenFailed, VirtualPrinterRefused, VirtualPrinterCaption, NoPrinter;
    // Missing-viewer notices of this desktop.
    std::string NeedPdfReader, NeedVisio, NeedProject, NeedSursen, NeedCeb, NeedCaj, NeedCaxa, NeedGwd, PclNotice;
    // The notice window: the way out and the document's details.
    std::string WayOut, DocName, DocSize, DocVersion, CurrentVersion;
    // Conversions: progress, cancel and failure; the help file's contents.
    std::string Converting, Cancel, Cancelled, ConvertFailed, Contents;
    // Mail window.
    std::string WLS_NoDP, WLS_Date, WLS_To, WLS_From, CopyLine, WLS_Attachment;
    // PDF tool bar.
    std::string Print, RotateLeft, RotateRight, FitWidth, FitHeight, FirstPage, NextPage, PageBefore, PageAfter,
        ZoomOut, ZoomIn, Zoom;

    static TPreviewTexts For(THS_Language lang);
};

}  // namespace zt
