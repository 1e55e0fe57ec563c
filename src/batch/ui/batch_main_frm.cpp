/*
 * The batch manager's window: it builds a toolbar, a tree of upload and download nodes, an
 * eight-column task grid and four detail tabs, and hands every user action to TBatchView, which
 * owns the task list, the chosen node and the selected row. Two timers keep it current: every 50
 * ms the view's Pump is polled and the grid rebuilt when it reports news, and every 250 ms Tick
 * repaints the cells, the enables and the details. FFilling is raised while the code itself moves
 * the tree or grid selection, so the resulting change signals are not fed back into the view. A
 * private delegate paints the state icons, the progress bars and the highlighted text columns.
 */
#include "batch/ui/batch_main_frm.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "batch/batch_robot.h"
#include "batch/ui/task_add_frm.h"
#include "common/clientconfig.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

namespace {

// Item data roles: the id sits on every tree item and on column 0 of each grid row, the icon index
// on column 0, and the progress scale and live flag on column 4.
constexpr int kIdRole = Qt::UserRole;
constexpr int kIconRole = Qt::UserRole + 1;
constexpr int kScaleRole = Qt::UserRole + 2;
constexpr int kLiveRole = Qt::UserRole + 3;

// The state images, drawn: 0 unknown, 1 running, 2 waiting, 3 paused, 4 dustbin, 5 done, 6 error.
void PaintStateIcon(QPainter* p, const QRect& r, int index) {
    // One colour per state index; the index is clamped to 0..6 for the colour only, so an index of
    // 9 takes the error orange but falls to the switch's default and gets a dot.
    static const QColor colours[7] = {QColor(150, 150, 150), QColor(40, 160, 60),   QColor(60, 120, 210),
                                      QColor(230, 150, 30),  QColor(110, 110, 110), QColor(30, 140, 90),
                                      QColor(250, 100, 0)};
    const QColor c = colours[std::clamp(index, 0, 6)];
    // A 24 by 24 box centred in the cell: for a 60 by 30 cell at the origin it starts at x 18, y
    // 3.
    QRectF box(r.x() + (r.width() - 24) / 2.0, r.y() + (r.height() - 24) / 2.0, 24, 24);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(c);
    // The disc is inset one pixel on each side, leaving a 22 pixel circle for the white glyph
    // drawn on top.
    p->drawEllipse(box.adjusted(1, 1, -1, -1));
    p->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::white);
    const QPointF m = box.center();
    switch (index) {
        case 1: {  // running: a play triangle
            QPainterPath tri;
            tri.moveTo(m.x() - 3.5, m.y() - 5.5);
            tri.lineTo(m.x() + 5.5, m.y());
            tri.lineTo(m.x() - 3.5, m.y() + 5.5);
            tri.closeSubpath();
            p->drawPath(tri);
            break;
        }
        case 2:  // waiting: clock hands
            p->drawLine(m, m + QPointF(0, -6));
            p->drawLine(m, m + QPointF(4.5, 0));
            break;
        case 3:  // paused: two bars
            p->drawLine(m + QPointF(-3, -5), m + QPointF(-3, 5));
            p->drawLine(m + QPointF(3, -5), m + QPointF(3, 5));
            break;
        case 4:  // dustbin: a cross
            p->drawLine(m + QPointF(-4.5, -4.5), m + QPointF(4.5, 4.5));
            p->drawLine(m + QPointF(4.5, -4.5), m + QPointF(-4.5, 4.5));
            break;
        case 5:  // done: a tick
            p->setBrush(Qt::NoBrush);
            p->drawPolyline(QPolygonF({m + QPointF(-5, 0), m + QPointF(-1.5, 4), m + QPointF(5.5, -4.5)}));
            break;
        case 6:  // error: an exclamation mark
            p->drawLine(m + QPointF(0, -6), m + QPointF(0, 2));
            p->drawPoint(m + QPointF(0, 6));
            break;
        default:  // unknown: a dot
            p->drawEllipse(m, 1.5, 1.5);
            break;
    }
    p->restore();
}

