// TOfficeFileEditFrm: online edit of an Office document. The document opens in LibreOffice (its own
// window, with its tool bars and menus), driven through the UNO bridge; this window carries the edit
// tool bar (save and upload, cancel, find, print, print preview) and a status line that follows the
// document (open, saved in LibreOffice, closed by the user).
#pragma once

#include <QLabel>
#include <QSocketNotifier>

#include <memory>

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

    // A LibreOffice command on the document (".uno:Print", ...); events it caused are handled after.
    bool RunOfficeCommand(const std::string& unoCommand);

    // How LibreOffice is run (tests: headless, a profile of their own).
    TOfficeBridgeOptions BridgeOptions;
    TOfficeBridge* Bridge() const { return FBridge.get(); }
    // The document is open in LibreOffice.
    bool DocumentOpen() const { return FDocOpen; }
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
    void OnBridgeEvents();
    void DocumentClosed();
    void UpdateButtons();
    std::unique_ptr<TOfficeBridge> FBridge;
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FDocOpen = false;
};

}  // namespace zt
