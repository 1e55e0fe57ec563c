/*
 * Hosts one TCaptureSession, which holds the scanner, camera, pages and watermark, and turns the
 * buttons into session calls and its callbacks into display updates. The callbacks arrive through
 * the window's owner executor. A camera's live view is pulled by a 66 ms timer into PPaintFrm,
 * while still pages are shown in Image1 inside the scroll area; ShowLive keeps exactly one of the
 * two visible. Uploading takes the session's page files, runs a TTwainUploadFrm over them, then
 * calls UploadEnded. Closing only hides the window, so state lasts between commands.
 */
#include "capture/ui/twain_xe_frm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "capture/ui/capture_image_qt.h"
#include "capture/ui/scan_options_dlg.h"
#include "capture/ui/twain_upload_frm.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "uikit/ui/colours.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

// Builds the default dependencies: SANE scanner, V4L2 camera, server watermark, server upload
// remote and the temp folder. RunDialog stays empty, so UploadPages falls back to exec().
TCaptureDeps TCaptureDeps::Desktop() {
    TCaptureDeps d;
    d.Scanner = OpenSaneBackend();
    d.Camera = MakeV4l2Camera();
    // Runs on the watermark's job: the address is read here, on the window's thread.
    d.LoadMark = [url = ClientConfig().ServerUrl()](TImage24& mark) { return LoadWatermark(url, mark); };
    d.MakeRemote = [] { return std::make_unique<TServerUploadRemote>(); };
    d.Folder = GetTempFolder();
    return d;
}

