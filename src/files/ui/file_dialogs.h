// The small windows of the file manager: folder name prompt, description, server folder chooser,
// owner chooser, local folder picker, the file list windows and the document-property window.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "files/file_manager.h"
#include "files/file_view.h"
#include "files/models.h"
#include "files/ui/file_list_model.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/server_page.h"

class QFileSystemModel;

namespace zt {

// Fills a tree widget from a tree model: each item keeps its node (Qt::UserRole) and shows the
// node's image as one of our icons.
void FillTreeItems(QTreeWidget* tree, QTreeWidgetItem* item, const TTreeNode* node);
void FillTree(QTreeWidget* tree, const TTreeNodes& nodes);
TTreeNode* NodeOf(QTreeWidgetItem* item);
QTreeWidgetItem* ItemOf(QTreeWidget* tree, const TTreeNode* node);
// Gives the header of every tree and list under root the name of its first column (or of its
// view when the header is hidden).
void NameHeaders(QWidget* root);
// The icon of a tree image index (organisation and folder trees).
QIcon TreeImageIcon(int image);

class TSetFoldrNameFrm : public QDialog {
    Q_OBJECT
public:
    TSetFoldrNameFrm(Prompter& prompter, int language, QWidget* parent = nullptr);
    std::string Name() const;
    int IsResultOk = 0;
    QLineEdit* edName;
    QPushButton *btOk, *btCancel;

private:
    Prompter& FPrompter;
};

class TFrmSummary : public QDialog {
    Q_OBJECT
public:
    explicit TFrmSummary(int language, QWidget* parent = nullptr);
    QPlainTextEdit* mmSummary;
    QPushButton *btModify, *btClose;
};

class TSelectFolderFrm : public QDialog {
    Q_OBJECT
public:
    TSelectFolderFrm(Prompter& prompter, int language, QWidget* parent = nullptr,
                     TRobotClientFactory factory = CreateRobotClientFromSettings);
    // A fetch under way is abandoned, not waited for.
    ~TSelectFolderFrm() override;
    // The owner's folders under one top node for the owner (ownerName; its id when empty). The
    // node shows at once; its folders are fetched by a job, as are those of a folder selected
    // later (a newer fetch supersedes one under way, whose reply is then dropped).
    void GetFrame(int32_t MemberId, const std::string& ownerName = "");
    // A fetch of sub-folders is under way.
    bool Loading() const { return FPending != nullptr; }
    bool FIsForceFolder = false;
    int32_t FOwnerId = 0;
    int64_t FFolderId = -1;
    std::string FFolderName;
    QTreeWidget* tvFolder;
    QLineEdit* edFolder;
    QPushButton *btNext, *btCancel;
    TTreeNodes Nodes;

private:
    void NodeSelected(QTreeWidgetItem* item);
    // Fetches node's sub-folders as a job; they replace its children when they come.
    void FetchSubFolders(TTreeNode* node, bool markFetched);
    Prompter& FPrompter;
    int FLanguage;
    TRobotClientFactory FFactory;
    std::shared_ptr<TFolderFetch> FPending;
    unsigned FGeneration = 0;
    TQtOwnerExecutor FExecutor{this};
    // The fetch under way and those it superseded, until they end (last: their threads end first).
    std::vector<std::unique_ptr<TJob>> FJobs;
};

class TSelectOwnerFrm : public QDialog {
    Q_OBJECT
public:
    TSelectOwnerFrm(Prompter& prompter, int language, QWidget* parent = nullptr);
    // A request under way is abandoned, not waited for.
    ~TSelectOwnerFrm() override;
    // Command 90 with TranStyle as a job; when it ends the tree is built and the root expanded (one
    // under way is given up first).
    void GetOrgStructure(uint8_t TranStyle);
    bool Loading() const { return FJob && FJob->Running(); }
    int32_t FOwnerId = -1;
    QTreeWidget* tvOrg;
    QLineEdit* edName;
    QPushButton *btNext, *btCancel;
    TTreeNodes Nodes;
    TOrgStructure Org;

private:
    void AddUnit(const THS_Org& unit, TTreeNode* parent);
    Prompter& FPrompter;
    int FLanguage;
    std::string FMembers;
    TQtOwnerExecutor FExecutor{this};
    std::unique_ptr<TJob> FJob;  // last: its thread ends before the window goes
};

class TGetPathFrm : public QDialog {
    Q_OBJECT
public:
    explicit TGetPathFrm(int language, QWidget* parent = nullptr);
    void LanguageInit(int language);
    void SetSelectedPath(const std::string& path);
    std::string FPath;
    QTreeView* tvShell;
    QLineEdit* edPath;
    QLabel* lbSelect;
    QPushButton *btOk, *btCancel;

private:
    void ShowCurrent();
    QFileSystemModel* FModel;
    QString FShown;  // the start folder, until the user picks another
};

class TFileViewFrm : public QDialog {
    Q_OBJECT
public:
    TFileViewFrm(int language, bool checkBoxes, QWidget* parent = nullptr);
    // Shows the core's rows (the table reads them as it paints: any number shows at once).
    void ShowRows();
    TFileViewCore Core;
    // The counter's text; empty: the file-count text with the number of rows.
    std::string FCountText;
    QTreeView* lvFiles;
    TFileViewModel* FModel;
    QLabel* lbCount;
    QCheckBox* chbAll;
    QLineEdit* edSearch;
    QPushButton *btSearch, *btOk, *btClose;

protected:
    virtual bool Confirm() = 0;
    // The "All" box as the rows stand: ticked, part ticked or unticked.
    void ShowAllTick();
    bool FCheckBoxes;
};

class TServerFolderFileView : public TFileViewFrm {
    Q_OBJECT
public:
    TServerFolderFileView(Prompter& prompter, int language, QWidget* parent = nullptr);
    // A listing under way is abandoned, not waited for.
    ~TServerFolderFileView() override;
    // Lists the folder: the request is a job; the rows show when it ends (one under way is
    // given up first).
    void LoadFile(int32_t OwnerId, int64_t FolderId);
    bool Loading() const { return FJob && FJob->Running(); }
    int64_t FFileId = 0;
    std::string FFileName;

protected:
    bool Confirm() override;

private:
    Prompter& FPrompter;
    TQtOwnerExecutor FExecutor{this};
    std::unique_ptr<TJob> FJob;  // last: its thread ends before the window goes
};

class TSelectFileView : public TFileViewFrm {
    Q_OBJECT
public:
    TSelectFileView(int language, QWidget* parent = nullptr);
    void AddFiles(const std::vector<TTidyFile>& files);
    // Rows made by the caller (their check state and status kept).
    void AddRows(const std::vector<TFileViewRow>& rows);
    std::vector<int64_t> GetUnSelectedKeys();
    bool FConfirmed = false;

protected:
    bool Confirm() override;
};

// The document-property window: the server's property page in an embedded page view. When the page
// has loaded and LoadParam is set, the page is filled from PrtParams; "确定" runs the page's own
// check and, when the page accepts, takes its property text into PrtParams and closes with OK.
class TTSetFilePropertyFrm : public QDialog {
    Q_OBJECT
public:
    using TPageFactory = std::function<uikit::TPageView*(QWidget* parent)>;
    // page: builds the page view (the embedded browser by default).
    TTSetFilePropertyFrm(int language, QWidget* parent = nullptr, TPageFactory page = {});
    // ServerUrl + "/getPrtHtm?opr=page".
    std::string PageUrl() const;
    std::string PrtParams;
    bool LoadParam = false;
    uikit::TPageView* WebBrowser1 = nullptr;  // null when this build has no embedded page view
    QLabel* lbNoPage = nullptr;
    QPushButton *btOk, *btCancel;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Confirm();
    bool FStarted = false;
    bool FConfirming = false;
};
}  // namespace zt
