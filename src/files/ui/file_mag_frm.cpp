/*
 * Builds the file manager page: a tool bar, a left stack that switches between the organisation
 * tree and the chosen owner's folder tree, and a file list on the right over TFileListModel.
 * Clicks and selections are handed to TFileMagCore, which returns a TFolderFetch. RunFetch runs
 * that fetch as a job, and when it ends and is still current, it applies the result to the core,
 * brings the tree items in line with the core's nodes and resets the list. FSyncing is raised
 * whenever this code moves the folder tree's current item itself, so the tree's signal does not
 * start FolderChanged. Uploads, downloads, deletions and diffs open their own windows, and new or
 * renamed folders go through one HTTP call in RunFolderCall.
 */
#include "files/ui/file_mag_frm.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "files/ui/file_dialogs.h"
#include "files/ui/file_list_model.h"
#include "files/ui/file_tasks.h"
#include "files/ui/file_transfer_frms.h"
#include "uikit/ui/uikit.h"
#include "vc/ui/show_diff_frm.h"
#include "vc/ui/vc_web.h"

namespace zt {

using uikit::Q;
using uikit::S;

// FCore is built in the initializer list, so its texts are ready for every widget made below.
TFileMagFrm::TFileMagFrm(const TWindowServices& services, int language, QWidget* parent, TRobotClientFactory factory)
    : QWidget(parent), FServices(services), FHS_Language(language),
      FCore(*services.Prompt, language, std::move(factory)) {
    const TFileMagTexts& T = FCore.Texts();
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(2, 2, 2, 2);

    // The client's tool bar; when the page is narrower than its buttons, the bar's extension button
    // lists the rest.
    tbTools = new QToolBar;
    uikit::StyleToolBar(tbTools);
    tbTools->setAccessibleName(language == HSL_ENG ? "Tools" : "工具栏");
    // Every button takes the focus by Tab and has a key of its own (named in its hint); the keys work
    // wherever the focus is inside the file manager.
    auto button = [&](const std::string& text, const char* icon, void (TFileMagFrm::*act)(), const QKeySequence& key) {
        QAction* a = tbTools->addAction(uikit::Icon(icon), Q(text));
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        a->setToolTip(Q(text) + " (" + key.toString(QKeySequence::NativeText) + ")");
        // The action is added to the page as well as to the tool bar, so its shortcut, with
        // WidgetWithChildrenShortcut, fires from any child that has the focus.
        addAction(a);
        connect(a, &QAction::triggered, this, act);
        auto* b = qobject_cast<QToolButton*>(tbTools->widgetForAction(a));
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    sbtReload = button(T.Refresh, "refresh", &TFileMagFrm::Reload, QKeySequence(Qt::Key_F5));
    sbNewFolder = button(T.NewFolder, "folder", &TFileMagFrm::NewFolder, QKeySequence("Ctrl+Shift+N"));
    sbUpload = button(T.Upload, "upload", &TFileMagFrm::Upload, QKeySequence("Ctrl+U"));
    sbDownload = button(T.Download, "download", &TFileMagFrm::Download, QKeySequence("Ctrl+D"));
    sbPreview = button(T.Preview, "search", &TFileMagFrm::Preview, QKeySequence(Qt::Key_F3));
    sbDelete = button(T.Delete, "delete", &TFileMagFrm::Delete, QKeySequence(QKeySequence::Delete));
    sbSummary = button(T.Summary, "file", &TFileMagFrm::Summary, QKeySequence("Ctrl+I"));
    sbBulkUpload = button(T.BulkUpload, "upload", &TFileMagFrm::BulkUpload, QKeySequence("Ctrl+Shift+U"));
    sbBulkDownload = button(T.BulkDownload, "download", &TFileMagFrm::BulkDownload, QKeySequence("Ctrl+Shift+D"));
    // The extension button is found by the object name Qt gives it; when it is absent, nothing is
    // done.
    if (auto* more = tbTools->findChild<QToolButton*>("qt_toolbar_ext_button")) {
        more->setAccessibleName(language == HSL_ENG ? "More" : "更多");
        more->setFocusPolicy(Qt::TabFocus);
    }
    box->addWidget(tbTools);

    auto* split = new QSplitter;
    plLeft = new QStackedWidget;
    OrgTree = new QTreeWidget;
    OrgTree->setHeaderHidden(true);
    OrgTree->setItemsExpandable(false);
    OrgTree->setAccessibleName(Q(T.WLS_SelGroup));
    FolderTree = new QTreeWidget;
    FolderTree->setHeaderHidden(true);
    FolderTree->setAccessibleName(Q(T.WLS_SelFolder));
    FolderTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The stack holds OrgTree first and FolderTree second; ShowOrg and OrgClicked switch between
    // them with setCurrentWidget.
    plLeft->addWidget(OrgTree);
    plLeft->addWidget(FolderTree);
    split->addWidget(plLeft);

    auto* right = new QWidget;
    auto* rbox = new QVBoxLayout(right);
    rbox->setContentsMargins(0, 0, 0, 0);
    FsList = new QTreeView;
    FsList->setRootIsDecorated(false);
    FsList->setItemsExpandable(false);
    FsList->setUniformRowHeights(true);
    FsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FsList->setSelectionBehavior(QAbstractItemView::SelectRows);
    QStringList cols;
    for (const auto& c : T.Columns) cols << Q(c);
    // The model is parented to FsList, but the destructor detaches and deletes it itself before
    // the children go.
    FsModel = new TFileListModel(FCore, cols, FsList);
    FsList->setModel(FsModel);
    FsList->setColumnHidden(4, true);
    FsList->setColumnHidden(5, true);
    // Narrow enough that the modification time shows whole in the main window's 800-pixel work area.
    FsList->setColumnWidth(0, 200);
    FsList->setColumnWidth(1, 110);
    FsList->setColumnWidth(2, 80);
    FsList->header()->setSectionsClickable(true);
    FsList->setAccessibleName(Q(T.Columns[0]).trimmed());
    FsList->setContextMenuPolicy(Qt::CustomContextMenu);
    FsList->setAcceptDrops(true);
    FsList->viewport()->setAcceptDrops(true);
    // The viewport's filter handles drag and drop of local files (see eventFilter).
    FsList->viewport()->installEventFilter(this);
    rbox->addWidget(FsList);
    chbAllFile = new QCheckBox(Q(T.CheckAll));
    rbox->addWidget(chbAllFile);
    split->addWidget(right);
    split->setStretchFactor(1, 3);
    split->setSizes({200, 700});
    box->addWidget(split, 1);

    // plWait is a child of FsList, so ShowLoading can centre it over the list in the list's own
    // coordinates.
    plWait = new QLabel(Q(T.Loading), FsList);
    plWait->setAlignment(Qt::AlignCenter);
    plWait->setStyleSheet("background: #fffbe6; color: #000000; border: 1px solid #c8b560; padding: 8px;");
    plWait->adjustSize();
    plWait->hide();

    pmList = new QMenu(this);
    connect(pmList->addAction(Q(T.UploadFile)), &QAction::triggered, this, &TFileMagFrm::Upload);
    connect(pmList->addAction(Q(T.DownloadFile)), &QAction::triggered, this, &TFileMagFrm::Download);
    connect(pmList->addAction(Q(T.PreviewFile)), &QAction::triggered, this, &TFileMagFrm::Preview);
    connect(pmList->addAction(Q(T.DeleteFile)), &QAction::triggered, this, &TFileMagFrm::Delete);
    pmList->addSeparator();
    connect(pmList->addAction(Q(T.CheckOut)), &QAction::triggered, this, &TFileMagFrm::CheckOut);
    connect(pmList->addAction(Q(T.CheckIn)), &QAction::triggered, this, &TFileMagFrm::CheckIn);
    pmFolder = new QMenu(this);
    connect(pmFolder->addAction(Q(T.NewFolder)), &QAction::triggered, this, &TFileMagFrm::NewFolder);
    connect(pmFolder->addAction(Q(T.RenameFolder)), &QAction::triggered, this, &TFileMagFrm::RenameFolder);
    connect(pmFolder->addAction(Q(T.BulkUpload)), &QAction::triggered, this, &TFileMagFrm::BulkUpload);
    connect(pmFolder->addAction(Q(T.BulkDownload)), &QAction::triggered, this, &TFileMagFrm::BulkDownload);
    connect(pmFolder->addAction(Q(T.ShowDiff)), &QAction::triggered, this, &TFileMagFrm::ShowDiff);
    uikit::NameControls(this);
    NameHeaders(this);

    // An owner opens by a click (left or middle), by Return or Enter (activation), and by Space or Right.
    connect(OrgTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OrgClicked(item); });
    connect(OrgTree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (plLeft->currentWidget() == OrgTree) OrgClicked(item);
    });
    OrgTree->installEventFilter(this);
    OrgTree->viewport()->installEventFilter(this);
    FolderTree->viewport()->installEventFilter(this);
    connect(FolderTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!FSyncing) FolderChanged(item);
    });
    connect(FsList, &QTreeView::clicked, this, [this](const QModelIndex& index) { RowClicked(index); });
    connect(FsList->header(), &QHeaderView::sectionClicked, this, &TFileMagFrm::SortColumn);
    connect(chbAllFile, &QCheckBox::clicked, this, [this](bool on) {
        FCore.CheckAll(on);
        FsModel->TicksChanged();
    });
    connect(FsList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmList->popup(FsList->viewport()->mapToGlobal(p)); });
    connect(FolderTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmFolder->popup(FolderTree->viewport()->mapToGlobal(p)); });

    // The name goes in and out: the dialog starts with it, and it is replaced only when the dialog
    // is accepted and IsResultOk is set.
    AskFolderName = [this](std::string& name) {
        TSetFoldrNameFrm dlg(*FServices.Prompt, FHS_Language, this);
        dlg.edName->setText(Q(name));
        if (dlg.exec() != QDialog::Accepted || !dlg.IsResultOk) return false;
        name = dlg.Name();
        return true;
    };
    EditSummary = [this](std::string& text) {
        // The static pointer is shared by every file manager page. When the page that owns the
        // dialog is gone, QPointer turns null and the next call builds a new dialog.
        static QPointer<TFrmSummary> shared;
        if (!shared) shared = new TFrmSummary(FHS_Language, this);
        shared->mmSummary->setPlainText(Q(text));
        if (shared->exec() != QDialog::Accepted) return false;
        text = S(shared->mmSummary->toPlainText());
        return true;
    };
}

