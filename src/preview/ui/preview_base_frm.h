// TPreviewBaseFrm: the base of every preview window. It downloads the shown document, holds the
// page's permission flags, locks a read-only document (no function keys, no modified keys, no
// context menu, no right clicks in its own windows), guards the clipboard, checks for virtual
// printers and logs print operations to the server.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/interfaces.h"
#include "preview/preview_printers.h"
#include "preview/preview_select.h"
#include "preview/preview_session.h"
#include "preview/preview_texts.h"
#include "preview/ui/preview_hint.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

class QPrinter;

namespace zt {

class TPreviewBaseFrm : public QWidget {
    Q_OBJECT
public:
    TPreviewBaseFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TPreviewBaseFrm() override;

    // Slot-ordered operations; the base behaviour is the one every window shares.
    virtual bool CheckViewer() { return false; }
    virtual void ShowLocalFile(uint32_t code, const std::string& path) {}
    // Keeps the key and, when the viewer is there, downloads and shows the document.
    virtual void ShowHTML(uint32_t code, int32_t fileVer, int64_t fileKey);
    virtual void CloseOleObject() {}
    virtual void Print(const std::string& effCode);  // logs operation 62
    virtual void PrintPreview();                     // logs operation 63
    virtual void ResetClientSize() {}

    // The page's parameters: permissions, HashPs and the process-wide copy flag.
    void ApplyParams(const TPreviewParams& params);
    // Starts the download into the temporary folder under a time-stamped name; ShowLocalFile follows
    // at its end (a failure shows its text in the hint and emits Loaded(false)). False when a
    // download is already on its way.
    bool PreviewEx(uint32_t code, int32_t fileVer, int64_t fileKey);
    // What a download's end is told: whether the file arrived and, if not, why.
    using TDownloaded = std::function<void(bool ok, const std::string& errorText)>;
    // The download runs as this window's job and returns at once; then runs on this window's thread
    // at its end, never after the window is gone. False (then is not called) while one runs.
    bool DownloadToFile(int32_t fileVer, const std::string& destPath, int64_t fileKey, TDownloaded then);
    // The same into the temporary folder under a time-stamped name with fileExt (destPath).
    bool DownloadFile2(int64_t fileKey, int32_t fileVer, const std::string& fileExt, std::string& destPath,
                       TDownloaded then);
    // From the start of the document's download until its end has been handled.
    bool Downloading() const { return FDownloadJob.Running(); }
    // The virtual-printer rule with the page's switches: print-to-file of the print dialog counts
    // when printing goes through that dialog.
    bool PrintIsRefused() const;

    // Locks this widget and every child added later (read-only documents).
    void LockWidget(QWidget* w);
    // Replaces what this process put on the clipboard by the notice (read-only documents).
    void GuardClipboard();

    Prompter& Prompt() { return FPrompt; }

    static bool CopyAllowed();
    static void SetCopyAllowed(bool v);

    int64_t FFileId = 0;
    int32_t FFileVer = -1;  // the version asked for (-1 the current one)
    std::string FDocName;   // the document's name on the server
    std::string FRoot;
    std::string FHashPs;
    std::string FLocalFileName;
    bool FCanPrint = false;
    bool FDocReadonly = false;
    bool FSelectPrinter = true;
    bool FIsCheckVirtualPrint = true;
    bool FIsActvieX = true;
    THS_Language FHS_Language = HSL_NONE;
    QPointer<TPreViewHint> PreViewHintFrm;
    TPreviewTexts Texts;
    TPreviewServer FServer;
    // What is installed (null: this desktop).
    TViewerProbe* Probe = nullptr;
    // The print queues (CUPS by default; tests give their own).
    std::function<std::vector<TPrinterInfo>()> PrinterLister;
    // Chooses the printer: the print dialog when FSelectPrinter, else the default printer. Tests
    // set their own (false: printing is cancelled).
    std::function<bool(QPrinter&)> PrinterChooser;

signals:
    // The document is shown (true) or could not be (false).
    void Loaded(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The print path every view shares: the virtual-printer refusal, the print permission and the
    // choice of printer (pages: the page range the print dialog offers). False: nothing to print.
    bool PreparePrint(QPrinter& printer, int pages);
    // Tells the user that there is no printer to print on.
    void NoPrinter();
    void Hint(const std::string& text, int picture);
    void HideHint();
    Prompter& FPrompt;

private:
    // The document's download (DownloadToFile) runs as this job, into this file.
    std::string FDownloadDest;
    TQtOwnerExecutor FDownloadExecutor{this};
    TJob FDownloadJob{FDownloadExecutor};
    // The records of print operations on their way (LogOperation).
    void LogOperation(int32_t operation);
    std::list<std::unique_ptr<TJob>> FLogJobs;
};

}  // namespace zt
