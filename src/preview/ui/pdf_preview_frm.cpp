/*
 * Displays PDF files, and Office documents converted to PDF. TPdfPageView holds either a poppler
 * document or a list of images, keeps each page's size in points in FSizes, and lays the pages out
 * in one column with kGap pixels between them. It renders only pages in sight and caches them
 * until the zoom or rotation changes. TPdfPreviewFrm reads the file into memory, deletes it, and
 * drives the view from its tool bar: rotation, fit to width or height (reapplied when the scroll
 * area resizes), page navigation and a zoom slider. TOfficeFilePreviewFrm converts a document to
 * PDF on a job in a timestamped folder under FRoot, then loads the result like a PDF and removes
 * the folder.
 */
#include "preview/ui/pdf_preview_frm.h"

#include <poppler-qt6.h>
#include <unistd.h>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "common/datetime.h"
#include "common/filetype.h"
#include "common/folders.h"
#include "preview/office_convert.h"
#include "uikit/ui/uikit.h"

namespace zt {

namespace {
// Pixels between pages and around the column; layout, hit testing, fitting and painting all use
// it.
constexpr int kGap = 8;
// Page sizes are in points, 72 per inch, so at 100% a 595-point wide page is 595*96/72 ≈ 793
// pixels.
constexpr double kScreenDpi = 96.0;

// A scroll area that says when its visible part changes size (the fit modes follow it).
class TFitScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        // Runs after the base class has handled the resize, so the viewport already has its new
        // size.
        if (OnResize) OnResize();
    }
};
}  // namespace

// ---- page view ----

TPdfPageView::TPdfPageView(QWidget* parent) : QWidget(parent) {
    // Grey surround for the white pages; the view is 0x0 until something loads.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(pal);
    setFixedSize(0, 0);
}

TPdfPageView::~TPdfPageView() = default;

// A PDF replaces any image list. A locked or unreadable file leaves an empty view and returns
// false. A page poppler cannot give is laid out at 595x842 points, so the later pages keep their
// places.
bool TPdfPageView::Load(const QByteArray& bytes) {
    FImages.clear();
    FBytes = bytes;
    FDoc = Poppler::Document::loadFromData(FBytes);
    FCache.clear();
    FSizes.clear();
    if (!FDoc || FDoc->isLocked()) {
        FDoc.reset();
        Relayout();
        return false;
    }
    FDoc->setRenderHint(Poppler::Document::Antialiasing);
    FDoc->setRenderHint(Poppler::Document::TextAntialiasing);
    for (int i = 0; i < FDoc->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> p = FDoc->page(i);
        FSizes.push_back(p ? p->pageSizeF() : QSizeF(595, 842));
    }
    Relayout();
    return true;
}

// Replaces any PDF with pictures, one per page, dropping null images. Pixel sizes are read as 96
// dpi and turned into points: an 800x600 image becomes 600x450 points and shows at its own pixel
// size at 100%. False when no image remains.
bool TPdfPageView::LoadImages(std::vector<QImage> images) {
    FDoc.reset();
    FBytes.clear();
    FCache.clear();
    FSizes.clear();
    FImages.clear();
    for (QImage& img : images) {
        if (img.isNull()) continue;
        FSizes.emplace_back(img.width() * 72.0 / kScreenDpi, img.height() * 72.0 / kScreenDpi);
        FImages.push_back(std::move(img));
    }
    Relayout();
    return !FImages.empty();
}

// Scales from the image's 96-dpi size to dpi, at least 1 pixel each way, then turns it by
// FRotation quarter turns; at 192 dpi an 800-pixel-wide image becomes 1600. RenderPage checks the
// index first.
QImage TPdfPageView::RenderImage(int page, double dpi) const {
    const QImage& img = FImages[static_cast<size_t>(page)];
    QSize target(qMax(1, qRound(img.width() * dpi / kScreenDpi)), qMax(1, qRound(img.height() * dpi / kScreenDpi)));
    QImage scaled = target == img.size() ? img : img.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (FRotation == 0) return scaled;
    return scaled.transformed(QTransform().rotate(90.0 * FRotation), Qt::SmoothTransformation);
}

