/*
 * Built-in preview windows for types without a page view of their own, plus the parts they share.
 * Each ShowLocalFile receives the downloaded file, runs the slow step in FJob off the interface
 * thread, and in the completion on the interface thread removes the download, fills its view and
 * emits Loaded with the outcome. The conversion window turns office, PostScript and CAJ files into
 * a PDF in a timestamped folder shown by its PDF base; pictures become pages; text is decoded;
 * help files are served page by page from their reader. When nothing can be shown, TNoticePanel
 * says why, lists the document's details and offers a read-only copy.
 */
#include "preview/ui/view_preview_frm.h"

#include <unistd.h>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QPrinter>
#include <QSplitter>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "common/datetime.h"
#include "common/filetype.h"
#include "common/folders.h"
#include "common/textfile.h"
#include "preview/edit_text_codec.h"
#include "preview/office_convert.h"
#include "preview/ui/preview_open.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

namespace {

// The first bytes of a file (at most limit).
std::string ReadHead(const std::string& path, size_t limit) {
    // A 100-byte file with limit 4096 gives 100 bytes; a file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void RemoveTree(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    // The error_code overload swallows failures, so a folder that is gone or locked is left as it
    // is.
    std::filesystem::remove_all(dir, ec);
}

// The text a read-only page leaves to the mouse: links, but no selection unless copying is allowed.
void ApplyTextLocks(QWidget* view, bool readOnly, bool copyAllowed) {
    Qt::TextInteractionFlags flags = Qt::TextBrowserInteraction;
    // Only a read-only page that forbids copying loses selection: the browser keeps its links, the
    // plain text box gets no interaction at all.
    if (readOnly && !copyAllowed) flags = Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    if (auto* browser = qobject_cast<QTextBrowser*>(view)) browser->setTextInteractionFlags(flags);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(view))
        edit->setTextInteractionFlags(readOnly && !copyAllowed
                                          ? Qt::NoTextInteraction
                                          : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// A tool bar with the Print action, shown when the page allows printing.
QAction* AddPrintBar(TPreviewBaseFrm* w, QVBoxLayout* lay, QToolBar*& bar, const TPreviewTexts& t) {
    bar = new QToolBar(w);
    uikit::StyleToolBar(bar);
    lay->addWidget(bar);
    // The bar's Print passes an empty effCode.
    QAction* print = bar->addAction(uikit::Icon("print"), Q(t.Print), w, [w] { w->Print(""); });
    // Hidden until ShowLocalFile knows whether the page allows printing.
    bar->setVisible(false);
    return print;
}

}  // namespace

// ---- progress ----

TViewProgress::TViewProgress(const TPreviewTexts& texts, QWidget* parent) : QWidget(parent), FText(texts.Converting) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(8, 4, 8, 4);
    FLabel = new QLabel(Q(FText), this);
    FBar = new QProgressBar(this);
    FBar->setRange(0, 0);  // a conversion does not say how far it is
    FBar->setAccessibleName(Q(FText));
    FCancel = new QPushButton(Q(texts.Cancel), this);
    lay->addWidget(FLabel);
    lay->addWidget(FBar, 1);
    lay->addWidget(FCancel);
    connect(FCancel, &QPushButton::clicked, this, &TViewProgress::CancelPressed);
    FTick.setInterval(1000);
    // Counts whole seconds: after three ticks the label reads the converting text followed by " 3
    // s".
    connect(&FTick, &QTimer::timeout, this, [this] {
        ++FSeconds;
        FLabel->setText(Q(FText) + QString(" %1 s").arg(FSeconds));
    });
    setVisible(false);
}

void TViewProgress::Begin() {
    // Restarts the count for each conversion.
    FSeconds = 0;
    FLabel->setText(Q(FText));
    FTick.start();
    setVisible(true);
}

void TViewProgress::End() {
    FTick.stop();
    setVisible(false);
}

// ---- notice ----

