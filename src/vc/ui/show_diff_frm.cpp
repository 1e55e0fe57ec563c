/*
 * Implements a window that first shows a path group for choosing the local folder, then swaps to a
 * comparison panel with a server list and a local list filled from a TDiffView model. Row i of one
 * list is paired with row i of the other. Upload, latest version, check-in, cancel check-out,
 * folder opening, the first folder lookup and reloads go through RunModelJob. It disables the
 * window, runs the model call on a TVcProgressFrm job's thread with the selected server rows, then
 * re-enables it on the window's thread and rebuilds the lists or runs a follow-up. Selection and
 * vertical scrolling are mirrored between the lists, and columns are refitted whenever a list
 * resizes. Check-out opens a separate TVersionControlFrm instead, whose reports and final refresh
 * come back through TReporter.
 */
#include "vc/ui/show_diff_frm.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "common/clientconfig.h"
#include "common/strutil.h"
#include "uikit/ui/colours.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"
#include "vc/robot_vc_server.h"
#include "vc/ui/vc_progress_frm.h"
#include "vc/ui/version_control_frm.h"

namespace zt {

using uikit::Q;
using uikit::S;

namespace {

struct TDiffFrmTexts {
    QString PathGroup, ServerPath, LocalPath, Select, Ok, Cancel;
    QStringList ServerCols, LocalCols;
    QString N1, N2, N3, N4, N5, N7, N8;
};

// The text is Chinese for HSL_CN and English for any other language. Both brace lists fill
// TDiffFrmTexts by field order, so reordering its fields means reordering both lists.
TDiffFrmTexts FrmTexts(THS_Language lang) {
    if (lang == HSL_CN)
        return {QStringLiteral(" 选择路径 "),
                QStringLiteral("选择路径: "),
                QStringLiteral("本地路径: "),
                QStringLiteral("选择"),
                QStringLiteral("确定"),
                QStringLiteral("取消"),
                {QStringLiteral("文件名"), QStringLiteral("签出用户"), QStringLiteral("修改时间"), QStringLiteral("Id"),
                 QStringLiteral("DrawType")},
                {QStringLiteral("文件名"), QStringLiteral("修改时间"), QStringLiteral("DrawType")},
                QStringLiteral("上传"),
                QStringLiteral("获取最新版本"),
                QStringLiteral("签出"),
                QStringLiteral("签入"),
                QStringLiteral("取消签出"),
                QStringLiteral("只显示不同文件"),
                QStringLiteral("显示全部文件")};
    return {QStringLiteral(" Select path "),
            QStringLiteral("Server path: "),
            QStringLiteral("Local path: "),
            QStringLiteral("Select"),
            QStringLiteral("Confirm"),
            QStringLiteral("Cancel"),
            {QStringLiteral("File name"), QStringLiteral("check out user"), QStringLiteral("Modify time"),
             QStringLiteral("Id"), QStringLiteral("DrawType")},
            {QStringLiteral("File name"), QStringLiteral("Modify time"), QStringLiteral("DrawType")},
            QStringLiteral("Upload"),
            QStringLiteral("Get the latest version"),
            QStringLiteral("Check out"),
            QStringLiteral("Check in"),
            QStringLiteral("Cancel check out"),
            QStringLiteral("Show difference"),
            QStringLiteral("Show all")};
}

// Builds one of the paired lists: flat rows, extended row selection, no editing, and a
// context-menu signal for the caller to handle. The last column does not stretch, so only
// FitColumns sets the widths.
QTreeWidget* MakeList(QWidget* parent, const QStringList& cols, const QString& name) {
    auto* l = new QTreeWidget(parent);
    l->setRootIsDecorated(false);
    l->setHeaderLabels(cols);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setSelectionBehavior(QAbstractItemView::SelectRows);
    l->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l->setUniformRowHeights(true);
    l->setContextMenuPolicy(Qt::CustomContextMenu);
    l->setAccessibleName(name);
    l->header()->setAccessibleName(name);
    l->header()->setStretchLastSection(false);
    return l;
}

}  // namespace

// Reports of the check-out dialog and its end (the refresh) come back to the view.
class TShowDiffFrm::TReporter : public TVcReporter {
public:
    explicit TReporter(TShowDiffFrm& frm) : FFrm(frm) {}
    // FModel is read at call time, so after Init replaces the model, reports reach the new one.
    void Report(const std::string& name, const std::string& text) override { FFrm.FModel->Report(name, text); }
    // Goes through RefreshLists, which defers the reload while a job is running.
    void Refresh() override { FFrm.RefreshLists(); }

private:
    TShowDiffFrm& FFrm;
};

// Any draw type other than the four named cases is drawn black.
QColor TShowDiffFrm::DrawColor(int drawType) {
    switch (drawType) {
        case DT_ServerOnly: return QColor(Qt::red);
        case DT_LocalOnly: return QColor(0, 128, 0);
        case DT_ServerNewer: return QColor(Qt::blue);
        case DT_LocalNewer: return QColor(0xFF, 0x00, 0xFF);
        default: return QColor(Qt::black);
    }
}

TShowDiffFrm::TShowDiffFrm(THS_Language lang, const TWindowServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window), FLang(lang), FServices(services) {
    const TDiffFrmTexts t = FrmTexts(lang);
    uikit::ApplyLanguageFont(this, lang);
    // The model and the progress window both hold references to *FServer, so it is created first.
    // Being declared before FModel, FReporter and FProgress, it is destroyed after them.
    FServer = std::make_unique<TBreakableVcServer>(VcClientSettings(), lang);
    // Built with an empty ini folder; Init replaces this model with one for the real folder.
    FModel = std::make_unique<TDiffView>(*FServer, *services.Prompt, std::string(), ClientConfig().WorkRoot(), lang,
                                         services.Shell);
    FReporter = std::make_unique<TReporter>(*this);
    FProgress = std::make_unique<TVcProgressFrm>(*FServer, lang, Q(FModel->Texts().Caption));
    setWindowTitle(Q(FModel->Texts().Caption));

    // The path group, shown first.
    FPathGroup = new QGroupBox(t.PathGroup, this);
    auto* g = new QVBoxLayout(FPathGroup);
    auto* srow = new QHBoxLayout;
    srow->addWidget(new QLabel(t.ServerPath, FPathGroup));
    FServerPathLabel = new QLabel(FPathGroup);
    FServerPathLabel->setMinimumWidth(300);
    srow->addWidget(FServerPathLabel, 1);
    g->addLayout(srow);
    auto* lrow = new QHBoxLayout;
    lrow->addWidget(new QLabel(t.LocalPath, FPathGroup));
    EdtLocalPath = new QLineEdit(FPathGroup);
    EdtLocalPath->setReadOnly(true);
    EdtLocalPath->setAccessibleName(t.LocalPath);
    BtSelectPath = new QPushButton(t.Select, FPathGroup);
    lrow->addWidget(EdtLocalPath, 1);
    lrow->addWidget(BtSelectPath);
    g->addLayout(lrow);
    BtShowDiff = new QPushButton(t.Ok, FPathGroup);
    BtCancel = new QPushButton(t.Cancel, FPathGroup);
    BtShowDiff->setDefault(true);
    g->addWidget(uikit::DialogButtons(
        FPathGroup, {{BtShowDiff, QDialogButtonBox::AcceptRole}, {BtCancel, QDialogButtonBox::RejectRole}}));

    // The comparison panel.
    FPanel = new QWidget(this);
    auto* p = new QVBoxLayout(FPanel);
    p->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    Label2 = new QLabel(FPanel);
    Label3 = new QLabel(FPanel);
    header->addWidget(Label2, 1);
    header->addWidget(Label3, 1);
    p->addLayout(header);
    auto* split = new QSplitter(Qt::Horizontal, FPanel);
    LVServerFiles = MakeList(split, t.ServerCols, t.ServerPath);
    LVLocalFiles = MakeList(split, t.LocalCols, t.LocalPath);
    // The server list shows no scroll bars: its vertical position follows the local list's scroll
    // bar through the connection below.
    LVServerFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LVServerFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LVLocalFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Width 0 hides the local DrawType column, and FitColumns keeps it at 0.
    LVLocalFiles->setColumnWidth(2, 0);
    split->addWidget(LVServerFiles);
    split->addWidget(LVLocalFiles);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    p->addWidget(split, 1);
    MemoHint = new QPlainTextEdit(FPanel);
    MemoHint->setReadOnly(true);
    // The hint memo keeps at most 2000 lines, dropping the oldest.
    MemoHint->setMaximumBlockCount(2000);
    MemoHint->setFixedHeight(90);
    MemoHint->setAccessibleName(Q(FModel->Texts().WLS_Hint));
    p->addWidget(MemoHint);
    // The legend in two rows, each text in its colour.
    auto* legend = new QGridLayout;
    // Each entry indexes both the model's Legend texts and DrawColor. i/3 and i%3 put entries 0–2
    // on the first grid row and 3–4 on the second; for example, i=4 goes to row 1, column 1.
    const std::vector<int> order{0, 1, 4, 2, 3};  // black, red, orange, green, blue
    for (size_t i = 0; i < order.size(); ++i) {
        auto* l = new QLabel(Q(FModel->Texts().Legend[static_cast<size_t>(order[i])]), FPanel);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, uikit::Readable(DrawColor(order[i]), pal.color(QPalette::Window)));
        l->setPalette(pal);
        legend->addWidget(l, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
    // The empty fourth column takes the spare width, so the legend stays packed to the left.
    legend->setColumnStretch(3, 1);
    p->addLayout(legend);
    // Hidden until ShowComparison swaps it in for the path group.
    FPanel->hide();

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(FPathGroup);
    lay->addWidget(FPanel, 1);

    FMenu = new QMenu(this);
    N1 = FMenu->addAction(t.N1, this, &TShowDiffFrm::Upload);
    N2 = FMenu->addAction(t.N2, this, &TShowDiffFrm::GetLatest);
    N3 = FMenu->addAction(t.N3, this, &TShowDiffFrm::CheckOut);
    N4 = FMenu->addAction(t.N4, this, &TShowDiffFrm::CheckIn);
    N5 = FMenu->addAction(t.N5, this, &TShowDiffFrm::CancelCheckOut);
    FMenu->addSeparator();
    N7 = FMenu->addAction(t.N7, this, &TShowDiffFrm::ShowDifference);
    N8 = FMenu->addAction(t.N8, this, &TShowDiffFrm::ShowAll);
    // Fill later sets both filter entries from the model.
    N8->setEnabled(false);
    for (QTreeWidget* l : {LVServerFiles, LVLocalFiles}) {
        connect(l, &QWidget::customContextMenuRequested, this,
                [this, l](const QPoint& pos) { FMenu->popup(l->viewport()->mapToGlobal(pos)); });
        // The event filter refits the columns on every resize of either list.
        l->installEventFilter(this);
    }
    connect(LVServerFiles, &QTreeWidget::itemSelectionChanged, this,
            [this] { SyncSelection(LVServerFiles, LVLocalFiles); });
    connect(LVLocalFiles, &QTreeWidget::itemSelectionChanged, this,
            [this] { SyncSelection(LVLocalFiles, LVServerFiles); });
    // This works in one direction only: scrolling the local list moves the server list, whose own
    // vertical scroll bar is off.
    connect(LVLocalFiles->verticalScrollBar(), &QScrollBar::valueChanged, LVServerFiles->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(LVServerFiles, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* it) { OpenRow(LVServerFiles->indexOfTopLevelItem(it), false); });
    connect(LVLocalFiles, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* it) { OpenRow(LVLocalFiles->indexOfTopLevelItem(it), true); });
    connect(BtShowDiff, &QPushButton::clicked, this, &TShowDiffFrm::ShowComparison);
    connect(BtCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(BtSelectPath, &QPushButton::clicked, this, [this] {
        std::string chosen;
        const std::string start = S(EdtLocalPath->text());
        // The edit is set from the model's LocalPath() rather than from chosen, so it shows what
        // the model keeps. Raising the window afterwards takes focus back from the folder dialog.
        if (FServices.Folders && FServices.Folders->PickFolder(FModel->Texts().WLS_SelPath, start, chosen)) {
            FModel->SetLocalPath(chosen);
            EdtLocalPath->setText(Q(FModel->LocalPath()));
        }
        raise();
        activateWindow();
    });
    FModel->OnMemoLine = [this](const std::string& line) { MemoHint->appendPlainText(Q(line)); };
    uikit::NameControls(this);
}

// Clears the callback, so the model, destroyed after this body runs, holds no pointer into the
// window's widgets.
TShowDiffFrm::~TShowDiffFrm() { FModel->OnMemoLine = nullptr; }

// Destroys the constructor's model and builds one for iniFolder. A running job holds a raw pointer
// to the old model, so Init must not be called while Running(). The memo callback is wired again
// because it belonged to the old model.
void TShowDiffFrm::Init(int32_t ownerId, const std::string& iniFolder, int64_t folderId) {
    FModel = std::make_unique<TDiffView>(*FServer, *FServices.Prompt, iniFolder, ClientConfig().WorkRoot(), FLang,
                                         FServices.Shell);
    FModel->OnMemoLine = [this](const std::string& line) { MemoHint->appendPlainText(Q(line)); };
    RunModelJob(
        "folder path", [ownerId, folderId](TDiffView& m, const std::vector<int>&) { m.Init(ownerId, folderId); },
        [this] {
            UpdateHeader();
            // Once the header shows the paths, the window is fixed at its natural size, at least
            // 520 wide. ShowComparison lifts that limit.
            setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
        });
}

void TShowDiffFrm::UpdateHeader() {
    FServerPathLabel->setText(Q(FModel->ServerPathText()));
    EdtLocalPath->setText(Q(FModel->LocalPath()));
    Label2->setText(FrmTexts(FLang).ServerPath + Q(FModel->ServerPathText()));
    Label3->setText(FrmTexts(FLang).LocalPath + Q(FModel->LocalPath()));
    // The accessible names follow the text, so assistive tools read the current paths.
    for (QLabel* l : {FServerPathLabel, Label2, Label3}) l->setAccessibleName(l->text());
}

void TShowDiffFrm::ShowComparison() {
    FPathGroup->hide();
    FPanel->show();
    // Clears the fixed size that Init set, so the comparison window can be resized.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(840, 660);
    UpdateHeader();
    RefreshLists();
}

void TShowDiffFrm::RefreshLists() {
    // While a job runs, the reload is only flagged. RunModelJob's end handler then reloads once,
    // however many requests arrived meanwhile.
    if (FProgress->Running()) {
        FRefreshAfter = true;
        return;
    }
    // No follow-up is given, so the end handler runs Fill.
    RunModelJob("difference lists", [](TDiffView& m, const std::vector<int>&) { m.Refresh(); });
}

void TShowDiffFrm::Fill() {
    // FSyncing blocks SyncSelection while clear() and the refill change selections.
    FSyncing = true;
    FillList(LVServerFiles, FModel->ServerRows(), true);
    FillList(LVLocalFiles, FModel->LocalRows(), false);
    FSyncing = false;
    N7->setEnabled(FModel->ShowDifferenceEnabled());
    N8->setEnabled(FModel->ShowAllEnabled());
    FitColumns();
}

void TShowDiffFrm::FillList(QTreeWidget* list, const std::vector<TDiffRow>& rows, bool server) {
    list->clear();
    const QIcon folder = uikit::Icon(QStringLiteral("folder"));
    for (const TDiffRow& r : rows) {
        QStringList cols;
        // Entries without a time (server folders, "..") show none.
        const QString time = r.Item.ModifyTime == 0 ? QString() : Q(r.TimeText);
        // Filler rows are blank, with as many columns as their list, and get no colour, font or
        // icon.
        if (r.Filler) {
            cols = server ? QStringList{"", "", "", "", ""} : QStringList{"", "", ""};
        } else if (server) {
            cols = {Q(r.Item.Name), Q(r.Item.CheckOutUser), time, QString::number(r.Item.Id),
                    QString::number(r.DrawType)};
        } else {
            cols = {Q(r.Item.Name), time, QString::number(r.DrawType)};
        }
        auto* item = new QTreeWidgetItem(list, cols);
        if (r.Filler) continue;
        const bool isFolder = r.Item.IsFolder;
        // Folders are always black; files take their draw type's colour. Either is passed to
        // uikit::Readable together with the list's base colour.
        const QColor color = uikit::Readable(isFolder ? QColor(Qt::black) : DrawColor(r.DrawType),
                                             list->palette().color(QPalette::Base));
        QFont f = list->font();
        // Folders, and rows whose draw type is above 0, are bold.
        f.setBold(isFolder || r.DrawType > 0);
        // Colour and font are set on each column: five on the server side, three on the local
        // side.
        for (int c = 0; c < cols.size(); ++c) {
            item->setForeground(c, color);
            item->setFont(c, f);
        }
        if (isFolder) item->setIcon(0, folder);
    }
}

void TShowDiffFrm::FitColumns() {
    // Name, user and time take 1/2, 1/5 and 3/10 of the server list, name and time 3/5 and 2/5 of
    // the local list less 20; a time column never gets narrower than a bold time text.
    QFont bold = LVServerFiles->font();
    bold.setBold(true);
    const int timeMin = QFontMetrics(bold).horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 14;
    const int sw = LVServerFiles->width() - 2 * LVServerFiles->frameWidth();
    // Example with sw=600 and timeMin=150: sTime=180, sUser=120, and the name gets min(300,
    // 300)=300. With sw=300: sTime=150, sUser=60, and the name gets min(150, 90)=90, with 40 as
    // the floor.
    const int sTime = std::max(sw * 3 / 10, timeMin);
    const int sUser = sw / 5;
    LVServerFiles->setColumnWidth(0, std::max(40, std::min(sw / 2, sw - sUser - sTime)));
    LVServerFiles->setColumnWidth(1, sUser);
    LVServerFiles->setColumnWidth(2, sTime);
    const int lw = LVLocalFiles->width() - 2 * LVLocalFiles->frameWidth() - 20;
    // Example with lw=500 and timeMin=150: the time column gets 200 and the name gets 300.
    const int lTime = std::max(lw * 2 / 5, timeMin);
    LVLocalFiles->setColumnWidth(0, std::max(40, lw - lTime));
    LVLocalFiles->setColumnWidth(1, lTime);
    LVLocalFiles->setColumnWidth(2, 0);
}

bool TShowDiffFrm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Resize && (watched == LVServerFiles || watched == LVLocalFiles)) FitColumns();
    return QWidget::eventFilter(watched, e);
}

