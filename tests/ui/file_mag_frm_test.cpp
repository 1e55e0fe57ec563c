// The file manager window and its transfer windows against ztserver --demo, signed in as demo.
#include <gtest/gtest.h>

#include <future>

#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "common/clientconfig.h"
#include "common/language.h"
#include "common/textfile.h"
#include "files/ui/file_dialogs.h"
#include "files/ui/file_list_model.h"
#include "files/ui/file_mag_frm.h"
#include "files/ui/file_transfer_frms.h"
#include "job_watch.h"
#include "mainwin_support.h"
#include "protocol/robot_client.h"
#include "scripted_services.h"
#include "temp_env.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/show_diff_frm.h"
#include "vc/ui/vc_web.h"
#include "vc/ui/version_control_frm.h"
#include "ztserver_process.h"
// A link that is far away: every byte waits half a round trip each way.
#include "../../bench/latency_proxy.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

QApplication& FileApp() { return test::TestApp(); }

bool WaitFor(const std::function<bool()>& cond, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text) return *it;
    return nullptr;
}

// The file list as a person reads it: rows of the view's model.
int RowOf(QTreeView* list, const QString& name) {
    for (int i = 0; i < list->model()->rowCount(); ++i)
        if (list->model()->index(i, 0).data().toString() == name) return i;
    return -1;
}
int Rows(QTreeView* list) { return list->model()->rowCount(); }
QString Cell(QTreeView* list, int row, int column) { return list->model()->index(row, column).data().toString(); }
void Tick(QTreeView* list, int row, bool on) {
    list->model()->setData(list->model()->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}
void ClickRow(QTreeView* list, int row) { emit list->clicked(list->model()->index(row, 0)); }

class FileMagWindow : public ::testing::Test {
protected:
    void SetUp() override {
        FileApp();
        ASSERT_TRUE(server.Start()) << server.Error();
        client = std::make_unique<test::ZtClientSandbox>(server);
        ASSERT_TRUE(client->SignIn("demo", "demo"));
        ClientConfig().SetWorkRoot(dir.path() + "/work/");
        frm = std::make_unique<TFileMagFrm>(services.Bundle(), HSL_ENG);
        frm->resize(900, 600);
        frm->show();
        ASSERT_TRUE(WaitFor([&] { return frm->OrgTree->topLevelItemCount() > 0; }));
    }
    void TearDown() override {
        frm.reset();
        RecreateClientConfig();
    }
    // Opens an owner from the organisation tree and one of its top folders.
    void Open(const QString& owner, const QString& folder) {
        QTreeWidgetItem* unit = FindItem(frm->OrgTree, owner);
        ASSERT_NE(unit, nullptr) << owner.toStdString();
        emit frm->OrgTree->itemClicked(unit, 0);
        ASSERT_EQ(frm->plLeft->currentWidget(), frm->FolderTree);
        ASSERT_TRUE(WaitFor([&] { return !frm->Loading(); }));  // the owner's folders
        QTreeWidgetItem* f = FindItem(frm->FolderTree, folder);
        ASSERT_NE(f, nullptr) << folder.toStdString();
        frm->FolderTree->setCurrentItem(f);
        ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    }
    test::ZtServerProcess server{true};
    std::unique_ptr<test::ZtClientSandbox> client;
    test::TempDir dir;
    test::ScriptedServices services;
    std::unique_ptr<TFileMagFrm> frm;
};

TEST_F(FileMagWindow, OrganisationListingCheckedOutUserAndSizeSorting) {
    ASSERT_NE(FindItem(frm->OrgTree, "Engineering"), nullptr);
    ASSERT_NE(FindItem(frm->OrgTree, "Sales"), nullptr);
    QTreeWidgetItem* last = frm->OrgTree->topLevelItem(frm->OrgTree->topLevelItemCount() - 1);
    EXPECT_EQ(last->text(0), "Demo User");
    EXPECT_TRUE(uikit::UnnamedControls(frm.get()).isEmpty())
        << uikit::UnnamedControls(frm.get()).join("\n").toStdString();

    Open("Engineering", "Standards");
    int design = RowOf(frm->FsList, "design.txt");
    ASSERT_GE(design, 0);
    EXPECT_EQ(Cell(frm->FsList, design, 1), "Alice");
    EXPECT_EQ(frm->FsModel->index(design, 1).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    EXPECT_EQ(frm->FsModel->headerData(1, Qt::Horizontal).toString(), "Check out user");
    EXPECT_TRUE(frm->FsList->isColumnHidden(4));

    auto sizes = [&] {
        std::vector<long long> s;
        for (int i = 0; i < Rows(frm->FsList); ++i) s.push_back(Cell(frm->FsList, i, 2).toLongLong());
        return s;
    };
    emit frm->FsList->header()->sectionClicked(2);
    auto up = sizes();
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
    emit frm->FsList->header()->sectionClicked(2);
    auto down = sizes();
    EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend()));
    EXPECT_EQ(frm->FsList->header()->sortIndicatorOrder(), Qt::DescendingOrder);

    // The return node leads back to the organisation.
    frm->FolderTree->setCurrentItem(frm->FolderTree->topLevelItem(0));
    EXPECT_EQ(frm->plLeft->currentWidget(), frm->OrgTree);
    EXPECT_EQ(Rows(frm->FsList), 0);
}

