// The batch manager window: the task tree, the task grid with its painted cells, the four pages and
// the actions, over TBatchView (batch/batch_view.h). All of it runs on the window's thread: the
// workers' messages are handled from a short timer, and the grid and details repaint from the
// tasks' snapshots four times a second.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include <functional>
#include "batch/batch_view.h"
#include "platform/interfaces.h"

class QTreeWidget;
class QTreeWidgetItem;
class QTableWidget;
class QTabWidget;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPlainTextEdit;
class QToolButton;
class QMenu;
class QAction;
class QTimer;

namespace zt {

class TBatchFileDealMainFrm : public QWidget {
    Q_OBJECT
public:
    // env: the centre's surroundings; empty MakeRemote means the real server from the settings.
    TBatchFileDealMainFrm(TBatchCenterEnv env, const TWindowServices& services, QWidget* parent = nullptr);
    ~TBatchFileDealMainFrm() override;

    // Visible, filling the parent, in front.
    void ToFront();
    // A new task prepared by the caller (the file manager): the editor opens, then it is added.
    int32_t AppendTask(const TBatchTransport& task);
    // A new task from the clipboard hand-off text.
    int32_t AppendTask(const std::string& handOffText);
    // Message 1240: start the stored tasks (once) and show the first list.
    void StartStoredTasks();
    int GetUnOverTaskNum() const;
    // Stops the workers (their state written back first) within waitMs; also run on destruction.
    void Shutdown(int waitMs = 4000);

    TBatchView& View() { return *FView; }
    // The editor used for new tasks and "Modify settings"; the default opens TTaskAddFrm.
    std::function<bool(TBatchTransport& task, bool isNew)> EditTask;

    // Controls (window tests).
    QTreeWidget* Tree() const { return tvTask; }
    QTableWidget* Grid() const { return sgTaskList; }
    QTabWidget* Pages() const { return PageControl1; }
    QLabel* StateLabel() const { return lbSt; }
    QLabel* LogLabel() const { return lbLog; }
    QLabel* SizeLabel() const { return lbSizeInfo; }
    QProgressBar* SizeBar() const { return pbSize; }
    QPlainTextEdit* LogMemo() const { return moLog; }
    QPlainTextEdit* FailuresMemo() const { return moErrorLog; }
    QPlainTextEdit* ConditionsMemo() const { return moTaskInfo; }
    QMenu* Menu() const { return FMenu; }
    // Number of grid repaints from snapshots so far.
    int RepaintCount() const { return FRepaints; }

    // Tree and grid selection and the actions (as the buttons and menu run them).
    void SelectNode(int node);
    void SelectTask(int32_t id);
    void ActStart();
    void ActPause();
    void ActDelete();
    void ActRestart();
    void ActModify();
    void ActStartAll();
    void ActStopAll();
    void ActDeleteAll();

    // Colours of the painted cells.
    static QColor BarColour();      // the bar when the grid paints
    static QColor LiveBarColour();  // the bar of a task whose worker is moving
    static QColor SelectedCellColour();
    static QColor ErrorColour();

private:
    void BuildTree();
    void FillGrid();     // rows of the current list
    void RepaintGrid();  // cell values from the snapshots
    void ShowDetails();
    void ApplyEnables();
    void Tick();
    void Say(const std::string& text);

    TWindowServices FServices;
    THS_Language FLang;
    std::unique_ptr<TBatchView> FView;
    int FRepaints = 0;
    bool FFilling = false;

    QToolButton *sbStart, *sbPause, *sbDel, *sbStartAll, *sbStopAll, *sbDelAll;
    QTreeWidget* tvTask;
    QTableWidget* sgTaskList;
    QTabWidget* PageControl1;
    QLabel *lbSt, *lbStCaption, *lbFileName, *lbSizeInfo2, *lbSizeInfo, *lbNumInfo2, *lbNumInfo, *lbLog;
    QLineEdit* edtFileName;
    QProgressBar *pbSize, *pbCount;
    QPlainTextEdit *moTaskInfo, *moLog, *moErrorLog;
    QMenu* FMenu;
    QAction *pm_Start, *pm_Pause, *pm_ResetTaskInfo, *pm_Del, *pm_Restart;
    QTimer *FMsgTimer, *FPaintTimer;
};

// The maker of the main window's batch page (a TWorkPageMaker for TWorkPage::BatchManager; the
// batch windows do not depend on the application, so the type is spelled out here).
std::function<QWidget*(QWidget* parent, const TWindowServices& services)> BatchManagerPageMaker();
// The batch manager under a window (the main window's work area), or null.
TBatchFileDealMainFrm* FindBatchManager(QWidget* root);

}  // namespace zt