// Columns 0, 3, 4 and 6 are painted here by hand; every other column goes to the standard
// painting.
class TGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paths lose their middle when shortened, times their end (the date stays readable).
    void initStyleOption(QStyleOptionViewItem* opt, const QModelIndex& idx) const override {
        QStyledItemDelegate::initStyleOption(opt, idx);
        // These two columns override the grid-wide ElideMiddle set in the window's constructor.
        if (idx.column() == 5 || idx.column() == 7) opt->textElideMode = Qt::ElideRight;
    }
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        const bool selected = opt.state & QStyle::State_Selected;
        const int col = idx.column();
        if (col == 0) {
            // The state column shows no text, only the icon on the highlight or base colour.
            p->fillRect(opt.rect, selected ? opt.palette.highlight() : opt.palette.base());
            PaintStateIcon(p, opt.rect, idx.data(kIconRole).toInt());
            return;
        }
        if (col == 4) {
            // White and black on a light desktop: the palette's base and text colours.
            p->fillRect(opt.rect, opt.palette.base());
            // A missing scale reads as -1 and leaves the cell empty; RepaintGrid stores a negative
            // scale for rows that have no progress.
            const double scale = idx.data(kScaleRole).isValid() ? idx.data(kScaleRole).toDouble() : -1;
            if (scale < 0) return;
            QRect frame = opt.rect.adjusted(2, 3, -2, -3);
            p->save();
            p->setPen(opt.palette.color(QPalette::Text));
            p->setBrush(Qt::NoBrush);
            p->drawRect(frame.adjusted(0, 0, -1, -1));
            QRect fill = frame.adjusted(1, 1, -1, -1);
            // The fill grows with the clamped scale: an inner width of 100 and a scale of 0.456
            // give 46 pixels, and the text reads lround(45.6) = 46%.
            fill.setWidth(static_cast<int>(std::lround(fill.width() * std::clamp(scale, 0.0, 1.0))));
            // The lighter colour marks a task whose worker exists and has not finished, as set in
            // kLiveRole by RepaintGrid.
            p->fillRect(fill, idx.data(kLiveRole).toBool() ? TBatchFileDealMainFrm::LiveBarColour()
                                                           : TBatchFileDealMainFrm::BarColour());
            p->setPen(opt.palette.color(QPalette::Text));
            p->drawText(frame, Qt::AlignCenter, QString::number(std::lround(scale * 100)) + "%");
            p->restore();
            return;
        }
        if (col == 3 || col == 6) {
            // Columns 3 and 6 draw their own text so a selected cell gets SelectedCellColour
            // instead of the palette highlight; the text is elided to the cell width less 6
            // pixels.
            p->fillRect(opt.rect, selected ? QBrush(TBatchFileDealMainFrm::SelectedCellColour()) : opt.palette.base());
            p->save();
            // The selected cell's light blue keeps black text whatever the palette.
            p->setPen(selected ? QColor(Qt::black) : opt.palette.color(QPalette::Text));
            p->drawText(opt.rect.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        opt.fontMetrics.elidedText(idx.data().toString(), Qt::ElideRight, opt.rect.width() - 6));
            p->restore();
            return;
        }
        QStyledItemDelegate::paint(p, opt, idx);
    }
};

}  // namespace

// Fixed colours shared by the delegate and the details page.
QColor TBatchFileDealMainFrm::BarColour() { return QColor(0x00, 0x80, 0xC0); }
QColor TBatchFileDealMainFrm::LiveBarColour() { return QColor(0x6A, 0xC7, 0xD7); }
QColor TBatchFileDealMainFrm::SelectedCellColour() { return QColor(0x99, 0xD1, 0xFF); }
QColor TBatchFileDealMainFrm::ErrorColour() { return QColor(0xFA, 0x64, 0x00); }

