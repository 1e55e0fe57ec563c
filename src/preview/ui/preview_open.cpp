#include "preview/ui/preview_open.h"

#include <QMessageBox>

#include "common/filetype.h"
#include "common/folders.h"
#include "preview/desktop_open.h"
#include "preview/ui/mail_preview_frm.h"
#include "preview/ui/pdf_preview_frm.h"
#include "uikit/ui/uikit.h"

namespace zt {

namespace {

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

bool Is(const std::string& ext, std::initializer_list<const char*> list) {
    for (const char* e : list) {
        if (ext == e) return true;
    }
    return false;
}

// The notice of a viewer that does not exist on this desktop ("" when the type has one).
std::string MissingViewerNotice(const std::string& ext, const TPreviewTexts& t) {
    if (Is(ext, {"mpp", "mppx"})) return t.NeedProject;
    if (ext == "cdr") return t.NeedCorel;
    if (ext == "ceb") return t.NeedCeb;
    if (Is(ext, {"caj", "kdh"})) return t.NeedCaj;
    if (Is(ext, {"exb", "dwg"})) return t.NeedCaxa;
    if (ext == "gwd") return t.NeedGwd;
    if (Is(ext, {"gd", "gw", "ifr", "sep"})) return t.NeedSursen;
    return {};
}

}  // namespace

TPreviewContext TPreviewContext::FromConfig() {
    TPreviewContext c;
    c.Server = TPreviewServer::FromConfig();
    return c;
}

TPreViewHint* SharedPreviewHint(THS_Language lang) {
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
    TViewerProbe& probe = ctx.Probe ? *ctx.Probe : desktop;
    TFileTypeRelation relation(ctx.RelationPath.empty() ? GetConfigPath() + "FileTypeRelation.txt" : ctx.RelationPath);
    TPreviewFileType type = PreviewFileType(fileName);
    TViewerKind kind = SelectViewer(type.Ext, type.Code, probe, relation, ctx.Chooser);
    if (kind != VK_BUILTIN) {
        // AutoVue, eDrawings and CAXA do not exist on this desktop.
        msg = texts.EngineeringNotice;
        return nullptr;
    }
    std::string notice = MissingViewerNotice(type.Ext, texts);
    if (!notice.empty()) {
        msg = notice;  // nothing is downloaded
        return nullptr;
    }
    Prompter& prompt = ctx.Prompt ? *ctx.Prompt : QtPreviewPrompter();
    const std::string& ext = type.Ext;
    std::unique_ptr<TPreviewBaseFrm> w;
    if (Is(ext, {"doc", "docx", "dotx", "wps", "xls", "xlsx", "xlsm", "et", "ppt", "pptx", "pps", "dps", "vsd", "vsdx",
                 "rtf"})) {
        auto office = std::make_unique<TOfficeFilePreviewFrm>(ctx.Server, prompt, ctx.Owner);
        office->FFileType = type.Code;
        w = std::move(office);
    } else if (Is(ext, {"pdf", "ai"})) {
        w = std::make_unique<TPdfPreviewFrm>(ctx.Server, prompt, ctx.Owner);
    } else if (ext == "mht") {
        w = std::make_unique<TMhtPreviewFrm>(ctx.Server, prompt, ctx.Owner);
    } else if (ext == "eml") {
        w = std::make_unique<TEmlPreviewFrm>(ctx.Server, prompt, ctx.Owner);
    } else if (ext == "chm") {
        // The help file opens in the desktop's help viewer.
        TPreviewBaseFrm plain(ctx.Server, prompt);
        plain.FHashPs = ExtractHashPs(ctparams);
        std::string dest, error, reason;
        if (!plain.DownloadFile2(fileKey, fileVer, ".chm", dest, error)) {
            msg = error;
        } else if (!OpenWithDefaultHandler(dest, reason)) {
            msg = reason.empty() ? texts.OpenFailed : reason;
        }
        return nullptr;
    } else {
        return nullptr;
    }
    w->Probe = ctx.Probe;
    w->PreViewHintFrm = ctx.Hint ? ctx.Hint : SharedPreviewHint(ctx.Server.Language);
    w->setWindowTitle(uikit::Q(fileName));
    w->ApplyParams(ParsePreviewParams(ctparams));
    if (!ctx.Bounds.isEmpty()) w->setGeometry(ctx.Bounds);
    w->show();
    w->raise();
    w->ShowHTML(type.Code, fileVer, fileKey);
    w->ResetClientSize();
    return w;
}

bool OpenViewCopyCommand(const std::string& cmd, std::string& msg) {
    TViewCopy copy(TPreviewServer::FromConfig(), GetTempFolder(),
                   [](const std::string& path, std::string& reason) { return OpenWithDefaultHandler(path, reason); });
    return copy.Open(cmd, msg);
}

}  // namespace zt
