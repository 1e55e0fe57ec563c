// Web commands 13 (preview in the viewer chosen for the type) and 14 (read-only copy opened by the
// desktop's default program).
#pragma once

#include <QRect>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/interfaces.h"
#include "preview/preview_select.h"
#include "preview/preview_session.h"
#include "preview/ui/preview_base_frm.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

struct TPreviewContext {
    TPreviewServer Server;
    Prompter* Prompt = nullptr;     // null: message boxes on Qt
    TPreViewHint* Hint = nullptr;   // null: the process's shared hint window
    QRect Bounds;                   // where new windows go (empty: their own size)
    TViewerProbe* Probe = nullptr;  // null: this desktop's probe
    std::string RelationPath;       // "" : the config folder's FileTypeRelation.txt
    TViewerChooser Chooser;         // several engineering viewers (never on this desktop)
    QWidget* Owner = nullptr;

    static TPreviewContext FromConfig();
};

// The shared hint window (created on first use, lives until the program ends).
TPreViewHint* SharedPreviewHint(THS_Language lang);
// Message boxes on Qt for windows that are handed no prompter.
Prompter& QtPreviewPrompter();

// The window of the view the table names for the type (the notice window when there is none).
std::unique_ptr<TPreviewBaseFrm> MakeViewWindow(const TPreviewFileType& type, const TPreviewServer& server,
                                                Prompter& prompt, QWidget* owner = nullptr);

// Code 13. The window that shows (or explains) the document, owned by the caller: its view, or
// the notice window of a type no view here shows. It returns at once; the document arrives by the
// window's download job and is shown at its end. Null with msg set when the key is missing or an
// engineering viewer was chosen that does not exist here.
std::unique_ptr<TPreviewBaseFrm> OpenPreviewWindow(const TPreviewContext& ctx, int64_t fileKey, int32_t fileVer,
                                                   const std::string& fileName, const std::string& ctparams,
                                                   std::string& msg);

// Code 14 as a job ("view copy"): the copy is downloaded off the interface thread and opened on it.
// Commands given while one runs follow in order. Destroying the owner breaks the transfer off, and
// no outcome is reported after that.
class TViewCopyJobs {
public:
    // done: the outcome of each command on context's thread (msg as TViewCopy::Open's).
    using TDone = std::function<void(bool ok, const std::string& msg)>;
    TViewCopyJobs(QObject* context, TDone done);
    void Open(const std::string& cmd);
    // Makes the copy of each command, on context's thread (the settings' server and the desktop's
    // default programs by default; tests give their own).
    std::function<TViewCopy()> MakeCopy;
    bool Running() const { return FJob.Running(); }

private:
    void StartNext();
    TDone FDone;
    std::deque<std::string> FWaiting;
    TQtOwnerExecutor FExecutor;
    TJob FJob{FExecutor};
};

}  // namespace zt
