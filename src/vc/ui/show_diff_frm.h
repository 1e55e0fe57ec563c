// The difference view: a server folder beside its local working folder, paired row by row and
// coloured by how the two sides differ, with upload, latest version, check-out, check-in, cancel,
// "show difference" / "show all", and navigation into sub-folders and back.
#pragma once

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <memory>

#include "common/language.h"
#include "platform/interfaces.h"
#include "vc/breakable_vc_server.h"
#include "vc/diff_model.h"

namespace zt {

class TVcProgressFrm;

class TShowDiffFrm : public QWidget {
    Q_OBJECT
public:
    TShowDiffFrm(THS_Language lang, const TWindowServices& services, QWidget* parent = nullptr);
    ~TShowDiffFrm() override;

    // Asks the server for the folder's path (a job: Running until the header shows it).
    void Init(int32_t ownerId, const std::string& iniFolder, int64_t folderId);
    // BtShowDiff: the comparison layout, then the lists.
    void ShowComparison();
    // Message 1164: reload and rebuild both lists (a job; asked while another runs, it follows it).
    void RefreshLists();

    // The menu operations on the selected rows of the server list. Each but check-out runs as a
    // job (the window takes no input until it has ended); check-out opens its dialog.
    void Upload();
    void GetLatest();
    void CheckOut();  // opens the check-out dialog (not modal) on the local folder
    void CheckIn();
    void CancelCheckOut();
    void ShowDifference();
    void ShowAll();
    // Double-click on row of a list.
    bool OpenRow(int row, bool fromLocal);

    TDiffView& Model() { return *FModel; }
    bool Running() const;
    QTreeWidget* ServerList() const { return LVServerFiles; }
    QTreeWidget* LocalList() const { return LVLocalFiles; }
    QPlainTextEdit* Memo() const { return MemoHint; }
    QLineEdit* LocalPathEdit() const { return EdtLocalPath; }
    QAction* ActionShowDifference() const { return N7; }
    QAction* ActionShowAll() const { return N8; }
    // The colour a draw type is drawn in.
    static QColor DrawColor(int drawType);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    class TReporter;
    void Fill();
    void FillList(QTreeWidget* list, const std::vector<TDiffRow>& rows, bool server);
    void SyncSelection(QTreeWidget* from, QTreeWidget* to);
    std::vector<int> SelectedRows() const;
    void UpdateHeader();
    void FitColumns();
    // Runs op on the job's thread, the window taking no input meanwhile; then (default: Fill) runs
    // on this window's thread at the end.
    void RunModelJob(const std::string& name, std::function<void(TDiffView&, const std::vector<int>&)> op,
                     std::function<void()> then = {});

    THS_Language FLang;
    TWindowServices FServices;
    std::unique_ptr<TBreakableVcServer> FServer;
    std::unique_ptr<TDiffView> FModel;
    std::unique_ptr<TReporter> FReporter;
    std::unique_ptr<TVcProgressFrm> FProgress;
    bool FSyncing = false;
    bool FRefreshAfter = false;  // a reload was asked while a job ran

    QGroupBox* FPathGroup = nullptr;
    QLabel* FServerPathLabel = nullptr;
    QLineEdit* EdtLocalPath = nullptr;
    QPushButton* BtSelectPath = nullptr;
    QPushButton* BtShowDiff = nullptr;
    QPushButton* BtCancel = nullptr;
    QWidget* FPanel = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QTreeWidget* LVServerFiles = nullptr;
    QTreeWidget* LVLocalFiles = nullptr;
    QPlainTextEdit* MemoHint = nullptr;
    QMenu* FMenu = nullptr;
    QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *N4 = nullptr, *N5 = nullptr, *N7 = nullptr, *N8 = nullptr;
};

}  // namespace zt
