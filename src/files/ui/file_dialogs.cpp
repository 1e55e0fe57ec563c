/*
 * Qt dialogs around the file models: a folder-name prompt, a summary box, a server folder chooser,
 * an owner chooser built from the organisation tree, a local folder picker, the file-list windows
 * and a document-property page. Each tree dialog keeps a TTreeNodes model and mirrors it into a
 * QTreeWidget. Every item stores its node's address, and NodeOf and ItemOf map between the two, so
 * the model must outlive the items that point into it. Server requests run as TJob objects on
 * FExecutor, and each OnEnd handler writes the result into the widgets. Destructors call Abandon
 * on the jobs they still hold.
 */
#include "files/ui/file_dialogs.h"

#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/language.h"
#include "files/file_property.h"
#include "protocol/robot_client.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/job_bar.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

namespace {
// Only HSL_ENG picks the English texts; every other language value gets the Chinese ones.
bool English(int language) { return language == HSL_ENG; }
// The title of the info and error boxes raised by these dialogs.
std::string Hint(int language) { return English(language) ? "Hint" : "提示"; }

// The dialog's button row: the button that goes on, and the one that leaves.
QDialogButtonBox* ButtonRow(QPushButton* accept, QPushButton* reject) {
    // The box is made without a parent; the layout that receives it becomes its owner.
    return uikit::DialogButtons(nullptr,
                                {{accept, QDialogButtonBox::AcceptRole}, {reject, QDialogButtonBox::RejectRole}});
}
}  // namespace

// Gives each tree view's header an accessible name when it has none. It uses the model's
// first-column header text, or the view's own accessible name when that text is empty or the
// header is hidden. Headers that are already named keep their names.
void NameHeaders(QWidget* root) {
    for (QTreeView* view : root->findChildren<QTreeView*>()) {
        QHeaderView* h = view->header();
        if (!h || !h->accessibleName().isEmpty()) continue;
        QString name = view->model() ? view->model()->headerData(0, Qt::Horizontal).toString().trimmed() : QString();
        h->setAccessibleName(name.isEmpty() || h->isHidden() ? view->accessibleName() : name);
    }
}

// Maps a node's ImageIndex to an icon. 2 is a person, 3 and 4 are a group, 5 is refresh and 0 is
// an open folder. Every other value falls to the plain folder, including 1 (fetched), 6 (has
// sub-folders) and 7 (from owner folders), so a folder's icon stays the same after it is fetched.
QIcon TreeImageIcon(int image) {
    switch (image) {
        case 0: return uikit::Icon("folder_open");
        case 2: return uikit::Icon("user");
        case 3: return uikit::Icon("group");
        case 4: return uikit::Icon("group");
        case 5: return uikit::Icon("refresh");
        default: return uikit::Icon("folder");
    }
}

// Mirrors node's children under item, depth first, in the model's order.
void FillTreeItems(QTreeWidget* tree, QTreeWidgetItem* item, const TTreeNode* node) {
    for (const auto& c : node->Children) {
        auto* child = new QTreeWidgetItem(item, QStringList{Q(c->Text)});
        // The node's raw address goes into UserRole, and NodeOf reads it back. The item therefore
        // dangles once Nodes drops that node, which is why the widget is cleared whenever the
        // model is.
        child->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(c.get())));
        child->setIcon(0, TreeImageIcon(c->ImageIndex));
        FillTreeItems(tree, child, c.get());
    }
}

// Rebuilds the whole widget from the model. Items made before this call are deleted.
void FillTree(QTreeWidget* tree, const TTreeNodes& nodes) {
    tree->clear();
    for (const auto& n : nodes.TopLevel()) {
        auto* item = new QTreeWidgetItem(tree, QStringList{Q(n->Text)});
        item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(n.get())));
        item->setIcon(0, TreeImageIcon(n->ImageIndex));
        FillTreeItems(tree, item, n.get());
    }
}

