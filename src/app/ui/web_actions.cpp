#include "app/ui/web_actions.h"

#include <QLabel>
#include <QTimer>

#include "capture/ui/capture_actions.h"
#include "latest/ui/get_new_ver_frm.h"
#include "mail/ui/smtp_test_frm.h"
#include "vc/ui/batch_download_frm.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/vc_web.h"

namespace zt {

namespace {
// The Qt services of the windows that web commands open (one set for the program).
TWindowServices VcServices(QWidget* owner) {
    static TQtServices services(owner);
    return services.Bundle();
}
}  // namespace

void TQtWebActions::NotYet(const char* what) { qCInfo(lcZtApp) << "web command action not available yet:" << what; }

bool TQtWebActions::SetClipboardText(const std::string& text) {
    FClipboard.SetText(text);
    return true;
}

std::unique_ptr<TWebWindow> TQtWebActions::Preview(int64_t, int32_t, const std::string&, const std::string&,
                                                   std::string&) {
    NotYet("preview");
    return nullptr;
}

bool TQtWebActions::OpenViewCopy(const std::string&, std::string&) {
    NotYet("view copy");
    return true;
}

std::unique_ptr<TWebWindow> TQtWebActions::OpenOfficeEditor(const std::string&, const std::string&, int64_t,
                                                            const TEditPlacement&) {
    NotYet("office editor");
    return nullptr;
}

std::unique_ptr<TWebWindow> TQtWebActions::OpenTextEditor(const std::string&, const std::string&, int64_t,
                                                          const TEditPlacement&) {
    NotYet("text editor");
    return nullptr;
}

void TQtWebActions::SetCheckOutFolder(const std::string& workRoot, const std::string& clientPath, int32_t folderId) {
    vcui::SetCheckOutFolder(FOwner, VcServices(FOwner), workRoot, clientPath, folderId);
}
void TQtWebActions::GetLatestVersions(int32_t ownerId, const std::string& clientPath, int32_t folderId) {
    latestui::GetLatestVersions(FOwner, VcServices(FOwner), vcui::WebMonitor(), ownerId, clientPath, folderId);
}
void TQtWebActions::CheckOut(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                             const std::string& clientPath) {
    vcui::CheckOut(FOwner, VcServices(FOwner), vcui::WebMonitor(), keys, names, clientPath);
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
void TQtWebActions::UploadClipboardFiles(int32_t ownerId, int32_t folderId) {
    UploadClipboardFilesWindow(FOwner, VcServices(FOwner), ownerId, folderId);
}
bool TQtWebActions::TestMail(const std::string& params) {
    return mailui::TestMail(FOwner, VcServices(FOwner), params);
}
void TQtWebActions::BatchDownload(const std::vector<std::string>& keys, const std::vector<std::string>& names) {
    vcui::BatchDownload(FOwner, VcServices(FOwner), vcui::WebMonitor(), keys, names);
}

void TQtWebActions::ShowHint(const std::string& text) {
    if (text.empty()) return;
    qCInfo(lcZtApp) << "hint:" << text.c_str();
    // A small stay-on-top note that goes away by itself.
    auto* hint = new QLabel(QString::fromStdString(text), nullptr,
                            Qt::ToolTip | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    hint->setAttribute(Qt::WA_DeleteOnClose);
    hint->setMargin(8);
    hint->adjustSize();
    hint->show();
    hint->raise();
    QTimer::singleShot(4000, hint, &QWidget::close);
}

}  // namespace zt