// The organisation structure is fetched by a job too: the tree fills when it ends, the signed-in
// user last.
TEST_F(FileMagWindow, OrganisationLoadsOffTheInterfaceThread) {
    test::JobWatch watch;
    frm->Reload();
    EXPECT_TRUE(frm->Loading());
    EXPECT_EQ(frm->OrgTree->topLevelItemCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return !frm->Loading(); }));
    EXPECT_EQ(watch.Names(), std::vector<std::string>{"organisation"});
    EXPECT_TRUE(watch.OnUiThread().empty());
    EXPECT_NE(FindItem(frm->OrgTree, "Engineering"), nullptr);
    const int n = frm->OrgTree->topLevelItemCount();
    ASSERT_GT(n, 1);
    EXPECT_EQ(NodeOf(frm->OrgTree->topLevelItem(n - 1))->Data, ClientConfig().UserId());
    EXPECT_EQ(frm->plLeft->currentWidget(), frm->OrgTree);
}

// Closing the window while a listing waits on a slow server does not wait for the reply: the fetch is
// left to end on its own.
TEST_F(FileMagWindow, ClosingDuringASlowListingDoesNotWaitForIt) {
    Open("Demo User", "Projects");
    bench::TLatencyProxy far(server.Port(), 6000);
    ClientConfig().SetServerPort(far.Port());
    frm->FolderTree->setCurrentItem(FindItem(frm->FolderTree, "My Documents"));
    ASSERT_TRUE(frm->Loading());
    QElapsedTimer clock;
    clock.start();
    frm.reset();
    // A close that waited for the reply would take the whole 6 s round trip; half of it leaves room
    // for a busy machine.
    EXPECT_LT(clock.elapsed(), 3000);
    // The request under way ends before the link and the settings go.
    WaitFor([&] { return clock.elapsed() >= 9000; });
    EXPECT_TRUE(services.Texts("error").empty());
}