// A null item gives a null node.
TTreeNode* NodeOf(QTreeWidgetItem* item) {
    return item ? reinterpret_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Linear walk over every item. Gives null when the node is not shown, for example after the tree
// was rebuilt.
QTreeWidgetItem* ItemOf(QTreeWidget* tree, const TTreeNode* node) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (NodeOf(*it) == node) return *it;
    return nullptr;
}

// ---- folder name ----

TSetFoldrNameFrm::TSetFoldrNameFrm(Prompter& prompter, int language, QWidget* parent)
    : QDialog(parent), FPrompter(prompter) {
    bool en = English(language);
    setWindowTitle(en ? "Input Folder Name" : "请输入文件夹名称");
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(en ? "Folder:" : "名称："), 0, 0);
    edName = new QLineEdit;
    edName->setMinimumWidth(240);
    edName->setAccessibleName(en ? "Folder:" : "名称：");
    grid->addWidget(edName, 0, 1);
    btOk = new QPushButton(en ? "Confirm" : "确定");
    btCancel = new QPushButton(en ? "Cancel" : "取消");
    grid->addWidget(ButtonRow(btOk, btCancel), 1, 0, 1, 2);
    uikit::NameControls(this);
    NameHeaders(this);
    // A name that is blank after trimming shows the window title as a hint and leaves the dialog
    // open. IsResultOk becomes 1 only on a real confirm.
    connect(btOk, &QPushButton::clicked, this, [this, language] {
        if (edName->text().trimmed().isEmpty()) {
            FPrompter.Info(Hint(language), S(windowTitle()));
            return;
        }
        IsResultOk = 1;
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        IsResultOk = 0;
        reject();
    });
}

// Trimmed, matching the emptiness test in the Confirm handler.
std::string TSetFoldrNameFrm::Name() const { return S(edName->text().trimmed()); }

// ---- summary ----

TFrmSummary::TFrmSummary(int language, QWidget* parent) : QDialog(parent) {
    bool en = English(language);
    setWindowTitle(en ? "File Summary" : "文件摘要");
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* box = new QVBoxLayout(this);
    mmSummary = new QPlainTextEdit;
    mmSummary->setAccessibleName(windowTitle());
    box->addWidget(mmSummary);
    btModify = new QPushButton(en ? "Modify" : "修改");
    btClose = new QPushButton(en ? "Close" : "关闭");
    box->addWidget(ButtonRow(btModify, btClose));
    uikit::NameControls(this);
    NameHeaders(this);
    resize(420, 280);
    // The caller tells Modify from Close by the dialog result: Modify is Accepted and Close is
    // Rejected.
    connect(btModify, &QPushButton::clicked, this, &QDialog::accept);
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- server folder chooser ----

TSelectFolderFrm::TSelectFolderFrm(Prompter& prompter, int language, QWidget* parent, TRobotClientFactory factory)
    : QDialog(parent), FPrompter(prompter), FLanguage(language), FFactory(std::move(factory)) {
    bool en = English(language);
    setWindowTitle(en ? "Select group or directory" : "选择组或者目录");
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* box = new QVBoxLayout(this);
    tvFolder = new QTreeWidget;
    tvFolder->setHeaderHidden(true);
    tvFolder->setAccessibleName(windowTitle());
    box->addWidget(tvFolder);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(en ? "Select" : "选择"));
    edFolder = new QLineEdit;
    edFolder->setReadOnly(true);
    edFolder->setAccessibleName(en ? "Select" : "选择");
    row->addWidget(edFolder);
    box->addLayout(row);
    btNext = new QPushButton(en ? "Next" : "下一步");
    // Next stays disabled until NodeSelected has recorded a folder.
    btNext->setEnabled(false);
    btCancel = new QPushButton(en ? "Cancel" : "取消");
    box->addWidget(ButtonRow(btNext, btCancel));
    uikit::NameControls(this);
    NameHeaders(this);
    resize(360, 420);
    // Fires on keyboard moves as well as clicks, and each change may start a fetch.
    connect(tvFolder, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { NodeSelected(item); });
    connect(btNext, &QPushButton::clicked, this, [this] {
        // The owner's own node carries folder id 0. When a folder is forced, choosing that node is
        // refused and the message names the chosen path, for example "Sales/".
        if (FIsForceFolder && FFolderId == 0) {
            std::string t = English(FLanguage)
                                ? "You must choose a folder from \"%s\"!"
                                : "必须选择\"%s\"的一个文件夹，如果此组/个人没有文件夹，请到页面新建一个文件夹!";
            // Both texts hold exactly one %s, so find always succeeds here.
            t.replace(t.find("%s"), 2, FFolderName);
            FPrompter.Info(Hint(FLanguage), t);
            return;
        }
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        // -1 tells the caller that nothing was chosen.
        FFolderId = -1;
        reject();
    });
}