TTwainXeFrm::TTwainXeFrm(TWindowServices services, THS_Language lang, TCaptureDeps deps, QWidget* owner)
    : QWidget(owner, Qt::Window), FServices(services), FLang(lang), FTexts(lang), FDeps(std::move(deps)) {
    // The window is never destroyed by closing; with closeEvent hiding it, the owner decides its
    // lifetime.
    setAttribute(Qt::WA_DeleteOnClose, false);
    uikit::ApplyLanguageFont(this, lang);
    uikit::UseWhiteBackground(this);
    resize(858, 693);

    FExecutor = std::make_unique<TQtOwnerExecutor>(this);
    FSession =
        std::make_unique<TCaptureSession>(FDeps.Folder, std::move(FDeps.Scanner), std::move(FDeps.Camera), *FExecutor);
    FSession->OnPageAdded = [this](size_t i) { PageAdded(i); };
    // Re-enables Acquire and reports an error only when no page exists at all; a batch that
    // produced some pages ends silently.
    FSession->OnScanEnded = [this](int, const std::string& error) {
        sptAcquire->setEnabled(true);
        if (!error.empty() && FSession->Pages().Count() == 0 && FServices.Prompt)
            FServices.Prompt->Info(FTexts.Hint, error);
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);  // the tool bar and the page run to the window's edges

    plUpload = new QWidget;
    auto* up = new QHBoxLayout(plUpload);
    sptAcquire = new QPushButton;
    spbSaveUpload = new QPushButton;
    spbCancel = new QPushButton;
    sptAcquire->setIcon(uikit::Icon("play"));
    spbSaveUpload->setIcon(uikit::Icon("upload"));
    up->addWidget(sptAcquire);
    up->addWidget(spbSaveUpload);
    up->addWidget(spbCancel);
    up->addStretch(1);
    // Hidden until ShowUploadPanel, so a window opened without a web command has no upload
    // buttons.
    plUpload->setVisible(false);
    root->addWidget(plUpload);

    auto* bar = new QToolBar;
    bar->setIconSize(QSize(16, 16));
    cbTwainSource = new QComboBox;
    cbTwainSource->setMinimumWidth(200);
    bar->addWidget(cbTwainSource);
    chbShowUI = new QCheckBox;
    // Checked by default, so a scanner acquire first shows TScanOptionsDlg.
    chbShowUI->setChecked(true);
    FShowUIAction = bar->addWidget(chbShowUI);
    FSeparator1 = bar->addSeparator();
    tbVideoPause = Tool("pause", FTexts.Pause);
    FPauseAction = bar->addWidget(tbVideoPause);
    tbLeft = Tool("turn_left", FTexts.TurnLeft);
    bar->addWidget(tbLeft);
    tbRight = Tool("turn_right", FTexts.TurnRight);
    bar->addWidget(tbRight);
    ToolButton2 = Tool("actual_size", FTexts.ActualSize);
    bar->addWidget(ToolButton2);
    tbWi = Tool("fit_width", FTexts.FitWidth);
    bar->addWidget(tbWi);
    tbHi = Tool("fit_height", FTexts.FitHeight);
    bar->addWidget(tbHi);
    tbUp = Tool("page_up", FTexts.PrevPage);
    FUpAction = bar->addWidget(tbUp);
    tbDown = Tool("page_down", FTexts.NextPage);
    FDownAction = bar->addWidget(tbDown);
    tbAddWatemark = Tool("watermark", FTexts.AddWatermark);
    tbAddWatemark->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FMarkAction = bar->addWidget(tbAddWatemark);
    tbSaveAs = Tool("save", FTexts.SaveAs);
    tbSaveAs->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FSaveAsAction = bar->addWidget(tbSaveAs);
    FVideoSizeSeparator = bar->addSeparator();
    cbVideoSize = new QComboBox;
    cbVideoSize->setMinimumWidth(120);
    FVideoSizeAction = bar->addWidget(cbVideoSize);
    root->addWidget(bar);

    FScroll = new QScrollArea;
    FScroll->setBackgroundRole(QPalette::Base);
    FScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* canvas = new QWidget;
    uikit::UseWhiteBackground(canvas);
    Image1 = new QLabel(canvas);
    Image1->move(0, 0);
    Image1->installEventFilter(this);
    LabelVideo = new QLabel(canvas);
    LabelVideo->move(20, 20);
    LabelVideo->setVisible(false);
    PPaintFrm = new QLabel(canvas);
    PPaintFrm->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    uikit::UseWhiteBackground(PPaintFrm);
    PPaintFrm->setVisible(false);
    PPaintFrm->setAccessibleName("PPaintFrm");
    FScroll->setWidget(canvas);
    FScroll->setWidgetResizable(true);
    root->addWidget(FScroll, 1);

    FLiveTimer = new QTimer(this);
    // 66 ms is roughly 15 live frames a second.
    FLiveTimer->setInterval(66);
    connect(FLiveTimer, &QTimer::timeout, this, &TTwainXeFrm::DrawLiveFrame);

    // These start hidden; SourceChanged, PageAdded and OnWatermark reveal them as sources, pages
    // and the watermark appear.
    for (QAction* a : {FShowUIAction, FSeparator1, FPauseAction, FUpAction, FDownAction, FMarkAction, FSaveAsAction,
                       FVideoSizeSeparator, FVideoSizeAction})
        a->setVisible(false);

    connect(cbTwainSource, &QComboBox::activated, this, &TTwainXeFrm::SourceChanged);
    // Both pictures are cleared so a frame of the old size does not linger; the box index is
    // passed to the session as the frame-size index.
    connect(cbVideoSize, &QComboBox::activated, this, [this](int i) {
        PPaintFrm->clear();
        Image1->clear();
        FSession->SetFrameSize(i);
    });
    // Pausing freezes the camera into a page: the timer stops, the still view shows, and
    // PageAdded(0) resets position and scroll and reveals Save As and the watermark.
    connect(tbVideoPause, &QToolButton::clicked, this, [this] {
        FSession->TogglePause();
        if (FSession->Paused()) {
            FLiveTimer->stop();
            ShowLive(false);
            ShowCurrent();
            tbVideoPause->setIcon(uikit::Icon("play"));
            PageAdded(0);
        } else {
            ShowLive(true);
            FLiveTimer->start();
            tbVideoPause->setIcon(uikit::Icon("pause"));
        }
    });
    connect(tbLeft, &QToolButton::clicked, this, [this] { Turn(true); });
    connect(tbRight, &QToolButton::clicked, this, [this] { Turn(false); });
    connect(ToolButton2, &QToolButton::clicked, this, &TTwainXeFrm::ActualSize);
    connect(tbWi, &QToolButton::clicked, this, &TTwainXeFrm::FitWidth);
    connect(tbHi, &QToolButton::clicked, this, &TTwainXeFrm::FitHeight);
    connect(tbUp, &QToolButton::clicked, this, &TTwainXeFrm::PageUp);
    connect(tbDown, &QToolButton::clicked, this, &TTwainXeFrm::PageDown);
    connect(tbAddWatemark, &QToolButton::clicked, this, &TTwainXeFrm::ToggleWatermark);
    connect(tbSaveAs, &QToolButton::clicked, this, &TTwainXeFrm::SaveAs);
    connect(sptAcquire, &QPushButton::clicked, this, &TTwainXeFrm::Acquire);
    connect(spbSaveUpload, &QPushButton::clicked, this, &TTwainXeFrm::SaveUploadClicked);
    // Cancel only hides; pages and selection stay.
    connect(spbCancel, &QPushButton::clicked, this, &QWidget::hide);

    LoadTexts();
    // The watermark comes as a job: its button shows when it has come, ready once there is a page.
    FSession->OnWatermark = [this] {
        FMarkAction->setVisible(true);
        tbAddWatemark->setEnabled(FSession->Pages().Count() > 0);
    };
    // The OnWatermark handler is assigned before the fetch starts, so an early result still
    // reaches it.
    FSession->FetchWatermark(FDeps.LoadMark);
    VideoInit();
}