int TPdfPageView::PageCount() const { return static_cast<int>(FSizes.size()); }

// Points × zoom/100 × 96/72, at least 1 pixel; odd rotations swap the sides. At 150% a
// 612x792-point page gives 1224x1584.
QSize TPdfPageView::PagePixels(int page) const {
    QSizeF s = FSizes[static_cast<size_t>(page)];
    double f = FZoom / 100.0 * kScreenDpi / 72.0;
    QSize px(qMax(1, qRound(s.width() * f)), qMax(1, qRound(s.height() * f)));
    return FRotation % 2 ? px.transposed() : px;
}

// Height is a gap above each page plus one below the last; width is the widest page plus a gap
// each side. Two pages 800 and 600 high give 8+808+608=1424.
void TPdfPageView::Relayout() {
    int w = 0, h = kGap;
    for (int i = 0; i < PageCount(); ++i) {
        QSize px = PagePixels(i);
        w = qMax(w, px.width());
        h += px.height() + kGap;
    }
    // Nothing loaded (yet): no grey stub in the middle of the empty view.
    if (PageCount() == 0) setFixedSize(0, 0);
    else setFixedSize(w + 2 * kGap, h);
    update();
}

void TPdfPageView::SetZoom(double percent) {
    // Clamped to 10–800%; a change under 0.01 keeps the cache, any other change drops every
    // rendered page.
    percent = std::clamp(percent, 10.0, 800.0);
    if (qAbs(percent - FZoom) < 0.01) return;
    FZoom = percent;
    FCache.clear();
    Relayout();
}

void TPdfPageView::Rotate(int quarterTurns) {
    // Keeps FRotation in 0–3 for negative turns too: from 0, -1 gives ((0-1)%4+4)%4 = 3.
    FRotation = ((FRotation + quarterTurns) % 4 + 4) % 4;
    FCache.clear();
    Relayout();
}

// A page past the end gives the bottom of the column.
int TPdfPageView::PageTop(int page) const {
    int y = kGap;
    for (int i = 0; i < page && i < PageCount(); ++i) y += PagePixels(i).height() + kGap;
    return y;
}

// Each page owns its height plus the gap below it; a y past the last page returns the last page,
// and an empty view returns 0.
int TPdfPageView::PageAt(int y) const {
    int top = kGap;
    for (int i = 0; i < PageCount(); ++i) {
        int bottom = top + PagePixels(i).height() + kGap;
        if (y < bottom) return i;
        top = bottom;
    }
    return qMax(0, PageCount() - 1);
}

// The zoom at which the widest side across (the height for odd rotations) fills the width less
// both gaps; widest starts at 1 so an empty view does not divide by zero. A viewport 832 wide with
// a 612-point page gives (832-16)/816*100 = 100%.
double TPdfPageView::ZoomForWidth(int width) const {
    double widest = 1;
    for (const QSizeF& s : FSizes) widest = qMax(widest, FRotation % 2 ? s.height() : s.width());
    return (width - 2 * kGap) / (widest * kScreenDpi / 72.0) * 100.0;
}

// Same for height, using the tallest side after rotation.
double TPdfPageView::ZoomForHeight(int height) const {
    double tallest = 1;
    for (const QSizeF& s : FSizes) tallest = qMax(tallest, FRotation % 2 ? s.width() : s.height());
    return (height - 2 * kGap) / (tallest * kScreenDpi / 72.0) * 100.0;
}