// Over a slow link a folder's listing is a job: the window keeps turning its event loop while it
// loads (the wait note shows), the work runs off the interface thread, and a later click wins: the
// earlier folder's late reply changes neither the list nor the tree.
TEST_F(FileMagWindow, SlowListingKeepsTheWindowResponsiveAndTheLatestClickWins) {
    test::JobWatch watch;
    Open("Demo User", "Projects");
    // A round trip of a second: a listing (two of them for My Documents) outlasts the beats below
    // however busy the machine is.
    bench::TLatencyProxy far(server.Port(), 1000);
    ClientConfig().SetServerPort(far.Port());
    QTreeWidgetItem* docs = FindItem(frm->FolderTree, "My Documents");
    QTreeWidgetItem* projects = FindItem(frm->FolderTree, "Projects");
    ASSERT_NE(docs, nullptr);
    ASSERT_NE(projects, nullptr);
    const int docsImage = NodeOf(docs)->ImageIndex;
    ASSERT_NE(docsImage, kFolderImageFetched);  // its sub-folders are fetched first, then its files

    int beats = 0;
    QTimer heart;
    heart.setInterval(10);
    QObject::connect(&heart, &QTimer::timeout, [&] { ++beats; });
    heart.start();
    QElapsedTimer clock;
    clock.start();
    frm->FolderTree->setCurrentItem(docs);
    EXPECT_TRUE(frm->Loading());
    EXPECT_TRUE(frm->plWait->isVisible());
    EXPECT_EQ(Rows(frm->FsList), 0);
    // The first round trip is under way: the window answers meanwhile. Ten beats while the listing
    // still loads: a loop held for the round trip gives at most one (missed beats fire once).
    ASSERT_TRUE(WaitFor([&] { return beats >= 10 || !frm->Loading(); }));
    EXPECT_TRUE(frm->Loading());
    EXPECT_GE(beats, 10);

    frm->FolderTree->setCurrentItem(projects);
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    EXPECT_FALSE(frm->plWait->isVisible());
    EXPECT_EQ(Rows(frm->FsList), 0);  // Projects is empty
    // The reply for My Documents comes after that (two requests): it is dropped.
    const qint64 until = clock.elapsed() + 2500;
    bool leaked = false;
    WaitFor([&] {
        leaked = leaked || Rows(frm->FsList) != 0;
        return clock.elapsed() >= until;
    });
    EXPECT_FALSE(leaked);
    EXPECT_EQ(NodeOf(docs)->ImageIndex, docsImage);
    EXPECT_EQ(frm->FolderTree->currentItem(), projects);
    EXPECT_TRUE(services.Texts("error").empty());

    // Back on a near link the same folder lists at once and its sub-folders show.
    ClientConfig().SetServerPort(server.Port());
    frm->FolderTree->setCurrentItem(docs);
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    EXPECT_GE(RowOf(frm->FsList, "notes.txt"), 0);
    ASSERT_NE(FindItem(frm->FolderTree, "Drafts"), nullptr);
    EXPECT_EQ(FindItem(frm->FolderTree, "Drafts")->parent(), docs);
    EXPECT_TRUE(docs->isExpanded());

    const std::vector<std::string> names = watch.Names();
    EXPECT_NE(std::find(names.begin(), names.end(), "folder listing"), names.end());
    EXPECT_TRUE(watch.OnUiThread().empty());
}

// A folder whose listing fails stays as it was and the error is shown; the next click tries again.
TEST_F(FileMagWindow, FailedListingShowsTheErrorAndLeavesTheFolder) {
    Open("Demo User", "Projects");
    QTreeWidgetItem* docs = FindItem(frm->FolderTree, "My Documents");
    ASSERT_NE(docs, nullptr);
    const int image = NodeOf(docs)->ImageIndex;
    ClientConfig().SetServerPort(1);
    frm->FolderTree->setCurrentItem(docs);
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    EXPECT_FALSE(services.Texts("error").empty());
    EXPECT_EQ(NodeOf(docs)->ImageIndex, image);
    EXPECT_EQ(docs->childCount(), static_cast<int>(NodeOf(docs)->Children.size()));
    EXPECT_EQ(Rows(frm->FsList), 0);
    EXPECT_FALSE(frm->plWait->isVisible());

    ClientConfig().SetServerPort(server.Port());
    frm->FolderTree->setCurrentItem(FindItem(frm->FolderTree, "Projects"));
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    frm->FolderTree->setCurrentItem(docs);
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    EXPECT_GE(RowOf(frm->FsList, "notes.txt"), 0);
    EXPECT_EQ(NodeOf(docs)->ImageIndex, kFolderImageFetched);
    ASSERT_NE(FindItem(frm->FolderTree, "Drafts"), nullptr);
}