// Stops the live timer before members such as the session are destroyed, so DrawLiveFrame cannot
// run against them.
TTwainXeFrm::~TTwainXeFrm() { FLiveTimer->stop(); }

// Uses the hint as both tooltip and accessible name; the button gets its parent when added to the
// bar.
QToolButton* TTwainXeFrm::Tool(const QString& icon, const std::string& hint) {
    auto* b = new QToolButton;
    b->setIcon(uikit::Icon(icon));
    b->setToolTip(Q(hint));
    b->setAccessibleName(Q(hint));
    b->setAutoRaise(true);
    return b;
}

void TTwainXeFrm::LoadTexts() {
    setWindowTitle(Q(FTexts.Caption));
    chbShowUI->setText(Q(FTexts.ShowUI));
    chbShowUI->setToolTip(Q(FTexts.ShowUI));
    tbSaveAs->setText(Q(FTexts.SaveAs));
    tbSaveAs->setToolTip(Q(FTexts.SaveAs));
    tbAddWatemark->setToolTip(Q(FTexts.AddWatermark));
    tbAddWatemark->setText(Q(FTexts.AddWatermark));
    tbAddWatemark->setAccessibleName(Q(FTexts.AddWatermark));
    sptAcquire->setText(Q(FTexts.Acquire));
    spbSaveUpload->setText(Q(FTexts.SaveUpload));
    spbCancel->setText(Q(FTexts.Cancel));
    cbTwainSource->setPlaceholderText(Q(FTexts.SourcePlaceholder));
    cbTwainSource->setAccessibleName(Q(FTexts.SourcePlaceholder));
    cbVideoSize->setPlaceholderText(Q(FTexts.SizePlaceholder));
    cbVideoSize->setAccessibleName(Q(FTexts.SizePlaceholder));
    LabelVideo->setText(Q(FTexts.TwainInit));
    LabelVideo->adjustSize();
    // The tool bar's overflow button.
    for (auto* ext : findChildren<QToolButton*>("qt_toolbar_ext_button"))
        ext->setAccessibleName(FLang == HSL_CN ? QString::fromUtf8("更多") : QString("More"));
    uikit::NameControls(this);
    // Set after uikit::NameControls has run, from the button captions just loaded.
    for (QPushButton* b : {sptAcquire, spbSaveUpload, spbCancel}) b->setAccessibleName(b->text().trimmed());
}

