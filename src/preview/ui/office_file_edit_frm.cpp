#include "preview/ui/office_file_edit_frm.h"

#include <unistd.h>
#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

#include <memory>

#include "common/datetime.h"
#include "common/folders.h"
#include "common/sysinfo.h"
#include "preview/preview_select.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

TOfficeFileEditFrm::TOfficeFileEditFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TFileEditBaseFrm(server, prompt, parent) {
    LoadEditTexts();
    spbSave = AddToolButton(T.Save, "upload");
    spbCancel = AddToolButton(T.Cancel, "undo");
    AddToolSpacer(72);
    spbFind = AddToolButton(T.Find, "search");
    spbPrint = AddToolButton(T.Print, "print");
    spbPrintPreview = AddToolButton(T.WLS_PrintPreview, "search");
    static_cast<QHBoxLayout*>(plToolbar->layout())->addStretch(1);
    lbStatus = new QLabel(this);
    lbStatus->setWordWrap(true);
    lbStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbStatus->setContentsMargins(10, 6, 10, 8);
    lbStatus->setMinimumHeight(40);
    lbStatus->setStyleSheet(
        QStringLiteral("QLabel { background: #f4f7f9; color: #000000; border-top: 1px solid #d6dde2; }"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(plToolbar);
    lay->addWidget(lbStatus, 1);
    connect(spbSave, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbSaveClick);
    connect(spbCancel, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbCancelClick);
    connect(spbFind, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbFindClick);
    connect(spbPrint, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbPrintClick);
    connect(spbPrintPreview, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbPrintPreviewClick);
    resize(800, 120);
    UpdateButtons();
    uikit::NameControls(this);
}

TOfficeFileEditFrm::~TOfficeFileEditFrm() {
    // A start still waiting for LibreOffice is given up (the job's thread ends at once); the
    // document, when open, is stored and LibreOffice quits on a thread of its own.
    if (FOpening && FBridge) FBridge->Abort();
    if (!FCloseAll) CloseOleObject();
}

void TOfficeFileEditFrm::LoadEditTexts() { TFileEditBaseFrm::LoadEditTexts(); }

void TOfficeFileEditFrm::SetStatus(const std::string& text) {
    lbStatus->setText(Q(text));
    lbStatus->setAccessibleName(Q(text));
}

void TOfficeFileEditFrm::UpdateButtons() {
    const bool downloaded = !FEdit.FEditFileName.empty() && ::access(FEdit.FEditFileName.c_str(), F_OK) == 0;
    spbSave->setEnabled(!FEditOvered && downloaded);
    spbCancel->setEnabled(!FEditOvered);
    spbFind->setEnabled(FDocOpen && (IsWordType(FFileType) || IsExcelType(FFileType)));
    spbPrint->setEnabled(FDocOpen);
    spbPrintPreview->setEnabled(FDocOpen);
}

int TOfficeFileEditFrm::Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt) {
    TFileEditBaseFrm::Edit(fileKey, fileName, fileExt);
    FFileId = fileKey;
    FEdit.FFileKey = fileKey;
    FEdit.FEditFileName = OfficeEditCopyPath(GetTempFolder(), fileName, fileExt, NowDateTime());
    StartDownload();
    return 1;
}

void TOfficeFileEditFrm::RunBridge(std::function<void(TOfficeBridge* bridge)> work, std::function<void()> then) {
    if (FNotifier) FNotifier->setEnabled(false);  // the job reads the bridge's answers meanwhile
    RunTransfer(
        [bridge = FBridge, lock = FBridgeLock, work = std::move(work)] {
            std::lock_guard<std::mutex> l(*lock);
            work(bridge.get());
        },
        [this, then = std::move(then)] {
            OnBridgeEvents();
            if (then) then();
        },
        false);
}

void TOfficeFileEditFrm::Downloaded(bool ok) {
    if (!ok) {
        SetStatus(T.StatusDownloadFailed);
        UpdateButtons();
        FPrompt.Error(T.WLS_Hint, FEdit.LogText());
        return;
    }
    SetFileModifyTime(FEdit.FEditFileName, NowDateTime());
    setWindowTitle(Q(FEdit.FSourceFileName + "---edit"));
    SetStatus(T.StatusOpening);
    UpdateButtons();

    // LibreOffice starts and loads the copy off this thread; the tool bar waits meanwhile.
    FBridge = std::make_shared<TOfficeBridge>(BridgeOptions);
    FOpening = true;
    auto error = std::make_shared<std::string>();
    auto opened = std::make_shared<bool>(false);
    RunBridge([error, opened, path = FEdit.FEditFileName](
                  TOfficeBridge* bridge) { *opened = bridge->Start(*error) && bridge->Load(path, *error); },
              [this, error, opened] { Opened(*opened, *error); });
}

void TOfficeFileEditFrm::Opened(bool ok, const std::string& error) {
    FOpening = false;
    if (!ok) {
        QuitOfficeBridgeLater(std::move(FBridge), FBridgeLock, false);
        FBridge.reset();
        SetStatus(T.StatusOpenFailed + error);
        UpdateButtons();
        if (FCloseWhenOpened) {
            close();  // the close that stopped the start goes on
            return;
        }
        FPrompt.Error(T.WLS_Hint, Texts.WLS_Not_Complete + "\n" + error);
        return;
    }
    FDocOpen = true;
    FNotifier = std::make_unique<QSocketNotifier>(FBridge->EventFd(), QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TOfficeFileEditFrm::OnBridgeEvents);
    SetStatus(T.StatusEditing);
    UpdateButtons();
    if (FCloseWhenOpened) close();
}

void TOfficeFileEditFrm::OnBridgeEvents() {
    // While a job drives the bridge its answers are the job's to read; the job's end comes here.
    if (!FBridge || TransferRunning()) return;
    if (FNotifier) FNotifier->setEnabled(false);
    std::vector<std::string> events;
    bool running = false;
    {
        std::lock_guard<std::mutex> l(*FBridgeLock);
        events = FBridge->TakeEvents();
        running = FBridge->Running();
    }
    for (const std::string& e : events) {
        if (e == "saved") {
            SetStatus(T.StatusSavedInOffice);
        } else if (e == "closed" || e == "gone") {
            DocumentClosed();
        }
    }
    if (!FNotifier) return;
    if (running) {
        FNotifier->setEnabled(true);
    } else {
        FNotifier.reset();
    }
}

void TOfficeFileEditFrm::DocumentClosed() {
    if (!FDocOpen) return;
    FDocOpen = false;
    FInPrintPreview = false;
    spbPrintPreview->setText(Q(T.WLS_PrintPreview));
    if (!FEditOvered) SetStatus(T.StatusClosedInOffice);
    UpdateButtons();
}

void TOfficeFileEditFrm::SaveAndUpload(TSaveDone done) {
    if (TransferRunning()) return;
    if (!FBridge || !FDocOpen) return Upload(std::move(done));
    // The document is stored over the copy and closed in LibreOffice, off this thread.
    auto error = std::make_shared<std::string>();
    auto stored = std::make_shared<bool>(false);
    RunBridge(
        [error, stored](TOfficeBridge* bridge) {
            *stored = bridge->Store(*error);
            std::string ignored;
            if (*stored) bridge->Close(ignored);
        },
        [this, error, stored, done = std::move(done)] {
            if (!*stored) return done(false, *error);
            FDocOpen = false;
            Upload(done);
        });
}

void TOfficeFileEditFrm::Upload(TSaveDone done) {
    auto ok = std::make_shared<bool>(false);
    RunTransfer([this, ok] { *ok = FEdit.UploadEditedFile(FEdit.FEditFileName); },
                [this, ok, done = std::move(done)] {
                    // The copy goes once it is on the server or kept aside; never when no copy could be
                    // made.
                    if (*ok || FEdit.BackupOk()) ::unlink(FEdit.FEditFileName.c_str());
                    FEditOvered = true;
                    UpdateButtons();
                    done(*ok, FEdit.LogText());
                });
}

void TOfficeFileEditFrm::spbSaveClick() {
    SaveAndUpload([this](bool ok, const std::string& error) {
        if (ok) {
            FPrompt.Info(T.WLS_Hint, T.WLS_UpladeOver);
            CloseOleObject();
            close();
            return;
        }
        if (FEditOvered) SetStatus(T.StatusUploadFailed);
        FPrompt.Error(T.WLS_Hint, error);
    });
}

void TOfficeFileEditFrm::CancelEdit() { CancelEditThen(nullptr); }

void TOfficeFileEditFrm::CancelEditThen(std::function<void()> then) {
    if (TransferRunning()) return;
    FEditOvered = true;
    const bool open = FBridge && FDocOpen;
    FDocOpen = false;
    UpdateButtons();
    // The document is closed and the lock released off this thread; the copy goes afterwards.
    if (FNotifier) FNotifier->setEnabled(false);
    RunTransfer(
        [this, bridge = FBridge, lock = FBridgeLock, open] {
            if (open) {
                std::lock_guard<std::mutex> l(*lock);
                std::string ignored;
                bridge->Close(ignored);
            }
            FEdit.UnlockEditedFile();
        },
        [this, then = std::move(then)] {
            ::unlink(FEdit.FEditFileName.c_str());
            // The copy is gone, so its record would point at nothing.
            EraseCheckout(FEdit.FIniFilePath, FEdit.FFileKey);
            OnBridgeEvents();
            UpdateButtons();
            if (then) then();
        },
        false);
}

void TOfficeFileEditFrm::spbCancelClick() {
    if (TransferRunning() || !FPrompt.YesNo(T.WLS_Hint, T.WLS_CancelEdit)) return;
    CancelEditThen([this] {
        CloseOleObject();
        close();
    });
}

bool TOfficeFileEditFrm::RunOfficeCommand(const std::string& unoCommand) {
    if (!FBridge || !FDocOpen || TransferRunning()) return false;
    RunBridge(
        [unoCommand](TOfficeBridge* bridge) {
            std::string ignored;
            bridge->Dispatch(unoCommand, ignored);
        },
        nullptr);
    return true;
}

void TOfficeFileEditFrm::spbFindClick() {
    if (IsWordType(FFileType) || IsExcelType(FFileType)) RunOfficeCommand(".uno:SearchDialog");
}

void TOfficeFileEditFrm::Print(const std::string& effCode) {
    RunOfficeCommand(".uno:Print");
    TPreviewBaseFrm::Print(effCode);
}

void TOfficeFileEditFrm::spbPrintClick() { Print(""); }

void TOfficeFileEditFrm::PrintPreview() {
    RunOfficeCommand(".uno:PrintPreview");
    TPreviewBaseFrm::PrintPreview();
}

void TOfficeFileEditFrm::PrintPreviewExit() {
    RunOfficeCommand(".uno:PrintPreview");  // the command toggles
}

void TOfficeFileEditFrm::spbPrintPreviewClick() {
    FInPrintPreview = !FInPrintPreview;
    if (FInPrintPreview) {
        spbPrintPreview->setText(Q(T.WLS_PrintPreviewCancel));
        PrintPreview();
    } else {
        spbPrintPreview->setText(Q(T.WLS_PrintPreview));
        PrintPreviewExit();
    }
    uikit::NameControls(this);
}

void TOfficeFileEditFrm::ResetClientSize() {
    // The document has a window of its own; this one keeps its tool bar and status line.
    resize(width(), sizeHint().height() > 0 ? std::max(sizeHint().height(), 110) : 120);
}

void TOfficeFileEditFrm::CloseOleObject() {
    if (FCloseAll) return;
    FCloseAll = true;
    FNotifier.reset();
    // Closing before the edit ended (the program ends): the work is stored into the copy, which
    // stays with its check-out record. LibreOffice quits on a thread of its own.
    QuitOfficeBridgeLater(std::move(FBridge), FBridgeLock, !FEditOvered && FDocOpen);
    FBridge.reset();
    FDocOpen = false;
    if (FEditOvered) ::unlink(FEdit.FEditFileName.c_str());
}

void TOfficeFileEditFrm::closeEvent(QCloseEvent* e) {
    // LibreOffice still starting: the start is given up and the close goes on when it has ended.
    if (FOpening) {
        if (FBridge) FBridge->Abort();
        FCloseWhenOpened = true;
        e->ignore();
        return;
    }
    // While the copy comes or goes, the progress dialog's Cancel stops it; cancelling the edit then
    // would release the lock and remove the copy under the running transfer.
    if (TransferRunning()) {
        e->ignore();
        return;
    }
    if (!FEditOvered && !FIsActvieX) {
        if (!FPrompt.YesNo(T.WLS_Hint, T.WLS_CancelEdit)) {
            FCloseWhenOpened = false;
            e->ignore();
            return;
        }
        e->ignore();  // the window closes once the lock has been released
        CancelEditThen([this] {
            CloseOleObject();
            close();
        });
        return;
    }
    e->accept();
}

}  // namespace zt
