#include "app/ui/web_actions.h"

#include "capture/ui/capture_actions.h"

#include <QLabel>
#include <QTimer>

namespace zt {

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

void TQtWebActions::SetCheckOutFolder(const std::string&, const std::string&, int32_t) { NotYet("check-out folder"); }
void TQtWebActions::GetLatestVersions(int32_t, const std::string&, int32_t) { NotYet("latest versions"); }
void TQtWebActions::CheckOut(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&) {
    NotYet("check out");
}
void TQtWebActions::CancelCheckOut(const std::vector<std::string>&, const std::vector<std::string>&,
                                   const std::string&) {
    NotYet("cancel check-out");
}
void TQtWebActions::CheckIn(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&) {
    NotYet("check in");
}
void TQtWebActions::ScanAndUpload(int32_t ownerId, int32_t folderId, int32_t archiveId) {
    static TQtServices services;
    OpenCaptureWindow(FOwner, services.Bundle(), ownerId, folderId, archiveId);
}
void TQtWebActions::UploadClipboardFiles(int32_t ownerId, int32_t folderId) {
    static TQtServices services;
    UploadClipboardFilesWindow(FOwner, services.Bundle(), ownerId, folderId);
}
bool TQtWebActions::TestMail(const std::string&) {
    NotYet("mail test");
    return false;
}
void TQtWebActions::BatchDownload(const std::vector<std::string>&, const std::vector<std::string>&) {
    NotYet("batch download");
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