// Each item stores its source kind as item data. The index is reset to -1, so nothing is selected
// until the user picks, which lets Acquire's single-source auto-pick apply.
void TTwainXeFrm::VideoInit() {
    FSession->FillSources();
    cbTwainSource->clear();
    for (const auto& s : FSession->Sources()) cbTwainSource->addItem(Q(s.Name), static_cast<int>(s.Kind));
    cbTwainSource->setCurrentIndex(-1);
    // No scanner and no camera (or no scanner library at all): the empty box says so.
    cbTwainSource->setPlaceholderText(Q(FSession->Sources().empty() ? FTexts.NoFindTwain : FTexts.SourcePlaceholder));
}

// The live label is sized to the viewport, not to the frame, so each frame is drawn into the
// visible area.
void TTwainXeFrm::ShowLive(bool live) {
    PPaintFrm->setVisible(live);
    Image1->setVisible(!live);
    if (live) PPaintFrm->setGeometry(0, 0, FScroll->viewport()->width(), FScroll->viewport()->height());
}

// A cleared box reports -1, which changes nothing. A camera hides Show UI, offers pause and frame
// sizes and starts the timer; a scanner does the reverse and shows the current page.
void TTwainXeFrm::SourceChanged(int index) {
    if (index < 0) return;
    FSession->Select(index);
    if (FSession->IsVideo()) {
        FShowUIAction->setVisible(false);
        FPauseAction->setVisible(true);
        tbVideoPause->setIcon(uikit::Icon("pause"));
        LabelVideo->setVisible(true);
        ShowLive(true);
        cbVideoSize->clear();
        for (const auto& s : FSession->FrameSizes()) cbVideoSize->addItem(Q(s));
        cbVideoSize->setCurrentIndex(FSession->FrameSizeIndex());
        // The size box and its separator show only when the camera reports sizes.
        FVideoSizeAction->setVisible(!FSession->FrameSizes().empty());
        FVideoSizeSeparator->setVisible(FVideoSizeAction->isVisible());  // the bar never ends with one
        LabelVideo->setVisible(false);
        FLiveTimer->start();
    } else {
        FPauseAction->setVisible(false);
        FVideoSizeAction->setVisible(false);
        FVideoSizeSeparator->setVisible(false);
        FShowUIAction->setVisible(true);
        FLiveTimer->stop();
        ShowLive(false);
        ShowCurrent();
    }
}

// Skips the tick when the live view is hidden or the session has no frame. The frame is drawn at
// the top-left, scaled to the rectangle LiveFrameRect gives, on a white pixmap the size of the
// label.
void TTwainXeFrm::DrawLiveFrame() {
    TImage24 frame;
    if (!PPaintFrm->isVisible() || !FSession->LiveFrame(frame)) return;
    const QImage img = ToQImage(frame);
    const int pw = PPaintFrm->width(), ph = PPaintFrm->height();
    const TDrawRect r = LiveFrameRect(frame.Width, frame.Height, pw, ph);
    QPixmap pix(pw, ph);
    pix.fill(Qt::white);
    QPainter p(&pix);
    p.drawImage(QRect(0, 0, r.Width, r.Height), img);
    p.end();
    PPaintFrm->setPixmap(pix);
}

// Stops the camera only when it is live, but always switches to the still view, so every page tool
// that calls this then works on the still page.
void TTwainXeFrm::StopLiveView() {
    if (FSession->IsVideo() && FSession->Live()) {
        FSession->StopLiveView();
        FLiveTimer->stop();
        tbVideoPause->setIcon(uikit::Icon("play"));
    }
    ShowLive(false);
    LabelVideo->setVisible(false);
}

