#include "app/ui/web_actions.h"

#include <QLabel>
#include <QTimer>

#include "preview/ui/preview_open.h"

namespace zt {

void TQtWebActions::NotYet(const char* what) { qCInfo(lcZtApp) << "web command action not available yet:" << what; }

bool TQtWebActions::SetClipboardText(const std::string& text) {
    FClipboard.SetText(text);
    return true;
}

namespace {
// A preview window kept by the executor until the program ends.
class TPreviewWebWindow : public TWebWindow {
public:
    explicit TPreviewWebWindow(std::unique_ptr<TPreviewBaseFrm> w) : FFrm(std::move(w)) {}
    TRect BoundsRect() const override {
        QRect g = FFrm->geometry();
        return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    void CloseOleObject() override { FFrm->CloseOleObject(); }

private:
    std::unique_ptr<TPreviewBaseFrm> FFrm;
};
}  // namespace

std::unique_ptr<TWebWindow> TQtWebActions::Preview(int64_t fileKey, int32_t version, const std::string& fileName,
                                                   const std::string& ctParams, std::string& msg) {
    TPreviewContext ctx = TPreviewContext::FromConfig();
    auto w = OpenPreviewWindow(ctx, fileKey, version, fileName, ctParams, msg);
    return w ? std::make_unique<TPreviewWebWindow>(std::move(w)) : nullptr;
}

bool TQtWebActions::OpenViewCopy(const std::string& cmd, std::string& msg) { return OpenViewCopyCommand(cmd, msg); }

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
void TQtWebActions::ScanAndUpload(int32_t, int32_t, int32_t) { NotYet("scan"); }
void TQtWebActions::UploadClipboardFiles(int32_t, int32_t) { NotYet("clipboard upload"); }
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
