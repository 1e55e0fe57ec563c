// The batch manager window and the task editor against ztserver --demo, under the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "batch/batch_robot.h"
#include "batch/ui/batch_main_frm.h"
#include "batch/ui/task_add_frm.h"
#include "common/clientconfig.h"
#include "common/textfile.h"
#include "files/ui/file_dialogs.h"
#include "job_watch.h"
#include "scripted_services.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"
#include "ztserver_process.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

QApplication& BatchApp() { return test::TestApp(); }

constexpr int32_t kDemoUser = 2;
constexpr int64_t kMyDocuments = 101;  // notes.txt, budget.csv and Drafts/draft.txt
constexpr int64_t kProjects = 103;     // empty

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs fn on the modal dialog of type W once it is up (checked every 20 ms, 10 s at most); any
// other modal window is closed so that a test never hangs.
template <class W>
void WhenModal(std::function<void(W*)> fn, int triesLeft = 500) {
    QTimer::singleShot(20, [fn, triesLeft] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            fn(w);
            if (w->isVisible()) w->reject();
        } else if (triesLeft > 0) {
            WhenModal<W>(fn, triesLeft - 1);
        } else if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << "unexpected modal window";
            other->reject();
        }
    });
}

// The line edit of a name (its label carries the same name).
QLineEdit* TypeEdit(QWidget* root, const QString& name) {
    for (auto* e : root->findChildren<QLineEdit*>())
        if (e->accessibleName() == name) return e;
    return nullptr;
}

// The real server, slowed down per block when asked, with a record of what reached it.
class WatchedRemote : public TRobotBatchRemote {
public:
    using TRobotBatchRemote::TRobotBatchRemote;
    std::mutex m;
    std::multiset<std::string> uploaded;  // accepted (code 3)
    std::multiset<std::string> attempts;  // every upload that reached the server's answer
    std::atomic<int> slowMs{0};
    std::atomic<int64_t> lastBlockMs{0};
    static int64_t NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    TTransferHooks Slow(const TTransferHooks& hooks) {
        TTransferHooks h = hooks;
        h.OnWorkEx = [this, inner = hooks.OnWorkEx] {
            lastBlockMs = NowMs();
            if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
            if (inner) inner();
        };
        return h;
    }
    uint8_t UploadFile(int32_t o, const std::string& s, int64_t& k, const TTidyFile& f, int64_t d,
                       const TTransferHooks& hooks, std::string& e) override {
        lastBlockMs = NowMs();
        if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
        uint8_t c = TRobotBatchRemote::UploadFile(o, s, k, f, d, Slow(hooks), e);
        std::lock_guard<std::mutex> l(m);
        if (c == 3) uploaded.insert(fs::path(f.Path).filename().string());
        attempts.insert(fs::path(f.Path).filename().string());
        return c;
    }
    uint8_t DownloadFile(const std::string& p, bool keep, int64_t key, const TTransferHooks& hooks,
                         std::string& e) override {
        if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
        return TRobotBatchRemote::DownloadFile(p, keep, key, Slow(hooks), e);
    }
    size_t Uploads() {
        std::lock_guard<std::mutex> l(m);
        return uploaded.size();
    }
};

class BatchWindow : public ::testing::Test {
protected:
    test::ZtServerProcess server{true};
    std::unique_ptr<test::ZtClientSandbox> client;
    std::shared_ptr<WatchedRemote> remote;
    test::ScriptedServices services;
    std::unique_ptr<TBatchFileDealMainFrm> frm;
    int edits = 0;
    std::string work;