// A scan already running ignores the click.
void TTwainXeFrm::Acquire() {
    if (FSession->Scanning()) return;
    const auto before = FSession->Selected();
    // With exactly one source and none chosen, that source is selected; if it is a camera,
    // selecting it already starts the live view, so this click ends there.
    if (!FSession->Sources().empty() && FSession->Sources().size() == 1 && before < 0) {
        cbTwainSource->setCurrentIndex(0);
        SourceChanged(0);
        if (FSession->IsVideo()) return;
    }
    if (FSession->Sources().empty()) {
        if (FServices.Prompt) FServices.Prompt->Info(FTexts.Hint, FTexts.NoFindTwain);
        return;
    }
    if (FSession->Selected() < 0) {
        if (FServices.Prompt) FServices.Prompt->Info(FTexts.Hint, FTexts.SelectedTwain);
        return;
    }
    // For a scanner with Show UI checked, the device's options are read, then overlaid with the
    // choices kept in ScanSettings so the dialog remembers them. Cancel aborts the scan; when the
    // options cannot be read, the scan goes ahead without the dialog.
    if (!FSession->IsVideo() && chbShowUI->isChecked()) {
        TScanSettings settings;
        std::string error;
        if (FSession->ReadScanSettings(settings, error)) {
            if (!FSession->ScanSettings.Source.empty()) settings.Source = FSession->ScanSettings.Source;
            if (!FSession->ScanSettings.Mode.empty()) settings.Mode = FSession->ScanSettings.Mode;
            if (!FSession->ScanSettings.Resolution.empty()) settings.Resolution = FSession->ScanSettings.Resolution;
            TScanOptionsDlg dlg(FLang, settings, this);
            if (dlg.exec() != QDialog::Accepted) return;
            FSession->ScanSettings = dlg.Settings();
        }
    }
    if (!FSession->IsVideo()) {
        ShowLive(false);
        Image1->setVisible(true);
    }
    // While scanning, Acquire and paging stay off until OnScanEnded; a camera that is live gets
    // its view and timer back.
    const auto r = FSession->Acquire();
    if (r == TCaptureSession::TAcquire::Scanning) {
        sptAcquire->setEnabled(false);
        FUpAction->setVisible(false);
        FDownAction->setVisible(false);
        FSeparator1->setVisible(false);
    } else if (r == TCaptureSession::TAcquire::Camera && FSession->Live()) {
        ShowLive(true);
        FLiveTimer->start();
    }
}

// Only the first page resets stretch, position and scroll and redraws; later pages only reveal the
// paging buttons. Every page enables the watermark button and resets its caption.
void TTwainXeFrm::PageAdded(size_t index) {
    if (index == 0) {
        FStretched = false;
        Image1->move(0, 0);
        ShowCurrent();
        FScroll->horizontalScrollBar()->setValue(0);
        FScroll->verticalScrollBar()->setValue(0);
    }
    FSaveAsAction->setVisible(true);
    tbAddWatemark->setEnabled(true);
    tbAddWatemark->setText(Q(FTexts.AddWatermark));
    if (index > 0) {
        FUpAction->setVisible(true);
        FDownAction->setVisible(true);
        FSeparator1->setVisible(true);
    }
    UpdatePaging();
}

void TTwainXeFrm::UpdatePaging() {
    tbUp->setEnabled(FSession->Pages().CanUp());
    tbDown->setEnabled(FSession->Pages().CanDown());
}

// An empty page clears the label to 0x0. Stretched mode keeps the geometry set by FitWidth or
// FitHeight and scales into it; otherwise the label takes the pixel size. The canvas minimum is
// the label's bottom-right plus one, e.g. 800x600 at (10,10) gives 810x610, so scrolling reaches
// the edge.
void TTwainXeFrm::ShowCurrent() {
    const TImage24& cur = FSession->Pages().Current();
    if (cur.Empty()) {
        Image1->clear();
        Image1->resize(0, 0);
        return;
    }
    Image1->setPixmap(QPixmap::fromImage(ToQImage(cur)));
    if (FStretched) {
        Image1->setScaledContents(true);
    } else {
        Image1->setScaledContents(false);
        Image1->resize(cur.Width, cur.Height);
    }
    Image1->setVisible(true);
    Image1->parentWidget()->setMinimumSize(Image1->geometry().right() + 1, Image1->geometry().bottom() + 1);
}