void TShowDiffFrm::SyncSelection(QTreeWidget* from, QTreeWidget* to) {
    // Only the focused list drives the mirroring. Selection changes made in the other list,
    // including the ones made here, are therefore not echoed back.
    if (FSyncing || !from->hasFocus()) return;
    FSyncing = true;
    to->clearSelection();
    QTreeWidgetItem* last = nullptr;
    for (QTreeWidgetItem* it : from->selectedItems()) {
        // topLevelItem returns null past the end, so selected rows with no counterpart are
        // skipped.
        QTreeWidgetItem* other = to->topLevelItem(from->indexOfTopLevelItem(it));
        if (other) {
            other->setSelected(true);
            last = other;
        }
    }
    if (last) to->scrollToItem(last);
    FSyncing = false;
}

std::vector<int> TShowDiffFrm::SelectedRows() const {
    std::vector<int> rows;
    // Indexes come only from the server list and are sorted ascending. A selection made in the
    // local list counts because SyncSelection mirrors it into the server list.
    for (QTreeWidgetItem* it : LVServerFiles->selectedItems()) rows.push_back(LVServerFiles->indexOfTopLevelItem(it));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TShowDiffFrm::RunModelJob(const std::string& name, std::function<void(TDiffView&, const std::vector<int>&)> op,
                               std::function<void()> then) {
    // A job asked for while another runs is dropped without notice. RefreshLists checks Running()
    // first so that a reload is not lost.
    if (FProgress->Running()) return;
    // The rows and the model pointer are taken now, on this thread; the job works from these
    // copies rather than from the lists.
    const std::vector<int> rows = SelectedRows();
    TDiffView* model = FModel.get();
    // The view's rows belong to the job until it ends: the window takes no input meanwhile.
    setEnabled(false);
    FProgress->Run(
        name,
        [model, rows, op](TJobControl& job) {
            model->RunOn(job, [&] { op(*model, rows); });
            return true;
        },
        [this, then = std::move(then)](const TJobEnd&) {
            setEnabled(true);
            if (then) then();
            else Fill();
            if (FRefreshAfter) {
                FRefreshAfter = false;
                RefreshLists();
            }
        });
}

void TShowDiffFrm::Upload() {
    RunModelJob("upload", [](TDiffView& m, const std::vector<int>& rows) { m.Upload(rows); });
}

void TShowDiffFrm::GetLatest() {
    RunModelJob("latest versions", [](TDiffView& m, const std::vector<int>& rows) { m.GetLatest(rows); });
}

void TShowDiffFrm::CheckOut() {
    std::vector<std::string> keys, names;
    // Returns without opening anything when the model finds nothing to check out in the selected
    // rows.
    if (!FModel->CheckoutSelection(SelectedRows(), keys, names)) return;
    auto* dlg = new TVersionControlFrm(FLang, FServices, *FReporter, this);
    // The dialog deletes itself when closed. Its reports and its refresh go through FReporter,
    // which reloads these lists.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->Init(keys, names, FModel->IniFilePath());
    dlg->SetCheckoutPath(FModel->LocalPath());
    dlg->SetHandle(*FReporter);
    dlg->setModal(false);
    dlg->show();
}

void TShowDiffFrm::CheckIn() {
    RunModelJob("check-in", [](TDiffView& m, const std::vector<int>& rows) { m.Checkin(rows); });
}

void TShowDiffFrm::CancelCheckOut() {
    RunModelJob("cancel check-out", [](TDiffView& m, const std::vector<int>& rows) { m.CancelCheckout(rows); });
}

bool TShowDiffFrm::Running() const { return FProgress->Running(); }

void TShowDiffFrm::ShowDifference() {
    // Runs on this thread, not as a job. Fill then rebuilds both lists and sets both filter
    // entries from the model.
    FModel->ShowDifference();
    Fill();
}

void TShowDiffFrm::ShowAll() {
    FModel->ShowAll();
    Fill();
}

bool TShowDiffFrm::OpenRow(int row, bool fromLocal) {
    // Returns false and starts nothing while a job runs. Otherwise the follow-up updates the
    // header paths before refilling, because the open can change the folders shown.
    if (FProgress->Running()) return false;
    RunModelJob(
        "open folder", [row, fromLocal](TDiffView& m, const std::vector<int>&) { m.OpenFolder(row, fromLocal); },
        [this] {
            UpdateHeader();
            Fill();
        });
    return true;
}

}  // namespace zt