TNoticePanel::TNoticePanel(TPreviewBaseFrm& owner, QWidget* parent)
    : QWidget(parent), FOwner(owner), FCopies(this, [this](bool ok, const std::string& msg) {
          // Only failures are reported; a copy that opened needs no message.
          if (!ok) FOwner.Prompt().Error(FOwner.Texts.WLS_Hint, msg);
      }) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(24, 24, 24, 24);
    FNotice = new QLabel(this);
    FNotice->setWordWrap(true);
    FNotice->setTextFormat(Qt::PlainText);
    FDetails = new QLabel(this);
    FDetails->setTextFormat(Qt::PlainText);
    FWayOut = new QPushButton(Q(owner.Texts.WayOut), this);
    FWayOut->setAccessibleName(Q(owner.Texts.WayOut));
    lay->addWidget(FNotice);
    lay->addSpacing(12);
    lay->addWidget(FDetails);
    lay->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->addWidget(FWayOut);
    row->addStretch(1);
    lay->addLayout(row);
    lay->addStretch(1);
    connect(FWayOut, &QPushButton::clicked, this, &TNoticePanel::OpenCopy);
    // Cleared, Fill stops after the local details and never asks the server.
    InfoFetcher = FetchDocumentInfo;
    setVisible(false);
}

// The fetch's completion captures this, so the job is abandoned before the panel goes.
TNoticePanel::~TNoticePanel() { FJob.Abandon(); }

void TNoticePanel::Fill(const std::string& notice) {
    std::string text = notice;
    // p stays at the replaced spot, so "a\r\nb" becomes "a\nb" and every pair is found once.
    for (size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos;) text.replace(p, 2, "\n");
    FNotice->setText(Q(text));
    FNotice->setAccessibleName(Q(text));
    // Placeholder details until the server's answer arrives.
    ShowDetails(TDocumentInfo{});
    // A read-only preview never becomes a full copy.
    FWayOut->setVisible(!FOwner.FDocReadonly);
    setVisible(true);
    if (!InfoFetcher) return;
    // The size and current version come from the server, off the interface thread; an earlier
    // request still on its way is not waited for.
    FJob.Abandon();
    FFetching = true;
    FJob.Start(
        [fetch = InfoFetcher, server = FOwner.FServer, key = FOwner.FFileId](const std::atomic<bool>&) {
            TViewResult r;
            r.Data = std::make_shared<TDocumentInfo>(fetch(server, key));
            r.Ok = true;
            return r;
        },
        [this](const TViewResult& r) {
            FFetching = false;
            // Without data the placeholder stays; DetailsShown is emitted either way.
            if (r.Data) ShowDetails(*std::static_pointer_cast<TDocumentInfo>(r.Data));
            emit DetailsShown();
        });
}

void TNoticePanel::ShowDetails(const TDocumentInfo& info) {
    const TPreviewTexts& t = FOwner.Texts;
    std::string name = FOwner.FDocName.empty() ? info.Name : FOwner.FDocName;
    std::string details = t.DocName + " " + name;
    if (info.Known) details += "\n" + t.DocSize + " " + FormatDocumentSize(info.Size);
    // FFileVer 3 shows "3"; with FFileVer -1 and a known version 7 it shows the current-version
    // label with "(7)"; unknown shows the label alone.
    std::string version = FOwner.FFileVer >= 0 ? std::to_string(FOwner.FFileVer)
                          : info.Known         ? t.CurrentVersion + " (" + std::to_string(info.Version) + ")"
                                               : t.CurrentVersion;
    details += "\n" + t.DocVersion + " " + version;
    FDetails->setText(Q(details));
    FDetails->setAccessibleName(Q(details));
}

void TNoticePanel::OpenCopy() {
    if (FOwner.FDocReadonly) return;
    // Key 42, version 3, name a.txt gives
    // "[filekey]42[/filekey][filever]3[/filever][filename]a.txt[/filename]".
    std::string cmd = "[filekey]" + std::to_string(FOwner.FFileId) + "[/filekey][filever]" +
                      std::to_string(FOwner.FFileVer) + "[/filever][filename]" + FOwner.FDocName + "[/filename]";
    FCopies.Open(cmd);
}

