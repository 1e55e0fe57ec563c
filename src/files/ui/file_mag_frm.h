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
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>

#include "batch/batch_transport.h"
#include "files/file_manager.h"
#include "platform/interfaces.h"

namespace zt {

class TFileUploadFrm;
class TFileDownloadFrm;
class TFileDelFrm;

class TFileMagFrm : public QWidget {
    Q_OBJECT
public:
    TFileMagFrm(const TWindowServices& services, int language, QWidget* parent = nullptr);
    ~TFileMagFrm() override;

    // (Re)loads the organisation tree.
    void Init();
    void ToFront();
    // Opens the first organisation node's folders.
    void ToTopFolder();
    // The paths dropped on the list (what a text/uri-list drop delivers).
    void DropPaths(const std::vector<std::string>& paths);
    // The rows of the list are shown in steps so that a large folder never stalls the window;
    // true once the last step has run.
    bool ListFilled() const { return FFillPos >= FCore.List.size(); }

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
    void NewFolder();
    void RenameFolder();
    void BulkUpload();
    void BulkDownload();
    void CheckOut();
    void CheckIn();
    void ShowDiff();
    void SortColumn(int column);
    // Shows the core's rows (in steps; see ListFilled).
    void ShowList();

    QTreeWidget *OrgTree, *FolderTree, *FsList;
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
    void FillStep();
    void OrgClicked(QTreeWidgetItem* item);
    void FolderChanged(QTreeWidgetItem* item);
    void RowClicked(QTreeWidgetItem* item);
    void SyncChildren(QTreeWidgetItem* item);
    void ShowOrg();
    std::string SelectedNodeText() const;
    // Reloads the current folder's files into the list.
    void ReloadList();

    TWindowServices FServices;
    int FHS_Language;
    TFileMagCore FCore;
    size_t FFillPos = 0;
    unsigned FFillGeneration = 0;
    bool FInitDone = false;
    bool FSyncing = false;
    // Since the last owner was opened (the tail of a double click is ignored for a moment).
    QElapsedTimer FOrgChosen;
};

}  // namespace zt
