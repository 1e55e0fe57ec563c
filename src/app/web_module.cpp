/*
 * Runs web commands. DoWebMessage pulls a waiting hand-off file into the queue, pops one command
 * and, under a hold, dispatches it through RunAction to a TWebActions implementation. Check-in,
 * cancel of check-out and clipboard upload first pass a TWebConsent question through Consent. Edit
 * commands either open an editor window or hand the document to the edit monitor through
 * PendingCommands and the clipboard. Windows returned by actions stay in PFrmList until EndSession
 * or the destructor closes them, and the hold count FHolds is shared through a weak pointer so
 * that releases can outlive the module.
 */
#include "app/web_module.h"

#include "common/folders.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt {

namespace {

// These are shown as hints and returned by DoWebMessage.
const char* const kParameterError = "Parameter error!";
const char* const kFileParameterError = "File parameter error!";

// A missing or non-numeric tag reads as 0, which every caller treats as "no key".
int64_t Key64(const std::string& cmd, const char* tag) { return StrToInt64Def(GetTagValue(cmd, tag), 0); }
// def lets a caller choose the value for a missing tag; Preview uses -1 for filever.
int32_t Int32(const std::string& cmd, const char* tag, int32_t def = 0) {
    return StrToIntDef(GetTagValue(cmd, tag), def);
}

// Keeps empty fields so positions line up: "a||b" gives "a", "", "b", and empty text gives one
// empty element.
std::vector<std::string> SplitKeep(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(sep, start);
        out.push_back(TrimControl(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

bool IsOfficeEditExt(const std::string& ext) {
    // Exact, case-sensitive match; EditFile lowercases the extension before calling.
    for (const char* e : {"doc", "docx", "xls", "xlsx", "xlsm", "ppt", "pptx", "dps", "wps", "et"})
        if (ext == e) return true;
    return false;
}

void PairBatchDownloadLists(const std::string& keys, const std::string& names, std::vector<std::string>& outKeys,
                            std::vector<std::string>& outNames) {
    outKeys.clear();
    outNames.clear();
    std::vector<std::string> k = SplitKeep(keys, '|');
    std::vector<std::string> n = SplitKeep(names, '|');
    for (size_t i = 0; i < k.size(); ++i) {
        // A name stays with its key by position even when keys are dropped: keys "1||3" and names
        // "a|b|c" give 1→a and 3→c.
        if (k[i].empty()) continue;
        outKeys.push_back(k[i]);
        // A missing name becomes empty, so both output lists keep equal length.
        outNames.push_back(i < n.size() ? ReplaceText(n[i], "&nbsp;", " ") : std::string());
    }
}

TWebModule::TWebModule(TWebActions& actions, Prompter& prompter, TWebModuleSettings settings, TWebCommand& queue,
                       std::string handOffPath, std::function<void(int)> sleepMs)
    : FActions(actions), FPrompter(prompter), FSettings(std::move(settings)), FQueue(queue),
      FHandOffPath(std::move(handOffPath)), FSleepMs(std::move(sleepMs)), FHS_Language(FSettings.Language),
      FClientPath(FSettings.ClientPath), FLastPreviewRect(FSettings.LastPreviewRect) {
    // Lets actions take holds; the destructor clears it, so the actions cannot call into a
    // destroyed module.
    FActions.HoldExecutor = [this] { return Hold(); };
}

TWebModule::~TWebModule() {
    FActions.HoldExecutor = nullptr;
    for (size_t i = 0; i < PFrmList.size(); ++i) {
        TWebWindow& w = *PFrmList[i];
        // Only the last window's bounds are stored, and only when StorePreviewRect is set.
        if (i + 1 == PFrmList.size() && FSettings.StorePreviewRect) {
            TRect r = w.BoundsRect();
            FSettings.StorePreviewRect(r.Left, r.Top, r.Width(), r.Height());
        }
        // ActiveX preview windows keep their document open; the others close their OLE object
        // before they are destroyed.
        if (!w.IsAxPreview()) w.CloseOleObject();
        PFrmList[i].reset();
    }
    PFrmList.clear();
}

void TWebModule::EndSession() {
    std::vector<std::unique_ptr<TWebWindow>> kept;
    for (std::unique_ptr<TWebWindow>& w : PFrmList) {
        // Editors that outlive the session move into kept; the rest close as in the destructor.
        if (w->OutlivesSession()) {
            kept.push_back(std::move(w));
            continue;
        }
        if (!w->IsAxPreview()) w->CloseOleObject();
        w.reset();
    }
    PFrmList = std::move(kept);
    FActions.EndSession();
}

void TWebModule::ShowHint(const std::string& text) {
    if (!text.empty()) FActions.ShowHint(text);
}

std::function<void()> TWebModule::Hold() {
    // Each hold raises the shared count; the release captures only a weak pointer, so it does
    // nothing once the module is gone.
    ++*FHolds;
    std::weak_ptr<int> holds = FHolds;
    auto released = std::make_shared<bool>(false);
    return [holds, released] {
        // The released flag makes repeated calls of one release lower the count only once.
        if (*released) return;
        *released = true;
        if (auto h = holds.lock()) --*h;
    };
}

std::string TWebModule::DoWebMessage() {
    // The file holds only the latest command: it is taken on every poll, also while a command's
    // window is open, so that a command sent meanwhile is not overwritten by the next one.
    TakeHandOffFile(FQueue, FHandOffPath, FSleepMs);
    TWebCmd command;
    // Reset before the hold check, so LastCode is 0 whenever nothing was popped.
    FLastCode = 0;
    // While held, the command stays queued for a later poll, which keeps the order.
    if (Held() || !FQueue.Pop(command)) return {};
    FLastCode = command.Code;
    // An empty text, such as one from an unreadable hand-off file, is rejected with a hint before
    // any action runs.
    if (command.Cmd.empty()) {
        ShowHint(kParameterError);
        return kParameterError;
    }
    // The poll can run again inside the command (the event loop of a modal dialog or question).
    const std::function<void()> release = Hold();
    std::string shown = Execute(command);
    // An action that leaves a window open keeps the executor held through its own hold after this
    // release.
    release();
    return shown;
}

std::string TWebModule::Execute(const TWebCmd& command) {
    std::string msg;
    // True means done with nothing to show; false shows msg, and ShowHint skips an empty one, so
    // most actions return false silently.
    if (RunAction(command, msg)) return {};
    ShowHint(msg);
    return msg;
}

TWebConsent TWebModule::MakeConsent() const {
    // Without a ServerId callback the id is empty, so nothing is remembered and every question is
    // asked.
    return TWebConsent(FHS_Language, FClientPath, FSettings.ServerId ? FSettings.ServerId() : std::string());
}

bool TWebModule::Consent(const TWebConsent& consent, const TConsentQuestion& question) {
    if (consent.Remembered(question.Code)) return true;
    bool dontAskAgain = false;
    if (!FActions.Confirm(question, dontAskAgain)) return false;
    // Stored only when the question offered the box; a failed store is ignored.
    if (dontAskAgain && !question.RememberText.empty()) consent.Remember(question.Code);
    return true;
}

void TWebModule::Place(std::unique_ptr<TWebWindow> window) {
    // Null windows, such as a preview with no suitable viewer, are not kept.
    if (window) PFrmList.push_back(std::move(window));
}

void TWebModule::EditFile(int code, const std::string& cmd, std::string& msg) {
    int64_t key = Key64(cmd, "filekey");
    if (key == 0) {
        msg = kFileParameterError;
        return;
    }
    std::string name = GetTagValue(cmd, "filename");
    // Lowercased so that "DOCX" matches IsOfficeEditExt.
    std::string ext = AsciiLower(ExtractFileExtNoDot(name));
    TEditPlacement place{FLastPreviewRect, name};
    // Code 15 with an Office type the editor accepts opens the built-in editor, and code 15 with
    // txt opens the text editor; everything else, including every code 26, goes to the edit
    // monitor.
    if (code == WC_EditOnline && IsOfficeEditExt(ext) && FActions.CanEditInOffice(ext)) {
        Place(FActions.OpenOfficeEditor(name, ext, key, place));
    } else if (code == WC_EditOnline && ext == "txt") {
        Place(FActions.OpenTextEditor(name, ext, key, place));
    } else {
        // The edit monitor takes it through the clipboard; in this process also directly, since the
        // clipboard may not be readable here (Wayland denies it to windows without focus).
        const std::string handOff = "[Key]" + std::to_string(key) + "[/Key][FileName]" + name + "[/FileName]";
        PendingCommands().InProcessEditCommand = handOff;
        // Noted before it reaches the clipboard, so a later clipboard poll finds it in
        // OwnClipboardTexts.
        NoteOwnClipboardText(PendingCommands(), handOff);
        FActions.SetClipboardText(handOff);
    }
}

bool TWebModule::RunAction(const TWebCmd& command, std::string& msg) {
    const std::string& cmd = command.Cmd;
    switch (command.Code) {
        case WC_ClipboardText:
        case WC_ClipboardText2:
            // A hand-off of this program: the batch editor or the edit monitor it leads to asks the
            // user before anything moves.
            NoteOwnClipboardText(PendingCommands(), cmd);
            // True shows no hint; false leaves msg empty, so no hint is shown either.
            return FActions.SetClipboardText(cmd);
        case WC_Preview: {
            int64_t key = Key64(cmd, "filekey");
            if (key == 0) {
                msg = kFileParameterError;
                return false;
            }
            // filever is -1 when missing; a null window is dropped by Place, and msg, if set, is
            // shown.
            Place(FActions.Preview(key, Int32(cmd, "filever", -1), GetTagValue(cmd, "filename"),
                                   GetTagValue(cmd, "ctparams"), FLastPreviewRect, msg));
            return false;
        }
        case WC_OpenViewCopy:
            if (Key64(cmd, "filekey") == 0) {
                msg = kFileParameterError;
                return false;
            }
            // The whole command text goes to the action, which reads its own tags.
            return FActions.OpenViewCopy(cmd, msg);
        case WC_EditOnline:
        case WC_EditInOwnProgram: EditFile(command.Code, cmd, msg); return false;
        case WC_SetCheckOutPath:
            FActions.SetCheckOutFolder(FSettings.WorkRoot ? FSettings.WorkRoot() : std::string(), FClientPath,
                                       Int32(cmd, "folderId"));
            return false;
        case WC_GetNewVer:
            FActions.GetLatestVersions(Int32(cmd, "ownerId"), FClientPath, Int32(cmd, "folderId"));
            return false;
        case WC_CheckOut:
        case WC_CancelCheckOut:
        case WC_CheckIn: {
            // Split at commas; the question pairs them by position.
            std::vector<std::string> keys = SplitText(GetTagValue(cmd, "fileKeys"), ',');
            std::vector<std::string> names = SplitText(GetTagValue(cmd, "fileName"), ',');
            if (command.Code == WC_CheckOut) {
                FActions.CheckOut(keys, names, FClientPath);  // its dialog is the question
                return false;
            }
            // Any page can send these: nothing is released or uploaded before the user agrees.
            const TWebConsent consent = MakeConsent();
            if (command.Code == WC_CancelCheckOut) {
                if (Consent(consent, consent.CancelCheckOutQuestion(keys, names)))
                    FActions.CancelCheckOut(keys, names, FClientPath);
            } else if (Consent(consent, consent.CheckInQuestion(keys, names))) {
                FActions.CheckIn(keys, names, FClientPath);
            }
            return false;
        }
        case WC_Capture:
            FActions.ScanAndUpload(Int32(cmd, "ownerId"), Int32(cmd, "folderId"), Int32(cmd, "arcid"));
            return false;
        case WC_ClipboardUpload: {
            const int32_t owner = Int32(cmd, "ownerId"), folder = Int32(cmd, "folderId");
            // The clipboard is read once, and these same paths are the ones uploaded.
            const std::vector<TClipboardFileInfo> files = FActions.ClipboardFiles();
            std::vector<std::string> paths;
            for (const auto& f : files) paths.push_back(f.Path);
            // The files listed are the files uploaded, whatever the clipboard holds by then.
            const TWebConsent consent = MakeConsent();
            // With no files the upload runs without a question, so its window can tell that there
            // is no file.
            if (paths.empty() || Consent(consent, consent.ClipboardUploadQuestion(files, owner, folder)))
                FActions.UploadClipboardFiles(owner, folder, paths);
            return false;
        }
        case WC_MailTest:
            if (FActions.TestMail(GetTagValue(cmd, "params"))) {
                // Only HSL_ENG gets English here; any other language gets Chinese, unlike
                // TWebConsentTexts::For, which defaults to English.
                if (FHS_Language == HSL_ENG)
                    FPrompter.Info("Notice",
                                   "test is passed, please return to save the settings and restart the service!");
                else FPrompter.Info("提示", "测试通过，请返回页面保存设置并重启文档服务！");
            }
            return false;
        case WC_BatchDownload: {
            std::vector<std::string> keys, names;
            // Splits at "|" and pairs by position, dropping pairs without a key.
            PairBatchDownloadLists(GetTagValue(cmd, "keys"), GetTagValue(cmd, "names"), keys, names);
            FActions.BatchDownload(keys, names);
            return false;
        }
        default: return false;  // unknown codes (0, 24, above 26) do nothing and show nothing
    }
}

}  // namespace zt
