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

#include <chrono>
#include <functional>
#include <memory>

#include "platform/interfaces.h"
#include "preview/edit_monitor.h"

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

    // A hand-off text: download, open, watch.
    bool EditFile(const std::string& command);
    void SetMainfrmVisible(bool value) { FMainfrmVisible = value; }
    // Hides the main window after a success when it was hidden at the request.
    std::function<void()> FCloseMainWindow;

    TEditMonitor& Monitor() { return *FMonitor; }
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* lbFileName = nullptr;
    QLabel* lbH0 = nullptr;
    QLabel* lbH1 = nullptr;
    QLabel* lbH2 = nullptr;
    QTreeWidget* FList = nullptr;
    QTimer* Timer1 = nullptr;
    // The delay between a success notice and hiding the monitor (2100 ms; tests shorten it).
    int SuccessHideMs = 2100;

    // TEditMonitorHost
    void AddStatusLine(const std::string& line) override;
    void ShowCurrentFile(const std::string& label) override;
    void Notice(bool success, const std::string& text) override;
    void FilesChanged() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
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