// Deleting a null QPointer's data is a no-op, so windows never opened cost nothing here.
TFileMagFrm::~TFileMagFrm() {
    // A fetch waiting on a slow server is not waited for: it holds copies only and ends on its own.
    for (auto& j : FFetchJobs) j->Abandon();
    if (FFolderJob) FFolderJob->Abandon();
    delete FUploadFrm.data();
    delete FDownloadFrm.data();
    // The list's view outlives the core it shows (it goes with the child widgets): it lets go first.
    FsList->setModel(nullptr);
    delete FsModel;
}

// Init runs once: only when no earlier showing ran it and a user id and its encrypted form are
// present.
void TFileMagFrm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The first showing after a sign-in loads the organisation.
    if (!FInitDone && ClientConfig().UserId() > 0 && !ClientConfig().EncryptUserID().empty()) Init();
}

// FInitDone is set first so a later showEvent does not start a second load. The tree is filled at
// once from what the core already holds, and refilled when the fetch ends.
void TFileMagFrm::Init() {
    FInitDone = true;
    std::shared_ptr<TOrgFetch> fetch = FCore.BeginInit();
    FOrgFetch = fetch;
    FillTree(OrgTree, FCore.OrgTree);
    ShowOrg();
    TJob& job = NewFetchJob("organisation");
    // FOrgFetch is cleared only if no newer fetch replaced it. A failed job adds its text to the
    // fetch's errors. When ApplyInit refuses, the tree is left as it was.
    job.OnEnd = [this, fetch](const TJobEnd& end) {
        if (FOrgFetch == fetch) FOrgFetch.reset();
        if (!end.Ok()) fetch->Errors.push_back(end.Text);
        if (!FCore.ApplyInit(*fetch)) return;
        FillTree(OrgTree, FCore.OrgTree);
        // The last node is the signed-in user.
        if (int n = OrgTree->topLevelItemCount()) OrgTree->topLevelItem(n - 1)->setIcon(0, uikit::Icon("user"));
        OrgTree->expandAll();
        if (plLeft->currentWidget() == OrgTree) ShowOrg();
        FCore.ShowErrors(fetch->Errors);
    };
    TRobotClientFactory factory = FCore.Factory();
    // The thread holds only copies (the shared fetch and the factory), never the page.
    job.Start([fetch, factory](TJobControl&) {
        RunOrgFetch(*fetch, factory);
        return TJobEnd{};
    });
}

