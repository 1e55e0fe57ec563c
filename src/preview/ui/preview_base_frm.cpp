/*
 * Implements the shared preview window. PreviewEx names a temporary file and DownloadToFile runs
 * the transfer as the window's single download job; at its end the file goes to the subclass's
 * ShowLocalFile, or the error goes to the hint. ApplyParams copies the page's permissions, and for
 * a read-only document it makes this window the event filter of itself and all its children and
 * watches the clipboard. PreparePrint puts the virtual-printer refusal, the print permission and
 * the printer choice in one place, and LogOperation sends print records as separate jobs kept in
 * FLogJobs until each ends.
 */
#include "preview/ui/preview_base_frm.h"

#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "common/datetime.h"
#include "common/filetype.h"
#include "common/folders.h"
#include "protocol/job_request.h"
#include "uikit/ui/uikit.h"

namespace zt {

namespace {
// Process-wide and shared by every preview window, so the last ApplyParams call decides it for all
// of them.
bool gCopyAllowed = false;
}

bool TPreviewBaseFrm::CopyAllowed() { return gCopyAllowed; }
void TPreviewBaseFrm::SetCopyAllowed(bool v) { gCopyAllowed = v; }

TPreviewBaseFrm::TPreviewBaseFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window), FServer(std::move(server)), FPrompt(prompt) {
    FRoot = GetTempFolder();
    FHS_Language = FServer.Language;
    // The texts follow the language copied just above, so these two lines keep their order.
    Texts = TPreviewTexts::For(FHS_Language);
    PrinterLister = [] { return ListCupsPrinters(); };
    uikit::ApplyLanguageFont(this, FHS_Language);
}

TPreviewBaseFrm::~TPreviewBaseFrm() {
    if (!Downloading()) return;
    // Closed while the document was on its way: the transfer stops after its block, and what has
    // arrived is removed, since no view will read (and delete) it now.
    FDownloadJob.Cancel();
    // Waiting before the removal means the job no longer writes into the file; the error_code
    // overload keeps a failed remove, such as of a file never created, from throwing.
    FDownloadJob.Wait();
    std::error_code ignored;
    std::filesystem::remove(FDownloadDest, ignored);
}

void TPreviewBaseFrm::ApplyParams(const TPreviewParams& p) {
    FDocReadonly = p.DocReadonly;
    FCanPrint = p.CanPrint;
    FIsCheckVirtualPrint = p.CheckVirtualPrint;
    FSelectPrinter = p.SelectPrinter;
    FHashPs = p.HashPs;
    SetCopyAllowed(p.CopyAllowed);
    if (FDocReadonly) {
        LockWidget(this);
        GuardClipboard();
    }
}

void TPreviewBaseFrm::Hint(const std::string& text, int picture) {
    if (PreViewHintFrm) PreViewHintFrm->ShowHint(text, picture);
}

void TPreviewBaseFrm::HideHint() {
    if (PreViewHintFrm) PreViewHintFrm->hide();
}

void TPreviewBaseFrm::ShowHTML(uint32_t code, int32_t fileVer, int64_t fileKey) {
    FFileId = fileKey;
    FFileVer = fileVer;
    // The key and version are kept even when the viewer check fails and nothing is downloaded.
    if (CheckViewer()) PreviewEx(code, fileVer, fileKey);
}

bool TPreviewBaseFrm::PreviewEx(uint32_t code, int32_t fileVer, int64_t fileKey) {
    if (Downloading()) return false;
    FFileId = fileKey;
    // The callback below reads FLocalFileName at the download's end; the Downloading check above
    // keeps a second call from changing it meanwhile.
    FLocalFileName = PreviewLocalName(FRoot, code, NowDateTime());
    Hint(Texts.Downloading, 2);
    return DownloadToFile(fileVer, FLocalFileName, fileKey, [this, code](bool ok, const std::string& error) {
        if (!ok) {
            Hint(error, 1);
            emit Loaded(false);
            return;
        }
        ShowLocalFile(code, FLocalFileName);
    });
}

bool TPreviewBaseFrm::DownloadToFile(int32_t fileVer, const std::string& destPath, int64_t fileKey, TDownloaded then) {
    // The window goes on building and answering while the bytes come; closing it breaks the
    // transfer off after its current block and drops the end.
    if (Downloading()) return false;
    // The worker writes the failure reason here and OnEnd reads it; the shared pointer keeps it
    // alive for both closures, whichever ends last.
    auto error = std::make_shared<std::string>();
    FDownloadDest = destPath;
    FDownloadJob.Name = "preview download";
    FDownloadJob.OnEnd = [error, then = std::move(then)](const TJobEnd& end) {
        // On success the text is empty. On failure the worker's reason wins: an empty reason with
        // end.Text "cancelled" yields "cancelled", while a reason "no such file" yields that
        // instead.
        if (then) then(end.Ok(), end.Ok() ? std::string() : (error->empty() ? end.Text : *error));
    };
    return FDownloadJob.Start(
        [error, server = FServer, hashPs = FHashPs, destPath, fileKey, fileVer](TJobControl& job) {
            if (PreviewDownloadToFile(server, fileKey, fileVer, hashPs, destPath, *error, &job.Transfer()))
                return TJobEnd{};
            // A transfer stopped by the destructor's Cancel ends as JR_Cancelled; any other
            // failure ends as JR_Failed. Both carry the worker's text.
            return TJobEnd{job.Cancelled() ? JR_Cancelled : JR_Failed, *error};
        });
}