TEST_F(FileMagWindow, NewFolderAndRenameFromTheWindow) {
    Open("Demo User", "Projects");
    std::vector<std::string> names = {"Minutes", "Minutes 2026"};
    frm->AskFolderName = [&](std::string& name) {
        name = names.front();
        names.erase(names.begin());
        return true;
    };
    test::JobWatch jobs;
    frm->NewFolder();
    EXPECT_TRUE(frm->FolderCallRunning());
    ASSERT_TRUE(WaitFor([&] { return !frm->FolderCallRunning(); }));
    EXPECT_EQ(services.Texts("info").back(), "Creating folder is succeeded.");
    QTreeWidgetItem* added = FindItem(frm->FolderTree, "Minutes");
    ASSERT_NE(added, nullptr);
    frm->FolderTree->setCurrentItem(added);
    frm->RenameFolder();
    ASSERT_TRUE(WaitFor([&] { return !frm->FolderCallRunning(); }));
    EXPECT_EQ(services.Texts("info").back(), "Renaming folder is succeeded.");
    EXPECT_TRUE(jobs.OnUiThread().empty());
    EXPECT_EQ(added->text(0), "Minutes 2026");
    auto robot = MakeRobotClientFromConfig();
    std::string xml;
    robot->GetSubFolders(2, static_cast<int32_t>(NodeOf(added->parent())->Data), xml);
    EXPECT_NE(xml.find("<Path>Minutes 2026</Path>"), std::string::npos) << xml;
}

// A folder call whose reply comes after another folder was chosen is shown but changes no node; one
// still waiting when the window closes is dropped.
TEST_F(FileMagWindow, FolderCallAppliesOnlyToTheFolderStillChosen) {
    Open("Demo User", "Projects");
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto realGet = frm->Core().HttpGet;
    frm->Core().HttpGet = [open, realGet](const std::string& url) {
        open.wait();
        return realGet(url);
    };
    frm->AskFolderName = [](std::string& name) {
        name = "Late";
        return true;
    };
    QTreeWidgetItem* projects = frm->FolderTree->currentItem();
    frm->RenameFolder();
    ASSERT_TRUE(frm->FolderCallRunning());
    frm->RenameFolder();  // a second click while the first waits asks nothing
    QTreeWidgetItem* other = FindItem(frm->FolderTree, "My Documents");
    ASSERT_NE(other, nullptr);
    frm->FolderTree->setCurrentItem(other);
    gate->set_value();
    ASSERT_TRUE(WaitFor([&] { return !frm->FolderCallRunning(); }));
    EXPECT_EQ(services.Texts("info").back(), "Renaming folder is succeeded.");
    EXPECT_EQ(projects->text(0), "Projects");
    EXPECT_EQ(other->text(0), "My Documents");

    auto never = std::make_shared<std::promise<void>>();
    std::shared_future<void> held = never->get_future().share();
    frm->Core().HttpGet = [held](const std::string&) {
        held.wait_for(std::chrono::seconds(5));
        return std::string("1234");
    };
    const size_t infos = services.Texts("info").size();
    frm->NewFolder();
    ASSERT_TRUE(frm->FolderCallRunning());
    frm.reset();  // does not wait for the call, and nothing arrives afterwards
    never->set_value();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(services.Texts("info").size(), infos);
}

