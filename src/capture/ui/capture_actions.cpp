/*
 * Keeps one capture window and one clipboard-upload window, each built on first use with the main
 * window as Qt parent and reused after. QPointer turns null when a window is destroyed, so one
 * freed with its owner is built again.
 */
#include "capture/ui/capture_actions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "capture/ui/twain_xe_frm.h"
#include "capture/ui/upload_drag_files_frm.h"
#include "common/clientconfig.h"

namespace zt {

namespace {
// The windows live with their owner (the main window) and are freed with it.
QPointer<TTwainXeFrm> gCapture;
QPointer<TUploadDragFilesFrm> gClipboard;
}  // namespace

void OpenCaptureWindow(QWidget* owner, TWindowServices services, int32_t ownerId, int32_t folderId, int32_t arcId) {
    if (!gCapture) {
        gCapture = new TTwainXeFrm(services, ClientConfig().SysLanguage(), TCaptureDeps::Desktop(), owner);
        gCapture->ShowUploadPanel();
    }
    // Set on every call, so a reused window targets the latest destination.
    gCapture->UploadOwnerId = ownerId;
    gCapture->UploadFolderId = folderId;
    gCapture->ArcId = arcId;
    gCapture->show();
    gCapture->raise();
    gCapture->activateWindow();
}

void UploadClipboardFilesWindow(QWidget* owner, TWindowServices services, int32_t ownerId, int32_t folderId,
                                const std::vector<std::string>& files) {
    if (!gClipboard) {
        gClipboard = new TUploadDragFilesFrm(services, ClientConfig().SysLanguage(),
                                             std::make_unique<TServerUploadRemote>(40000), owner);
    }
    gClipboard->SetDestination(ownerId, folderId);
    gClipboard->show();
    gClipboard->raise();
    // Emptied only when files were passed, before the upload starts.
    if (!files.empty()) QGuiApplication::clipboard()->clear();
    TListedFileSource listed(files);
    gClipboard->Uplad(listed);
}

void CloseCaptureWindows() {
    for (QWidget* w : {static_cast<QWidget*>(gCapture.data()), static_cast<QWidget*>(gClipboard.data())}) {
        if (!w) continue;
        w->hide();
        // deleteLater frees them from the event loop; clearing the pointers at once makes the next
        // command build new windows even before then.
        w->deleteLater();
    }
    gCapture = nullptr;
    gClipboard = nullptr;
}

}  // namespace zt