TBatchFileDealMainFrm::TBatchFileDealMainFrm(TBatchCenterEnv env, const TWindowServices& services, QWidget* parent)
    : QWidget(parent), FServices(services) {
    // Any system language other than Chinese falls back to English.
    FLang = ClientConfig().SysLanguage() == HSL_CN ? HSL_CN : HSL_ENG;
    // Only the remote and the clock left empty by the caller are filled in; the include-root,
    // time-check and files-in-flight settings are always read from the settings store.
    if (!env.MakeRemote)
        env.MakeRemote = [] { return std::make_shared<TRobotBatchRemote>(BatchServerParamsFromSettings()); };
    if (!env.clock) env.clock = services.Time;
    env.IsIncludeRoot = ClientConfig().IsIncludeRoot();
    env.OnlyTimeCheck = ClientConfig().GetValueEx("OnlyTimeCheck") == "1";
    env.FilesInFlight = FilesInFlightSetting(ClientConfig().GetValueEx(kFilesInFlightKey));
    env.FilesInFlightMax =
        FilesInFlightSetting(ClientConfig().GetValueEx(kFilesInFlightMaxKey), kDefaultFilesInFlightMax);
    // The environment is moved into the view, so env must not be used after this line.
    FView = std::make_unique<TBatchView>(std::move(env), FLang);
    FView->ShowMessage = [this](const std::string& s) { Say(s); };
    FView->EditTask = [this](TBatchTransport& t, bool isNew) {
        // An EditTask function set on this window takes precedence over the built-in task editor
        // dialog.
        if (EditTask) return EditTask(t, isNew);
        return RunTaskEditor(this, FServices, t, isNew);
    };
    const auto& T = FView->Texts();
    setObjectName("TBatchFileDealMainFrm");
    uikit::ApplyLanguageFont(this, FLang);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QToolBar(this);
    uikit::StyleToolBar(bar);
    bar->setAccessibleName(FLang == HSL_ENG ? "Tools" : "工具栏");
    // Buttons are added as widgets, so each copies the toolbar's button style and icon size to
    // match it.
    auto button = [&](const std::string& text, const char* icon) {
        auto* b = new QToolButton(this);
        b->setText(Q(text));
        b->setIcon(uikit::Icon(icon));
        b->setToolButtonStyle(bar->toolButtonStyle());
        b->setIconSize(bar->iconSize());
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    sbStart = button(T.Start, "play");
    sbPause = button(T.Pause, "pause");
    sbDel = button(T.Delete, "delete");
    bar->addSeparator();
    sbStartAll = button(T.StartAll, "play");
    sbStopAll = button(T.StopAll, "stop");
    sbDelAll = button(T.DeleteAll, "delete");
    // The overflow button only exists if Qt created it for this toolbar; it gets an accessible
    // name when found.
    if (auto* more = bar->findChild<QToolButton*>("qt_toolbar_ext_button"))
        more->setAccessibleName(FLang == HSL_ENG ? "More" : "更多");
    outer->addWidget(bar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    tvTask = new QTreeWidget(split);
    tvTask->setHeaderHidden(true);
    tvTask->header()->setAccessibleName(Q(T.UploadRoot + " / " + T.DownloadRoot));
    tvTask->setAccessibleName(Q(T.UploadRoot + " / " + T.DownloadRoot));
    auto* right = new QSplitter(Qt::Vertical, split);
    sgTaskList = new QTableWidget(0, 8, right);
    sgTaskList->setAccessibleName(Q(T.Columns[0]));
    QStringList heads;
    for (const auto& c : T.Columns) heads << Q(c);
    sgTaskList->setHorizontalHeaderLabels(heads);
    // One width per grid column; the count must match the 8 columns created above and the loops
    // below.
    const int widths[8] = {60, 140, 140, 120, 90, 130, 90, 100};
    for (int i = 0; i < 8; ++i) sgTaskList->setColumnWidth(i, widths[i]);
    sgTaskList->verticalHeader()->setVisible(false);
    sgTaskList->verticalHeader()->setDefaultSectionSize(30);
    sgTaskList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One line per cell: a long path or time is shortened in its middle (the tool tip has it whole).
    sgTaskList->setWordWrap(false);
    sgTaskList->setTextElideMode(Qt::ElideMiddle);
    sgTaskList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sgTaskList->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    sgTaskList->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTaskList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The arrows walk the grid; Tab (and Ctrl+Tab) go on to the next control.
    uikit::TabLeaves(sgTaskList);
    // The columns keep their widths (the user may drag them); a narrower grid scrolls sideways.
    sgTaskList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    sgTaskList->horizontalHeader()->setStretchLastSection(false);
    sgTaskList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sgTaskList->setItemDelegate(new TGridDelegate(sgTaskList));
    sgTaskList->setContextMenuPolicy(Qt::CustomContextMenu);
    sgTaskList->horizontalHeader()->setAccessibleName(Q(T.Columns[0]));
    sgTaskList->verticalHeader()->setAccessibleName(Q(T.Columns[0]));
    // The grid's first button child, found by findChild, is given the grid's accessible name.
    if (auto* corner = sgTaskList->findChild<QAbstractButton*>()) corner->setAccessibleName(Q(T.Columns[0]));

    PageControl1 = new QTabWidget(right);
    auto* details = new QWidget;
    auto* dl = new QGridLayout(details);
    lbStCaption = new QLabel(Q(T.StateLabel), details);
    lbSt = new QLabel(details);
    lbSt->setAccessibleName(Q(T.StateLabel));
    lbFileName = new QLabel(Q(T.FileName), details);
    edtFileName = new QLineEdit(details);
    edtFileName->setReadOnly(true);
    edtFileName->setAccessibleName(Q(T.FileName));
    lbSizeInfo2 = new QLabel(Q(T.SizeLabel), details);
    lbSizeInfo = new QLabel(details);
    lbSizeInfo->setAccessibleName(Q(T.SizeLabel));
    pbSize = new QProgressBar(details);
    // The size bar runs from 0 to 1000, the scale ShowDetails feeds from SizePos.
    pbSize->setRange(0, 1000);
    pbSize->setTextVisible(false);
    pbSize->setAccessibleName(Q(T.SizeLabel));
    lbNumInfo2 = new QLabel(Q(T.CountLabel), details);
    lbNumInfo = new QLabel(details);
    lbNumInfo->setAccessibleName(Q(T.CountLabel));
    pbCount = new QProgressBar(details);
    pbCount->setTextVisible(false);
    pbCount->setAccessibleName(Q(T.CountLabel));
    lbLog = new QLabel(details);
    lbLog->setAccessibleName(Q(T.LogPage).trimmed());
    dl->addWidget(lbStCaption, 0, 0);
    dl->addWidget(lbSt, 0, 1, 1, 2);
    dl->addWidget(lbFileName, 1, 0);
    dl->addWidget(edtFileName, 1, 1, 1, 2);
    dl->addWidget(lbSizeInfo2, 2, 0);
    dl->addWidget(pbSize, 2, 1);
    dl->addWidget(lbSizeInfo, 2, 2);
    dl->addWidget(lbNumInfo2, 3, 0);
    dl->addWidget(pbCount, 3, 1);
    dl->addWidget(lbNumInfo, 3, 2);
    dl->addWidget(lbLog, 4, 0, 1, 3);
    dl->setColumnStretch(1, 1);
    dl->setRowStretch(5, 1);
    moTaskInfo = new QPlainTextEdit;
    moLog = new QPlainTextEdit;
    moErrorLog = new QPlainTextEdit;
    for (auto* m : {moTaskInfo, moLog, moErrorLog}) m->setReadOnly(true);
    moTaskInfo->setAccessibleName(Q(T.ConditionsPage).trimmed());
    moLog->setAccessibleName(Q(T.LogPage).trimmed());
    moErrorLog->setAccessibleName(Q(T.FailuresPage).trimmed());
    PageControl1->addTab(details, Q(T.DetailsPage));
    PageControl1->addTab(moTaskInfo, Q(T.ConditionsPage));
    PageControl1->addTab(moLog, Q(T.LogPage));
    PageControl1->addTab(moErrorLog, Q(T.FailuresPage));
    PageControl1->setAccessibleName(Q(T.DetailsPage));
    right->addWidget(sgTaskList);
    right->addWidget(PageControl1);
    right->setSizes({400, 235});
    split->addWidget(tvTask);
    split->addWidget(right);
    // The tree keeps its 200 pixels; the grid side takes what the window gives beyond.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({200, 540});
    outer->addWidget(split, 1);

    FMenu = new QMenu(this);
    pm_Start = FMenu->addAction(Q(T.StartContinue));
    pm_Pause = FMenu->addAction(Q(T.Pause));
    FMenu->addSeparator();
    pm_ResetTaskInfo = FMenu->addAction(Q(T.ModifySettings));
    FMenu->addSeparator();
    pm_Del = FMenu->addAction(Q(T.Delete));
    pm_Restart = FMenu->addAction(Q(T.Restart));

    connect(sbStart, &QToolButton::clicked, this, &TBatchFileDealMainFrm::ActStart);
    connect(sbPause, &QToolButton::clicked, this, &TBatchFileDealMainFrm::ActPause);
    connect(sbDel, &QToolButton::clicked, this, &TBatchFileDealMainFrm::ActDelete);
    connect(sbStartAll, &QToolButton::clicked, this, &TBatchFileDealMainFrm::ActStartAll);
    connect(sbStopAll, &QToolButton::clicked, this, &TBatchFileDealMainFrm::ActStopAll);
    connect(sbDelAll, &QToolButton::clicked, this, &TBatchFileDealMainFrm::ActDeleteAll);
    connect(pm_Start, &QAction::triggered, this, &TBatchFileDealMainFrm::ActStart);
    connect(pm_Pause, &QAction::triggered, this, &TBatchFileDealMainFrm::ActPause);
    connect(pm_Del, &QAction::triggered, this, &TBatchFileDealMainFrm::ActDelete);
    connect(pm_Restart, &QAction::triggered, this, &TBatchFileDealMainFrm::ActRestart);
    connect(pm_ResetTaskInfo, &QAction::triggered, this, &TBatchFileDealMainFrm::ActModify);
    connect(sgTaskList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Enables are refreshed first so the menu reflects the row under the current selection.
        ApplyEnables();
        FMenu->popup(sgTaskList->viewport()->mapToGlobal(pos));
    });
    connect(tvTask, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* it) {
        // Ignored while the code itself sets the tree; a root item or no item selects TN_None.
        if (FFilling) return;
        FView->SelectNode(it ? it->data(0, kIdRole).toInt() : TN_None);
        FillGrid();
    });
    connect(sgTaskList, &QTableWidget::currentCellChanged, this, [this](int row) {
        // Row -1 or an empty cell selects id 0, which the view treats as no selection.
        if (FFilling) return;
        auto* item = row >= 0 ? sgTaskList->item(row, 0) : nullptr;
        FView->SelectRow(item ? item->data(kIdRole).toInt() : 0);
        ApplyEnables();
        ShowDetails();
    });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { ShowDetails(); });

    // The tree is built before the timers start, and the first FillGrid runs after them.
    BuildTree();
    FMsgTimer = new QTimer(this);
    FMsgTimer->setInterval(50);
    connect(FMsgTimer, &QTimer::timeout, this, [this] {
        // Pump returns true when the list or its rows changed; only then is the grid rebuilt.
        if (FView->Pump()) FillGrid();
    });
    FMsgTimer->start();
    FPaintTimer = new QTimer(this);
    FPaintTimer->setInterval(250);
    connect(FPaintTimer, &QTimer::timeout, this, [this] { Tick(); });
    FPaintTimer->start();
    FillGrid();
    uikit::NameControls(this);
}