TEST_F(FileMagWindow, DropOfTwelveFilesAndAFolderUploadsAllWithProgress) {
    Open("Demo User", "Projects");
    std::string d = dir.path() + "/drop";
    QList<QUrl> urls;
    for (int i = 1; i <= 12; ++i) {
        std::string p = d + "/doc" + std::to_string(i) + ".txt";
        WriteBytes(p, std::string(40000 + i, 'a'));
        urls << QUrl::fromLocalFile(QString::fromStdString(p));
    }
    WriteBytes(d + "/tree/a.txt", "a");
    WriteBytes(d + "/tree/sub/b.txt", "b");
    urls << QUrl::fromLocalFile(QString::fromStdString(d + "/tree"));
    services.YesNoAnswers = {true};

    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frm->FsList->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frm->FsList->viewport(), &drop);
    ASSERT_TRUE(WaitFor([&] { return !services.Texts("yesno").empty(); }));
    std::string question = services.Texts("yesno")[0];
    EXPECT_EQ(question.rfind("Upload the following files or folders: \r\n  " + d + "/tree\r\n  " + d + "/doc1.txt", 0),
              0u)
        << question;
    EXPECT_NE(question.find("\r\n  ......"), std::string::npos);
    EXPECT_EQ(question.find("doc10.txt"), std::string::npos);  // the eleventh path is cut

    ASSERT_TRUE(WaitFor([&] { return frm->FUploadFrm && !services.Texts("info").empty(); }));
    EXPECT_EQ(services.Texts("info").back(), "Upload successful!");
    ASSERT_TRUE(WaitFor([&] { return frm->FUploadFrm && !frm->FUploadFrm->Busy() && frm->ListFilled(); }));
    EXPECT_GT(frm->FUploadFrm->Progress.Max, 0);
    EXPECT_GT(frm->FUploadFrm->pbProgress->value(), 0);
    for (int i = 1; i <= 12; ++i) EXPECT_GE(RowOf(frm->FsList, QString("doc%1.txt").arg(i)), 0) << i;
    int tree = RowOf(frm->FsList, "tree");
    ASSERT_GE(tree, 0);
    ClickRow(frm->FsList, tree);
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    EXPECT_GE(RowOf(frm->FsList, "a.txt"), 0);
    int sub = RowOf(frm->FsList, "sub");
    ASSERT_GE(sub, 0);
    ClickRow(frm->FsList, sub);
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    EXPECT_GE(RowOf(frm->FsList, "b.txt"), 0);
}

TEST_F(FileMagWindow, OversizeSingleUploadSendsNothing) {
    Open("Demo User", "Projects");
    std::string big = dir.path() + "/huge.iso";
    std::ofstream(big, std::ios::binary).put('x');
    fs::resize_file(big, 201LL * 1024 * 1024);
    frm->Upload();
    ASSERT_TRUE(frm->FUploadFrm);
    frm->FUploadFrm->edPath->setText(QString::fromStdString(big));
    frm->FUploadFrm->UploadOne();
    ASSERT_TRUE(WaitFor([&] { return !frm->FUploadFrm->Busy() && !services.Texts("error").empty(); }));
    EXPECT_EQ(services.Texts("error").back(),
              "Upload failed, because the file size exceeds the upload file size limit(200 M)!");
    EXPECT_EQ(frm->FUploadFrm->Progress.Max, 0);  // no block went out
    frm->Core().LoadFiles();
    for (const auto& r : frm->Core().List) EXPECT_NE(r.Caption, "huge.iso");
}

// Deleting over a slow link leaves the window answering; closing the delete window stops after the
// record under way and the list is read again.
TEST_F(FileMagWindow, ClosingTheDeleteWindowStopsTheDeletions) {
    Open("Demo User", "Projects");
    TFileUploadCore up(services, HSL_ENG);
    up.Init(frm->Core().FGroupId, frm->Core().FFolderId);
    for (const char* n : {"y1.txt", "y2.txt", "y3.txt"}) {
        WriteBytes(dir.path() + "/" + n, n);
        ASSERT_EQ(up.UploadOne(dir.path() + "/" + n), TFileUploadCore::TResult::Uploaded);
    }
    frm->Core().LoadFiles();
    const size_t before = frm->Core().List.size();
    frm->chbAllFile->click();
    bench::TLatencyProxy far(server.Port(), 300);
    ClientConfig().SetServerPort(far.Port());
    services.YesNoAnswers = {true};
    frm->Delete();
    ASSERT_TRUE(frm->FDelFrm);
    int beats = 0;
    QTimer heart;
    QObject::connect(&heart, &QTimer::timeout, [&] { ++beats; });
    heart.start(20);
    ASSERT_TRUE(WaitFor([&] { return !frm->FDelFrm->mmMemo->toPlainText().isEmpty(); }));
    EXPECT_GT(beats, 3);  // the window kept turning while the first record went out
    frm->FDelFrm->btClose->click();
    ASSERT_TRUE(WaitFor([&] { return !frm->FDelFrm->Busy(); }));
    const int deleted = frm->FDelFrm->mmMemo->toPlainText().split("\n").size();
    EXPECT_LT(deleted, static_cast<int>(before));
    ClientConfig().SetServerPort(server.Port());
    frm->Core().LoadFiles();
    EXPECT_EQ(frm->Core().List.size(), before - deleted);
}

