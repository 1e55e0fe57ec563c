// The file manager's small windows: owner chooser, folder chooser, folder-name prompt and the file
// list window, against ztserver --demo where they ask the server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>

#include "common/clientconfig.h"
#include "protocol/robot_client.h"
#include "common/language.h"
#include "files/ui/file_dialogs.h"
#include "scripted_services.h"
#include "uikit/ui/uikit.h"
#include "ztserver_process.h"
#include "ui_app.h"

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

TEST_F(FileDialogs, OwnerChooserShowsUnitsMembersAndReturnsTheChoice) {
    for (THS_Language lang : {HSL_CN, HSL_ENG}) {
        TSelectOwnerFrm frm(services, lang);
        frm.GetOrgStructure(0);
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
    frm.GetFrame(100001, "Engineering");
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
    frm.LoadFile(2, myDocs);
    EXPECT_EQ(frm.lbCount->text().toStdString(), "Total files:" + std::to_string(frm.Core.Rows.size()));
    ASSERT_GE(frm.lvFiles->topLevelItemCount(), 2);
    EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join("\n").toStdString();
    frm.btOk->click();
    EXPECT_EQ(services.Texts("info").back(), "Select file!");
    QTreeWidgetItem* notes = FindItem(frm.lvFiles, "notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text(1), "My Documents/");
    frm.lvFiles->setCurrentItem(notes);
    frm.btOk->click();
    EXPECT_EQ(frm.FFileName, "My Documents/notes.txt");
    EXPECT_GT(frm.FFileId, 1000);
}

}  // namespace
}  // namespace zt