TSelectFolderFrm::~TSelectFolderFrm() {
    // Every job still held, whether running or cancelled, is abandoned.
    for (auto& j : FJobs) j->Abandon();
}

void TSelectFolderFrm::GetFrame(int32_t MemberId, const std::string& ownerName) {
    // Dropping the pending fetch makes the OnEnd of any running fetch return without touching the
    // new tree.
    FPending.reset();
    FOwnerId = MemberId;
    FFolderId = -1;
    FFolderName.clear();
    edFolder->clear();
    btNext->setEnabled(false);
    {
        // Keeps NodeSelected from running while the old items are removed.
        const QSignalBlocker quiet(tvFolder);  // the tree's nodes go before its items
        tvFolder->clear();
    }
    Nodes.Clear();
    // The owner's top level answers with the owner-folders reply, which lands under a node: the
    // owner's own node (folder id 0) holds them.
    TTreeNode* owner =
        Nodes.Add(nullptr, ownerName.empty() ? std::to_string(MemberId) : ownerName, 0, MemberId < 100000 ? 2 : 3, 0);
    FillTree(tvFolder, Nodes);
    // markFetched is false so the owner node keeps its person or group icon rather than image 1.
    FetchSubFolders(owner, false);
}

void TSelectFolderFrm::FetchSubFolders(TTreeNode* node, bool markFetched) {
    // A new request supersedes the others. Jobs that are still running after Cancel stay in FJobs,
    // so the destructor can still abandon them.
    for (auto& j : FJobs) j->Cancel();
    std::erase_if(FJobs, [](const std::unique_ptr<TJob>& j) { return !j->Running(); });
    auto fetch = std::make_shared<TFolderFetch>();
    // The generation number rises with each request.
    fetch->Generation = ++FGeneration;
    fetch->OwnerId = FOwnerId;
    fetch->Language = FLanguage;
    fetch->Node = node;
    fetch->NodeData = node->Data;
    fetch->SubFolders = true;
    // FPending names the newest fetch. Any other fetch's OnEnd returns at its first line, so only
    // the last request changes the tree or reports errors.
    FPending = fetch;
    FJobs.push_back(std::make_unique<TJob>(FExecutor));
    TJob& job = *FJobs.back();
    job.Name = "folder chooser";
    job.OnEnd = [this, fetch, markFetched](const TJobEnd& end) {
        if (FPending != fetch) return;
        FPending.reset();
        // A job that ended in error, for example through an exception, adds its text to the errors
        // shown below.
        if (!end.Ok()) fetch->Errors.push_back(end.Text);
        if (fetch->FoldersOk) {
            AdoptFolders(fetch->Node, *fetch->NodeRoot);
            // Image 1 matches neither 6 nor 7, so selecting this node again does not refetch it.
            if (markFetched) fetch->Node->ImageIndex = kFolderImageFetched;
            // The item may be gone if the tree was rebuilt meanwhile. In that case only the model
            // changes.
            if (QTreeWidgetItem* item = ItemOf(tvFolder, fetch->Node)) {
                {
                    const QSignalBlocker quiet(tvFolder);
                    // The old child items are deleted before the node's new children are mirrored,
                    // so children are never shown twice.
                    qDeleteAll(item->takeChildren());
                    FillTreeItems(tvFolder, item, fetch->Node);
                }
                item->setIcon(0, TreeImageIcon(fetch->Node->ImageIndex));
                item->setExpanded(true);
            }
        }
        // Errors are reported after the tree update, even when folders did arrive.
        for (const std::string& e : fetch->Errors) FPrompter.Error(Hint(FLanguage), e);
    };
    // The worker lambda captures the fetch and a copy of the factory, not this.
    TRobotClientFactory factory = FFactory;
    job.Start([fetch, factory](TJobControl& control) {
        RunFolderFetch(*fetch, factory, control.Stop());
        return TJobEnd{};
    });
}