TEST_F(FileMagWindow, DeleteFolderAndTwoFilesInReverseOrder) {
    Open("Demo User", "Projects");
    frm->AskFolderName = [](std::string& name) {
        name = "Gone";
        return true;
    };
    frm->NewFolder();
    ASSERT_TRUE(WaitFor([&] { return !frm->FolderCallRunning(); }));
    auto robot = MakeRobotClientFromConfig();
    TFileUploadCore up(services, HSL_ENG);
    up.Init(frm->Core().FGroupId, frm->Core().FFolderId);
    for (const char* n : {"x1.txt", "x2.txt"}) {
        WriteBytes(dir.path() + "/" + n, n);
        ASSERT_EQ(up.UploadOne(dir.path() + "/" + n), TFileUploadCore::TResult::Uploaded);
    }
    frm->FolderTree->setCurrentItem(FindItem(frm->FolderTree, "Projects"));
    frm->Core().LoadFiles();
    frm->chbAllFile->click();
    services.YesNoAnswers = {true};
    frm->Delete();
    EXPECT_EQ(services.Texts("yesno").back(), "Confirm deleting the selected files?");
    ASSERT_TRUE(frm->FDelFrm);
    EXPECT_TRUE(frm->FDelFrm->Busy());
    ASSERT_TRUE(WaitFor([&] { return !frm->FDelFrm->Busy(); }));
    EXPECT_EQ(frm->FDelFrm->pbDelete->value(), 3);
    EXPECT_EQ(frm->FDelFrm->pbDelete->maximum(), 3);
    QStringList memo = frm->FDelFrm->mmMemo->toPlainText().split("\n");
    ASSERT_EQ(memo.size(), 3);
    EXPECT_TRUE(memo[2] == "Gone: Deleted successfully") << memo.join("|").toStdString();
    std::string log;
    robot->GetLogs("", log);
    size_t folder = log.find("*delete folder");
    size_t firstFile = log.find("*delete\r\n");
    ASSERT_NE(folder, std::string::npos);
    EXPECT_LT(folder, firstFile);  // newest first: the folder went last
    ASSERT_TRUE(WaitFor([&] { return frm->ListFilled(); }));
    EXPECT_EQ(Rows(frm->FsList), 0);
}