QImage TPdfPageView::RenderPage(int page, double dpi) const {
    // An image list takes precedence over poppler; a page out of range gives a null image.
    if (!FImages.empty()) return page >= 0 && page < PageCount() ? RenderImage(page, dpi) : QImage();
    if (!FDoc || page < 0 || page >= PageCount()) return {};
    std::unique_ptr<Poppler::Page> p = FDoc->page(page);
    if (!p) return {};
    // Poppler's rotation enumeration counts quarter turns from 0 to 3, the same as FRotation.
    return p->renderToImage(dpi, dpi, -1, -1, -1, -1, static_cast<Poppler::Page::Rotation>(FRotation));
}

// Only pages meeting the repaint rectangle are rendered, centred across. Each is rendered at the
// zoom's dpi times the device pixel ratio, and that ratio is set on the image, so drawImage fits
// it to the page rectangle in logical pixels. The white fill shows through under a null image.
void TPdfPageView::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    QPainter painter(this);
    const QRect area = e->rect();
    int top = kGap;
    for (int i = 0; i < PageCount(); ++i) {
        QSize px = PagePixels(i);
        QRect r((width() - px.width()) / 2, top, px.width(), px.height());
        top += px.height() + kGap;
        if (!r.intersects(area)) {
            FCache.erase(i);  // pages out of sight are drawn again when they come back
            continue;
        }
        auto it = FCache.find(i);
        if (it == FCache.end()) {
            QImage img = RenderPage(i, FZoom / 100.0 * kScreenDpi * devicePixelRatioF());
            img.setDevicePixelRatio(devicePixelRatioF());
            it = FCache.emplace(i, std::move(img)).first;
        }
        painter.fillRect(r, Qt::white);
        painter.drawImage(r, it->second);
    }
}

// ---- PDF window ----

TPdfPreviewFrm::TPdfPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TPreviewBaseFrm(std::move(server), prompt, parent) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    FBar = new QToolBar(this);
    uikit::StyleToolBar(FBar);
    lay->addWidget(FBar);
    // Fitting follows every size change of the visible part, not only the window's.
    auto* scroll = new TFitScrollArea(this);
    scroll->OnResize = [this] { ApplyFit(); };
    FScroll = scroll;
    FScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    FView = new TPdfPageView(FScroll);
    FScroll->setWidget(FView);
    // The view sets its own size in Relayout, so the scroll area must not stretch it.
    FScroll->setWidgetResizable(false);
    lay->addWidget(FScroll, 1);

    tbPrint = FBar->addAction(uikit::Icon("print"), uikit::Q(Texts.Print), this, [this] { Print(""); });
    tbPrintSep = FBar->addSeparator();
    FBar->addAction(uikit::Icon("turn_left"), uikit::Q(Texts.RotateLeft), this, [this] {
        FView->Rotate(-1);
        // Rotating swaps the page sides, so the fit zoom is worked out again.
        ApplyFit();
    });
    FBar->addAction(uikit::Icon("turn_right"), uikit::Q(Texts.RotateRight), this, [this] {
        FView->Rotate(1);
        ApplyFit();
    });
    FBar->addSeparator();
    FBar->addAction(uikit::Icon("fit_width"), uikit::Q(Texts.FitWidth), this, [this] {
        FFit = TFit::Width;
        ApplyFit();
    });
    FBar->addAction(uikit::Icon("fit_height"), uikit::Q(Texts.FitHeight), this, [this] {
        FFit = TFit::Height;
        ApplyFit();
    });
    FBar->addSeparator();
    FBar->addAction(uikit::Icon("first_page"), uikit::Q(Texts.FirstPage), this, [this] { GoToPage(1); });
    FBar->addAction(uikit::Icon("page_down"), uikit::Q(Texts.NextPage), this, [this] { GoToPage(CurrentPage() + 1); });
    auto* before = new QLabel(uikit::Q(Texts.PageBefore), FBar);
    FBar->addWidget(before);
    FPageBox = new QLineEdit(FBar);
    FPageBox->setFixedWidth(48);
    FPageBox->setAlignment(Qt::AlignCenter);
    FPageBox->setAccessibleName(uikit::Q(Texts.PageBefore + Texts.PageAfter));
    FBar->addWidget(FPageBox);
    connect(FPageBox, &QLineEdit::returnPressed, this, [this] {
        bool ok = false;
        // Text that is not a number, and numbers below 1, are ignored; larger ones are clamped by
        // GoToPage.
        int n = FPageBox->text().trimmed().toInt(&ok);
        if (ok && n > 0) GoToPage(n);
    });
    FPageTotal = new QLabel(FBar);  // " / 12": the page count beside the box
    FBar->addWidget(FPageTotal);
    // "第 1 / 3 页": the word after the count keeps the space the other parts have.
    if (!Texts.PageAfter.empty()) FBar->addWidget(new QLabel(uikit::Q(" " + Texts.PageAfter), FBar));
    FBar->addSeparator();
    FBar->addAction(uikit::Icon("zoom_out"), uikit::Q(Texts.ZoomOut), this,
                    [this] { FSlider->setValue(qMax(0, FSlider->value() - 10)); });
    FSlider = new QSlider(Qt::Horizontal, FBar);
    FSlider->setRange(0, 100);
    // Set before the signal is connected, so the view keeps its own starting zoom.
    FSlider->setValue(50);
    FSlider->setFixedWidth(120);
    FSlider->setAccessibleName(uikit::Q(Texts.Zoom));
    FBar->addWidget(FSlider);
    connect(FSlider, &QSlider::valueChanged, this, [this](int v) { SliderMoved(v); });
    FBar->addAction(uikit::Icon("zoom_in"), uikit::Q(Texts.ZoomIn), this,
                    [this] { FSlider->setValue(qMin(FSlider->maximum(), FSlider->value() + 10)); });
    // Scrolling keeps the page box on the page at the top of the view.
    connect(FScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ShowPageNumber(CurrentPage()); });
    // Print and its separator stay hidden until ShowLocalFile knows FCanPrint.
    tbPrint->setVisible(false);
    tbPrintSep->setVisible(false);
    resize(960, 700);  // the whole tool bar, page count included, without an overflow arrow
    uikit::NameControls(this);
    // The pages take the focus when the window opens, so the keys scroll them.
    FScroll->setFocus(Qt::OtherFocusReason);
}