// Shutdown stops both timers before the view shuts down, so no tick can reach the view during it.
TBatchFileDealMainFrm::~TBatchFileDealMainFrm() { Shutdown(); }

void TBatchFileDealMainFrm::Shutdown(int waitMs) {
    if (FMsgTimer) FMsgTimer->stop();
    if (FPaintTimer) FPaintTimer->stop();
    FView->Shutdown(waitMs);
}

void TBatchFileDealMainFrm::Say(const std::string& text) {
    // Without a prompt service the message is dropped.
    if (FServices.Prompt) FServices.Prompt->Error(FView->Texts().WLS_Hint, text);
}

void TBatchFileDealMainFrm::BuildTree() {
    const auto& T = FView->Texts();
    // Raised while the tree is cleared and refilled so the change signals of clear and insert
    // reach no handler.
    FFilling = true;
    tvTask->clear();
    auto root = [&](const std::string& text, const char* icon) {
        auto* it = new QTreeWidgetItem(tvTask, {Q(text)});
        it->setIcon(0, uikit::Icon(icon));
        // Root items carry TN_None, so choosing a root selects no list.
        it->setData(0, kIdRole, int(TN_None));
        return it;
    };
    auto child = [&](QTreeWidgetItem* parent, const std::string& text, int node, const char* icon) {
        auto* it = new QTreeWidgetItem(parent, {Q(text)});
        it->setIcon(0, uikit::Icon(icon));
        it->setData(0, kIdRole, node);
        return it;
    };
    auto* up = root(T.UploadRoot, "upload");
    child(up, T.Uploading, TN_Uploading, "refresh");
    child(up, T.UploadDone, TN_UploadDone, "ok");
    child(up, T.Dustbin, TN_UploadBin, "delete");
    auto* down = root(T.DownloadRoot, "download");
    child(down, T.Downloading, TN_Downloading, "refresh");
    child(down, T.DownloadDone, TN_DownloadDone, "ok");
    child(down, T.Dustbin, TN_DownloadBin, "delete");
    tvTask->expandAll();
    FFilling = false;
}