TNoViewerFrm::TNoViewerFrm(TPreviewServer server, Prompter& prompt, std::string notice, QWidget* parent)
    : TPreviewBaseFrm(std::move(server), prompt, parent), FNoticeText(std::move(notice)) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    FPanel = new TNoticePanel(*this, this);
    lay->addWidget(FPanel, 1);
    resize(640, 360);
    uikit::NameControls(this);
}

bool TNoViewerFrm::CheckViewer() {
    // Nothing is downloaded: the notice says why, the way out offers the copy.
    HideHint();
    FPanel->Fill(FNoticeText);
    // False tells the caller that no document is shown.
    emit Loaded(false);
    return false;
}

// ---- conversions ----

TConvertPreviewFrm::TConvertPreviewFrm(TPreviewServer server, Prompter& prompt, TViewFamily family, QWidget* parent)
    : TPdfPreviewFrm(std::move(server), prompt, parent), FFamily(family) {
    // The cast relies on the PDF base having a QVBoxLayout; index 1 puts the progress row right
    // below its first item.
    auto* lay = static_cast<QVBoxLayout*>(layout());
    FProgress = new TViewProgress(Texts, this);
    lay->insertWidget(1, FProgress);
    FPanel = new TNoticePanel(*this, this);
    lay->addWidget(FPanel, 1);
    connect(FProgress, &TViewProgress::CancelPressed, this, &TConvertPreviewFrm::CancelConversion);
    uikit::NameControls(this);
}

TConvertPreviewFrm::~TConvertPreviewFrm() {
    // The job is cancelled before the folder it writes into is removed.
    FJob.Cancel();
    RemoveTree(FOutDir);
}

bool TConvertPreviewFrm::CheckViewer() {
    // The converter is found here, on the interface thread, and the job gets its path.
    if (Program.empty()) {
        // Found once and cached: LibreOffice's soffice, caj2pdf for CAJ, gs for PostScript.
        Program = FFamily == TViewFamily::LibreOffice ? FindSofficeProgram()
                  : FFamily == TViewFamily::Caj       ? FindProgramOnPath("caj2pdf")
                                                      : FindProgramOnPath("gs");
    }
    // Only CAJ is stopped here when its converter is missing; the other families go on to the
    // download.
    if (FFamily == TViewFamily::Caj && Program.empty()) {
        ShowNotice(NoViewerNotice("caj", Texts));
        emit Loaded(false);
        return false;
    }
    return true;
}

void TConvertPreviewFrm::ShowNotice(const std::string& notice) {
    HideHint();
    // The page bar and scroll area are hidden so the panel stands alone.
    FBar->setVisible(false);
    FScroll->setVisible(false);
    FPanel->Fill(notice);
}

void TConvertPreviewFrm::ShowLocalFile(uint32_t code, const std::string& path) {
    FCode = code;
    const std::string ext = ExtCodeToText(code);
    tbPrint->setVisible(FCanPrint);
    tbPrintSep->setVisible(FCanPrint);
    // The first 4096 bytes decide whether the print file is PostScript.
    if (FFamily == TViewFamily::PostScript && !IsPostScriptData(ReadHead(path, 4096))) {
        // A print file in a printer language (PCL) that nothing here draws.
        ::unlink(path.c_str());
        ShowNotice(NoViewerNotice(ext, Texts, true));
        emit Loaded(false);
        return;
    }
    HideHint();
    // A fresh folder per conversion, named by the time, under FRoot.
    FOutDir = FRoot + "view-" + PreviewTimestamp(NowDateTime());
    EnsureDirectory(FOutDir);
    const std::string pdf = IncludeTrailingSlash(FOutDir) + "view.pdf";
    const TViewFamily family = FFamily;
    const bool eps = ext == "eps";
    // Local copies, so the job reads no member of the window while it runs.
    std::string profile = ProfileDir, program = Program, outDir = FOutDir;
    FProgress->Begin();
    FJob.Start(
        [=](const std::atomic<bool>& cancel) {
            TViewResult r;
            if (family == TViewFamily::LibreOffice) {
                TOfficeConvertOptions o;
                o.Program = program;
                o.ProfileDir = profile;
                // The converter checks the same flag that CancelConversion and the destructor set
                // through FJob.Cancel().
                o.Cancel = &cancel;
                r.Ok = ConvertToPdf(path, outDir, r.Path, r.Error, o);
            } else {
                TPageConvertOptions o;
                o.Program = program;
                o.Cancel = &cancel;
                r.Path = pdf;
                r.Ok = family == TViewFamily::Caj ? CajToPdf(path, pdf, r.Error, o)
                                                  : PostScriptToPdf(path, pdf, eps, r.Error, o);
            }
            return r;
        },
        [this](const TViewResult& r) { Finished(r); });
}

