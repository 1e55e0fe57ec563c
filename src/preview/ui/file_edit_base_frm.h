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
    // 1 when the document is open for editing. The base lets the window appear and keeps the name and
    // the type code; it returns 0.
    virtual int Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt);
    // 1 when uploaded; error: the edit log.
    virtual int SaveAndUpload(std::string& error) { return 0; }
    virtual void CancelEdit() {}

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
    // Runs a transfer of the edit as a job, with its progress shown (after a moment) and a Cancel
    // that stops it within one block; returns when it has ended. The tool bar is disabled meanwhile.
    void RunTransfer(const std::function<void()>& transfer);

    TEditSession FEdit;
    TEditTexts T;

private:
    QProgressDialog* FProgressDlg = nullptr;
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};
};

}  // namespace zt
