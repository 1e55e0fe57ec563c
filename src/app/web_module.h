// The web-command executor: reads each command's parameters and hands the work to the window or
// feature that does it, through TWebActions. The windows implement TWebActions; tests record calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/web_command.h"
#include "app/web_consent.h"
#include "common/vocabulary.h"
#include "platform/interfaces.h"

namespace zt {

// A rectangle as left, top, right, bottom.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

// A preview or edit window opened by a command and kept by the executor until it ends.
class TWebWindow {
public:
    virtual ~TWebWindow() = default;
    virtual TRect BoundsRect() const = 0;
    // Windows of the ActiveX preview class keep their document open at shutdown.
    virtual bool IsAxPreview() const { return false; }
    // Whether the window stays when another user or server signs in: an editor does (closing it
    // would lose the user's edits; it goes on as the user it was opened for), a preview does not.
    virtual bool OutlivesSession() const { return false; }
    virtual void CloseOleObject() {}
};

// Where a new edit window goes: detached, normal style, sizeable, at this place, with the caption.
struct TEditPlacement {
    TRect Bounds;
    std::string Caption;
};

// One operation per command action. Each opens its window (owned by the main window) or does its
// work as its feature describes; failures inside those windows are reported by them.
class TWebActions {
public:
    virtual ~TWebActions() = default;
    // Codes 11, 12 and the edit hand-off of 15 and 26; false when the clipboard cannot be opened.
    virtual bool SetClipboardText(const std::string& text) = 0;
    // Code 13: the viewer chosen for the type, opened at bounds (the last preview window's place); null
    // with msg set when none is suitable.
    virtual std::unique_ptr<TWebWindow> Preview(int64_t fileKey, int32_t version, const std::string& fileName,
                                                const std::string& ctParams, const TRect& bounds, std::string& msg) = 0;
    // Code 14: a read-only copy opened in the registered program.
    virtual bool OpenViewCopy(const std::string& cmd, std::string& msg) = 0;
    // Code 15: the Office editor (non-embedded) and the text editor, shown, placed and editing.
    virtual std::unique_ptr<TWebWindow> OpenOfficeEditor(const std::string& fileName, const std::string& ext,
                                                         int64_t fileKey, const TEditPlacement& place) = 0;
    virtual std::unique_ptr<TWebWindow> OpenTextEditor(const std::string& fileName, const std::string& ext,
                                                       int64_t fileKey, const TEditPlacement& place) = 0;
    // Whether the Office editor can take this extension here; when it cannot, code 15 hands the
    // document to the edit monitor as code 26 does.
    virtual bool CanEditInOffice(const std::string& ext) { return true; }
    // Code 16, modal.
    virtual void SetCheckOutFolder(const std::string& workRoot, const std::string& clientPath, int32_t folderId) = 0;
    // Code 17, shown without waiting.
    virtual void GetLatestVersions(int32_t ownerId, const std::string& clientPath, int32_t folderId) = 0;
    // Codes 18 (modal, then the activity monitor to the front), 19 and 20.
    virtual void CheckOut(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                          const std::string& clientPath) = 0;
    virtual void CancelCheckOut(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                                const std::string& clientPath) = 0;
    virtual void CheckIn(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                         const std::string& clientPath) = 0;
    // Code 21: the scanner window, created on first use and reused.
    virtual void ScanAndUpload(int32_t ownerId, int32_t folderId, int32_t archiveId) = 0;
    // Code 22: the files on the clipboard (read, the clipboard left as it is), then the
    // clipboard-upload window, created on first use and reused, uploading exactly the files the user
    // agreed to (none: it tells that there is no file).
    virtual std::vector<TClipboardFileInfo> ClipboardFiles() { return {}; }
    virtual void UploadClipboardFiles(int32_t ownerId, int32_t folderId, const std::vector<std::string>& files) = 0;
    // A web command's question (web_consent.h), modal; true for yes. dontAskAgain is set from the box
    // when the question offers one. Without a dialog the answer is no.
    virtual bool Confirm(const TConsentQuestion& /*question*/, bool& dontAskAgain) {
        dontAskAgain = false;
        return false;
    }
    // Code 23: the mail-test window, modal; true when the test passed.
    virtual bool TestMail(const std::string& params) = 0;
    // Code 25: the batch-download dialog, modal, with key and name lists of equal length.
    virtual void BatchDownload(const std::vector<std::string>& keys, const std::vector<std::string>& names) = 0;
    // The preview-hint window, showing text on top.
    virtual void ShowHint(const std::string& text) = 0;
    // Another user or server signed in: the windows the actions opened for the earlier session and
    // still hold (latest versions, capture, clipboard upload) close.
    virtual void EndSession() {}