void TConvertPreviewFrm::Finished(const TViewResult& r) {
    FProgress->End();
    if (!FLocalFileName.empty()) ::unlink(FLocalFileName.c_str());
    // A conversion that succeeded but yields no loadable PDF still counts as a failure, reported
    // as "no pages".
    bool shown = r.Ok && LoadPdfFile(r.Path);
    RemoveTree(FOutDir);
    // Not an empty page view: the window says why, with the document's details and the way out.
    if (!shown) ShowNotice(Texts.ConvertFailed + (r.Ok ? "no pages" : r.Error));
    emit Loaded(shown);
}

void TConvertPreviewFrm::CancelConversion() {
    // With no job running the button does nothing.
    if (!FJob.Running()) return;
    FJob.Cancel();
    FProgress->End();
    if (!FLocalFileName.empty()) ::unlink(FLocalFileName.c_str());
    RemoveTree(FOutDir);
    // Picture 1 is the error picture of the hint window.
    Hint(Texts.Cancelled, 1);
    emit Loaded(false);
}

void TConvertPreviewFrm::CloseOleObject() {
    // The conversion stops before the base closes the document it would feed.
    FJob.Cancel();
    TPdfPreviewFrm::CloseOleObject();
}

// ---- pictures ----

TImagePreviewFrm::TImagePreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TPdfPreviewFrm(std::move(server), prompt, parent) {}

TImagePreviewFrm::~TImagePreviewFrm() { FJob.Cancel(); }

void TImagePreviewFrm::ShowLocalFile(uint32_t, const std::string& path) {
    tbPrint->setVisible(FCanPrint);
    tbPrintSep->setVisible(FCanPrint);
    HideHint();
    FJob.Start(
        [path](const std::atomic<bool>& cancel) {
            auto frames = std::make_shared<std::vector<QImage>>();
            QImageReader reader(Q(path));
            reader.setAutoTransform(true);
            // Each frame of an animation or a multi-page TIFF is a page; a picture may not ask for
            // more than the reader's allocation limit.
            for (int i = 0; i < 500 && !cancel.load(); ++i) {
                QImage img = reader.read();
                if (img.isNull()) break;
                frames->push_back(std::move(img));
                if (!reader.jumpToNextImage()) break;
            }
            TViewResult r;
            // One readable frame is enough; the reader's error text is kept but shown only on
            // failure.
            r.Ok = !frames->empty();
            r.Error = uikit::S(reader.errorString());
            r.Data = frames;
            return r;
        },
        [this, path](const TViewResult& r) {
            ::unlink(path.c_str());
            auto frames = std::static_pointer_cast<std::vector<QImage>>(r.Data);
            bool ok = r.Ok && frames && FView->LoadImages(std::move(*frames));
            // Fit and first page are applied even after a failure, leaving an empty view in a
            // defined state.
            ApplyFit();
            GoToPage(1);
            if (!ok) FPrompt.Error(Texts.WLS_Hint, Texts.ConvertFailed + r.Error);
            emit Loaded(ok);
        });
}

