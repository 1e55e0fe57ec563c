/*
 * Turns the preview and copy commands into windows and jobs. OpenPreviewWindow refuses a zero key,
 * lets SelectViewer pick a viewer from the probe and relation file, and refuses external
 * engineering viewers. Otherwise it builds the window through MakeViewWindow, hands it probe,
 * hint, name and parameters, shows it and starts its download with ShowHTML. TViewCopyJobs queues
 * copy commands and runs them one at a time on a TJob: the job downloads, its end callback opens
 * the copy with the desktop's handler and then starts the next queued command.
 */
#include "preview/ui/preview_open.h"

#include <QMessageBox>

#include "common/filetype.h"
#include "common/folders.h"
#include "preview/desktop_open.h"
#include "preview/ui/mail_preview_frm.h"
#include "preview/ui/pdf_preview_frm.h"
#include "preview/ui/view_preview_frm.h"
#include "preview/viewer_table.h"
#include "uikit/ui/uikit.h"

namespace zt {

namespace {

// Message boxes with no parent window; Ask offers no choice, shows the text as information and
// always answers Ok.
class TQtPreviewPrompter : public Prompter {
public:
    void Info(const std::string& caption, const std::string& text) override {
        QMessageBox::information(nullptr, uikit::Q(caption), uikit::Q(text));
    }
    void Error(const std::string& caption, const std::string& text) override {
        QMessageBox::critical(nullptr, uikit::Q(caption), uikit::Q(text));
    }
    bool YesNo(const std::string& caption, const std::string& text) override {
        return QMessageBox::question(nullptr, uikit::Q(caption), uikit::Q(text)) == QMessageBox::Yes;
    }
    Answer Ask(const std::string& caption, const std::string& text, const std::vector<Answer>&) override {
        Info(caption, text);
        return Answer::Ok;
    }
};

}  // namespace

std::unique_ptr<TPreviewBaseFrm> MakeViewWindow(const TPreviewFileType& type, const TPreviewServer& server,
                                                Prompter& prompt, QWidget* owner) {
    std::string ext = type.Ext;
    // Numbered Pro/ENGINEER names (part.prt.3) are shown as their type.
    if (type.Code != ExtToCode(type.Ext)) ext = ExtCodeToText(type.Code);
    const TViewFamily family = ViewerFamilyFor(ext);
    // The family alone picks the window class; the three converted families share one class that
    // is told which converter to run.
    switch (family) {
        case TViewFamily::Pdf: return std::make_unique<TPdfPreviewFrm>(server, prompt, owner);
        case TViewFamily::Office: {
            auto office = std::make_unique<TOfficeFilePreviewFrm>(server, prompt, owner);
            // Office windows also need the type code, which the family does not carry.
            office->FFileType = type.Code;
            return office;
        }
        case TViewFamily::LibreOffice:
        case TViewFamily::PostScript:
        case TViewFamily::Caj: return std::make_unique<TConvertPreviewFrm>(server, prompt, family, owner);
        case TViewFamily::Chm: return std::make_unique<TChmPreviewFrm>(server, prompt, owner);
        case TViewFamily::Image: return std::make_unique<TImagePreviewFrm>(server, prompt, owner);
        case TViewFamily::Text: return std::make_unique<TTextPreviewFrm>(server, prompt, owner);
        case TViewFamily::Mail: return std::make_unique<TEmlPreviewFrm>(server, prompt, owner);
        case TViewFamily::SavedPage: return std::make_unique<TMhtPreviewFrm>(server, prompt, owner);
        // Notice leaves the switch, as would any family not listed, and ends in the notice window
        // built from the extension's text.
        case TViewFamily::Notice: break;
    }
    return std::make_unique<TNoViewerFrm>(server, prompt, NoViewerNotice(ext, TPreviewTexts::For(server.Language)),
                                          owner);
}

TPreviewContext TPreviewContext::FromConfig() {
    TPreviewContext c;
    c.Server = TPreviewServer::FromConfig();
    return c;
}

TPreViewHint* SharedPreviewHint(THS_Language lang) {
    // QPointer turns null when the window is deleted, so the next call makes a new one; until then
    // the language of the call that created it decides caption and font for all callers.
    static QPointer<TPreViewHint> hint;
    if (!hint) hint = new TPreViewHint(lang);
    return hint;
}

Prompter& QtPreviewPrompter() {
    static TQtPreviewPrompter prompter;
    return prompter;
}

std::unique_ptr<TPreviewBaseFrm> OpenPreviewWindow(const TPreviewContext& ctx, int64_t fileKey, int32_t fileVer,
                                                   const std::string& fileName, const std::string& ctparams,
                                                   std::string& msg) {
    TPreviewTexts texts = TPreviewTexts::For(ctx.Server.Language);
    if (fileKey == 0) {
        msg = "File parameter error!";
        return nullptr;
    }
    TDesktopViewerProbe desktop;
    // The local probe lives only for SelectViewer's call; the window below gets ctx.Probe, which
    // may be null.
    TViewerProbe& probe = ctx.Probe ? *ctx.Probe : desktop;
    TFileTypeRelation relation(ctx.RelationPath.empty() ? GetConfigPath() + "FileTypeRelation.txt" : ctx.RelationPath);
    TPreviewFileType type = PreviewFileType(fileName);
    TViewerKind kind = SelectViewer(type.Ext, type.Code, probe, relation, ctx.Chooser);
    // VK_NONE is let through on purpose: the notice window explains the type instead of a bare
    // message.
    if (kind != VK_BUILTIN && kind != VK_NONE) {
        // AutoVue, eDrawings and CAXA do not exist on this desktop.
        msg = texts.EngineeringNotice;
        return nullptr;
    }
    // Every type, with or without a built-in window of its own, goes to the view of the table; a
    // type no view shows gets the notice window with its way out.
    std::unique_ptr<TPreviewBaseFrm> w;
    Prompter& prompt = ctx.Prompt ? *ctx.Prompt : QtPreviewPrompter();
    w = MakeViewWindow(type, ctx.Server, prompt, ctx.Owner);
    w->Probe = ctx.Probe;
    // A hint passed in the context wins over the shared one, so callers and tests can supply their
    // own.
    w->PreViewHintFrm = ctx.Hint ? ctx.Hint : SharedPreviewHint(ctx.Server.Language);
    w->FDocName = fileName;
    w->setWindowTitle(uikit::Q(fileName));
    w->ApplyParams(ParsePreviewParams(ctparams));
    // An empty QRect leaves the size the window's constructor set.
    if (!ctx.Bounds.isEmpty()) w->setGeometry(ctx.Bounds);
    w->show();
    w->raise();
    // Called after show() so the window is on screen while the download runs; the size is reset
    // after the download has started.
    w->ShowHTML(type.Code, fileVer, fileKey);
    w->ResetClientSize();
    return w;
}

namespace {
TViewCopy DesktopViewCopy() {
    return TViewCopy(TPreviewServer::FromConfig(), GetTempFolder(),
                     [](const std::string& path, std::string& reason) { return OpenWithDefaultHandler(path, reason); });
}
}  // namespace

// MakeCopy starts as DesktopViewCopy; the executor ties job callbacks to context's thread.
TViewCopyJobs::TViewCopyJobs(QObject* context, TDone done)
    : MakeCopy(DesktopViewCopy), FDone(std::move(done)), FExecutor(context) {
    FJob.Name = "view copy";
}

// A command only starts at once when no job runs; otherwise the running job's end callback picks
// it up through StartNext.
void TViewCopyJobs::Open(const std::string& cmd) {
    FWaiting.push_back(cmd);
    if (!FJob.Running()) StartNext();
}

void TViewCopyJobs::StartNext() {
    // An empty queue ends the chain of jobs.
    if (FWaiting.empty()) return;
    const std::string cmd = FWaiting.front();
    FWaiting.pop_front();
    // The settings are read here, on the interface thread; the job holds its own copy.
    auto copy = std::make_shared<TViewCopy>(MakeCopy ? MakeCopy() : DesktopViewCopy());
    // Shared so the job can fill in the failure text that its result then carries.
    auto msg = std::make_shared<std::string>();
    // Replaced at every start; it captures this, so the job must not end after the object is gone.
    FJob.OnEnd = [this, copy](const TJobEnd& end) {
        // A cancelled job reports nothing, yet the next queued command still starts.
        if (end.Code != JR_Cancelled) {
            // On success the text starts empty and OpenDownloaded fills in any reason the handler
            // gives.
            std::string text = end.Ok() ? std::string() : end.Text;
            // The desktop's handler is the interface's to call.
            const bool ok = end.Ok() && copy->OpenDownloaded(text);
            if (FDone) FDone(ok, text);
        }
        StartNext();
    };
    FJob.Start([copy, msg, cmd](TJobControl& job) {
        // A default TJobEnd means success; a failure is marked cancelled when the job was asked to
        // stop, else failed.
        if (copy->Download(cmd, *msg, &job.Transfer())) return TJobEnd{};
        return TJobEnd{job.Cancelled() ? JR_Cancelled : JR_Failed, *msg};
    });
}

}  // namespace zt
