/*
 * Shows saved web pages and mail messages parsed from a local file. LoadMessage parses into FMsg,
 * points the TMailBrowser at it and gives the browser the body HTML with unshowable pictures
 * removed. The browser answers each resource request through Part, so the body only draws on data
 * already in FMsg. TEmlPreviewFrm adds header rows and attachment links inside FHeader. A click on
 * an attachment asks once, on a job, for the download right and queues names clicked meanwhile;
 * OpenAttachment then writes each matching part under FRoot and hands it to Opener.
 */
#include "preview/ui/mail_preview_frm.h"

#include <unistd.h>
#include <QImage>
#include <QPrinter>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "common/folders.h"
#include "common/textfile.h"
#include "preview/desktop_open.h"
#include "preview/html_text.h"
#include "uikit/ui/colours.h"
#include "uikit/ui/uikit.h"

namespace zt {

// Clicked links are not followed by the browser, so a click neither navigates away from the
// message nor opens an outside program.
TMailBrowser::TMailBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

// Null while no message is set. The URL's whole text is tried first; a cid: URL gets a second
// lookup under "cid:" followed by the URL's path.
const TMailPart* TMailBrowser::Part(const QUrl& name) const {
    if (!FMsg) return nullptr;
    const TMailPart* part = FMsg->FindResource(uikit::S(name.toString()));
    if (!part && name.scheme() == "cid") part = FMsg->FindResource("cid:" + uikit::S(name.path()));
    return part;
}

// The resource type is ignored: pictures, style sheets and any other kind all go through the same
// part lookup.
QVariant TMailBrowser::loadResource(int, const QUrl& name) {
    // Only the message's own parts; nothing is fetched from disk or the network.
    const TMailPart* part = Part(name);
    // An unknown name yields an empty QVariant, so the browser gets nothing for it.
    if (!part) return {};
    return QByteArray(part->Data.data(), static_cast<qsizetype>(part->Data.size()));
}

// An empty src counts as not shown without a lookup. The length is capped at INT32_MAX because
// QImage::fromData takes an int. A part that does not decode as a picture counts as not shown.
bool TMailBrowser::ShowsImage(const std::string& src) const {
    const TMailPart* part = src.empty() ? nullptr : Part(QUrl(uikit::Q(src)));
    return part && !QImage::fromData(reinterpret_cast<const uchar*>(part->Data.data()),
                                     static_cast<int>(std::min<size_t>(part->Data.size(), INT32_MAX)))
                        .isNull();
}

TMhtPreviewFrm::TMhtPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TPreviewBaseFrm(std::move(server), prompt, parent) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    FBar = new QToolBar(this);
    uikit::StyleToolBar(FBar);
    tbPrint = FBar->addAction(uikit::Icon("print"), uikit::Q(Texts.Print), this, [this] { Print(""); });
    // The print action stays hidden until LoadMessage knows FCanPrint.
    FBar->setVisible(false);
    lay->addWidget(FBar);
    FHeader = new QWidget(this);
    // An empty strip of height 0 until a subclass fills it with header rows and sets its height.
    FHeader->setFixedHeight(0);
    lay->addWidget(FHeader);
    FBrowser = new TMailBrowser(this);
    FBrowser->setAccessibleName("mail body");
    lay->addWidget(FBrowser, 1);
    resize(900, 700);
    uikit::NameControls(this);
}

TMhtPreviewFrm::~TMhtPreviewFrm() {
    // The browser outlives the message by a moment (children go last) and may still ask for parts.
    FBrowser->SetMessage(nullptr);
    TMhtPreviewFrm::CloseOleObject();
}

bool TMhtPreviewFrm::LoadMessage(const std::string& path) {
    std::string error;
    // FMsg is handed to the browser even when parsing fails; only on success is the body set.
    bool ok = ParseMailFile(path, FMsg, error);
    FBrowser->SetMessage(&FMsg);
    FBar->setVisible(FCanPrint);  // the page decides whether the message may be printed
    // Read-only without the copy right leaves only mouse link interaction, so text cannot be
    // selected.
    if (FDocReadonly && !CopyAllowed()) FBrowser->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    if (ok) {
        // Lets DropUnshownImages ask the browser whether each picture source resolves to a part
        // that decodes.
        auto shown = [this](const std::string& src) { return FBrowser->ShowsImage(src); };
        FBrowser->setHtml(uikit::Q(DropUnshownImages(FMsg.BodyHtml, shown)));
    }
    HideHint();
    return ok;
}

void TMhtPreviewFrm::ShowLocalFile(uint32_t, const std::string& path) {
    bool ok = LoadMessage(path);
    // A failed parse shows the not-complete hint; Loaded reports the result either way.
    if (!ok) Hint(Texts.WLS_Not_Complete, 1);
    emit Loaded(ok);
}

void TMhtPreviewFrm::CloseOleObject() {
    if (!FLocalFileName.empty()) ::unlink(FLocalFileName.c_str());
}

void TMhtPreviewFrm::Print(const std::string& effCode) {
    if (!FCanPrint) {
        FPrompt.Info(Texts.WLS_Hint, Texts.WLS_CancelPrint);
        return;
    }
    QPrinter printer;
    // The page count given to PreparePrint is at least 1, even for an empty body.
    if (!PreparePrint(printer, qMax(1, FBrowser->document()->pageCount()))) return;
    FBrowser->document()->print(&printer);
    // The base class's Print runs only after the document has been sent to the printer.
    TPreviewBaseFrm::Print(effCode);
}

TEmlPreviewFrm::TEmlPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TMhtPreviewFrm(std::move(server), prompt, parent) {
    // The job gets copies of the server and file key plus the job's stop token.
    RightFetcher = [](const TPreviewServer& server, int64_t fileKey, std::stop_token stop) {
        return FetchDownloadRight(server, fileKey, std::move(stop));
    };
    Opener = [](const std::string& path, std::string& reason) { return OpenWithDefaultHandler(path, reason); };
}