TPdfPreviewFrm::~TPdfPreviewFrm() { CloseOleObject(); }

void TPdfPreviewFrm::SliderMoved(int pos) {
    // Slider 0–100 maps to 80–180%. A move of 8 or less from the last slider zoom is ignored, so a
    // 10-step button press always applies: from 130, position 55 (135) is ignored, 60 (140)
    // applies. Any applied move leaves fit mode.
    float zoom = static_cast<float>(pos + 80);
    if (qAbs(zoom - FScale) <= 8) return;
    FScale = zoom;
    FFit = TFit::None;
    FView->SetZoom(zoom);
}

void TPdfPreviewFrm::ApplyFit() {
    // TFit::None changes nothing; SetZoom clamps the fitted zoom to 10–800%.
    if (FFit == TFit::Width) FView->SetZoom(FView->ZoomForWidth(FScroll->viewport()->width()));
    if (FFit == TFit::Height) FView->SetZoom(FView->ZoomForHeight(FScroll->viewport()->height()));
}

void TPdfPreviewFrm::resizeEvent(QResizeEvent* e) {
    TPreviewBaseFrm::resizeEvent(e);
    ApplyFit();
}

int TPdfPreviewFrm::CurrentPage() const {
    // Page numbers are 1-based; 0 means nothing is loaded.
    if (FView->PageCount() == 0) return 0;
    QScrollBar* bar = FScroll->verticalScrollBar();
    // Scrolled to the end: the last page is the one being read.
    if (bar->maximum() > 0 && bar->value() >= bar->maximum()) return FView->PageCount();
    return FView->PageAt(bar->value() + 8) + 1;  // past the gap above the page
}