TEST_F(FileMagWindow, DownloadCreatesTheProposedFolderAndCancelStopsABigOne) {
    Open("Demo User", "My Documents");
    // A 50 MB document next to the demo files.
    std::string big = dir.path() + "/movie.bin";
    {
        std::ofstream out(big, std::ios::binary);
        std::string block(kTransferBlockSize, 'm');
        for (int i = 0; i < 50 * 32; ++i) out << block;
    }
    TFileUploadCore up(services, HSL_ENG);
    up.Init(frm->Core().FGroupId, frm->Core().FFolderId);
    ASSERT_EQ(up.UploadOne(big), TFileUploadCore::TResult::Uploaded);
    frm->Core().LoadFiles();
    for (size_t i = 0; i < frm->Core().List.size(); ++i)
        frm->Core().Checked[i] = frm->Core().List[i].Caption == "notes.txt";
    frm->Download();
    ASSERT_TRUE(frm->FDownloadFrm);
    std::string proposed = dir.path() + "/work/Demo User/My Documents/";
    EXPECT_EQ(frm->FDownloadFrm->edPath->text().toStdString(), proposed);
    services.YesNoAnswers = {true};
    bool done = false;
    frm->FDownloadFrm->Download([&] { done = true; });
    EXPECT_EQ(services.Texts("yesno").back(), "The path does not exist, whether the new path?");
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_TRUE(fs::exists(proposed + "notes.txt"));
    EXPECT_FALSE(frm->FDownloadFrm->isVisible());  // no failure: the window closed itself

    for (size_t i = 0; i < frm->Core().List.size(); ++i)
        frm->Core().Checked[i] = frm->Core().List[i].Caption == "movie.bin";
    frm->Download();
    TFileDownloadFrm* dl = frm->FDownloadFrm;
    done = false;
    dl->Download([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done || dl->Progress.Pos > 64; }));
    dl->btCancel->click();  // the window stays responsive while the data flows
    ASSERT_TRUE(WaitFor([&] { return done; }));
    int64_t partial = static_cast<int64_t>(fs::file_size(proposed + "movie.bin"));
    EXPECT_LT(partial, 50LL * 1024 * 1024);
    EXPECT_EQ(partial % static_cast<int64_t>(kTransferBlockSize), 0);
    // Stopped within one block of the last progress the window saw.
    EXPECT_LE(partial, (dl->Progress.Pos + 1) * 1024 + static_cast<int64_t>(kTransferBlockSize));
    EXPECT_FALSE(TTransferGate::Busy());
}

// The nine tool buttons fit the 740-pixel work area in both languages: none goes to the overflow
// menu, and the page never asks its window to grow. Each one is reached by Tab and has a key of its
// own, named in its hint.
TEST_F(FileMagWindow, ToolBarFitsTheWorkAreaInBothLanguagesWithFocusAndKeys) {
    for (THS_Language lang : {HSL_CN, HSL_ENG}) {
        TFileMagFrm page(services.Bundle(), lang);
        page.resize(740, 560);
        page.show();
        QCoreApplication::processEvents();
        EXPECT_LE(page.minimumSizeHint().width(), 740);
        QStringList keys;
        for (QToolButton* b : {page.sbtReload, page.sbNewFolder, page.sbUpload, page.sbDownload, page.sbPreview,
                               page.sbDelete, page.sbSummary, page.sbBulkUpload, page.sbBulkDownload}) {
            EXPECT_TRUE(b->isVisible()) << b->text().toStdString();
            EXPECT_LE(b->geometry().right(), page.tbTools->width()) << b->text().toStdString();
            EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->text().toStdString();
            QAction* a = b->defaultAction();
            ASSERT_NE(a, nullptr);
            const QKeySequence key = a->shortcut();
            EXPECT_FALSE(key.isEmpty()) << b->text().toStdString();
            EXPECT_FALSE(keys.contains(key.toString())) << key.toString().toStdString();
            keys << key.toString();
            EXPECT_TRUE(b->toolTip().contains(key.toString(QKeySequence::NativeText))) << b->toolTip().toStdString();
            EXPECT_EQ(b->accessibleName(), b->text());
        }
        EXPECT_TRUE(uikit::UnnamedControls(&page).isEmpty());
    }
}