// Each older job is asked to stop, jobs that have ended are dropped, and jobs still running stay
// in the list so their TJob outlives their thread. For example, with three old jobs of which two
// have ended, the list becomes the one still running plus the new one.
TJob& TFileMagFrm::NewFetchJob(const char* name) {
    // Those superseded stop after their current request; their replies are dropped.
    for (auto& j : FFetchJobs) j->Cancel();
    std::erase_if(FFetchJobs, [](const std::unique_ptr<TJob>& j) { return !j->Running(); });
    FFetchJobs.push_back(std::make_unique<TJob>(FExecutor));
    FFetchJobs.back()->Name = name;
    return *FFetchJobs.back();
}

void TFileMagFrm::ShowOrg() {
    plLeft->setCurrentWidget(OrgTree);
    ShowList();
    OrgTree->setFocus();
}

// The page is stretched over its parent's whole rect each time it is brought forward.
void TFileMagFrm::ToFront() {
    show();
    if (parentWidget()) setGeometry(parentWidget()->rect());
    raise();
}

// Opens the first owner, then its first real folder: item 0 of the folder tree leads back to the
// organisation, so item 1 is taken.
void TFileMagFrm::ToTopFolder() {
    if (OrgTree->topLevelItemCount() == 0) return;
    OrgClicked(OrgTree->topLevelItem(0));
    if (FolderTree->topLevelItemCount() > 1) FolderTree->setCurrentItem(FolderTree->topLevelItem(1));
}