// ---- text ----

TTextPreviewFrm::TTextPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TPreviewBaseFrm(std::move(server), prompt, parent) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    tbPrint = AddPrintBar(this, lay, FBar, Texts);
    FEdit = new QPlainTextEdit(this);
    FEdit->setReadOnly(true);
    FEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    FEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    FEdit->setAccessibleName("text");
    lay->addWidget(FEdit, 1);
    resize(900, 700);
    uikit::NameControls(this);
}

TTextPreviewFrm::~TTextPreviewFrm() {
    FJob.Cancel();
    TTextPreviewFrm::CloseOleObject();
}

void TTextPreviewFrm::ShowLocalFile(uint32_t, const std::string& path) {
    FBar->setVisible(FCanPrint);
    ApplyTextLocks(FEdit, FDocReadonly, CopyAllowed());
    HideHint();
    THS_Language lang = FHS_Language;
    FJob.Start(
        [path, lang](const std::atomic<bool>&) {
            TViewResult r;
            // Files longer than kMaxBytes are shown only up to that many bytes.
            std::string bytes = ReadHead(path, kMaxBytes);
            // The encoding is detected the same way the text editor does it, with the interface
            // language choosing the legacy code page.
            auto text = std::make_shared<std::string>(DecodeEditText(bytes, lang).Text);
            r.Ok = true;
            r.Data = text;
            return r;
        },
        [this, path](const TViewResult& r) {
            ::unlink(path.c_str());
            auto text = std::static_pointer_cast<std::string>(r.Data);
            // Without data the box is emptied.
            FEdit->setPlainText(text ? Q(*text) : QString());
            emit Loaded(r.Ok);
        });
}

void TTextPreviewFrm::CloseOleObject() {
    if (!FLocalFileName.empty()) ::unlink(FLocalFileName.c_str());
}

void TTextPreviewFrm::Print(const std::string& effCode) {
    QPrinter printer;
    // A document reporting no pages still offers one page to the print dialog.
    if (!PreparePrint(printer, qMax(1, FEdit->document()->pageCount()))) return;
    FEdit->document()->print(&printer);
    // The base Print runs only after the document was printed.
    TPreviewBaseFrm::Print(effCode);
}

// ---- compiled help ----

TChmBrowser::TChmBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Links are not followed by QTextBrowser; the handler below resolves them inside the help
    // file.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // Relative and "chm:" links are resolved against the current page; links of any other
        // scheme are ignored.
        if (url.scheme().isEmpty() || url.scheme() == "chm") {
            std::string link = uikit::S(url.toString());
            if (url.scheme() == "chm") link = uikit::S(url.path());
            std::string target = ResolveChmLink(CurrentPage(), link);
            if (!target.empty()) ShowPage(target);
        }
    });
}

std::string TChmBrowser::CurrentPage() const { return uikit::S(source().path()); }

bool TChmBrowser::ShowPage(const std::string& path) {
    std::string bytes;
    // The page must be readable from the reader before the source changes; otherwise false and the
    // current page stays.
    if (!FReader || !FReader->Read(path, bytes)) return false;
    QUrl url;
    url.setScheme("chm");
    url.setPath(Q(path));
    // setSource makes the browser fetch the page and its objects through loadResource.
    setSource(url, QTextDocument::HtmlResource);
    return true;
}