void TSelectFolderFrm::NodeSelected(QTreeWidgetItem* item) {
    TTreeNode* node = NodeOf(item);
    if (!node) return;
    // Only nodes that are marked as having unfetched sub-folders trigger a request.
    if (node->ImageIndex == kFolderImageHasSubFolders || node->ImageIndex == kFolderImageFromOwnerFolders)
        FetchSubFolders(node, true);
    FFolderId = node->Data;
    std::string name;
    // The path is built from the node up to the root, with every name followed by "/". For
    // example, "Alice" with child "Docs" gives "Alice/Docs/".
    for (const TTreeNode* n = node; n; n = n->Parent) name = n->Text + "/" + name;
    FFolderName = name;
    edFolder->setText(Q(name));
    btNext->setEnabled(true);
}

// ---- owner chooser ----

TSelectOwnerFrm::TSelectOwnerFrm(Prompter& prompter, int language, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), FPrompter(prompter), FLanguage(language) {
    bool en = English(language);
    setWindowTitle(en ? "Select" : "选择");
    FMembers = en ? "Members" : "组成员";
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* box = new QVBoxLayout(this);
    tvOrg = new QTreeWidget;
    tvOrg->setHeaderHidden(true);
    // Member lines are shown whole: the column is as wide as its widest line and the tree scrolls sideways.
    tvOrg->header()->setStretchLastSection(false);
    tvOrg->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tvOrg->setAccessibleName(en ? "All Members" : "全部成员");
    box->addWidget(tvOrg);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(en ? "Select:" : "选择："));
    edName = new QLineEdit;
    edName->setReadOnly(true);
    edName->setAccessibleName(en ? "Select:" : "选择：");
    row->addWidget(edName);
    box->addLayout(row);
    btNext = new QPushButton(en ? "Next" : "下一步");
    btNext->setEnabled(false);
    btCancel = new QPushButton(en ? "Cancel" : "取消");
    box->addWidget(ButtonRow(btNext, btCancel));
    uikit::NameControls(this);
    NameHeaders(this);
    resize(360, 440);
    connect(tvOrg, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        TTreeNode* n = NodeOf(item);
        // Nodes with data 0 cannot be chosen. These are the "Members" headings and any unit whose
        // Id is 0.
        if (!n || n->Data == 0) return;
        // Owner ids are 32-bit, matching THS_Org::Id.
        FOwnerId = static_cast<int32_t>(n->Data);
        edName->setText(Q(n->Text));
        btNext->setEnabled(true);
    });
    connect(btNext, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, [this] {
        // -1 tells the caller that no owner was chosen.
        FOwnerId = -1;
        reject();
    });
}