void TFileMagFrm::OrgClicked(QTreeWidgetItem* item) {
    TTreeNode* node = NodeOf(item);
    if (!node) return;
    std::shared_ptr<TFolderFetch> fetch = FCore.BeginChooseOwner(node);
    // The chosen group is saved in the client settings as the last one.
    ClientConfig().SetLastGroupId(FCore.FGroupId);
    // FSyncing stays raised through the refill and the setCurrentItem below, so neither change
    // runs FolderChanged.
    FSyncing = true;
    FillTree(FolderTree, FCore.FolderTree);
    // The owner's node is the current one from the start. A tree that receives the focus without a
    // current node makes its first node current, and that node ("select the working group") leads
    // straight back to the organisation: the hand-over of the focus below must not land there.
    if (FolderTree->topLevelItemCount() > 1) {
        QTreeWidgetItem* owner = FolderTree->topLevelItem(1);
        owner->setExpanded(true);
        FolderTree->setCurrentItem(owner);
    }
    plLeft->setCurrentWidget(FolderTree);
    FolderTree->setFocus(Qt::OtherFocusReason);
    FSyncing = false;
    ShowList();
    // The time the owner was opened; eventFilter swallows folder-tree mouse events for one
    // double-click interval after it.
    FOrgChosen.start();
    if (fetch) RunFetch(fetch);
    qCInfo(lcZtUi) << "file manager: owner" << FCore.FGroupId << "opened";
}

// Compares the item's children with the node's children pointer by pointer and rebuilds only when
// the count or any pointer differs. For example, three items for the same three nodes in the same
// order are left alone.
void TFileMagFrm::SyncChildren(QTreeWidgetItem* item) {
    TTreeNode* node = NodeOf(item);
    if (!node) return;
    if (item->childCount() == static_cast<int>(node->Children.size())) {
        bool same = true;
        for (int i = 0; i < item->childCount() && same; ++i) same = NodeOf(item->child(i)) == node->Children[i].get();
        if (same) return;
    }
    // Deleting children can move the current item, so the rebuild runs under FSyncing.
    FSyncing = true;
    qDeleteAll(item->takeChildren());
    FillTreeItems(FolderTree, item, node);
    FSyncing = false;
}

// The "all" box is cleared for the new folder. A BackToOrg result drops the spinner and returns to
// the organisation tree without a fetch.
void TFileMagFrm::FolderChanged(QTreeWidgetItem* item) {
    TTreeNode* node = NodeOf(item);
    if (!node) return;
    chbAllFile->setChecked(false);
    TFileMagCore::TNodeResult r;
    std::shared_ptr<TFolderFetch> fetch = FCore.BeginSelectFolderNode(node, r);
    if (r == TFileMagCore::TNodeResult::BackToOrg) {
        ShowLoading(nullptr, false);
        ShowOrg();
        return;
    }
    ShowList();
    if (fetch) RunFetch(fetch);
    else ShowLoading(nullptr, false);
}