TEmlPreviewFrm::~TEmlPreviewFrm() {
    if (FRightJob) FRightJob->Abandon();
}

void TEmlPreviewFrm::AddRow(int& top, const std::string& label, const std::string& value) {
    // "Date:" needs a space before its value; the full-width "：" carries its own.
    bool asciiColon = !label.empty() && label.back() == ':';
    auto* l = new QLabel(uikit::Q(label + (asciiColon ? " " : "") + value), FHeader);
    l->move(12, top);
    l->adjustSize();
    l->show();
    FRowLabels.push_back(l);
    // Rows are 24 pixels apart: starting at 8, the third row sits at 56.
    top += 24;
}

// Rows stack from y=8: Date always, To, From and Cc only when not empty, then one link per
// attachment beside the caption. With a date, a To line and two attachments, top goes 8, 32, 56,
// 80, 104, and FHeader becomes 104 high.
void TEmlPreviewFrm::ShowLocalFile(uint32_t, const std::string& path) {
    bool ok = LoadMessage(path);
    if (ok) {
        int top = 8;
        AddRow(top, Texts.WLS_Date, FMsg.Date);
        if (!FMsg.To.empty()) AddRow(top, Texts.WLS_To, FMsg.To);
        if (!FMsg.From.empty()) AddRow(top, Texts.WLS_From, FMsg.From);
        if (!FMsg.Cc.empty()) AddRow(top, Texts.CopyLine, FMsg.Cc);
        if (!FMsg.Attachments.empty()) {
            auto* label = new QLabel(uikit::Q(Texts.WLS_Attachment), FHeader);
            label->move(12, top);
            label->show();
            FRowLabels.push_back(label);
            for (const TMailPart& part : FMsg.Attachments) {
                auto* link = new QLabel(FHeader);
                link->setTextFormat(Qt::RichText);
                // The navy link colour is passed through uikit::Readable against the header's
                // background colour.
                const QColor navy = uikit::Readable(QColor(0, 0, 0x80), FHeader->palette().color(QPalette::Window));
                link->setText("<a href=\"#\" style=\"color:" + navy.name() + "; text-decoration:underline\">" +
                              uikit::Q(part.FileName).toHtmlEscaped() + "</a>");
                link->setAccessibleName(uikit::Q(part.FileName));
                link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
                // Captured by value, so the click handler holds its own copy of the name.
                std::string name = part.FileName;
                connect(link, &QLabel::linkActivated, this, [this, name] { AttachmentClicked(name); });
                // Links sit right of the caption, at least at x=60: a caption 30 pixels wide gives
                // max(60, 12+30+6)=60, one 80 wide gives 98.
                link->move(qMax(60, 12 + label->sizeHint().width() + 6), top);
                link->adjustSize();
                link->show();
                FRowLabels.push_back(link);
                top += 24;
            }
        } else {
            top += 0;
        }
        FHeader->setFixedHeight(top);
        uikit::NameControls(this);
    } else {
        Hint(Texts.WLS_Not_Complete, 1);
    }
    emit Loaded(ok);
}

QStringList TEmlPreviewFrm::Rows() const {
    QStringList rows;
    for (QLabel* l : FRowLabels) rows << (l->accessibleName().isEmpty() ? l->text() : l->accessibleName());
    return rows;
}

void TEmlPreviewFrm::AttachmentClicked(const std::string& name) {
    // Once the answer is known, every click opens at once.
    if (FRight.has_value()) return OpenAttachment(name);
    FWaitingForRight.push_back(name);
    if (RightPending()) return;  // the answer on its way opens this one too
    // Counts started queries; a new one starts only when no job is running and no answer is stored
    // yet.
    ++FRightQueries;
    // The job writes its answer into this shared bool and does not touch the window itself; OnEnd
    // reads it.
    auto right = std::make_shared<bool>(false);
    FRightJob = std::make_unique<TJob>(FRightExecutor);
    FRightJob->Name = "download right";
    FRightJob->OnEnd = [this, right](const TJobEnd& end) {
        // A failed or cancelled job stores false, so the queued names get the refusal message.
        FRight = end.Ok() && *right;
        std::vector<std::string> names;
        // The queue is emptied before opening, and each name is opened in the order it was
        // clicked.
        names.swap(FWaitingForRight);
        for (const std::string& n : names) OpenAttachment(n);
    };
    FRightJob->Start([right, fetch = RightFetcher, server = FServer, key = FFileId](TJobControl& job) {
        *right = fetch && fetch(server, key, job.Stop());
        return job.Cancelled() ? TJobEnd{JR_Cancelled, ""} : TJobEnd{};
    });
}

void TEmlPreviewFrm::OpenAttachment(const std::string& name) {
    // Called only after FRight holds a value; a refused right gives one message per call.
    if (!*FRight) {
        FPrompt.Info("", Texts.WLS_NoDP);
        return;
    }
    for (const TMailPart* part : FMsg.AttachmentsNamed(name)) {
        // Only the name ExtractFileName returns is used, and empty, "." and ".." are skipped, so
        // the copy is written straight into FRoot.
        std::string file = ExtractFileName(part->FileName);
        if (file.empty() || file == "." || file == "..") continue;
        std::string dest = FRoot + file;
        try {
            // Written readable and writable by the owner only; a part that fails to write is
            // skipped without a message.
            WriteFileAtomic(dest, part->Data, 0600);
        } catch (...) {
            continue;
        }
        std::string reason;
        // The reason Opener gives is not shown to the user.
        if (Opener) Opener(dest, reason);
    }
}

}  // namespace zt