bool TPreviewBaseFrm::DownloadFile2(int64_t fileKey, int32_t fileVer, const std::string& fileExt, std::string& destPath,
                                    TDownloaded then) {
    // destPath is set before the download starts, even when it is refused, because then learns
    // only the outcome and not the name.
    destPath = FRoot + PreviewTimestamp(NowDateTime()) + fileExt;
    return DownloadToFile(fileVer, destPath, fileKey, std::move(then));
}

bool TPreviewBaseFrm::PreparePrint(QPrinter& printer, int pages) {
    // The refusal comes before the permission check: a refused print shows a message, while a
    // missing permission or zero pages returns without one.
    if (PrintIsRefused()) {
        FPrompt.Error(Texts.VirtualPrinterCaption, Texts.VirtualPrinterRefused);
        return false;
    }
    if (!FCanPrint || pages <= 0) return false;
    bool chosen = true;  // without a choice: the default printer, all pages
    // A chooser set by tests takes precedence over FSelectPrinter.
    if (PrinterChooser) {
        chosen = PrinterChooser(printer);
    } else if (FSelectPrinter) {
        QPrintDialog dialog(&printer, this);
        dialog.setMinMax(1, pages);
        chosen = dialog.exec() == QDialog::Accepted;
    }
    if (!chosen) return false;
    // No such printer on this desktop (none installed, and no file chosen to print into): said, not
    // silently skipped.
    if (printer.outputFormat() == QPrinter::NativeFormat && QPrinterInfo(printer).isNull()) {
        NoPrinter();
        return false;
    }
    return true;
}

void TPreviewBaseFrm::NoPrinter() { FPrompt.Error(Texts.VirtualPrinterCaption, Texts.NoPrinter); }

void TPreviewBaseFrm::Print(const std::string&) { LogOperation(kOprPrinted); }
void TPreviewBaseFrm::PrintPreview() { LogOperation(kOprPrintPreview); }

void TPreviewBaseFrm::LogOperation(int32_t operation) {
    // Each record is a job of its own, so that none waits for another. The window does not wait for
    // them either: closed meanwhile, it leaves the request to end on its own (its answer is ignored).
    auto job = std::make_unique<TJob>(FDownloadExecutor);
    TJob* raw = job.get();
    job->Name = "print log";
    // The job is found by its raw pointer because the unique_ptr is moved into the list below;
    // removing it there destroys the job.
    job->OnEnd = [this, raw](const TJobEnd&) {
        FLogJobs.remove_if([raw](const std::unique_ptr<TJob>& j) { return j.get() == raw; });
    };
    job->Start([server = FServer, fileId = FFileId, operation](TJobControl& control) {
        RequestUntilStopped<bool>(control.Stop(), [server, fileId, operation] {
            LogPreviewOperation(server, fileId, operation);
            return true;
        });
        // The job reports success whatever happened to the record.
        return TJobEnd{};
    });
    FLogJobs.push_back(std::move(job));
}

bool TPreviewBaseFrm::PrintIsRefused() const {
    // Only read-only documents with the check switched on can be refused.
    if (!FDocReadonly || !FIsCheckVirtualPrint) return false;
    TVirtualPrinterCheck check;
    check.CheckVirtualPrint = FIsCheckVirtualPrint;
    check.Printers = PrinterLister ? PrinterLister() : std::vector<TPrinterInfo>{};
    // When printing goes through the dialog, the refusal does not depend on which printers are
    // listed.
    if (FSelectPrinter) return true;  // the print dialog always offers printing to a file
    return check.DefaultPrinterIsVirtual();
}

void TPreviewBaseFrm::LockWidget(QWidget* w) {
    // Only the widgets present now are reached here; children added later are caught by ChildAdded
    // in eventFilter.
    w->installEventFilter(this);
    w->setContextMenuPolicy(Qt::NoContextMenu);
    for (QWidget* child : w->findChildren<QWidget*>()) {
        child->installEventFilter(this);
        child->setContextMenuPolicy(Qt::NoContextMenu);
    }
}

void TPreviewBaseFrm::GuardClipboard() {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return;
    connect(cb, &QClipboard::dataChanged, this, [this, cb] {
        // The clipboard is rewritten only while this process owns it; comparing the text ends the
        // loop, since setText raises dataChanged again.
        if (!FDocReadonly || CopyAllowed() || !cb->ownsClipboard()) return;
        QString notice = uikit::Q(Texts.WLS_ClearClipboard);
        if (cb->text() != notice) cb->setText(notice);
    });
}

bool TPreviewBaseFrm::eventFilter(QObject* watched, QEvent* event) {
    if (!FDocReadonly) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ChildAdded: {
            auto* ce = static_cast<QChildEvent*>(event);
            // The new child and all of its own children get the same lock.
            if (ce->child()->isWidgetType()) LockWidget(static_cast<QWidget*>(ce->child()));
            break;
        }
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* ke = static_cast<QKeyEvent*>(event);
            int key = ke->key();
            // Only Ctrl, Shift and Alt count. Ctrl+C passes when copying is allowed; F5, Shift+A
            // and Ctrl+C without copy permission are swallowed; a bare Ctrl press passes because
            // its key is the modifier itself.
            Qt::KeyboardModifiers mods = ke->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
            if (mods == Qt::ControlModifier && key == Qt::Key_C && CopyAllowed()) break;
            bool fn = key >= Qt::Key_F1 && key <= Qt::Key_F35;
            bool modified =
                mods != Qt::NoModifier && key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt;
            if (fn || modified) {
                event->accept();  // a swallowed shortcut does not fire either
                return true;
            }
            break;
        }
        case QEvent::ContextMenu: return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // Only the right button is swallowed; left and middle clicks reach the widget.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
            break;
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace zt