void TFileMagFrm::RowClicked(const QModelIndex& index) {
    const int i = index.row();
    // The bound is the core's list, not the model's count, because the click can come after the
    // core changed.
    if (!index.isValid() || i < 0 || static_cast<size_t>(i) >= FCore.List.size()) return;
    const bool folder = FsModel->IsFolder(i);
    const bool selected = FsList->selectionModel()->isRowSelected(i, QModelIndex());
    // A file row's tick follows its selection.
    std::shared_ptr<TFolderFetch> fetch = FCore.BeginClickRow(i, folder || selected);
    // A file row only needs its tick cell repainted; only folder rows go on to a fetch.
    if (!folder) {
        emit FsModel->dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(0), {Qt::CheckStateRole});
        return;
    }
    if (!fetch) return;
    // A folder already in the tree is the current node at once.
    if (fetch->Node)
        if (QTreeWidgetItem* child = ItemOf(FolderTree, fetch->Node)) {
            FSyncing = true;
            if (child->parent()) child->parent()->setExpanded(true);
            FolderTree->setCurrentItem(child);
            FSyncing = false;
        }
    ShowList();
    RunFetch(fetch);
}

void TFileMagFrm::RunFetch(const std::shared_ptr<TFolderFetch>& fetch) {
    // The spinner goes on the parent node when the fetch has one, otherwise on the node itself.
    ShowLoading(fetch->Parent ? fetch->Parent : fetch->Node, true);
    TJob& job = NewFetchJob("folder listing");
    job.OnEnd = [this, fetch](const TJobEnd& end) {
        // A stale fetch is dropped whole, so the spinner stays on for the newer fetch still
        // running.
        if (!FCore.IsCurrent(*fetch)) return;
        ShowLoading(nullptr, false);
        if (!end.Ok()) fetch->Errors.push_back(end.Text);
        // The core is updated before ShowFetched, because the tree sync reads the core's nodes;
        // errors are shown last.
        FCore.ApplyFetch(*fetch);
        ShowFetched(*fetch);
        FCore.ShowFetchErrors(*fetch);
    };
    TRobotClientFactory factory = FCore.Factory();
    job.Start([fetch, factory](TJobControl& control) {
        // control.Stop() lets the Cancel in NewFetchJob stop the fetch between its requests.
        RunFolderFetch(*fetch, factory, control.Stop());
        return TJobEnd{};
    });
}

void TFileMagFrm::ShowFetched(const TFolderFetch& fetch) {
    // The tree follows the nodes whose sub-folders came (or failed to come).
    if (fetch.Parent)
        if (QTreeWidgetItem* p = ItemOf(FolderTree, fetch.Parent)) {
            SyncChildren(p);
            p->setExpanded(true);
            p->setIcon(0, TreeImageIcon(fetch.Parent->ImageIndex));
        }
    if (fetch.Node)
        if (QTreeWidgetItem* it = ItemOf(FolderTree, fetch.Node)) {
            SyncChildren(it);
            // The node opens only when sub-folders were asked for and came back; a failed fetch
            // still gets its icon reset.
            if (fetch.SubFolders && fetch.FoldersOk) it->setExpanded(true);
            it->setIcon(0, TreeImageIcon(fetch.Node->ImageIndex));
            // When the fetched node is the core's selected node, the tree's current item follows
            // it.
            if (fetch.Node == FCore.SelectedNode() && FolderTree->currentItem() != it) {
                FSyncing = true;
                FolderTree->setCurrentItem(it);
                FSyncing = false;
            }
        }
    ShowList();
}

namespace {
// Marks the tree item whose listing is under way.
constexpr int kLoadingRole = Qt::UserRole + 1;
}  // namespace