// Adds the unit, then its sub-units, then one "Members" heading (data 0, image 3) with a line per
// member. Units with a non-zero Id get image 1, and the unit with Id 0 gets image 0.
void TSelectOwnerFrm::AddUnit(const THS_Org& unit, TTreeNode* parent) {
    TTreeNode* n = Nodes.Add(parent, unit.Name, unit.Id, unit.Id != 0 ? 1 : 0, unit.Id != 0 ? 1 : 0);
    for (const auto& c : unit.Childs) AddUnit(*c, n);
    if (unit.Members.empty()) return;
    TTreeNode* members = Nodes.Add(n, FMembers, 0, 3, 3);
    for (const auto& m : unit.Members) {
        TOwnerRegInfo info;
        Org.GetUsrInfo(m->Id, info);
        std::string text = m->Name;
        // Only non-empty fields are appended, which gives lines like "Name - mail - id".
        if (!info.Email.empty()) text += " - " + info.Email;
        if (!info.CoreId.empty()) text += " - " + info.CoreId;
        Nodes.Add(members, text, m->Id, 2, 2);
    }
}

TSelectOwnerFrm::~TSelectOwnerFrm() {
    if (FJob) FJob->Abandon();
}

void TSelectOwnerFrm::GetOrgStructure(uint8_t TranStyle) {
    Nodes.Clear();
    tvOrg->clear();
    struct TReply {
        bool Ok = false;
        std::string Text;  // the structure, or why there is none
    };
    auto reply = std::make_shared<TReply>();
    // A previous request is abandoned and its result is not used.
    if (FJob) FJob->Abandon();
    FJob = std::make_unique<TJob>(FExecutor);
    FJob->Name = "organisation";
    FJob->OnEnd = [this, reply](const TJobEnd& end) {
        // A job that ended in error supplies the text of the error box.
        if (!end.Ok()) reply->Text = end.Text;
        if (reply->Ok) {
            // The reply replaces Org's tree and registry before the nodes are built from it.
            Org.ParseOrgStructure(reply->Text);
            AddUnit(*Org.PRootOrg(), nullptr);
        } else {
            FPrompter.Error(Hint(FLanguage), reply->Text);
        }
        // The widget is filled either way. After a failure Nodes is empty, so the tree stays
        // blank.
        FillTree(tvOrg, Nodes);
        // Opens the root unit.
        if (tvOrg->topLevelItemCount() > 0) tvOrg->topLevelItem(0)->setExpanded(true);
    };
    FJob->Start([reply, TranStyle](TJobControl&) {
        std::unique_ptr<TRobotTcpClient> client = CreateRobotClientFromSettings();
        std::string text;
        // Only a 'P' answer counts as success.
        reply->Ok = client->GetOrgStructure(text, TranStyle) == 'P';
        // A failed request with no reply text falls back to the client's last error.
        reply->Text = reply->Ok || !text.empty() ? text : client->GetLastError();
        return TJobEnd{};  // an exception ends it with its text
    });
}

// ---- local folder picker ----

TGetPathFrm::TGetPathFrm(int language, QWidget* parent) : QDialog(parent) {
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* box = new QVBoxLayout(this);
    FModel = new QFileSystemModel(this);
    // Only folders are listed, without the "." and ".." entries.
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    FModel->setRootPath("/");
    tvShell = new QTreeView;
    tvShell->setModel(FModel);
    // Only the name column is kept.
    for (int c = 1; c < FModel->columnCount(); ++c) tvShell->hideColumn(c);
    tvShell->setHeaderHidden(true);
    box->addWidget(tvShell);
    auto* row = new QHBoxLayout;
    lbSelect = new QLabel;
    row->addWidget(lbSelect);
    edPath = new QLineEdit;
    row->addWidget(edPath);
    box->addLayout(row);
    btOk = new QPushButton;
    btCancel = new QPushButton;
    box->addWidget(ButtonRow(btOk, btCancel));
    LanguageInit(language);
    resize(380, 460);
    connect(tvShell->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        QString p = FModel->filePath(i);
        // FShown holds the path still to be scrolled to. Any other current path means the user has
        // moved, so later loads stop moving the selection.
        if (p != FShown) FShown.clear();  // the user's own choice: no more scrolling to the start
        edPath->setText(p);
        edPath->setToolTip(p);
        // Ok is enabled only for a path that exists as a folder.
        btOk->setEnabled(QDir(p).exists());
    });
    connect(btOk, &QPushButton::clicked, this, [this] {
        FPath = S(edPath->text());
        accept();
    });
    // The model reads folders in the background: the shown folder is scrolled to once its rows are there.
    connect(FModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& dir) {
        // An index for FShown is valid only once the model has read its folders. Each loaded
        // folder on FShown's path retries ShowCurrent.
        if (!FShown.isEmpty() && FShown.startsWith(dir)) ShowCurrent();
    });
    // Opens on the default start folder.
    SetSelectedPath("");
    connect(btCancel, &QPushButton::clicked, this, [this] {
        FPath.clear();
        reject();
    });
}

