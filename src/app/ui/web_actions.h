// What web commands open in the desktop client: the windows of each command and the clipboard
// hand-offs.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/ui/qt_platform.h"
#include "app/web_module.h"
#include "preview/ui/preview_open.h"

namespace zt {

class TQtWebActions : public TWebActions {
public:
    explicit TQtWebActions(QWidget* owner = nullptr) : FOwner(owner) {}
    void SetOwner(QWidget* owner) { FOwner = owner; }

    bool SetClipboardText(const std::string& text) override;
    std::unique_ptr<TWebWindow> Preview(int64_t fileKey, int32_t version, const std::string& fileName,
                                        const std::string& ctParams, const TRect& bounds, std::string& msg) override;
    // Starts the copy's download as a job (true: nothing to show now); a failure shows as a hint.
    bool OpenViewCopy(const std::string& cmd, std::string& msg) override;
    std::unique_ptr<TWebWindow> OpenOfficeEditor(const std::string& fileName, const std::string& ext, int64_t fileKey,
                                                 const TEditPlacement& place) override;
    std::unique_ptr<TWebWindow> OpenTextEditor(const std::string& fileName, const std::string& ext, int64_t fileKey,
                                               const TEditPlacement& place) override;
    bool CanEditInOffice(const std::string& ext) override;
    void SetCheckOutFolder(const std::string& workRoot, const std::string& clientPath, int32_t folderId) override;
    void GetLatestVersions(int32_t ownerId, const std::string& clientPath, int32_t folderId) override;
    void CheckOut(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                  const std::string& clientPath) override;
    void CancelCheckOut(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                        const std::string& clientPath) override;
    void CheckIn(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                 const std::string& clientPath) override;
    void ScanAndUpload(int32_t ownerId, int32_t folderId, int32_t archiveId) override;
    std::vector<TClipboardFileInfo> ClipboardFiles() override;
    void UploadClipboardFiles(int32_t ownerId, int32_t folderId, const std::vector<std::string>& files) override;
    bool Confirm(const TConsentQuestion& question, bool& dontAskAgain) override;
    bool TestMail(const std::string& params) override;
    void BatchDownload(const std::vector<std::string>& keys, const std::vector<std::string>& names) override;
    void ShowHint(const std::string& text) override;
    void EndSession() override;

private:
    // Holds the executor until window is destroyed.
    void HoldWhileOpen(QWidget* window);
    QPointer<QWidget> FOwner;
    TQtClipboard FClipboard;
    // The latest-versions windows opened (closed when the session ends).
    std::vector<QPointer<QWidget>> FLatest;
    // Code 14's downloads, made when the first one is asked for.
    QObject FContext;
    std::unique_ptr<TViewCopyJobs> FViewCopies;
};

}  // namespace zt