void TPdfPreviewFrm::GoToPage(int page) {
    if (FView->PageCount() == 0) {
        ShowPageNumber(0);
        return;
    }
    page = std::clamp(page, 1, FView->PageCount());
    // The page's top lands 4 pixels below the view's top, inside the gap above it.
    FScroll->verticalScrollBar()->setValue(FView->PageTop(page - 1) - 4);
    ShowPageNumber(page);
}

void TPdfPreviewFrm::ShowPageNumber(int page) {
    int count = FView->PageCount();
    FPageBox->setText(count > 0 ? QString::number(page) : QString());
    FPageTotal->setText(count > 0 ? QString(" / %1").arg(count) : QString());
}

bool TPdfPreviewFrm::LoadPdfFile(const std::string& path) {
    QFile f(uikit::Q(path));
    QByteArray bytes;
    // An unreadable file gives empty bytes, which the view rejects; the file is removed either
    // way.
    if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    f.close();
    ::unlink(path.c_str());  // the view keeps what it read; nothing stays on disk
    bool ok = FView->Load(bytes);
    // Fitting and page 1 follow the load, so the first page shows at the fit zoom.
    ApplyFit();
    GoToPage(1);
    return ok;
}

void TPdfPreviewFrm::ShowLocalFile(uint32_t, const std::string& path) {
    // The caption is the document's name when the opener gave one; path is only a temporary copy.
    if (windowTitle().isEmpty()) setWindowTitle(uikit::Q(ExtractFileName(path)));
    tbPrint->setVisible(FCanPrint);
    tbPrintSep->setVisible(FCanPrint);
    HideHint();
    bool ok = LoadPdfFile(path);
    emit Loaded(ok);
}

bool TPdfPreviewFrm::ShowEx2(const std::string& fileName) {
    ShowLocalFile(ExtToCode("pdf"), fileName);
    // True only when at least one page loaded.
    return FView->PageCount() > 0;
}

void TPdfPreviewFrm::CloseOleObject() {
    if (FCloseAll) return;
    // The flag makes this run once, from the destructor or an earlier close.
    FCloseAll = true;
    if (!FLocalFileName.empty()) ::unlink(FLocalFileName.c_str());
}

void TPdfPreviewFrm::Print(const std::string& effCode) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(false);
    if (!PreparePrint(printer, FView->PageCount())) return;
    QPainter painter;
    if (!painter.begin(&printer)) {
        NoPrinter();  // the printer cannot be opened
        return;
    }
    // A 0 from the print dialog means no range was chosen: all pages.
    int from = printer.fromPage() > 0 ? printer.fromPage() : 1;
    int to = printer.toPage() > 0 ? printer.toPage() : FView->PageCount();
    // Pages are rendered at the printer's resolution, at most 300 dpi.
    double dpi = qMin(300, printer.resolution());
    for (int i = from; i <= to; ++i) {
        if (i > from) printer.newPage();
        QImage img = FView->RenderPage(i - 1, dpi);
        QRect area = painter.viewport();
        // Fits the image into the printable area, keeping its aspect: 1000x1400 pixels on a
        // 4000x5000 area is drawn 3571x5000 at the top left. The viewport and window are then
        // restored for the next page.
        QSize sz = img.size().scaled(area.size(), Qt::KeepAspectRatio);
        painter.setViewport(area.x(), area.y(), sz.width(), sz.height());
        painter.setWindow(img.rect());
        painter.drawImage(0, 0, img);
        painter.setViewport(area);
        painter.setWindow(area);
    }
    painter.end();
    TPreviewBaseFrm::Print(effCode);
}

// ---- Office window ----

TOfficeFilePreviewFrm::TOfficeFilePreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TPdfPreviewFrm(std::move(server), prompt, parent) {}

TOfficeFilePreviewFrm::~TOfficeFilePreviewFrm() {
    // The conversion is cancelled and its output folder removed even when Finished never ran;
    // removal errors are ignored.
    FJob.Cancel();
    if (!FOutDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(FOutDir, ec);
    }
}