// Every item marked as loading gets its mark removed and its normal icon back before any new mark
// is set, so at most one item carries the spinner from here.
void TFileMagFrm::ShowLoading(const TTreeNode* node, bool on) {
    for (QTreeWidgetItemIterator it(FolderTree); *it; ++it) {
        if (!(*it)->data(0, kLoadingRole).toBool()) continue;
        (*it)->setData(0, kLoadingRole, QVariant());
        if (TTreeNode* n = NodeOf(*it)) (*it)->setIcon(0, TreeImageIcon(n->ImageIndex));
    }
    if (!on) {
        plWait->hide();
        return;
    }
    if (QTreeWidgetItem* item = node ? ItemOf(FolderTree, node) : nullptr) {
        item->setData(0, kLoadingRole, true);
        item->setIcon(0, uikit::Icon("refresh"));
    }
    // The label is centred over the list; e.g. a 600×400 list and a 120×40 label put it at (240,
    // 180).
    plWait->move((FsList->width() - plWait->width()) / 2, (FsList->height() - plWait->height()) / 2);
    plWait->show();
    plWait->raise();
}

// The list counts as filled when no fetch is running and the model's count matches the core's,
// that is, after a Reset that follows the last change.
bool TFileMagFrm::ListFilled() const {
    return !Loading() && static_cast<size_t>(FsModel->rowCount()) == FCore.List.size();
}

void TFileMagFrm::ShowList() {
    // Selection is cleared first, because row numbers mean other rows after the reset.
    FsList->selectionModel()->clear();
    FsModel->Reset();
}

