// The edit monitor's windows: TShowEditInfoFrm (the status of the documents being edited in their
// own programs, with the choice for a file no program was seen using), THintFrm2 (the notice of an
// ended edit, which hides itself) and TEditorGuideFrm (the two editing tips).
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/interfaces.h"
#include "preview/edit_monitor.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

class THintFrm2 : public QWidget {
    Q_OBJECT
public:
    explicit THintFrm2(THS_Language lang, QWidget* parent = nullptr);
    // The text with the error picture (Image1) or the success picture (Image2).
    void SetErrorStr(const std::string& text);
    void SetHintStr(const std::string& text);
    std::string Text() const;
    bool IsError() const { return FError; }
    // Hides after this long without a new text (2 s; tests shorten it).
    std::chrono::milliseconds HideAfter{2000};

private:
    void SetText(const std::string& text, bool error);
    QLabel* Image1;
    QLabel* Image2;
    QPlainTextEdit* FMemo;
    QTimer* FTimer;
    std::chrono::steady_clock::time_point FLast;
    bool FError = false;
};

class TShowEditInfoFrm : public QWidget, public TEditMonitorHost {
    Q_OBJECT
public:
    // setup: how the monitor reaches the server and the desktop (empty members: the settings, GIO,
    // this session's signs of use); hint: the notice window (may be null).
    TShowEditInfoFrm(THS_Language lang, Prompter& prompt, THintFrm2* hint, TEditMonitorSetup setup = {},
                     QWidget* parent = nullptr);
    ~TShowEditInfoFrm() override;

    // A hand-off text: download, open, watch. Like every request of the monitor (the timer's round,
    // a file-system notification, upload now, release) it runs as a job, after the ones before it.
    void EditFile(const std::string& command);
    // The timer's round now (what the 2 s timer starts).
    void CheckNow();
    // A request runs or waits.
    bool Busy() const { return FJob.Running() || !FPending.empty(); }
    void SetMainfrmVisible(bool value) { FMainfrmVisible = value; }
    // Hides the main window after a success when it was hidden at the request.
    std::function<void()> FCloseMainWindow;

    // The monitor itself, for use on this thread while it is not Busy (screenshots).
    TEditMonitor& Monitor() { return *FMonitor; }
    // The watched files as the monitor last reported them.
    const std::vector<TEditedFileInfo>& Files() const { return FFiles; }
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* lbFileName = nullptr;
    QLabel* lbH0 = nullptr;
    QLabel* lbH1 = nullptr;
    QLabel* lbH2 = nullptr;
    QTreeWidget* FList = nullptr;
    QTimer* Timer1 = nullptr;
    // The delay between a success notice and hiding the monitor (2100 ms; tests shorten it).
    int SuccessHideMs = 2100;

    // TEditMonitorHost: called on the job's thread, shown on the window's.
    void AddStatusLine(const std::string& line) override;
    void ShowCurrentFile(const std::string& label) override;
    void Notice(bool success, const std::string& text) override;
    void FilesChanged() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    using TOp = std::function<void(TEditMonitor&, TJobControl&)>;
    // Queues op; ops run one at a time on a job's thread, the only place the monitor is used.
    void RunOp(const std::string& name, TOp op);
    void StartNext();
    // Runs show on the window's thread (posted from the running job).
    void OnWindowThread(std::function<void()> show);
    void ShowFiles();
    void OnTimer();
    void AskRelease(int64_t key);
    void UploadNow(int64_t key);
    Prompter& FPrompt;
    THintFrm2* FHint;
    TEditMonitorTexts T;
    std::unique_ptr<TInUseProbe> FOwnProbe;
    std::unique_ptr<TEditMonitor> FMonitor;
    std::unique_ptr<QSocketNotifier> FNotifier;
    TTransferProgress FProgress;
    bool FMainfrmVisible = true;
    std::vector<TEditedFileInfo> FFiles;
    std::deque<std::pair<std::string, TOp>> FPending;
    std::atomic<TJobControl*> FActive{nullptr};  // the running op's job, set on its thread
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};
};

class TEditorGuideFrm : public QWidget {
    Q_OBJECT
public:
    explicit TEditorGuideFrm(THS_Language lang, QWidget* parent = nullptr);
    QCheckBox* cbNoMore = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QTimer* FTimer;
};

}  // namespace zt
