// Saved web pages (.mht) and mail messages (.eml): the body in a text browser that never reaches
// the network (only the message's own parts are shown), the mail's header rows and attachments.
#pragma once

#include <QLabel>
#include <QTextBrowser>
#include <QToolBar>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "preview/mail_message.h"
#include "preview/ui/preview_base_frm.h"

namespace zt {

// A text browser whose resources come from the message only.
class TMailBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TMailBrowser(QWidget* parent = nullptr);
    void SetMessage(const TMailMessage* msg) { FMsg = msg; }
    QVariant loadResource(int type, const QUrl& name) override;
    // True when the picture at src is one of the message's parts and decodes; the body keeps only
    // those, so a blocked or missing picture leaves no broken-picture mark.
    bool ShowsImage(const std::string& src) const;

private:
    const TMailPart* Part(const QUrl& name) const;
    const TMailMessage* FMsg = nullptr;
};

class TMhtPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    TMhtPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TMhtPreviewFrm() override;
    bool CheckViewer() override { return true; }
    void ShowLocalFile(uint32_t code, const std::string& path) override;
    void CloseOleObject() override;
    void Print(const std::string& effCode) override;
    TMailBrowser* Browser() const { return FBrowser; }
    const TMailMessage& Message() const { return FMsg; }

    QAction* PrintAction() const { return tbPrint; }

protected:
    bool LoadMessage(const std::string& path);
    QToolBar* FBar;
    QAction* tbPrint;
    QWidget* FHeader;
    TMailBrowser* FBrowser;
    TMailMessage FMsg;
};

class TEmlPreviewFrm : public TMhtPreviewFrm {
    Q_OBJECT
public:
    TEmlPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    void ShowLocalFile(uint32_t code, const std::string& path) override;
    // The header rows as shown ("label text" per row; attachments as their names).
    QStringList Rows() const;
    ~TEmlPreviewFrm() override;
    // What clicking an attachment label does. The first click asks the server for the download
    // right off this thread and returns; the attachments clicked until the answer comes are saved
    // and opened (or refused) then, in their order.
    void AttachmentClicked(const std::string& name);
    // The download right, asked of the server once per window on the job's thread (it gets copies
    // and the job's stop); tests give their own.
    std::function<bool(const TPreviewServer& server, int64_t fileKey, std::stop_token stop)> RightFetcher;
    // Opens a saved attachment (the desktop's default program by default).
    TDefaultOpener Opener;
    int RightQueries() const { return FRightQueries; }
    // From the first click until the right's answer has been applied.
    bool RightPending() const { return FRightJob && FRightJob->Running(); }

private:
    void AddRow(int& top, const std::string& label, const std::string& value);
    // Saves and opens the attachments of that name, or tells that the right is missing.
    void OpenAttachment(const std::string& name);
    std::optional<bool> FRight;
    int FRightQueries = 0;
    std::vector<std::string> FWaitingForRight;
    std::vector<QLabel*> FRowLabels;
    TQtOwnerExecutor FRightExecutor{this};
    // Given up, not waited for, when the window goes (it holds copies only).
    std::unique_ptr<TJob> FRightJob;
};

}  // namespace zt
