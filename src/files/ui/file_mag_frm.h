// The file manager: organisation tree, an owner's folder tree and the file list of one folder, with
// the toolbar and menus of its actions. It lives inside the main window's work area.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>

#include "batch/batch_transport.h"
#include "files/file_manager.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

class TFileUploadFrm;
class TFileDownloadFrm;
class TFileDelFrm;
class TFileListModel;

class TFileMagFrm : public QWidget {
    Q_OBJECT
public:
    // factory: how the file manager reaches the server (default: the settings' server).
    TFileMagFrm(const TWindowServices& services, int language, QWidget* parent = nullptr,
                TRobotClientFactory factory = CreateRobotClientFromSettings);
    ~TFileMagFrm() override;

    // (Re)loads the organisation tree.
    void Init();
    void ToFront();
    // Opens the first organisation node's folders.
    void ToTopFolder();
    // The paths dropped on the list (what a text/uri-list drop delivers).
    void DropPaths(const std::vector<std::string>& paths);
    // True once no listing is under way and the list shows the core's rows.
    bool ListFilled() const;
    // The organisation or a folder listing is being fetched (a job; the list shows the wait note
    // meanwhile).
    bool Loading() const { return FCore.Pending() != nullptr || (FOrgFetch && FCore.IsCurrent(*FOrgFetch)); }

    TFileMagCore& Core() { return FCore; }
    // A new batch task for the batch manager (set by the main window).
    std::function<void(const TBatchTransport&)> FOnBatchFileDeal;
    // The folder-name prompt and the description editor (replaceable in tests).
    std::function<bool(std::string& name)> AskFolderName;
    std::function<bool(std::string& text)> EditSummary;

    // Actions (the toolbar and menus call these).
    void Reload();
    void Upload();
    void Download();
    void Delete();
    void Preview();
    void Summary();
    // Ask for the name, then send the call as a job; a second click while one runs does nothing.
    void NewFolder();
    void RenameFolder();
    bool FolderCallRunning() const { return FFolderJob && FFolderJob->Running(); }
    void BulkUpload();
    void BulkDownload();
    void CheckOut();
    void CheckIn();
    void ShowDiff();
    void SortColumn(int column);
    // Shows the core's rows.
    void ShowList();

    QTreeWidget *OrgTree, *FolderTree;
    // The file list: a view over the core's rows (FsModel).
    QTreeView* FsList;
    TFileListModel* FsModel;
    QStackedWidget* plLeft;
    QCheckBox* chbAllFile;
    QLabel* plWait;
    QToolBar* tbTools;
    QToolButton *sbtReload, *sbNewFolder, *sbUpload, *sbDownload, *sbPreview, *sbDelete, *sbSummary, *sbBulkUpload,
        *sbBulkDownload;
    QMenu *pmList, *pmFolder;
    QPointer<TFileUploadFrm> FUploadFrm;
    QPointer<TFileDownloadFrm> FDownloadFrm;
    QPointer<TFileDelFrm> FDelFrm;
    // The difference view opened last (it frees itself when closed).
    QPointer<QWidget> FDiffFrm;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;

private:
    void OrgClicked(QTreeWidgetItem* item);
    void FolderChanged(QTreeWidgetItem* item);
    void RowClicked(const QModelIndex& index);
    void SyncChildren(QTreeWidgetItem* item);
    // Runs a listing of the core as a job (a later one supersedes it), then shows what it changed.
    void RunFetch(const std::shared_ptr<TFolderFetch>& fetch);
    // Starts a job of those above: the earlier ones are told to stop.
    TJob& NewFetchJob(const char* name);
    void ShowFetched(const TFolderFetch& fetch);
    // The wait note over the list and the mark on the tree node being fetched; off: both removed.
    void ShowLoading(const TTreeNode* node, bool on);
    void ShowOrg();
    std::string SelectedNodeText() const;
    // Reloads the current folder's files into the list.
    void ReloadList();
    // Sends a folder call off this thread; apply gets the reply and the node it was asked for, or
    // null when another node has been chosen since (the reply is then only shown).
    void RunFolderCall(const char* name, const std::string& url,
                       std::function<void(TTreeNode* node, const std::string& reply)> apply);

    TWindowServices FServices;
    int FHS_Language;
    TFileMagCore FCore;
    bool FInitDone = false;
    bool FSyncing = false;
    // Since the last owner was opened (the tail of a double click is ignored for a moment).
    QElapsedTimer FOrgChosen;
    // The organisation structure under way.
    std::shared_ptr<TOrgFetch> FOrgFetch;
    TQtOwnerExecutor FExecutor{this};
    // The listing under way and those it superseded, until they end (last: their threads end
    // first).
    std::vector<std::unique_ptr<TJob>> FFetchJobs;
    // A folder made or renamed through the web endpoint.
    std::unique_ptr<TJob> FFolderJob;
};

}  // namespace zt