// A type the client shows itself goes to web command 13 through WebCmd.txt; another type opens the
// server's preview page.
TEST_F(FileMagWindow, PreviewHandsOffClientTypesAndOpensThePageForOthers) {
    Open("Demo User", "My Documents");
    const int csv = RowOf(frm->FsList, "budget.csv");
    ASSERT_GE(csv, 0);
    Tick(frm->FsList, csv, true);
    frm->sbPreview->click();
    EXPECT_EQ(LoadTextFile(ClientConfig().GetConfigPath() + "WebCmd.txt"),
              "[code]13[/code][cmd][filekey]" + frm->Core().List[csv].SubItems[FL_Id] +
                  "[/filekey][filever]-1[/filever][filename]budget.csv[/filename]"
                  "[ctparams]Readonly=True,CanPrint=False[/ctparams][/cmd]");
    EXPECT_TRUE(services.Opened.empty());
    Tick(frm->FsList, csv, false);
    Tick(frm->FsList, RowOf(frm->FsList, "notes.txt"), true);
    frm->sbPreview->click();
    ASSERT_EQ(services.Opened.size(), 1u);
    EXPECT_EQ(services.Opened[0].rfind(server.Url() + "/previewopen?st=c&extopr=core&filekey=", 0), 0u);
}

// Check-out, check-in and the difference view of the menus run the version-control windows on the
// checked rows and the current folder, and the list shows the new lock state afterwards.
TEST_F(FileMagWindow, CheckOutCheckInAndDifferencesFromTheMenus) {
    Open("Demo User", "My Documents");
    auto menuAction = [&](QMenu* menu, const char* text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return static_cast<QAction*>(nullptr);
    };
    ASSERT_NE(menuAction(frm->pmList, "Check out"), nullptr);
    const std::string folder = dir.path() + "/co/";
    Tick(frm->FsList, RowOf(frm->FsList, "notes.txt"), true);
    auto seen = test::OnModal<TVersionControlFrm>([&](TVersionControlFrm* d) {
        d->SetCheckoutPath(folder);
        ASSERT_TRUE(WaitFor([d] { return !d->Running(); }));   // the folder proposal (a job)
        EXPECT_EQ(uikit::S(d->FolderEdit()->text()), folder);  // given here: the proposal keeps it
        uikit::FindByName<QPushButton>(d, "Confirm")->click();
    });
    menuAction(frm->pmList, "Check out")->trigger();
    THintFrmXe& monitor = vcui::WebMonitor();
    // The check-out is a job: the list reloads when it has ended.
    ASSERT_TRUE(WaitFor([&] {
        const int row = RowOf(frm->FsList, "notes.txt");
        return row >= 0 && frm->ListFilled() && Cell(frm->FsList, row, 1) == "Demo User";
    }));
    EXPECT_TRUE(*seen);
    ASSERT_TRUE(fs::exists(folder + "notes.txt"));
    ASSERT_FALSE(monitor.Model().Rows().empty());
    EXPECT_EQ(monitor.Model().Rows().back().HintInfo, "Successfully checked out");
    int notes = RowOf(frm->FsList, "notes.txt");
    ASSERT_GE(notes, 0);
    EXPECT_EQ(Cell(frm->FsList, notes, 1), "Demo User");  // the list was reloaded

    std::ofstream(folder + "notes.txt", std::ios::binary | std::ios::trunc) << "edited in the working folder\r\n";
    Tick(frm->FsList, notes, true);
    menuAction(frm->pmList, "Check in")->trigger();
    ASSERT_TRUE(WaitFor([&] {
        const int row = RowOf(frm->FsList, "notes.txt");
        return row >= 0 && frm->ListFilled() && Cell(frm->FsList, row, 1).isEmpty();
    }));
    EXPECT_TRUE(monitor.isVisible());
    EXPECT_EQ(monitor.Model().Rows().back().HintInfo, "Successfully checked in");
    notes = RowOf(frm->FsList, "notes.txt");
    EXPECT_EQ(Cell(frm->FsList, notes, 1), "");

    menuAction(frm->pmFolder, "Show differences")->trigger();
    auto* diff = qobject_cast<TShowDiffFrm*>(frm->FDiffFrm.data());
    ASSERT_NE(diff, nullptr);
    EXPECT_TRUE(diff->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !diff->Running(); }));
    EXPECT_NE(diff->Model().ServerPathText().find("My Documents"), std::string::npos);
    diff->close();
    monitor.hide();
}

}  // namespace
}  // namespace zt