// Stretch is dropped because turning can swap width and height.
void TTwainXeFrm::Turn(bool left) {
    StopLiveView();
    FSession->Pages().Turn(left);
    FStretched = false;
    ShowCurrent();
}

void TTwainXeFrm::PageUp() {
    StopLiveView();
    if (FSession->Pages().Up()) {
        tbAddWatemark->setText(Q(FTexts.AddWatermark));
        ShowCurrent();
    }
    // Refreshed even when the move failed, so the buttons match the session's position.
    UpdatePaging();
}

void TTwainXeFrm::PageDown() {
    StopLiveView();
    if (FSession->Pages().Down()) {
        tbAddWatemark->setText(Q(FTexts.AddWatermark));
        ShowCurrent();
    }
    UpdatePaging();
}

void TTwainXeFrm::ToggleWatermark() {
    StopLiveView();
    // The return value says whether the page now carries the mark, and the caption offers the
    // opposite action.
    const bool marked = FSession->Pages().ToggleWatermark(FSession->Watermark());
    tbAddWatemark->setText(Q(marked ? FTexts.OrigPic : FTexts.AddWatermark));
    ShowCurrent();
}

void TTwainXeFrm::ActualSize() {
    StopLiveView();
    FStretched = false;
    // The 10-pixel offset matches the margin the fit modes use.
    Image1->move(10, 10);
    ShowCurrent();
}

// Width is the viewport less 20 for 10-pixel margins; height keeps the aspect ratio. A 2480x3508
// page in an 820-wide viewport gives w=800, h=round(3508*800/2480)=1132. ShowCurrent runs first
// with FStretched set, then the geometry and canvas minimum are set from the new size.
void TTwainXeFrm::FitWidth() {
    StopLiveView();
    const TImage24& cur = FSession->Pages().Current();
    if (cur.Empty()) return;
    const int w = FScroll->viewport()->width() - 20;
    FStretched = true;
    ShowCurrent();
    Image1->setGeometry(10, 10, w, static_cast<int>(std::nearbyint(double(cur.Height) * w / cur.Width)));
    Image1->parentWidget()->setMinimumSize(Image1->geometry().right() + 1, Image1->geometry().bottom() + 1);
}

// Same as FitWidth on the other axis: a 620-high viewport gives h=600 and, for 2480x3508,
// w=round(2480*600/3508)=424.
void TTwainXeFrm::FitHeight() {
    StopLiveView();
    const TImage24& cur = FSession->Pages().Current();
    if (cur.Empty()) return;
    const int h = FScroll->viewport()->height() - 20;
    FStretched = true;
    ShowCurrent();
    Image1->setGeometry(10, 10, static_cast<int>(std::nearbyint(double(cur.Width) * h / cur.Height)), h);
    Image1->parentWidget()->setMinimumSize(Image1->geometry().right() + 1, Image1->geometry().bottom() + 1);
}

void TTwainXeFrm::SaveAs() {
    StopLiveView();
    const TImage24& cur = FSession->Pages().Current();
    if (cur.Empty() || !FServices.Files) return;
    std::string chosen;
    if (!FServices.Files->PickSaveFile(FTexts.SaveAs, "", "JPEG Image File (*.jpg);;Bitmaps (*.bmp)", chosen)) return;
    // A .bmp ending in any case saves a bitmap. A name with no dot gets ".jpg", while any other
    // extension, e.g. "scan.png", is written as JPEG under that name. A failure shows the path as
    // the error text.
    const bool bmp = chosen.size() >= 4 && QString::fromStdString(chosen).endsWith(".bmp", Qt::CaseInsensitive);
    if (!bmp && !QString::fromStdString(chosen).contains('.')) chosen += ".jpg";
    const bool ok = bmp ? SaveBmpFile(chosen, cur) : SaveJpegFile(chosen, cur);
    if (!ok && FServices.Prompt) FServices.Prompt->Error(FTexts.Hint, chosen);
    // Brings the window back to the front after the file dialog.
    activateWindow();
}

