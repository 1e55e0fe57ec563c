// The file manager's small windows: owner chooser, folder chooser, folder-name prompt, the file list
// windows and the document-property window, against ztserver --demo where they ask the server.
#include <gtest/gtest.h>

#include <QHeaderView>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/ui/qt_platform.h"
#include "common/clientconfig.h"
#include "common/language.h"
#include "files/ui/file_dialogs.h"
#include "job_watch.h"
#include "mainwin_support.h"
#include "protocol/robot_client.h"
#include "scripted_services.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"
#include "ztserver_process.h"

namespace zt {
namespace {

void EnsureApp() { test::TestApp(); }

// The id of the folder named name in a folder-tree reply ("...Id=\"N\"...><Path>name</Path>"); -1 if none.
int64_t FolderIdIn(const std::string& xml, const std::string& name) {
    size_t p = xml.find("<Path>" + name + "</Path>");
    if (p == std::string::npos) return -1;
    size_t id = xml.rfind("Id=\"", p);
    if (id == std::string::npos) return -1;
    return std::atoll(xml.c_str() + id + 4);
}

QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& prefix) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(prefix)) return *it;
    return nullptr;
}

// The row of a file list whose name is name (column 0), invalid when none.
QModelIndex RowNamed(QTreeView* list, const QString& name) {
    QAbstractItemModel* m = list->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data().toString() == name) return m->index(r, 0);
    return {};
}

void Tick(QTreeView* list, int row, bool on) {
    list->model()->setData(list->model()->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(server.Start()) << server.Error();
        client = std::make_unique<test::ZtClientSandbox>(server);
        ASSERT_TRUE(client->SignIn("demo", "demo"));
    }
    void TearDown() override { RecreateClientConfig(); }
    test::ZtServerProcess server{true};
    std::unique_ptr<test::ZtClientSandbox> client;
    test::ScriptedServices services;
};

// The folder opened by a picker when it appears: the desktop's chooser (answered with Cancel) or the
// folder tree.
QString OpenedFolder(const std::function<void()>& pick) {
    QString opened;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&opened, poll] {
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            opened = d->directory().absolutePath();
            poll->stop();
            d->reject();
        }
    });
    poll->start(20);
    pick();
    delete poll;
    return opened;
}

// A box raised while a modal dialog waits belongs to that dialog, and one raised by a dialog kept above
// the others is kept above too (else the sign-in dialog's errors open behind it).
TEST(Prompts, BoxesBelongToTheWaitingDialogAndStayAboveWhenItDoes) {
    EnsureApp();
    for (bool stayOnTop : {true, false}) {
        SCOPED_TRACE(stayOnTop ? "stay-on-top dialog" : "plain dialog");
        QDialog dialog(nullptr, stayOnTop ? Qt::Dialog | Qt::WindowStaysOnTopHint : Qt::Dialog);
        dialog.setWindowTitle("Sign in");
        dialog.setModal(true);
        dialog.show();
        QWidget* parent = nullptr;
        bool boxOnTop = !stayOnTop;
        QString text;
        auto seen = test::OnModal<QMessageBox>([&](QMessageBox* box) {
            parent = box->parentWidget();
            boxOnTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
            text = box->text();
            box->accept();
        });
        TQtPrompter(nullptr).Error("Hint", "The password is wrong");
        EXPECT_TRUE(*seen);
        EXPECT_EQ(parent, &dialog);
        EXPECT_EQ(boxOnTop, stayOnTop);
        EXPECT_EQ(text, "The password is wrong");
    }
}