    // Set by the executor: keeps it from starting the next command until the returned release runs.
    // An action whose window stays open after the action returned (a modal dialog shown without
    // waiting) takes one and releases it when the window is gone. The release may run once, at any
    // time, also after the executor has ended.
    std::function<std::function<void()>()> HoldExecutor;
};

struct TWebModuleSettings {
    int Language = kDefaultLanguage;  // THS_Language
    std::string ClientPath;           // the config folder
    TRect LastPreviewRect;            // from PreviewRect (left, top, width, height)
    std::function<std::string()> WorkRoot;
    // The server of the session ("host:port"), for the answers remembered per server.
    std::function<std::string()> ServerId;
    // Stores the last window's left, top, width and height as PreviewRect and saves the settings.
    std::function<void(int left, int top, int width, int height)> StorePreviewRect;
};

class TWebModule {
public:
    TWebModule(TWebActions& actions, Prompter& prompter, TWebModuleSettings settings, TWebCommand& queue,
               std::string handOffPath, std::function<void(int)> sleepMs);
    // Stores the last window's place and closes the windows opened by commands, in order.
    ~TWebModule();
    TWebModule(const TWebModule&) = delete;
    TWebModule& operator=(const TWebModule&) = delete;

    // The web-command poll: takes a waiting hand-off file into the queue, pops one command and runs
    // it. Returns the hint shown ("" when none).
    std::string DoWebMessage();
    // Runs one command; returns the hint shown ("" when none).
    std::string Execute(const TWebCmd& command);
    void ShowHint(const std::string& text);
    // Another user or server signed in: the windows opened for the earlier session close, except
    // those that outlive it (editors), and the actions close theirs.
    void EndSession();

    // While held (a command runs, its modal window or a question is open), polls still take the
    // hand-off file into the queue but start no command: later commands wait, in order, until every
    // hold is released. Hold returns the release (once; safe after the executor has ended).
    std::function<void()> Hold();
    bool Held() const { return *FHolds > 0; }

    size_t OpenWindowCount() const { return PFrmList.size(); }
    // The code of the command the last poll took from the queue (0 when none).
    int LastCode() const { return FLastCode; }

private:
    bool RunAction(const TWebCmd& command, std::string& msg);
    void EditFile(int code, const std::string& cmd, std::string& msg);
    void Place(std::unique_ptr<TWebWindow> window);
    // Asks the question unless the user chose not to be asked again for this code and server.
    bool Consent(const TWebConsent& consent, const TConsentQuestion& question);
    TWebConsent MakeConsent() const;

    TWebActions& FActions;
    Prompter& FPrompter;
    TWebModuleSettings FSettings;
    TWebCommand& FQueue;
    std::string FHandOffPath;
    std::function<void(int)> FSleepMs;
    int FHS_Language;
    std::string FClientPath;
    TRect FLastPreviewRect;
    std::vector<std::unique_ptr<TWebWindow>> PFrmList;
    int FLastCode = 0;
    std::shared_ptr<int> FHolds = std::make_shared<int>(0);
};

// Extensions that code 15 opens in the built-in Office editor.
bool IsOfficeEditExt(const std::string& lowerExt);

// Code 25's lists: keys and names cut at "|" and paired by position; a pair without a key is
// dropped, "&nbsp;" (any case) in a name becomes a space.
void PairBatchDownloadLists(const std::string& keys, const std::string& names, std::vector<std::string>& outKeys,
                            std::vector<std::string>& outNames);

}  // namespace zt