QVariant TChmBrowser::loadResource(int type, const QUrl& name) {
    // Only the help file's own objects: nothing from the disk or the network.
    if (!FReader || (!name.scheme().isEmpty() && name.scheme() != "chm")) return {};
    // Links without a scheme resolve against the current page, "chm:" ones from the root.
    std::string path = ResolveChmLink(name.scheme().isEmpty() ? CurrentPage() : "/", uikit::S(name.path()));
    std::string bytes;
    if (path.empty() || !FReader->Read(path, bytes)) return {};
    if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
        // Pages and style sheets in UTF-8 pass as they are; others are decoded as for the Chinese
        // interface.
        if (IsUtf8Bytes(bytes)) return Q(bytes);
        return Q(DecodeEditText(bytes, HSL_CN).Text);
    }
    // Pictures and other objects go to the browser as raw bytes.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TChmPreviewFrm::TChmPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TPreviewBaseFrm(std::move(server), prompt, parent) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    tbPrint = AddPrintBar(this, lay, FBar, Texts);
    auto* split = new QSplitter(Qt::Horizontal, this);
    FTree = new QTreeWidget(split);
    FTree->setHeaderLabel(Q(Texts.Contents));
    FTree->setAccessibleName(Q(Texts.Contents));
    FBrowser = new TChmBrowser(split);
    FBrowser->setAccessibleName("page");
    split->addWidget(FTree);
    split->addWidget(FBrowser);
    split->setStretchFactor(1, 1);
    split->setSizes({240, 660});
    lay->addWidget(split, 1);
    connect(FTree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        std::string local = uikit::S(item->data(0, Qt::UserRole).toString());
        if (!local.empty()) FBrowser->ShowPage(local);
    });
    // A single click acts like activation, so one click opens a topic.
    connect(FTree, &QTreeWidget::itemClicked, FTree, &QTreeWidget::itemActivated);
    resize(900, 700);
    uikit::NameControls(this);
}

TChmPreviewFrm::~TChmPreviewFrm() {
    FJob.Cancel();
    // The browser drops its shared reader before the window's own reference goes.
    FBrowser->SetReader(nullptr);
    TChmPreviewFrm::CloseOleObject();
}

void TChmPreviewFrm::ShowLocalFile(uint32_t, const std::string& path) {
    FBar->setVisible(FCanPrint);
    ApplyTextLocks(FBrowser, FDocReadonly, CopyAllowed());
    HideHint();
    FJob.Start(
        [path](const std::atomic<bool>&) {
            TViewResult r;
            auto reader = std::make_shared<TChmReader>();
            r.Ok = reader->Open(path, r.Error);
            r.Data = reader;
            return r;
        },
        [this, path](const TViewResult& r) {
            ::unlink(path.c_str());  // the reader keeps the opened file; nothing stays on disk
            FReader = std::static_pointer_cast<TChmReader>(r.Data);
            if (!r.Ok || !FReader) {
                FReader.reset();
                FPrompt.Error(Texts.WLS_Hint, Texts.ConvertFailed + r.Error);
                emit Loaded(false);
                return;
            }
            FBrowser->SetReader(FReader);
            std::vector<QTreeWidgetItem*> parents;
            for (const TChmTopic& t : FReader->Contents()) {
                // Depths are clamped to one below the last item: depths 0, 1, 3 put A at the root,
                // B under A and the third under B.
                int depth = std::min<int>(t.Depth, static_cast<int>(parents.size()));
                parents.resize(static_cast<size_t>(depth));
                auto* item = parents.empty() ? new QTreeWidgetItem(FTree) : new QTreeWidgetItem(parents.back());
                // A topic without a name shows its path.
                item->setText(0, Q(t.Name.empty() ? t.Local : t.Name));
                item->setData(0, Qt::UserRole, Q(t.Local));
                parents.push_back(item);
            }
            FTree->expandToDepth(0);
            // Loaded is true only when the home page could be read.
            bool ok = FBrowser->ShowPage(FReader->HomePage());
            emit Loaded(ok);
        });
}

void TChmPreviewFrm::CloseOleObject() {
    if (!FLocalFileName.empty()) ::unlink(FLocalFileName.c_str());
}

void TChmPreviewFrm::Print(const std::string& effCode) {
    QPrinter printer;
    if (!PreparePrint(printer, qMax(1, FBrowser->document()->pageCount()))) return;
    FBrowser->document()->print(&printer);
    TPreviewBaseFrm::Print(effCode);
}

}  // namespace zt
