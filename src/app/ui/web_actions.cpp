/*
 * Carries out web commands in the desktop client by opening each command's feature window,
 * parented to FOwner and given one shared set of Qt services. Preview and editor windows come back
 * wrapped in TPreviewWebWindow, and the caller owns them. Latest-version windows are tracked in
 * FLatest so that EndSession can close them. The modal check-out and batch-download windows hold
 * the executor through HoldWhileOpen until they are destroyed. View-copy downloads run as jobs
 * created on first use, and their failures show as hints.
 */
#include "app/ui/web_actions.h"

#include <sys/stat.h>

#include "app/ui/web_consent_frm.h"
#include "capture/ui/capture_actions.h"
#include "capture/ui/upload_drag_files_frm.h"
#include "common/clientconfig.h"
#include "latest/ui/get_new_ver_frm.h"
#include "mail/ui/smtp_test_frm.h"
#include "preview/ui/edit_open.h"
#include "preview/ui/preview_open.h"
#include "vc/ui/batch_download_frm.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/vc_web.h"

namespace zt {

namespace {
// The Qt services of the windows that web commands open (one set for the program).
TWindowServices VcServices(QWidget* owner) {
    // A function-local static is built on the first call with that call's owner; owners passed
    // later are ignored, and the services last until the program exits.
    static TQtServices services(owner);
    return services.Bundle();
}
}  // namespace

bool TQtWebActions::SetClipboardText(const std::string& text) {
    FClipboard.SetText(text);
    // SetText reports nothing, so success is always returned.
    return true;
}

namespace {
// A preview window kept by the executor until the program ends.
class TPreviewWebWindow : public TWebWindow {
public:
    // The wrapper owns the form: destroying the TWebWindow destroys the window.
    TPreviewWebWindow(std::unique_ptr<TPreviewBaseFrm> w, bool editor) : FFrm(std::move(w)), FEditor(editor) {}
    TRect BoundsRect() const override {
        QRect g = FFrm->geometry();
        // Turns Qt's position and size into edges: a geometry at (10, 20) of 300 by 200 gives left
        // 10, top 20, right 310, bottom 220.
        return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    void CloseOleObject() override { FFrm->CloseOleObject(); }
    // An editor holds the server and identity it was opened with (TEditContext), so whatever it
    // saves afterwards goes to the server as that user, not as the one signed in now.
    bool OutlivesSession() const override { return FEditor; }

private:
    std::unique_ptr<TPreviewBaseFrm> FFrm;
    bool FEditor;
};
}  // namespace

std::unique_ptr<TWebWindow> TQtWebActions::Preview(int64_t fileKey, int32_t version, const std::string& fileName,
                                                   const std::string& ctParams, const TRect& bounds, std::string& msg) {
    TPreviewContext ctx = TPreviewContext::FromConfig();
    // An empty or negative size keeps the configured bounds, so a caller with no placement passes
    // a zero rect.
    if (bounds.Width() > 0 && bounds.Height() > 0)
        ctx.Bounds = QRect(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    auto w = OpenPreviewWindow(ctx, fileKey, version, fileName, ctParams, msg);
    // When OpenPreviewWindow gives no window, the result is null and msg holds whatever that call
    // wrote.
    return w ? std::make_unique<TPreviewWebWindow>(std::move(w), false) : nullptr;
}

bool TQtWebActions::OpenViewCopy(const std::string& cmd, std::string&) {
    // Built on the first view-copy command and reused afterwards; successful jobs report nothing,
    // and msg is never written here.
    if (!FViewCopies)
        FViewCopies = std::make_unique<TViewCopyJobs>(&FContext, [this](bool ok, const std::string& msg) {
            if (!ok) ShowHint(msg);
        });
    FViewCopies->Open(cmd);
    return true;
}

namespace {
// Starts from the configured edit context and takes the placement's bounds only when both width
// and height are positive; the caption is always taken.
TEditContext EditContext(const TEditPlacement& place) {
    TEditContext ctx = TEditContext::FromConfig();
    const TRect& r = place.Bounds;
    if (r.Width() > 0 && r.Height() > 0) ctx.Bounds = QRect(r.Left, r.Top, r.Width(), r.Height());
    ctx.Caption = place.Caption;
    return ctx;
}
}  // namespace

bool TQtWebActions::CanEditInOffice(const std::string& ext) { return OfficeEditorTakes(ext); }

std::unique_ptr<TWebWindow> TQtWebActions::OpenOfficeEditor(const std::string& fileName, const std::string& ext,
                                                            int64_t fileKey, const TEditPlacement& place) {
    auto w = OpenOfficeEditWindow(EditContext(place), fileKey, fileName, ext);
    // Unlike Preview, the editor's window is wrapped without a null check and marked as an editor,
    // so it outlives the session.
    return std::make_unique<TPreviewWebWindow>(std::move(w), true);
}

std::unique_ptr<TWebWindow> TQtWebActions::OpenTextEditor(const std::string& fileName, const std::string& ext,
                                                          int64_t fileKey, const TEditPlacement& place) {
    auto w = OpenTextEditWindow(EditContext(place), fileKey, fileName, ext);
    return std::make_unique<TPreviewWebWindow>(std::move(w), true);
}

void TQtWebActions::SetCheckOutFolder(const std::string& workRoot, const std::string& clientPath, int32_t folderId) {
    vcui::SetCheckOutFolder(FOwner, VcServices(FOwner), workRoot, clientPath, folderId);
}
void TQtWebActions::GetLatestVersions(int32_t ownerId, const std::string& clientPath, int32_t folderId) {
    // Each window is remembered through QPointer, so one the user has already closed reads as null
    // later.
    FLatest.push_back(
        latestui::GetLatestVersions(FOwner, VcServices(FOwner), vcui::WebMonitor(), ownerId, clientPath, folderId));
}
void TQtWebActions::EndSession() {
    // The latest versions of the earlier user's folder: closed (a transfer on its way stops).
    for (QPointer<QWidget>& w : FLatest)
        if (w) w->close();
    FLatest.clear();
    CloseCaptureWindows();
}
void TQtWebActions::HoldWhileOpen(QWidget* window) {
    // Without a window, or when no HoldExecutor has been set, nothing is held.
    if (!window || !HoldExecutor) return;
    // The next web command waits until this modal window is gone.
    QObject::connect(window, &QObject::destroyed, [release = HoldExecutor()] { release(); });
}
void TQtWebActions::CheckOut(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                             const std::string& clientPath) {
    // Only CheckOut and BatchDownload hold the executor; CancelCheckOut and CheckIn let the next
    // web command run at once.
    HoldWhileOpen(vcui::CheckOut(FOwner, VcServices(FOwner), vcui::WebMonitor(), keys, names, clientPath));
}
void TQtWebActions::CancelCheckOut(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                                   const std::string& clientPath) {
    vcui::CancelCheckOut(FOwner, VcServices(FOwner), vcui::WebMonitor(), keys, names, clientPath);
}
void TQtWebActions::CheckIn(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                            const std::string& clientPath) {
    vcui::CheckIn(FOwner, VcServices(FOwner), vcui::WebMonitor(), keys, names, clientPath);
}
void TQtWebActions::ScanAndUpload(int32_t ownerId, int32_t folderId, int32_t archiveId) {
    OpenCaptureWindow(FOwner, VcServices(FOwner), ownerId, folderId, archiveId);
}
std::vector<TClipboardFileInfo> TQtWebActions::ClipboardFiles() {
    std::vector<TClipboardFileInfo> files;
    for (const std::string& p : ClipboardFilePaths()) {
        struct stat st {};
        // A regular file reports its size; a path that stat cannot read, or one that is not a
        // regular file (a folder, for example), reports -1.
        files.push_back({p, ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t{st.st_size} : -1});
    }
    return files;
}
void TQtWebActions::UploadClipboardFiles(int32_t ownerId, int32_t folderId, const std::vector<std::string>& files) {
    UploadClipboardFilesWindow(FOwner, VcServices(FOwner), ownerId, folderId, files);
}
bool TQtWebActions::Confirm(const TConsentQuestion& question, bool& dontAskAgain) {
    // The dialog uses the system language from ClientConfig.
    return AskWebConsent(FOwner, question, ClientConfig().SysLanguage(), dontAskAgain);
}
bool TQtWebActions::TestMail(const std::string& params) { return mailui::TestMail(FOwner, VcServices(FOwner), params); }
void TQtWebActions::BatchDownload(const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    HoldWhileOpen(vcui::BatchDownload(FOwner, VcServices(FOwner), vcui::WebMonitor(), keys, names));
}

void TQtWebActions::ShowHint(const std::string& text) {
    // Empty text neither logs nor shows anything.
    if (text.empty()) return;
    qCInfo(lcZtApp) << "hint:" << text.c_str();
    // The preview-hint window, with the error picture: it stays until the user closes it.
    SharedPreviewHint(ClientConfig().SysLanguage())->ShowHint(text, 1);
}

}  // namespace zt