void TFileMagFrm::SortColumn(int column) {
    // An arrow of 0 hides the indicator; any other value picks ascending or descending for that
    // column.
    int arrow = FCore.SortColumn(column);
    FsList->header()->setSortIndicatorShown(arrow != 0);
    if (arrow != 0)
        FsList->header()->setSortIndicator(column, arrow == kArrowAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    ShowList();
}

std::string TFileMagFrm::SelectedNodeText() const {
    TTreeNode* n = FCore.SelectedNode();
    return n ? n->Text : std::string();
}

// Both the widget tree and the core's folder tree are emptied, then Init loads the organisation
// from scratch.
void TFileMagFrm::Reload() {
    FolderTree->clear();
    FCore.FolderTree.Clear();
    Init();
}

void TFileMagFrm::Upload() {
    if (!FCore.OwnerAndFolderChosen()) return;
    // A busy upload window is left alone, and an idle one is replaced by a new one for the folder
    // shown now.
    if (FUploadFrm && FUploadFrm->Busy()) return;
    delete FUploadFrm.data();
    FUploadFrm = new TFileUploadFrm(FServices, FHS_Language, this);
    FUploadFrm->Init(FCore.FGroupId, &FCore.List, FCore.FFolderId);
    int64_t folder = FCore.FFolderId;
    // The folder is captured so rows uploaded into a folder that is no longer shown are dropped.
    // Each row gets a zero tick beside it, keeping Checked the same length as List.
    FUploadFrm->OnRowAdded = [this, folder](const TListItem& row) {
        if (FCore.FFolderId != folder) return;
        FCore.List.push_back(row);
        FCore.Checked.push_back(0);
        ShowList();
    };
    FUploadFrm->show();
}

void TFileMagFrm::DropPaths(const std::vector<std::string>& paths) {
    // A drop is ignored while a transfer is running or when PrepareDrop rejects the paths.
    if (TTransferGate::Busy()) return;
    std::string base;
    std::vector<std::string> files;
    if (!FCore.PrepareDrop(paths, base, files)) return;
    delete FUploadFrm.data();
    FUploadFrm = new TFileUploadFrm(FServices, FHS_Language, this);
    FUploadFrm->Init(FCore.FGroupId, &FCore.List, FCore.FFolderId);
    FUploadFrm->show();
    // The callback holds a QPointer, so it only hides the window if it still exists when the
    // upload ends.
    QPointer<TFileUploadFrm> frm = FUploadFrm;
    FUploadFrm->UploadList(base, files, [this, frm] {
        ReloadList();
        if (frm) frm->hide();
    });
}

void TFileMagFrm::Download() {
    std::vector<TSelectedInfo> rows;
    if (!FCore.SelectRows(false, false, rows)) return;
    // A running download is not replaced; the rows are still read first.
    if (FDownloadFrm && FDownloadFrm->Busy()) return;
    delete FDownloadFrm.data();
    FDownloadFrm = new TFileDownloadFrm(FServices, FHS_Language, this);
    FDownloadFrm->Init(rows);
    FDownloadFrm->show();
}

void TFileMagFrm::Delete() {
    if (FDelFrm && FDelFrm->Busy()) return;
    // The user confirms before rows are selected, and the deletion starts only after its window is
    // shown.
    if (!FServices.Prompt->YesNo(FCore.Texts().WLS_Hint, FCore.Texts().DeleteQuestion)) return;
    std::vector<TSelectedInfo> rows;
    if (!FCore.SelectRows(true, false, rows)) return;
    delete FDelFrm.data();
    FDelFrm = new TFileDelFrm(FHS_Language, this);
    // The list is read again once the deletions end (the folder shown then).
    FDelFrm->OnDone = [this] {
        std::shared_ptr<TFolderFetch> fetch = FCore.BeginReloadSelectedNode();
        ShowList();
        if (fetch) RunFetch(fetch);
    };
    FDelFrm->show();
    FDelFrm->DeleteFiles(rows, FCore.FGroupId);
}

void TFileMagFrm::Preview() {
    if (FServices.Shell) FCore.Preview(*FServices.Shell);
}

void TFileMagFrm::Summary() {
    TSelectedInfo info;
    std::string text;
    // The summary is written back only when the dialog returns it edited and accepted.
    if (!FCore.GetSummary(info, text)) return;
    if (EditSummary && EditSummary(text)) FCore.UpdateSummary(info, text);
}

void TFileMagFrm::NewFolder() {
    // Only one folder call at a time, and only when the core allows a new folder here.
    if (FolderCallRunning() || !FCore.NewFolderAllowed()) return;
    std::string name;
    if (!AskFolderName || !AskFolderName(name)) return;
    // apply gets a null node when the selection moved during the call. The new node's item is made
    // by syncing the current item's children, then given its icon.
    RunFolderCall("new folder", FCore.NewFolderUrl(name), [this, name](TTreeNode* parent, const std::string& reply) {
        TTreeNode* added = FCore.ApplyNewFolder(parent, name, reply);
        QTreeWidgetItem* item = added ? FolderTree->currentItem() : nullptr;
        if (!item) return;
        SyncChildren(item);
        item->setExpanded(true);
        if (QTreeWidgetItem* child = ItemOf(FolderTree, added)) child->setIcon(0, TreeImageIcon(added->ImageIndex));
    });
}

void TFileMagFrm::RenameFolder() {
    if (FolderCallRunning() || !FCore.RenameAllowed()) return;
    std::string name = SelectedNodeText();
    if (!AskFolderName || !AskFolderName(name)) return;
    // The tree item's text changes only when the core accepts the rename and the same folder is
    // still chosen.
    RunFolderCall("rename folder", FCore.RenameFolderUrl(name),
                  [this, name](TTreeNode* node, const std::string& reply) {
                      if (FCore.ApplyRenameFolder(node, name, reply) && node)
                          if (QTreeWidgetItem* item = FolderTree->currentItem()) item->setText(0, Q(name));
                  });
}

// Runs one HTTP GET as a job, then calls apply with the chosen node, or with null when the user
// moved to another node, owner or folder meanwhile.
void TFileMagFrm::RunFolderCall(const char* name, const std::string& url,
                                std::function<void(TTreeNode* node, const std::string& reply)> apply) {
    // The call is current while the same folder of the same owner stays chosen.
    TTreeNode* node = FCore.SelectedNode();
    const int64_t group = FCore.FGroupId, folder = FCore.FFolderId;
    // The reply is shared: the thread writes it, and OnEnd reads it only after the job ends.
    auto reply = std::make_shared<std::string>();
    FFolderJob = std::make_unique<TJob>(FExecutor);
    FFolderJob->Name = name;
    FFolderJob->OnEnd = [this, node, group, folder, reply, apply](const TJobEnd& end) {
        const bool current = FCore.SelectedNode() == node && FCore.FGroupId == group && FCore.FFolderId == folder;
        // On failure, apply gets the job's error text in place of the reply.
        apply(current ? node : nullptr, end.Ok() ? *reply : end.Text);
    };
    // The core's HttpGet is copied into the thread, so the call does not reach back into the page.
    FFolderJob->Start([get = FCore.HttpGet, url, reply](TJobControl&) {
        *reply = get(url);
        return TJobEnd{};
    });
}

void TFileMagFrm::BulkUpload() {
    // A folder id of zero or less means no folder is chosen, so an error is shown instead of a
    // task.
    if (FCore.FFolderId <= 0) {
        FServices.Prompt->Error(FCore.Texts().WLS_Hint, FCore.Texts().WLS_SelFolder);
        return;
    }
    if (FOnBatchFileDeal) FOnBatchFileDeal(MakeFolderUploadTask(FCore.FGroupId, FCore.FFolderId, SelectedNodeText()));
}

void TFileMagFrm::BulkDownload() {
    bool node = FCore.SelectedNode() != nullptr;
    // With no node selected, the task covers folder 0 with an empty name.
    if (FOnBatchFileDeal)
        FOnBatchFileDeal(
            MakeFolderDownloadTask(FCore.FGroupId, node ? FCore.FFolderId : 0, node ? SelectedNodeText() : ""));
}

namespace {
// The keys (decimal) and names of the records, as the version-control windows take them.
void KeysAndNames(const std::vector<TSelectedInfo>& rows, std::vector<std::string>& keys,
                  std::vector<std::string>& names) {
    for (const auto& r : rows) {
        keys.push_back(std::to_string(r.FileKey));
        names.push_back(r.FileName);
    }
}
}  // namespace

void TFileMagFrm::ReloadList() {
    // Nothing is listed until a folder is chosen.
    if (FCore.FFolderId <= 0) return;
    std::shared_ptr<TFolderFetch> fetch = FCore.BeginLoadFiles();
    ShowList();
    if (fetch) RunFetch(fetch);
}

void TFileMagFrm::CheckOut() {
    std::vector<TSelectedInfo> rows;
    if (!FCore.SelectRows(false, false, rows)) return;
    std::vector<std::string> keys, names;
    KeysAndNames(rows, keys, names);
    vcui::CheckOut(this, FServices, vcui::WebMonitor(), keys, names, ClientConfig().GetConfigPath(),
                   [this] { ReloadList(); });
}

void TFileMagFrm::CheckIn() {
    std::vector<TSelectedInfo> rows;
    if (!FCore.SelectRows(false, false, rows)) return;
    std::vector<std::string> keys, names;
    KeysAndNames(rows, keys, names);
    vcui::CheckIn(this, FServices, vcui::WebMonitor(), keys, names, ClientConfig().GetConfigPath(),
                  [this] { ReloadList(); });
}

void TFileMagFrm::ShowDiff() {
    if (!FCore.OwnerAndFolderChosen()) return;
    auto* w = new TShowDiffFrm(static_cast<THS_Language>(FHS_Language), FServices, this);
    // The diff window deletes itself on close.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->Init(FCore.FGroupId, ClientConfig().GetConfigPath(), FCore.FFolderId);
    w->show();
    FDiffFrm = w;
}

bool TFileMagFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == OrgTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Space and Right open the current owner and are consumed, so the tree does not also act
        // on them.
        if ((key == Qt::Key_Space || key == Qt::Key_Right) && OrgTree->currentItem()) {
            OrgClicked(OrgTree->currentItem());
            return true;
        }
    }
    if (watched == OrgTree->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        // A middle-button release opens the owner under the pointer; it is consumed even over
        // empty space.
        if (e->button() == Qt::MiddleButton) {
            if (QTreeWidgetItem* item = OrgTree->itemAt(e->position().toPoint())) OrgClicked(item);
            return true;
        }
    }
    // The rest of a double click that opened an owner belongs to that owner, not to the folder that
    // now lies under the pointer.
    if (watched == FolderTree->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick ||
         event->type() == QEvent::MouseButtonRelease) &&
        FOrgChosen.isValid() && FOrgChosen.elapsed() < QApplication::doubleClickInterval())
        return true;
    if (watched == FsList->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* e = static_cast<QDropEvent*>(event);
                // Only drags that carry URLs are accepted; anything else falls through to the
                // default handling.
                if (e->mimeData()->hasUrls()) {
                    e->acceptProposedAction();
                    return true;
                }
                break;
            }
            case QEvent::Drop: {
                auto* e = static_cast<QDropEvent*>(event);
                std::vector<std::string> paths;
                for (const QUrl& u : e->mimeData()->urls())
                    if (u.isLocalFile()) paths.push_back(S(u.toLocalFile()));
                e->acceptProposedAction();
                // DropPaths runs from a zero timer, so the drop event returns before the upload
                // window opens. Drops with no local files are still accepted but start nothing.
                if (!paths.empty()) QTimer::singleShot(0, this, [this, paths] { DropPaths(paths); });
                return true;
            }
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace zt
