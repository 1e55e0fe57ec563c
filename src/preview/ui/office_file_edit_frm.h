// TOfficeFileEditFrm: online edit of an Office document. The document opens in LibreOffice (its own
// window, with its tool bars and menus), driven through the UNO bridge; this window carries the edit
// tool bar (save and upload, cancel, find, print, print preview) and a status line that follows the
// document (open, saved in LibreOffice, closed by the user).
#pragma once

#include <QLabel>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <mutex>

#include "preview/office_bridge.h"
#include "preview/ui/file_edit_base_frm.h"

namespace zt {

class TOfficeFileEditFrm : public TFileEditBaseFrm {
    Q_OBJECT
public:
    TOfficeFileEditFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TOfficeFileEditFrm() override;

    void LoadEditTexts() override;
    int Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt) override;
    void SaveAndUpload(TSaveDone done) override;
    void CancelEdit() override;
    void CloseOleObject() override;
    void Print(const std::string& effCode) override;
    void PrintPreview() override;
    void PrintPreviewExit();
    void ResetClientSize() override;

    // The tool bar's handlers.
    void spbSaveClick();
    void spbCancelClick();
    void spbFindClick();
    void spbPrintClick();
    void spbPrintPreviewClick();

    // A LibreOffice command on the document (".uno:Print", ...), sent off this thread; events it
    // caused are handled when it has been answered. False when nothing was sent (no document open,
    // or the editor is busy with the last step).
    bool RunOfficeCommand(const std::string& unoCommand);

    // How LibreOffice is run (tests: headless, a profile of their own).
    TOfficeBridgeOptions BridgeOptions;
    TOfficeBridge* Bridge() const { return FBridge.get(); }
    // The document is open in LibreOffice.
    bool DocumentOpen() const { return FDocOpen; }
    // LibreOffice starts and loads the copy (after the download, off this thread).
    bool Opening() const { return FOpening; }
    QString StatusText() const { return lbStatus->text(); }

    QToolButton* spbFind = nullptr;
    QToolButton* spbPrint = nullptr;
    QToolButton* spbPrintPreview = nullptr;
    QLabel* lbStatus = nullptr;
    bool FInPrintPreview = false;
    bool FCloseAll = false;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The download's end: the copy opens in the Office program, or the failure is reported.
    void Downloaded(bool ok) override;
    void SetStatus(const std::string& text);
    // Drives the bridge (null when there is none) off this thread as the window's transfer, without
    // a progress dialog; the tool bar waits meanwhile. then runs here afterwards, once the events
    // the bridge reported meanwhile have been handled.
    void RunBridge(std::function<void(TOfficeBridge* bridge)> work, std::function<void()> then);
    void Opened(bool ok, const std::string& error);
    // The upload of the stored copy (SaveAndUpload's second step).
    void Upload(TSaveDone done);
    // Cancels the edit (the document closed, the lock released off this thread, the copy and its
    // record removed); then runs here afterwards.
    void CancelEditThen(std::function<void()> then);
    void OnBridgeEvents();
    void DocumentClosed();
    void UpdateButtons();
    // Shared with the job that drives it and, at the end, the thread that makes it quit; one of
    // them uses it at a time (FBridgeLock).
    std::shared_ptr<TOfficeBridge> FBridge;
    std::shared_ptr<std::mutex> FBridgeLock = std::make_shared<std::mutex>();
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FDocOpen = false;
    bool FOpening = false;
    bool FCloseWhenOpened = false;  // the window was closed while LibreOffice started
};

}  // namespace zt