// Pickers open at the current value when it exists, else at the working root, else at home; never
// on the file system's root because the value is empty or gone.
TEST_F(FileDialogs, PickersOpenAtTheValueElseTheWorkingRootElseHome) {
    const QString workRoot = QDir::cleanPath(uikit::Q(ClientConfig().WorkRoot()));
    std::filesystem::create_directories(uikit::S(workRoot));
    const QString mine = QDir::cleanPath(QDir(workRoot).filePath("../mine"));
    std::filesystem::create_directories(uikit::S(mine));

    TQtFolderPicker folders;
    TQtFilePicker files;
    std::string chosen;
    std::vector<std::string> many;
    struct Case {
        std::string value;
        QString opens;
    };
    for (const Case& c : {Case{"", workRoot}, Case{uikit::S(mine), mine}, Case{"/no/such/folder", workRoot}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(OpenedFolder([&] { folders.PickFolder("Folder", c.value, chosen); }), c.opens);
        EXPECT_EQ(OpenedFolder([&] { files.PickOpenFiles("File", c.value, "", false, many); }), c.opens);
        TGetPathFrm tree(HSL_ENG);
        tree.SetSelectedPath(c.value);
        EXPECT_EQ(tree.edPath->text(), c.opens);
    }
    EXPECT_EQ(OpenedFolder([&] { files.PickSaveFile("Save", "/no/such/scan.jpg", "", chosen); }), workRoot);
    TGetPathFrm fresh(HSL_CN);
    EXPECT_EQ(fresh.edPath->text(), workRoot);
}

TEST_F(FileDialogs, OwnerChooserShowsUnitsMembersAndReturnsTheChoice) {
    for (THS_Language lang : {HSL_CN, HSL_ENG}) {
        TSelectOwnerFrm frm(services, lang);
        test::JobWatch watch;
        frm.GetOrgStructure(0);
        ASSERT_TRUE(test::WaitUntil([&] { return !frm.Loading(); }));
        EXPECT_TRUE(watch.OnUiThread().empty());
        EXPECT_EQ(frm.windowTitle(), lang == HSL_CN ? "选择" : "Select");
        QTreeWidgetItem* root = frm.tvOrg->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->text(0), "Demo Company");
        EXPECT_TRUE(root->isExpanded());
        QTreeWidgetItem* members = FindItem(frm.tvOrg, lang == HSL_CN ? "组成员" : "Members");
        ASSERT_NE(members, nullptr);
        EXPECT_EQ(NodeOf(members)->Data, 0);
        QTreeWidgetItem* alice = FindItem(frm.tvOrg, "Alice");
        ASSERT_NE(alice, nullptr);
        EXPECT_EQ(NodeOf(alice)->ImageIndex, 2);
        EXPECT_FALSE(frm.btNext->isEnabled());
        emit frm.tvOrg->itemClicked(members, 0);  // data 0: no choice
        EXPECT_FALSE(frm.btNext->isEnabled());
        emit frm.tvOrg->itemClicked(alice, 0);
        EXPECT_TRUE(frm.btNext->isEnabled());
        EXPECT_EQ(frm.FOwnerId, 3);
        EXPECT_EQ(frm.edName->text(), alice->text(0));
        frm.btCancel->click();
        EXPECT_EQ(frm.FOwnerId, -1);
        EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join("\n").toStdString();
    }
}

TEST_F(FileDialogs, FolderChooserNamesThePathAndForcesAFolder) {
    TSelectFolderFrm frm(services, HSL_ENG);
    test::JobWatch watch;
    frm.GetFrame(100001, "Engineering");
    EXPECT_EQ(frm.tvFolder->topLevelItemCount(), 1);  // the owner's node shows before its folders come
    ASSERT_TRUE(test::WaitUntil([&] { return !frm.Loading(); }));
    EXPECT_EQ(watch.Names(), std::vector<std::string>{"folder chooser"});
    EXPECT_TRUE(watch.OnUiThread().empty());
    QTreeWidgetItem* standards = FindItem(frm.tvFolder, "Standards");
    ASSERT_NE(standards, nullptr);
    frm.tvFolder->setCurrentItem(standards);
    EXPECT_GT(frm.FFolderId, 100);
    EXPECT_EQ(frm.FFolderName, "Engineering/Standards/");
    EXPECT_TRUE(frm.btNext->isEnabled());
    // The owner's own node is no folder: a forced choice names it.
    frm.FIsForceFolder = true;
    frm.tvFolder->setCurrentItem(frm.tvFolder->topLevelItem(0));
    EXPECT_EQ(frm.FFolderId, 0);
    frm.btNext->click();
    EXPECT_EQ(services.Texts("info").back(), "You must choose a folder from \"Engineering/\"!");
    frm.btCancel->click();
    EXPECT_EQ(frm.FFolderId, -1);
    EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join("\n").toStdString();
}

// A folder's sub-folders come by a job; selecting another folder before they came drops them (the
// first keeps its mark and fetches again when selected again).
TEST_F(FileDialogs, FolderChooserDropsASupersededFetch) {
    TSelectFolderFrm frm(services, HSL_ENG);
    frm.GetFrame(2, "Demo User");
    ASSERT_TRUE(test::WaitUntil([&] { return !frm.Loading(); }));
    QTreeWidgetItem* docs = FindItem(frm.tvFolder, "My Documents");
    QTreeWidgetItem* projects = FindItem(frm.tvFolder, "Projects");
    ASSERT_TRUE(docs && projects);
    const int lazy = NodeOf(docs)->ImageIndex;
    const int shown = docs->childCount();
    frm.tvFolder->setCurrentItem(docs);
    EXPECT_TRUE(frm.Loading());
    frm.tvFolder->setCurrentItem(projects);
    ASSERT_TRUE(test::WaitUntil([&] { return !frm.Loading(); }));
    QCoreApplication::processEvents();  // the first reply, had it been kept, lands by now
    EXPECT_EQ(docs->childCount(), shown);
    EXPECT_EQ(NodeOf(docs)->ImageIndex, lazy);
    EXPECT_EQ(frm.FFolderName, "Demo User/Projects/");
    frm.tvFolder->setCurrentItem(docs);
    ASSERT_TRUE(test::WaitUntil([&] { return !frm.Loading(); }));
    EXPECT_NE(FindItem(frm.tvFolder, "Drafts"), nullptr);
    EXPECT_TRUE(docs->isExpanded());
    EXPECT_TRUE(services.Texts("error").empty());
}