void TBatchFileDealMainFrm::SelectNode(int node) {
    // Only child items match a real node; for TN_None the first root item, the upload root,
    // matches.
    for (QTreeWidgetItemIterator it(tvTask); *it; ++it)
        if ((*it)->data(0, kIdRole).toInt() == node && ((*it)->parent() || node == TN_None)) {
            FFilling = true;
            tvTask->setCurrentItem(*it);
            FFilling = false;
            break;
        }
    // The view is told once, directly, because the tree signal was muted by FFilling.
    FView->SelectNode(node);
    FillGrid();
}

void TBatchFileDealMainFrm::SelectTask(int32_t id) {
    FView->SelectRow(id);
    FillGrid();
}

void TBatchFileDealMainFrm::FillGrid() {
    // Keep the tree's highlight on the view's list.
    FFilling = true;
    // Only child items are matched, so with TN_None as the view's node the tree keeps its current
    // item.
    for (QTreeWidgetItemIterator it(tvTask); *it; ++it)
        if ((*it)->parent() && (*it)->data(0, kIdRole).toInt() == FView->Node()) {
            if (tvTask->currentItem() != *it) tvTask->setCurrentItem(*it);
            break;
        }
    const auto& rows = FView->Rows();
    // Existing items survive setRowCount; only missing ones are created, and every row's id is
    // rewritten on each fill.
    sgTaskList->setRowCount(static_cast<int>(rows.size()));
    int selectedRow = -1;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < 8; ++c)
            if (!sgTaskList->item(r, c)) sgTaskList->setItem(r, c, new QTableWidgetItem);
        sgTaskList->item(r, 0)->setData(kIdRole, rows[r]);
        if (rows[r] == FView->Selected()) selectedRow = r;
    }
    // When the view's selected id is not among the rows, both the selection and the current cell
    // are cleared with (-1, -1).
    if (selectedRow >= 0) sgTaskList->selectRow(selectedRow);
    else sgTaskList->clearSelection();
    sgTaskList->setCurrentCell(selectedRow, selectedRow >= 0 ? 0 : -1);
    FFilling = false;
    // Cell texts, enables and details follow once FFilling is lowered.
    RepaintGrid();
    ApplyEnables();
    ShowDetails();
}

