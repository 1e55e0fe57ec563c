// TFileEditBaseFrm: the base of the edit windows (Office and text). It holds the edit cycle
// (TEditSession: download for edit, check-out record, upload, cancel), the edit texts and the tool
// bar panel with "Save and upload" and "Cancel", and shows the progress of its transfers with a
// Cancel of their own.
#pragma once

#include <QProgressDialog>
#include <QToolButton>

#include <cstdint>
#include <functional>
#include <string>

#include "preview/edit_session.h"
#include "preview/edit_texts.h"
#include "preview/ui/preview_base_frm.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

class TFileEditBaseFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    TFileEditBaseFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TFileEditBaseFrm() override;

    // Slot-ordered operations added to the preview base.
    virtual void LoadEditTexts();
    // Starts the edit: the document's download runs as a job and the window opens it once the job
    // has ended (TransferRunning is false then). 1 when the download has started. The base lets the
    // window appear and keeps the name and the type code; it returns 0.
    virtual int Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt);
    // Stores the edited document and starts its upload as a job; done runs on this window's thread
    // when it has ended (at once when nothing could be uploaded): ok when uploaded, error the edit
    // log.
    using TSaveDone = std::function<void(bool ok, const std::string& error)>;
    virtual void SaveAndUpload(TSaveDone done) { done(false, std::string()); }
    virtual void CancelEdit() {}
    // From the start of a transfer until its end has been handled.
    bool TransferRunning() const { return FJob.Running(); }

    TEditSession& Session() { return FEdit; }
    const TEditTexts& EditTexts() const { return T; }

    // The panel of "Save and upload" and "Cancel", hidden until the executor shows it.
    QWidget* plToolbar = nullptr;
    QToolButton* spbSave = nullptr;
    QToolButton* spbCancel = nullptr;
    bool FEditOvered = false;
    uint32_t FFileType = 0;

protected:
    // A flat tool bar button in the editors' style (bold underlined, blue), added to plToolbar.
    QToolButton* AddToolButton(const std::string& text, const char* icon = nullptr);
    void AddToolSpacer(int width);
    // Starts a transfer of the edit as a job, with its progress shown (after a moment) and a Cancel
    // that stops it within one block, and returns. then runs on this window's thread once the job has
    // ended (never after the window is gone). The tool bar is disabled meanwhile. showProgress
    // false: no progress (work that moves no bytes of the edit, such as driving the editor).
    void RunTransfer(std::function<void()> transfer, std::function<void()> then, bool showProgress = true);
    // Downloads the document for editing (FEdit's key and copy set) as a transfer; Downloaded gets
    // the outcome on this window's thread.
    void StartDownload();
    virtual void Downloaded(bool ok) {}

    TEditSession FEdit;
    TEditTexts T;

private:
    QProgressDialog* FProgressDlg = nullptr;
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};
};

}  // namespace zt