    void SetUp() override {
        BatchApp();
        ASSERT_TRUE(server.Start()) << server.Error();
        client = std::make_unique<test::ZtClientSandbox>(server);
        ASSERT_TRUE(client->SignIn("demo", "demo"));
        ClientConfig().SetSysLanguage(HSL_ENG);
        ClientConfig().Save();
        RecreateClientConfig();
        remote = std::make_shared<WatchedRemote>(BatchServerParamsFromSettings());
        work = client->Home().dir().path() + "/work";
    }
    void TearDown() override { frm.reset(); }
    void MakeWindow() {
        TBatchCenterEnv env;
        env.MakeRemote = [this] { return remote; };
        env.EndDelaySteps = 0;
        frm = std::make_unique<TBatchFileDealMainFrm>(env, services.Bundle());
        frm->EditTask = [this](TBatchTransport&, bool) {
            ++edits;
            return true;
        };
        frm->resize(1000, 640);
        frm->show();
    }
    // Runs the event loop until pred holds (checked every 20 ms) or the time is up.
    bool Until(const std::function<bool()>& pred, int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    TBatchTransport Download(int64_t folder, const std::string& name) {
        TBatchTransport t;
        InitBatchTransport(t);
        t.TranStyle = TS_Download;
        t.SourceOwnerId = kDemoUser;
        t.SourceFolderId = folder;
        t.SourceFolderName = name;
        t.DestFolderName = work + "/down/";
        t.IncludeRootPath = false;
        return t;
    }
    TBatchTransport Upload(const std::string& src) {
        TBatchTransport t;
        InitBatchTransport(t);
        t.DestOwnerId = kDemoUser;
        t.DestFolderId = kProjects;
        t.DestFolderName = "Projects\\";
        t.SourceFolderName = src + "/";
        t.IncludeRootPath = true;
        return t;
    }
    std::string Store() { return LoadTextFile(frm->View().Center().Store().FConfigFileName); }
    std::string Cell(int32_t id, int col) { return frm->View().Row(id).Cells[col]; }
    // The grid row of a task in the window (-1 when it is not listed).
    int GridRow(int32_t id) {
        for (int r = 0; r < frm->Grid()->rowCount(); ++r)
            if (frm->Grid()->item(r, 0)->data(Qt::UserRole).toInt() == id) return r;
        return -1;
    }
    std::string IndexFile(int32_t id, const char* ext) {
        return client->ConfigPath() + "index/" + std::to_string(id) + ext;
    }
    void MakeFiles(const std::string& dir, int n, size_t size) {
        for (int i = 0; i < n; ++i) WriteFile(dir + "/f" + std::to_string(1000 + i) + ".txt", std::string(size, 'x'));
    }
};

TEST_F(BatchWindow, BulkDownloadRunsThroughItsListsToTheFinishedList) {
    remote->slowMs = 150;
    // One file after the other (the window takes the setting), so that the bar and the counts move
    // between files.
    ClientConfig().SetValueEx(kFilesInFlightKey, "1");
    ClientConfig().SetValueEx(kFilesInFlightMaxKey, "1");
    MakeWindow();
    EXPECT_TRUE(uikit::UnnamedControls(frm.get()).isEmpty())
        << uikit::UnnamedControls(frm.get()).join(", ").toStdString();
    int32_t id = frm->AppendTask(Download(kMyDocuments, "My Documents\\"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(frm->View().Node(), TN_Downloading);
    EXPECT_GE(GridRow(id), 0);
    EXPECT_EQ(frm->Tree()->currentItem()->text(0).toStdString(), "Downloading list");
    // While it runs: the in-progress list, the bar moving, the counts in the grid.
    std::set<int> percents;
    std::set<std::string> counts;
    ASSERT_TRUE(Until([&] {
        if (GridRow(id) >= 0) {
            auto* bar = frm->Grid()->item(GridRow(id), 4);
            percents.insert(bar->text().remove('%').toInt());
            counts.insert(frm->Grid()->item(GridRow(id), 3)->text().toStdString());
        }
        return frm->View().Center().FindWorker(id) == nullptr;
    }));
    EXPECT_GE(percents.size(), 2u);  // the bar moved while running
    EXPECT_TRUE(counts.count(" total 3, Completed 1") || counts.count(" total 3, Completed 2")) << counts.size();
    // Ended: complete, in the finished list, with the files on disk.
    EXPECT_EQ(frm->View().Center().Store().GetTask(id).St, ST_Completed);
    EXPECT_TRUE(fs::exists(work + "/down/notes.txt"));
    EXPECT_TRUE(fs::exists(work + "/down/Drafts/draft.txt"));
    EXPECT_EQ(GridRow(id), -1);
    frm->SelectNode(TN_DownloadDone);
    ASSERT_GE(GridRow(id), 0);
    EXPECT_EQ(frm->Grid()->item(GridRow(id), 4)->text().toStdString(), "100%");
    EXPECT_EQ(Cell(id, 7).rfind("20", 0), 0u) << Cell(id, 7);  // the run's end
    // The eight columns keep their widths in the narrow work area too; the grid scrolls sideways.
    for (int width : {1000, 740}) {
        frm->resize(width, 640);
        QCoreApplication::processEvents();
        const int widths[8] = {60, 140, 140, 120, 90, 130, 90, 100};
        for (int c = 0; c < 8; ++c) EXPECT_EQ(frm->Grid()->columnWidth(c), widths[c]) << width << " column " << c;
        EXPECT_EQ(frm->Grid()->horizontalScrollBar()->maximum() > 0, frm->Grid()->viewport()->width() < 870) << width;
    }
    frm->SelectTask(id);
    EXPECT_EQ(frm->StateLabel()->text().toStdString(), "Task completed");
    frm->Pages()->setCurrentIndex(2);
    EXPECT_NE(frm->LogMemo()->toPlainText().toStdString().find("All transfer tasks completed!"), std::string::npos);

    // Delete: into the dustbin of downloads, then out of btr.sys.
    frm->ActDelete();
    EXPECT_EQ(GridRow(id), -1);
    EXPECT_EQ(frm->View().Center().Store().GetTask(id).St, ST_Deleted);
    frm->SelectNode(TN_DownloadBin);
    ASSERT_GE(GridRow(id), 0);
    frm->SelectTask(id);
    EXPECT_FALSE(frm->Menu()->actions()[0]->isEnabled());  // no worker: no start from the menu
    frm->ActDelete();
    EXPECT_EQ(Store().find("Cond_" + std::to_string(id)), std::string::npos);
}

TEST_F(BatchWindow, LargeUploadRefreshesPausesQuicklyAndRestartsWithoutFreezing) {
    MakeFiles(work + "/many", 200, 3000);
    remote->slowMs = 15;
    MakeWindow();
    int32_t id = frm->AppendTask(Upload(work + "/many"));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(Until([&] { return remote->Uploads() >= 5; }));
    // The grid refreshes from the snapshots while the task runs.
    const int repaints = frm->RepaintCount();
    const std::string before = frm->Grid()->item(GridRow(id), 3)->text().toStdString();
    ASSERT_TRUE(Until([&] { return frm->Grid()->item(GridRow(id), 3)->text().toStdString() != before; }));
    ASSERT_TRUE(Until([&] { return frm->RepaintCount() >= repaints + 2; }));

    // The details page follows the file in transfer: its bytes and bar.
    frm->SelectTask(id);
    ASSERT_TRUE(Until([&] { return frm->SizeLabel()->text() == "3K/3K" && frm->SizeBar()->value() > 0; }))
        << frm->SizeLabel()->text().toStdString();

    // Pause takes effect within the block in progress: an ignored pause would go on sending blocks
    // through the whole 3 s wait (the bound, half of it, leaves room for a busy machine).
    frm->SelectTask(id);
    const int64_t pausedAt = WatchedRemote::NowMs();
    frm->ActPause();
    Until([] { return false; }, 3000);
    EXPECT_LT(remote->lastBlockMs.load() - pausedAt, 1500);
    const size_t atPause = remote->Uploads();
    Until([] { return false; }, 400);
    EXPECT_EQ(remote->Uploads(), atPause);
    EXPECT_EQ(frm->StateLabel()->text().toStdString(), "Task paused");
    EXPECT_TRUE(frm->Menu()->actions()[0]->isEnabled());   // start
    EXPECT_FALSE(frm->Menu()->actions()[1]->isEnabled());  // pause

    // Restart: never blocks the window; the index files go and the run begins again.
    frm->ActStart();
    ASSERT_TRUE(Until([&] { return remote->Uploads() >= atPause + 3; }));
    WriteFile(IndexFile(id, ".log"), "old log");
    QElapsedTimer t;
    t.start();
    frm->ActRestart();
    EXPECT_LT(t.elapsed(), 1000);
    int64_t longest = 0;
    QElapsedTimer gap;
    gap.start();
    ASSERT_TRUE(Until([&] {
        longest = std::max<int64_t>(longest, gap.restart());
        return !frm->View().RestartPending(id) && frm->View().Center().FindWorker(id) != nullptr;
    }));
    EXPECT_LT(longest, 1000);
    EXPECT_NE(LoadTextFile(IndexFile(id, ".log")), "old log");
    // The fresh run sends files again that the first run had already sent.
    const size_t atRestart = remote->Uploads();
    ASSERT_TRUE(Until([&] { return remote->Uploads() >= atRestart + 3; }));
    std::lock_guard<std::mutex> l(remote->m);
    bool again = false;
    for (const auto& n : remote->attempts) again = again || remote->attempts.count(n) >= 2;
    EXPECT_TRUE(again);
}

TEST_F(BatchWindow, ServerGoneGivesReconnectsThenTheErrorState) {
    MakeFiles(work + "/src", 30, 2000);
    remote->slowMs = 40;
    MakeWindow();
    int32_t id = frm->AppendTask(Upload(work + "/src"));
    ASSERT_TRUE(Until([&] { return remote->Uploads() >= 2; }));
    server.Stop();
    ASSERT_TRUE(Until([&] { return frm->View().Center().Store().GetTask(id).St == ST_Error; }));
    frm->SelectTask(id);
    frm->Pages()->setCurrentIndex(0);
    EXPECT_EQ(frm->StateLabel()->text().toStdString(), "Task error,unable to continue");
    EXPECT_EQ(frm->StateLabel()->palette().color(QPalette::WindowText), TBatchFileDealMainFrm::ErrorColour());
    EXPECT_NE(frm->LogLabel()->text().toStdString().find("Click transmission log"), std::string::npos);
    frm->Pages()->setCurrentIndex(2);
    const std::string log = frm->LogMemo()->toPlainText().toStdString();
    size_t first = log.find("Automatically re-link to the server ....");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("Automatically re-link to the server ....", first + 1), std::string::npos);
    frm->Pages()->setCurrentIndex(3);
    EXPECT_FALSE(frm->FailuresMemo()->toPlainText().isEmpty());
}

TEST_F(BatchWindow, ExitWithRunningTasksIsQuickAndTheNextStartResumes) {
    MakeFiles(work + "/src", 40, 3000);
    remote->slowMs = 30;
    MakeWindow();
    int32_t id = frm->AppendTask(Upload(work + "/src"));
    ASSERT_TRUE(Until([&] { return remote->Uploads() >= 5; }));
    QElapsedTimer t;
    t.start();
    frm.reset();
    EXPECT_LT(t.elapsed(), 5000);
    const size_t first = remote->Uploads();
    remote->slowMs = 0;
    // The next start (message 1240) resumes the task and sends only what is left.
    MakeWindow();
    EXPECT_EQ(Cell(id, 7), "");  // never ended: no end time
    frm->StartStoredTasks();
    ASSERT_TRUE(Until([&] { return frm->View().Center().Store().GetTask(id).St == ST_Completed; }));
    std::lock_guard<std::mutex> l(remote->m);
    std::set<std::string> distinct(remote->uploaded.begin(), remote->uploaded.end());
    EXPECT_EQ(distinct.size(), 40u);
    // At most the files cut by the exit (one a lane) twice.
    EXPECT_LE(remote->uploaded.size(), 40u + kDefaultFilesInFlightMax) << first;
}

TEST_F(BatchWindow, HandOffWithoutOwnerShowsItsErrorAndOpensNoEditor) {
    MakeWindow();
    EXPECT_EQ(frm->AppendTask(std::string("[TranStyle]1[/TranStyle][FF]2[/FF][OwnerId]0[/OwnerId]")), 0);
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(services.Texts("error"), std::vector<std::string>{"Incorrect task data!"});
    // A good hand-off appends a task to the uploading list.
    int32_t id = frm->AppendTask(std::string(
        "[TranStyle]2[/TranStyle][FF]2[/FF][OwnerId]2[/OwnerId][SourceId]103[/SourceId][SourceName]Projects[/SourceName]"));
    EXPECT_GT(id, 0);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(frm->View().Node(), TN_Downloading);
}

// ---- The editor -------------------------------------------------------------------------------------

TEST_F(BatchWindow, EditorRefusesAWrongSizeRangeAndReadsTypes) {
    fs::create_directories(work + "/src");
    for (THS_Language lang : {HSL_CN, HSL_ENG}) {
        services.Log.clear();
        TTaskEditorEnv env = TaskEditorEnvFromSettings(ClientConfig());
        env.Language = lang;
        TTaskAddFrm dlg(env, services.Bundle());
        dlg.SetTaskInfo(Upload(work + "/src"));
        EXPECT_TRUE(uikit::UnnamedControls(&dlg).isEmpty()) << uikit::UnnamedControls(&dlg).join(", ").toStdString();
        const auto T = TaskEditTexts(lang);
        uikit::FindByName<QCheckBox>(&dlg, uikit::Q(T.SizeLabel))->setChecked(true);
        uikit::FindByName<QLineEdit>(&dlg, uikit::Q(T.SizeLabel) + " 1")->setText("10");
        uikit::FindByName<QLineEdit>(&dlg, uikit::Q(T.SizeLabel) + " 2")->setText("5");
        uikit::FindByName<QPushButton>(&dlg, uikit::Q(T.SaveButton).trimmed())->click();
        EXPECT_EQ(services.Texts("error"), std::vector<std::string>{T.WLS_ErrSize});
        EXPECT_FALSE(dlg.FIsCompleted());
        EXPECT_EQ(dlg.FNewTaskInfo().Id, -1);
        // A text that names no type gives none: the picker offers all files.
        TypeEdit(&dlg, uikit::Q(T.TypeLabel))->setText(" , ,");
        WhenModal<TSetFileTypeFrm>([&](TSetFileTypeFrm* pick) {
            EXPECT_EQ(pick->GetFileTypes(), TFileTypeArray{});
            EXPECT_EQ(pick->List()->item(0)->checkState(), Qt::Checked);
            pick->accept();
        });
        dlg.OnSelectTypes();
        EXPECT_EQ(TypeEdit(&dlg, uikit::Q(T.TypeLabel))->text().toStdString(), "*.*");
        // The type picker reads the type text.
        TypeEdit(&dlg, uikit::Q(T.TypeLabel))->setText("*.doc,*.XLS");
        WhenModal<TSetFileTypeFrm>([&](TSetFileTypeFrm* pick) {
            EXPECT_EQ(pick->GetFileTypes(), (TFileTypeArray{PackExtCode("doc"), PackExtCode("xls")}));
            pick->List()->item(4)->setCheckState(Qt::Checked);  // ppt
            pick->accept();
        });
        dlg.OnSelectTypes();
        EXPECT_EQ(TypeEdit(&dlg, uikit::Q(T.TypeLabel))->text().toStdString(), "*.doc,*.xls,*.ppt");
    }
}

TEST_F(BatchWindow, SelectSomeFilesWithTwoRowsUncheckedTransfersOnlyTheOthers) {
    MakeFiles(work + "/src", 6, 100);
    TTaskEditorEnv env = TaskEditorEnvFromSettings(ClientConfig());
    env.MakeRemote = [this] { return remote; };
    TTaskAddFrm dlg(env, services.Bundle());
    TBatchTransport task = Upload(work + "/src");
    dlg.SetTaskInfo(task);
    std::set<std::string> left;
    WhenModal<TSelectFileView>([&](TSelectFileView* list) {
        QAbstractItemModel* rows = list->lvFiles->model();
        ASSERT_EQ(rows->rowCount(), 6);
        for (int r : {1, 4}) {
            rows->setData(rows->index(r, 0), Qt::Unchecked, Qt::CheckStateRole);
            left.insert(rows->index(r, 0).data().toString().toStdString());
        }
        list->btOk->click();
    });
    dlg.OnSelectItems();
    EXPECT_TRUE(dlg.Scanning());  // the folders are scanned as a job: the dialog does not wait
    ASSERT_TRUE(Until([&] { return !dlg.Scanning() && !left.empty(); }));
    dlg.OnSave();
    ASSERT_TRUE(dlg.FIsCompleted());
    TBatchTransport saved = dlg.FNewTaskInfo();
    MakeWindow();
    int32_t id = frm->AppendTask(saved);
    ASSERT_EQ(id, task.Id);
    ASSERT_TRUE(Until([&] { return frm->View().Center().Store().GetTask(id).St == ST_Completed; }));
    std::lock_guard<std::mutex> l(remote->m);
    EXPECT_EQ(remote->uploaded.size(), 4u);
    for (const auto& n : left) EXPECT_EQ(remote->uploaded.count(n), 0u) << n;
}

// The editor's server choices run the file manager's choosers: owner, folder and, for a single-file
// download, the folder's file list; the property box opens the property window on the server's page.
TEST_F(BatchWindow, EditorPicksOnTheServerAndOpensThePropertyPage) {
    TTaskEditorEnv env = TaskEditorEnvFromSettings(ClientConfig());
    TTaskAddFrm dlg(env, services.Bundle());
    TBatchTransport task = Download(kMyDocuments, "");
    task.FF = FF_File;
    task.SourceOwnerId = 0;
    dlg.SetTaskInfo(task);
    WhenModal<TSelectOwnerFrm>([](TSelectOwnerFrm* owner) {
        ASSERT_TRUE(test::WaitUntil([&] { return !owner->Loading(); }));  // the organisation
        QTreeWidgetItem* me = nullptr;
        for (QTreeWidgetItemIterator it(owner->tvOrg); *it; ++it)
            if ((*it)->text(0).startsWith("Demo User") && NodeOf(*it) && NodeOf(*it)->Data == kDemoUser) me = *it;
        ASSERT_NE(me, nullptr);
        emit owner->tvOrg->itemClicked(me, 0);
        owner->btNext->click();
    });
    WhenModal<TSelectFolderFrm>([](TSelectFolderFrm* folder) {
        ASSERT_TRUE(test::WaitUntil([&] { return !folder->Loading(); }));  // the owner's folders
        QTreeWidgetItem* docs = nullptr;
        for (QTreeWidgetItemIterator it(folder->tvFolder); *it; ++it)
            if ((*it)->text(0) == "My Documents") docs = *it;
        ASSERT_NE(docs, nullptr);
        folder->tvFolder->setCurrentItem(docs);
        folder->btNext->click();
    });
    WhenModal<TServerFolderFileView>([](TServerFolderFileView* files) {
        ASSERT_TRUE(test::WaitUntil([&] { return !files->Loading(); }));
        QAbstractItemModel* rows = files->lvFiles->model();
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->index(i, 0).data().toString() == "notes.txt") files->lvFiles->setCurrentIndex(rows->index(i, 0));
        files->btOk->click();
    });
    dlg.OnChooseSource();
    const TBatchTransport& t = dlg.Editor().FOldTaskInfo;
    EXPECT_EQ(t.SourceOwnerId, kDemoUser);
    EXPECT_GT(t.SourceFolderId, 1000);  // a file key
    EXPECT_EQ(t.SourceFolderName, "My Documents/notes.txt");
    const auto T = TaskEditTexts(HSL_ENG);
    QLineEdit* source = TypeEdit(&dlg, uikit::Q(T.WLS_SFile));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->text().toStdString(), "My Documents\\notes.txt");

    // An upload's property box: the property window, on the server's page; cancelling unchecks it.
    TTaskAddFrm up(env, services.Bundle());
    up.SetTaskInfo(Upload(work));
    bool shown = false;
    WhenModal<TTSetFilePropertyFrm>([&](TTSetFilePropertyFrm* prt) {
        shown = true;
        EXPECT_EQ(prt->PageUrl(), server.Url() + "/getPrtHtm?opr=page");
        EXPECT_FALSE(prt->LoadParam);
        prt->btCancel->click();
    });
    auto* box = uikit::FindByName<QCheckBox>(&up, uikit::Q(T.Properties));
    ASSERT_NE(box, nullptr);
    box->click();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(box->isChecked());
}

}  // namespace
}  // namespace zt