void TBatchFileDealMainFrm::RepaintGrid() {
    // A running count of repaints.
    ++FRepaints;
    for (int r = 0; r < sgTaskList->rowCount(); ++r) {
        auto* first = sgTaskList->item(r, 0);
        if (!first) continue;
        // Each row's contents are looked up by the id stored on its column 0 item.
        const TGridRow row = FView->Row(first->data(kIdRole).toInt());
        const bool live = FView->Center().FindWorker(row.Id) != nullptr;
        for (int c = 0; c < 8; ++c) {
            auto* it = sgTaskList->item(r, c);
            // Text is set only when it differs, sparing unchanged items; column 4 gets its own
            // text below.
            if (c != 4 && it->text() != Q(row.Cells[c])) it->setText(Q(row.Cells[c]));
            // Only columns 1, 2, 5 and 7 carry tool tips with the full text; the others have
            // theirs cleared.
            it->setToolTip(c == 1 || c == 2 || c == 5 || c == 7 ? Q(row.Cells[c]) : QString());
        }
        first->setData(kIconRole, row.Icon);
        auto* bar = sgTaskList->item(r, 4);
        bar->setData(kScaleRole, row.Scale);
        // Live means a worker exists for the task and the scale is under 1, so a finished bar
        // keeps the darker colour.
        bar->setData(kLiveRole, live && row.Scale < 1.0);
        // A scale of 0.5 shows "50%"; a negative scale leaves the text empty.
        bar->setText(row.Scale >= 0 ? QString::number(std::lround(row.Scale * 100)) + "%" : QString());
    }
    sgTaskList->viewport()->update();
}

void TBatchFileDealMainFrm::ApplyEnables() {
    const TActionEnables e = FView->Enables();
    sbStart->setEnabled(e.Start);
    sbPause->setEnabled(e.Pause);
    sbDel->setEnabled(e.Delete);
    sbStartAll->setEnabled(e.StartAll);
    sbStopAll->setEnabled(e.StopAll);
    sbDelAll->setEnabled(e.DeleteAll);
    pm_Start->setEnabled(e.Start);
    pm_Pause->setEnabled(e.Pause);
    pm_Del->setEnabled(e.Delete);
    pm_Restart->setEnabled(e.Restart);
    // Modify also needs a selected task, whatever the view's own enable says.
    pm_ResetTaskInfo->setEnabled(e.Modify && FView->Selected() != 0);
}