TEST_F(FileDialogs, FolderNamePromptNeedsAName) {
    TSetFoldrNameFrm frm(services, HSL_CN);
    frm.btOk->click();
    EXPECT_EQ(services.Texts("info").back(), "请输入文件夹名称");
    EXPECT_EQ(frm.IsResultOk, 0);
    frm.edName->setText(" 新文件夹 ");
    frm.btOk->click();
    EXPECT_EQ(frm.IsResultOk, 1);
    EXPECT_EQ(frm.Name(), "新文件夹");
}

TEST_F(FileDialogs, ServerFolderViewListsAndConfirmsOneFile) {
    std::string xml;
    MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
    int64_t myDocs = FolderIdIn(xml, "My Documents");
    ASSERT_GT(myDocs, 0) << xml;
    TServerFolderFileView frm(services, HSL_ENG);
    test::JobWatch watch;
    frm.LoadFile(2, myDocs);
    ASSERT_TRUE(test::WaitUntil([&] { return !frm.Loading(); }));
    EXPECT_EQ(watch.Names(), std::vector<std::string>{"folder files"});
    EXPECT_TRUE(watch.OnUiThread().empty());  // the listing was not fetched on the interface thread
    EXPECT_EQ(frm.lbCount->text().toStdString(), "Total files:" + std::to_string(frm.Core.Rows.size()));
    ASSERT_GE(frm.lvFiles->model()->rowCount(), 2);
    EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join("\n").toStdString();
    frm.btOk->click();
    EXPECT_EQ(services.Texts("info").back(), "Select file!");
    const QModelIndex notes = RowNamed(frm.lvFiles, "notes.txt");
    ASSERT_TRUE(notes.isValid());
    EXPECT_EQ(notes.siblingAtColumn(1).data().toString(), "My Documents/");
    frm.lvFiles->setCurrentIndex(notes);
    frm.btOk->click();
    EXPECT_EQ(frm.FFileName, "My Documents/notes.txt");
    EXPECT_GT(frm.FFileId, 1000);
}

// "Select some files": the search box checks only the rows whose name holds the text (any case);
// the first search unchecks everything else, a second one adds its matches.
TEST_F(FileDialogs, SelectFileViewSearchChecksTheMatches) {
    TSelectFileView frm(HSL_CN);
    std::vector<TFileViewRow> rows;
    for (const char* n : {"Plan.doc", "budget.xls", "plan-b.txt", "notes.txt"})
        rows.push_back(MakeFileViewRow(static_cast<int64_t>(rows.size()) + 1, std::string("/home/demo/src/") + n, 10,
                                       45000, "", true));
    frm.AddRows(rows);
    EXPECT_EQ(frm.edSearch->placeholderText(), "输入文件名称");
    EXPECT_EQ(frm.btSearch->text(), "搜索");
    EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join("\n").toStdString();
    frm.edSearch->setText(" PLAN ");
    frm.btSearch->click();
    EXPECT_EQ(frm.GetUnSelectedKeys(), (std::vector<int64_t>{2, 4}));
    frm.edSearch->setText("notes");
    frm.btSearch->click();
    EXPECT_EQ(frm.GetUnSelectedKeys(), (std::vector<int64_t>{2}));
    frm.btOk->click();
    EXPECT_TRUE(frm.FConfirmed);
}

