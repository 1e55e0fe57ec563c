// The single upload, download and delete windows of the file manager.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

#include "files/file_transfers.h"
#include "files/ui/transfer_runner.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

class TFileUploadFrm : public QWidget {
    Q_OBJECT
public:
    TFileUploadFrm(const TWindowServices& services, int language, QWidget* parent = nullptr);
    ~TFileUploadFrm() override;
    void Init(int32_t GroupId, const TListItems* ListItems, int64_t FolderId);
    // Uploads the dropped files below base on the worker; done runs when the list has ended.
    bool UploadList(const std::string& base, const std::vector<std::string>& files, std::function<void()> done = {});
    // The "上传" button: the file in the path box.
    void UploadOne();
    TFileUploadCore& Core() { return FCore; }
    bool Busy() const { return FRunner.Running(); }
    TProgressView Progress;
    // A new row for the file manager's list (on the window thread).
    std::function<void(const TListItem&)> OnRowAdded;

    QLineEdit* edPath;
    QPushButton *btSelect, *btUpload, *btCancel;
    QProgressBar* pbProgress;
    QLabel* lbSize;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void SetBusy(bool busy);
    TWindowServices FServices;
    TUiThreadPrompter FPrompter;
    TFileUploadCore FCore;
    TTransferRunner FRunner;
};

class TFileDownloadFrm : public QWidget {
    Q_OBJECT
public:
    TFileDownloadFrm(const TWindowServices& services, int language, QWidget* parent = nullptr);
    ~TFileDownloadFrm() override;
    void Init(const std::vector<TSelectedInfo>& SelectedInfo);
    // The "下载" button; done runs after the run (the window may have closed itself).
    void Download(std::function<void()> done = {});
    TFileDownloadCore& Core() { return FCore; }
    bool Busy() const { return FRunner.Running(); }
    TProgressView Progress;
    int Failures() const { return FFailures; }

    QLineEdit* edPath;
    QLabel* lbName;
    QPushButton *btSelect, *btDownload, *btCancel, *btClose;
    QProgressBar* pbProgress;
    QPlainTextEdit* mmMemo;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    TWindowServices FServices;
    TUiThreadPrompter FPrompter;
    TFileDownloadCore FCore;
    TTransferRunner FRunner;
    int FFailures = 0;
};

class TFileDelFrm : public QDialog {
    Q_OBJECT
public:
    TFileDelFrm(int language, QWidget* parent = nullptr);
    // Abandons a deletion under way: it stops after its current record.
    ~TFileDelFrm() override;
    // Deletes as a job (reverse order), a memo line and a step of the bar per record; rows removed
    // through OnRowRemoved, OnDone when it ends. Closing the window stops it after its current record.
    void DeleteFiles(const std::vector<TSelectedInfo>& SelectedInfo, int32_t OwnerId);
    bool Busy() const { return FJob && FJob->Running(); }
    std::function<void(int)> OnRowRemoved;
    std::function<void()> OnDone;
    QPlainTextEdit* mmMemo;
    QProgressBar* pbDelete;
    QPushButton* btClose;

protected:
    void done(int r) override;

private:
    int FLanguage;
    TQtOwnerExecutor FExecutor{this};
    std::unique_ptr<TJob> FJob;
};

}  // namespace zt