void TBatchFileDealMainFrm::ShowDetails() {
    const TTaskDetails d = FView->Details();
    QPalette pal = lbSt->palette();
    // The error colour, when asked for, goes to both the state label and the last-log label;
    // otherwise both take the window's text colour.
    pal.setColor(QPalette::WindowText, d.ErrorColour ? ErrorColour() : palette().color(QPalette::WindowText));
    lbSt->setPalette(pal);
    lbLog->setPalette(pal);
    lbSt->setText(Q(d.State));
    edtFileName->setText(Q(d.FileName));
    lbSizeInfo->setText(Q(d.SizeInfo));
    pbSize->setValue(d.SizePos);
    lbNumInfo->setText(Q(d.NumInfo));
    // The maximum is kept at least 1, since a QProgressBar with a 0..0 range shows a busy
    // indicator instead of a value.
    pbCount->setMaximum(std::max(1, d.CountMax));
    pbCount->setValue(d.CountPos);
    lbLog->setText(Q(d.LastLog));
    // A memo is rewritten only when its text changed, so on the 250 ms ticks an unchanged memo
    // keeps its scroll position.
    auto setMemo = [](QPlainTextEdit* m, const std::string& text) {
        QString q = Q(text);
        if (m->toPlainText() != q) {
            m->setPlainText(q);
            m->moveCursor(QTextCursor::End);
        }
    };
    setMemo(moTaskInfo, d.Conditions);
    setMemo(moLog, d.Log);
    setMemo(moErrorLog, d.Failures);
}

// Tick only refreshes existing rows; added or removed tasks reach the grid through FillGrid.
void TBatchFileDealMainFrm::Tick() {
    RepaintGrid();
    ApplyEnables();
    ShowDetails();
}

void TBatchFileDealMainFrm::ActStart() {
    // Every action is followed by FillGrid, since it may add, remove or reselect rows.
    FView->Start();
    FillGrid();
}
void TBatchFileDealMainFrm::ActPause() {
    FView->Pause();
    FillGrid();
}
void TBatchFileDealMainFrm::ActDelete() {
    FView->Delete();
    FillGrid();
}
void TBatchFileDealMainFrm::ActRestart() {
    FView->Restart();
    FillGrid();
}
void TBatchFileDealMainFrm::ActModify() {
    FView->ModifySettings();
    FillGrid();
}
void TBatchFileDealMainFrm::ActStartAll() {
    FView->StartAll();
    FillGrid();
}
void TBatchFileDealMainFrm::ActStopAll() {
    FView->StopAll();
    FillGrid();
}
void TBatchFileDealMainFrm::ActDeleteAll() {
    FView->DeleteAll();
    FillGrid();
}

void TBatchFileDealMainFrm::ToFront() {
    // The window fills its parent before it is shown and raised.
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
}

int32_t TBatchFileDealMainFrm::AppendTask(const TBatchTransport& task) {
    int32_t id = FView->AppendTask(task);
    // A positive id means the task was added; the details tab is then brought forward.
    if (id > 0) PageControl1->setCurrentIndex(0);
    FillGrid();
    return id;
}

int32_t TBatchFileDealMainFrm::AppendTask(const std::string& handOffText) {
    int32_t id = FView->AppendTask(handOffText);
    if (id > 0) PageControl1->setCurrentIndex(0);
    FillGrid();
    return id;
}

void TBatchFileDealMainFrm::StartStoredTasks() {
    FView->StartStored();
    FillGrid();
}

// The count comes from the view's center.
int TBatchFileDealMainFrm::GetUnOverTaskNum() const { return FView->Center().GetUnOverTaskNum(); }

std::function<QWidget*(QWidget*, const TWindowServices&)> BatchManagerPageMaker() {
    return [](QWidget* parent, const TWindowServices& services) -> QWidget* {
        // The page gets an empty environment, so the constructor fills its remote and clock from
        // settings and services; it starts hidden.
        auto* w = new TBatchFileDealMainFrm(TBatchCenterEnv{}, services, parent);
        w->hide();
        return w;
    };
}

TBatchFileDealMainFrm* FindBatchManager(QWidget* root) {
    if (!root) return nullptr;
    // The root itself, else the first such window among its descendants, else null.
    if (auto* self = qobject_cast<TBatchFileDealMainFrm*>(root)) return self;
    return root->findChild<TBatchFileDealMainFrm*>();
}

}  // namespace zt
