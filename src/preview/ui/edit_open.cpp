/*
 * Opens the two edit windows for a file. Each builds its window with the context's server and
 * prompter, or the Qt prompter when none is given, shows it, places it from Bounds, sets the
 * caption, starts Edit and returns ownership. The Office window is placed before Edit and keeps
 * its own height. The text window runs Edit first and takes the whole of Bounds.
 */
#include "preview/ui/edit_open.h"

#include "preview/ui/office_file_edit_frm.h"
#include "preview/ui/preview_open.h"
#include "preview/ui/text_file_edit_frm.h"
#include "uikit/ui/uikit.h"

namespace zt {

TEditContext TEditContext::FromConfig() {
    TEditContext c;
    c.Server = TPreviewServer::FromConfig();
    return c;
}

bool OfficeEditorTakes(const std::string& ext, bool headless) {
    // wps, et and dps are refused before LibreOffice is checked at all.
    if (ext == "wps" || ext == "et" || ext == "dps") return false;
    return OfficeBridgeAvailable(headless);
}

std::unique_ptr<TFileEditBaseFrm> OpenOfficeEditWindow(const TEditContext& ctx, int64_t fileKey,
                                                       const std::string& fileName, const std::string& ext) {
    Prompter& prompt = ctx.Prompt ? *ctx.Prompt : QtPreviewPrompter();
    auto w = std::make_unique<TOfficeFileEditFrm>(ctx.Server, prompt);
    w->BridgeOptions = ctx.Bridge;
    w->FIsActvieX = false;
    w->show();
    // The document has a window of its own: this one keeps the place, not the height.
    if (!ctx.Bounds.isEmpty()) w->setGeometry(ctx.Bounds.left(), ctx.Bounds.top(), ctx.Bounds.width(), w->height());
    w->setWindowTitle(uikit::Q(ctx.Caption));
    w->raise();
    w->plToolbar->show();
    // Edit runs after show and placing, so the download starts with the window already visible.
    w->Edit(fileKey, fileName, ext);
    w->ResetClientSize();
    return w;
}

std::unique_ptr<TFileEditBaseFrm> OpenTextEditWindow(const TEditContext& ctx, int64_t fileKey,
                                                     const std::string& fileName, const std::string& ext) {
    Prompter& prompt = ctx.Prompt ? *ctx.Prompt : QtPreviewPrompter();
    auto w = std::make_unique<TTextFileEditFrm>(ctx.Server, prompt);
    w->FIsActvieX = false;
    w->show();
    w->Edit(fileKey, fileName, ext);
    w->plToolbar->show();
    // Takes the full rectangle, height included, unlike the Office window.
    if (!ctx.Bounds.isEmpty()) w->setGeometry(ctx.Bounds);
    w->setWindowTitle(uikit::Q(ctx.Caption));
    w->raise();
    w->ResetClientSize();
    return w;
}

}  // namespace zt