void TGetPathFrm::LanguageInit(int language) {
    bool en = English(language);
    setWindowTitle(en ? "Select folder" : "文件夹选择");
    lbSelect->setText(en ? "Select folder:" : "选择文件夹：");
    btOk->setText(en ? "Ok" : "确定");
    btCancel->setText(en ? "Cancel" : "取消");
    tvShell->setAccessibleName(windowTitle());
    edPath->setAccessibleName(lbSelect->text());
    uikit::NameControls(this);
    NameHeaders(this);
}

void TGetPathFrm::SetSelectedPath(const std::string& path) {
    // The tree opens on the folder (or the working root, or home), not on the file system's root.
    FShown = QDir::cleanPath(Q(PickerStart(path, ClientConfig().WorkRoot())));
    edPath->setText(FShown);
    edPath->setToolTip(FShown);
    ShowCurrent();
}

void TGetPathFrm::ShowCurrent() {
    const QModelIndex i = FModel->index(FShown);
    // Does nothing until the model has loaded that far; the directoryLoaded handler calls this
    // again.
    if (!i.isValid()) return;
    tvShell->setCurrentIndex(i);
    tvShell->scrollTo(i, QAbstractItemView::PositionAtCenter);
}

// ---- file list windows ----

TFileViewFrm::TFileViewFrm(int language, bool checkBoxes, QWidget* parent)
    : QDialog(parent), Core(language), FCheckBoxes(checkBoxes) {
    const TFileViewTexts& T = Core.Texts();
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* box = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    lbCount = new QLabel(Q(Core.Counter()));
    top->addWidget(lbCount);
    top->addStretch();
    chbAll = new QCheckBox(Q(T.All));
    chbAll->setChecked(true);
    // The "All" box is shown only in check-box mode and starts ticked.
    chbAll->setVisible(checkBoxes);
    top->addWidget(chbAll);
    edSearch = new QLineEdit;
    edSearch->setPlaceholderText(Q(T.SearchPrompt));
    top->addWidget(edSearch);
    btSearch = new QPushButton(Q(T.Search));
    top->addWidget(btSearch);
    box->addLayout(top);
    lvFiles = new QTreeView;
    FModel = new TFileViewModel(Core, checkBoxes, lvFiles);
    lvFiles->setModel(FModel);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setUniformRowHeights(true);  // rows are not measured one by one
    lvFiles->setTextElideMode(Qt::ElideMiddle);
    lvFiles->setAccessibleName(Q(T.Name));
    // Multiple selection is possible only in check-box mode. The single-selection view confirms
    // one row.
    lvFiles->setSelectionMode(checkBoxes ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    lvFiles->header()->setSectionsClickable(true);
    lvFiles->setColumnWidth(0, 170);
    lvFiles->setColumnWidth(1, 170);
    lvFiles->setColumnWidth(2, 80);
    lvFiles->setColumnWidth(3, 150);
    box->addWidget(lvFiles);
    btOk = new QPushButton(Q(T.Confirm));
    btClose = new QPushButton(Q(T.Close));
    box->addWidget(ButtonRow(btOk, btClose));
    uikit::NameControls(this);
    NameHeaders(this);
    resize(720, 420);
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, [this](int col) {
        // SortColumn reports the arrow to show: 1 is ascending and any other value descending.
        int arrow = Core.SortColumn(col);
        ShowRows();
        lvFiles->header()->setSortIndicatorShown(true);
        lvFiles->header()->setSortIndicator(col, arrow == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
    });
    // The box follows the rows (part ticked while some are); a click ticks all unless all are.
    connect(chbAll, &QCheckBox::clicked, this, [this] {
        Core.ToggleAll();
        FModel->TicksChanged();
        ShowAllTick();
    });
    // Ticking a single row updates the "All" box.
    FModel->OnTicked = [this](int, bool) { ShowAllTick(); };
    connect(btSearch, &QPushButton::clicked, this, [this] {
        // Rows are redrawn only when Search reports a change.
        if (Core.Search(S(edSearch->text()))) ShowRows();
    });
    connect(btOk, &QPushButton::clicked, this, [this] {
        // Confirm is overridden by each window and decides whether the dialog closes.
        if (Confirm()) accept();
    });
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TFileViewFrm::ShowRows() {
    FModel->Reset();
    // A non-empty FCountText replaces the core's counter text.
    lbCount->setText(Q(FCountText.empty() ? Core.Counter() : FCountText));
    ShowAllTick();
}

void TFileViewFrm::ShowAllTick() {
    const TFileViewCore::TTicked t = Core.Ticked();
    // Setting the state below must not reach the box's handlers.
    const QSignalBlocker quiet(chbAll);
    if (t == TFileViewCore::TTicked::Some) {
        chbAll->setCheckState(Qt::PartiallyChecked);
    } else {
        // PartiallyChecked turns the box tristate. Turning that off again for All or None means a
        // user click only ticks or unticks.
        chbAll->setTristate(false);
        chbAll->setChecked(t == TFileViewCore::TTicked::All);
    }
}

TServerFolderFileView::TServerFolderFileView(Prompter& prompter, int language, QWidget* parent)
    : TFileViewFrm(language, false, parent), FPrompter(prompter) {}

TServerFolderFileView::~TServerFolderFileView() {
    if (FJob) FJob->Abandon();
}

void TServerFolderFileView::LoadFile(int32_t OwnerId, int64_t FolderId) {
    // The old rows disappear at once, before the new listing arrives.
    Core.Rows.clear();
    ShowRows();
    auto listed = std::make_shared<TServerFolderRows>();
    if (FJob) FJob->Abandon();
    FJob = std::make_unique<TJob>(FExecutor);
    FJob->Name = "folder files";
    FJob->OnEnd = [this, listed](const TJobEnd& end) {
        if (!end.Ok()) listed->Error = end.Text;
        // Rows are replaced even on error, with whatever the fetch produced.
        Core.Rows = std::move(listed->Rows);
        ShowRows();
        // Errors are reported after the rows are shown.
        if (!listed->Error.empty()) FPrompter.Error(Core.Texts().WLS_Hint, listed->Error);
    };
    FJob->Start([listed, OwnerId, FolderId](TJobControl&) {
        std::unique_ptr<TRobotTcpClient> client = CreateRobotClientFromSettings();
        *listed = FetchServerFolderRows(*client, OwnerId, FolderId);
        return TJobEnd{};
    });
}

bool TServerFolderFileView::Confirm() {
    const QModelIndex current = lvFiles->currentIndex();
    const int i = current.isValid() ? current.row() : -1;
    // With no valid current row, the user is asked to pick a file and the dialog stays open.
    if (i < 0 || static_cast<size_t>(i) >= Core.Rows.size()) {
        FPrompter.Info(Core.Texts().WLS_Hint, Core.Texts().SelectFile);
        return false;
    }
    FFileId = Core.Rows[static_cast<size_t>(i)].Key;
    // The full name is the row's source path followed by its name.
    FFileName = Core.Rows[static_cast<size_t>(i)].SourcePath + Core.Rows[static_cast<size_t>(i)].Name;
    return true;
}

TSelectFileView::TSelectFileView(int language, QWidget* parent) : TFileViewFrm(language, true, parent) {}

void TSelectFileView::AddFiles(const std::vector<TTidyFile>& files) {
    Core.AddTaskFiles(files);
    ShowRows();
}

void TSelectFileView::AddRows(const std::vector<TFileViewRow>& rows) {
    // Appends without checking for rows already present.
    Core.Rows.insert(Core.Rows.end(), rows.begin(), rows.end());
    ShowRows();
}

// Keys of the rows left unticked.
std::vector<int64_t> TSelectFileView::GetUnSelectedKeys() { return Core.UnselectedKeys(); }

bool TSelectFileView::Confirm() {
    // Accepting always succeeds; FConfirmed records that the user confirmed.
    FConfirmed = true;
    return true;
}

// ---- document properties ----

TTSetFilePropertyFrm::TTSetFilePropertyFrm(int language, QWidget* parent, TPageFactory page) : QDialog(parent) {
    bool en = English(language);
    setWindowTitle(en ? "Set file attributes" : "设置文件属性");
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    auto* box = new QVBoxLayout(this);
    // Uses the given page factory, or the default server page. A null page falls back to a label
    // with the reason, and Confirm stays disabled.
    WebBrowser1 = page ? page(this) : uikit::MakeServerPage(this);
    if (WebBrowser1) {
        WebBrowser1->setAccessibleName(windowTitle());
        box->addWidget(WebBrowser1, 1);
    } else {
        lbNoPage = new QLabel(uikit::ServerPageUnavailableReason());
        lbNoPage->setWordWrap(true);
        lbNoPage->setAccessibleName(windowTitle());
        box->addWidget(lbNoPage, 1);
    }
    btOk = new QPushButton(en ? "Confirm" : "确定");
    btOk->setEnabled(WebBrowser1 != nullptr);
    btCancel = new QPushButton(en ? "Cancel" : "取消");
    box->addWidget(ButtonRow(btOk, btCancel));
    uikit::NameControls(this);
    NameHeaders(this);
    resize(560, 440);
    if (WebBrowser1)
        connect(WebBrowser1, &uikit::TPageView::LoadFinished, this, [this](bool ok) {
            // After a successful load, and only when LoadParam is set, the page is filled from
            // PrtParams.
            if (ok && LoadParam) WebBrowser1->RunScript(Q(PropertyFillScript(PrtParams)));
        });
    connect(btOk, &QPushButton::clicked, this, &TTSetFilePropertyFrm::Confirm);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The property page lives under the configured server URL.
std::string TTSetFilePropertyFrm::PageUrl() const { return ClientConfig().ServerUrl() + "/getPrtHtm?opr=page"; }

void TTSetFilePropertyFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Navigation happens only on the first show, so a dialog shown again keeps its page.
    if (FStarted || !WebBrowser1) return;
    FStarted = true;
    WebBrowser1->Navigate(QUrl(Q(PageUrl())));
}

void TTSetFilePropertyFrm::Confirm() {
    if (!WebBrowser1 || FConfirming) return;
    // Blocks a second click while the page script's answer is pending.
    FConfirming = true;
    QPointer<TTSetFilePropertyFrm> self(this);
    WebBrowser1->Evaluate(Q(PropertyConfirmScript()), [self](QVariant v) {
        // The dialog may be deleted before the script answers, and then the answer is dropped.
        if (!self) return;
        self->FConfirming = false;
        std::vector<std::string> answer;
        for (const QVariant& x : v.toList()) answer.push_back(S(x.toString()));
        // The dialog closes only when the page's answer yields parameters. Otherwise it stays open
        // with FConfirming cleared, so the user can confirm again.
        if (std::optional<std::string> params = PropertyConfirmResult(answer)) {
            self->PrtParams = *params;
            self->accept();
        }
    });
}

}  // namespace zt