bool TTwainXeFrm::eventFilter(QObject* o, QEvent* e) {
    // Panning: the picture follows the mouse but never leaves a gap at its left or top edge, nor
    // pulls its right or bottom edge inside the view.
    if (o == Image1 && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton) {
            // Global coordinates are stored because the label itself moves under the mouse while
            // the view scrolls.
            FClickPos = m->globalPosition().toPoint();
            FPicStart = QPoint(FScroll->horizontalScrollBar()->value(), FScroll->verticalScrollBar()->value());
        }
    } else if (o == Image1 && e->type() == QEvent::MouseMove) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->buttons() & Qt::LeftButton) {
            const QPoint d = m->globalPosition().toPoint() - FClickPos;
            // Dragging 30 px right from scroll value 100 sets 70; the scroll bars clamp values
            // outside their range.
            FScroll->horizontalScrollBar()->setValue(FPicStart.x() - d.x());
            FScroll->verticalScrollBar()->setValue(FPicStart.y() - d.y());
        }
    }
    // Events are passed on, never eaten.
    return QWidget::eventFilter(o, e);
}

std::string TTwainXeFrm::UploadPages() {
    bool nothing = false;
    const std::vector<std::string> pages = FSession->PagesForUpload(nothing);
    // The session sets nothing when there are no pages at all; an empty list without that flag
    // returns quietly.
    if (nothing) {
        if (FServices.Prompt) FServices.Prompt->Info(FTexts.Hint, FTexts.NoImageFile);
        return "";
    }
    if (pages.empty()) return "";
    std::string keys;
    {
        // The dialog sits in its own scope, so it, its remote and its job are gone before
        // UploadEnded runs. Keys are taken only when the job has ended.
        TTwainUploadFrm dlg(FServices, FLang, FDeps.MakeRemote ? FDeps.MakeRemote() : nullptr, pages, UploadOwnerId,
                            UploadFolderId, nullptr);
        dlg.ArcId2 = ArcId;
        if (FDeps.RunDialog) FDeps.RunDialog(dlg);
        else dlg.exec();
        if (dlg.IsOver()) keys = dlg.FileKeys();
    }
    // After an upload the watermark and paging controls are reset to match what the session now
    // holds.
    FSession->UploadEnded();
    tbAddWatemark->setEnabled(false);
    FUpAction->setVisible(false);
    FDownAction->setVisible(false);
    ShowCurrent();
    return keys;
}

std::string TTwainXeFrm::Upload() {
    // A camera source that was never activated uploads nothing.
    if (FSession->IsVideo() && !FSession->VideoActivated()) return "";
    const bool live = FSession->IsVideo() && FSession->Live();
    // The live timer is paused for the modal upload and resumed afterwards.
    if (live) FLiveTimer->stop();
    const std::string keys = UploadPages();
    if (live) {
        ShowLive(true);
        FLiveTimer->start();
    }
    return keys;
}

void TTwainXeFrm::SaveUploadClicked() {
    // The window hides only after keys come back; a failed or empty upload leaves it open.
    if (!Upload().empty()) {
        if (FServices.Prompt) FServices.Prompt->Info(FTexts.Hint, FTexts.Over);
        hide();
    }
}

void TTwainXeFrm::hideEvent(QHideEvent* e) {
    // Stops pulling frames while hidden and tells the session the window is gone.
    FLiveTimer->stop();
    FSession->WindowHidden();
    QWidget::hideEvent(e);
}

void TTwainXeFrm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FSession->WindowShown();
    // A camera that was live when the window was hidden gets its view and timer back.
    if (FSession->IsVideo() && FSession->Live()) {
        ShowLive(true);
        FLiveTimer->start();
    }
}

void TTwainXeFrm::closeEvent(QCloseEvent* e) {
    // Closing only hides: pages, selection and camera choice are kept for the next command.
    e->ignore();
    hide();
}

}  // namespace zt