// "All" never stays ticked beside an unticked file: it reads part ticked, and a click ticks every
// row, the next one unticks them.
TEST_F(FileDialogs, SelectFileViewAllBoxFollowsTheTicks) {
    TSelectFileView frm(HSL_ENG);
    std::vector<TFileViewRow> rows;
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
        rows.push_back(MakeFileViewRow(static_cast<int64_t>(rows.size()) + 1, std::string("/home/demo/") + n, 10, 45000,
                                       "", true));
    frm.AddRows(rows);
    EXPECT_EQ(frm.chbAll->checkState(), Qt::Checked);
    Tick(frm.lvFiles, 1, false);
    EXPECT_EQ(frm.chbAll->checkState(), Qt::PartiallyChecked);
    // A sort moves the tick with its file.
    emit frm.lvFiles->header()->sectionClicked(0);
    emit frm.lvFiles->header()->sectionClicked(0);
    EXPECT_EQ(frm.lvFiles->model()->index(0, 0).data().toString(), "c.txt");
    EXPECT_EQ(RowNamed(frm.lvFiles, "b.txt").data(Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(frm.GetUnSelectedKeys(), (std::vector<int64_t>{2}));
    frm.chbAll->click();
    EXPECT_EQ(frm.chbAll->checkState(), Qt::Checked);
    EXPECT_TRUE(frm.GetUnSelectedKeys().empty());
    frm.chbAll->click();
    EXPECT_EQ(frm.chbAll->checkState(), Qt::Unchecked);
    EXPECT_EQ(frm.GetUnSelectedKeys(), (std::vector<int64_t>{3, 2, 1}));  // in the rows' order, sorted above
    for (int i = 0; i < 3; ++i) Tick(frm.lvFiles, i, true);
    EXPECT_EQ(frm.chbAll->checkState(), Qt::Checked);
}

// The property window on the server's page: filled from the property text (a radio or check-box
// field gets its choices joined for the page), kept open while the page's own check refuses, and
// closed with the page's property text once it accepts.
TEST_F(FileDialogs, PropertyWindowFillsThePageAndTakesItsAnswer) {
    if (!uikit::ServerPageAvailable()) GTEST_SKIP() << uikit::ServerPageUnavailableReason().toStdString();
    TTSetFilePropertyFrm frm(HSL_ENG);
    ASSERT_NE(frm.WebBrowser1, nullptr);
    EXPECT_EQ(frm.windowTitle(), "Set file attributes");
    EXPECT_EQ(frm.PageUrl(), server.Url() + "/getPrtHtm?opr=page");
    const std::string given =
        "[proid]1, 2,3,4[/proid][1]Plan \"A\" \\ 1[/1][2]Ann[/2][3]Contract[/3][4]Draft,Final[/4]";
    frm.PrtParams = given;
    frm.LoadParam = true;
    bool loaded = false;
    QObject::connect(frm.WebBrowser1, &uikit::TPageView::LoadFinished, &frm, [&](bool ok) { loaded = ok; });
    frm.show();
    ASSERT_TRUE(test::RunUntil([&] { return loaded; }, 60000));
    // Scripts run in order: what this one reads comes after the window's fill.
    auto eval = [&](const char* script) {
        std::optional<QVariant> v;
        frm.WebBrowser1->Evaluate(script, [&](QVariant r) { v = r; });
        EXPECT_TRUE(test::RunUntil([&] { return v.has_value(); }, 30000)) << script;
        return v.value_or(QVariant());
    };
    const QStringList shown =
        eval(
            "(function(){function c(n){var r=[],l=document.getElementsByName(n);for(var i=0;i<l.length;i++)"
            "if(l[i].checked)r.push(l[i].value);return r.join('|');}var g=function(i){return "
            "document.getElementById(i).value;};return [g('FilePrt1'),g('FilePrt2'),c('FilePrt3'),c('FilePrt4'),"
            "g('h_FilePrt4'),g('h_FilePrt1')];})()")
            .toStringList();
    EXPECT_EQ(shown,
              (QStringList{"Plan \"A\" \\ 1", "Ann", "Contract", "Draft|Final", "Draft*#*#Final", "Plan \"A\" \\ 1"}));

    // Without a title the page refuses: the window stays open and keeps its text.
    frm.WebBrowser1->RunScript("document.getElementById('FilePrt1').value='';");
    frm.btOk->click();
    EXPECT_EQ(eval("document.getElementById('prtMsg').textContent").toString(), "Title is required");
    EXPECT_TRUE(frm.isVisible());
    EXPECT_EQ(frm.PrtParams, given);

    frm.WebBrowser1->RunScript(
        "document.getElementById('FilePrt1').value='Plan B';"
        "document.getElementsByName('FilePrt4')[1].checked=true;");
    frm.btOk->click();
    ASSERT_TRUE(test::RunUntil([&] { return !frm.isVisible(); }, 30000));
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    EXPECT_EQ(frm.PrtParams, "[proid]1,2,3,4[/proid][1]Plan B[/1][2]Ann[/2][3]Contract[/3][4]Draft,Internal,Final[/4]");
}

}  // namespace
}  // namespace zt