namespace {
bool IsVisioType(uint32_t code) { return code == ExtToCode("vsd") || code == ExtToCode("vsdx"); }
bool IsWpsSuiteType(uint32_t code) {
    return code == ExtToCode("wps") || code == ExtToCode("et") || code == ExtToCode("dps");
}
}  // namespace

bool TOfficeFilePreviewFrm::CheckViewer() {
    TDesktopViewerProbe desktop;
    // A probe given through Probe replaces the desktop one.
    TViewerProbe& probe = Probe ? *Probe : desktop;
    // Word types ask about kind 1, Excel 2, everything else 3; any answer but "VNotExists" lets
    // the preview go on.
    int tp = IsWordType(FFileType) ? 1 : IsExcelType(FFileType) ? 2 : 3;
    if (probe.OfficeVersion(tp) != "VNotExists") return true;
    if (IsVisioType(FFileType)) {
        Hint(Texts.NeedVisio, 1);
    } else if (IsWpsSuiteType(FFileType)) {
        Hint(Texts.WLS_NeedWPS, 1);
    } else {
        Hint(Texts.WLS_NeedXP, 1);
    }
    // On failure the hint names the program the type needs, and Loaded(false) is sent from here.
    emit Loaded(false);
    return false;
}

// Used after a failed conversion: WPS and Visio files name their program, others get the generic
// not-complete text.
std::string TOfficeFilePreviewFrm::FailureText() const {
    if (IsWpsSuiteType(FFileType)) return Texts.WLS_NeedWPS;
    if (IsVisioType(FFileType)) return Texts.NeedVisio;
    return Texts.WLS_Not_Complete;
}

void TOfficeFilePreviewFrm::ShowLocalFile(uint32_t code, const std::string& path) {
    // FFileType is set for FailureText.
    FFileType = code;
    setWindowTitle(windowTitle().isEmpty() ? uikit::Q(ExtractFileName(path)) : windowTitle());
    tbPrint->setVisible(FCanPrint);
    tbPrintSep->setVisible(FCanPrint);
    Hint(Texts.LoadingObject, 2);
    // The timestamp gives each conversion a folder of its own.
    FOutDir = FRoot + "pdf-" + PreviewTimestamp(NowDateTime());
    TOfficeConvertOptions options;
    options.ProfileDir = ProfileDir;
    options.Program = FindSofficeProgram();  // found here, on the interface thread
    std::string outDir = FOutDir;
    // The job gets only copies of the path, folder and options, plus the job's cancel flag; its
    // result comes back to Finished.
    FJob.Start(
        [path, outDir, options](const std::atomic<bool>& cancel) mutable {
            options.Cancel = &cancel;
            TViewResult r;
            r.Ok = ConvertToPdf(path, outDir, r.Path, r.Error, options);
            return r;
        },
        [this](const TViewResult& r) { Finished(r.Ok, r.Path, r.Error); });
}

void TOfficeFilePreviewFrm::Finished(bool ok, const std::string& pdf, const std::string& error) {
    // The downloaded copy goes first; LoadPdfFile deletes the PDF, and the rest of the output
    // folder follows.
    if (!FLocalFileName.empty()) ::unlink(FLocalFileName.c_str());
    HideHint();
    bool shown = ok && LoadPdfFile(pdf);
    std::error_code ec;
    std::filesystem::remove_all(FOutDir, ec);
    // A failed conversion and an unloadable PDF both give the type's failure message and
    // Loaded(false).
    if (!shown) FPrompt.Error(Texts.WLS_Hint, FailureText());
    emit Loaded(shown);
}

void TOfficeFilePreviewFrm::CloseOleObject() {
    // The running conversion is cancelled before the base class removes the local copy.
    FJob.Cancel();
    TPdfPreviewFrm::CloseOleObject();
}

}  // namespace zt
