// The file manager core and the single upload, download and delete operations against ztserver
// with its demo data, signed in as demo.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/clientconfig.h"
#include "common/language.h"
#include "common/textfile.h"
#include "files/file_manager.h"
#include "files/file_transfers.h"
#include "protocol/robot_client.h"
#include "temp_env.h"
#include "ztserver_process.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Logs each message with its kind in front, so tests can check the last one. YesNo takes the
// queued answers in order and says no once the queue is empty.
struct AnsweringPrompter : Prompter {
    std::vector<std::string> log;
    std::deque<bool> answers;
    void Info(const std::string&, const std::string& t) override { log.push_back("info: " + t); }
    void Error(const std::string&, const std::string& t) override { log.push_back("error: " + t); }
    bool YesNo(const std::string&, const std::string& t) override {
        log.push_back("yesno: " + t);
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Ok; }
};

// Binary mode writes the bytes unchanged, so file sizes match the strings written.
void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Searches the direct children only and returns the first one with that text, or nullptr.
TTreeNode* Child(TTreeNode* n, const std::string& text) {
    for (auto& c : n->Children)
        if (c->Text == text) return c.get();
    return nullptr;
}
// The same search over the top-level nodes of a tree.
const TTreeNode* Top(const TTreeNodes& t, const std::string& text) {
    for (auto& c : t.TopLevel())
        if (c->Text == text) return c.get();
    return nullptr;
}
// Gives the index of the first row with that caption, or -1. Callers that index List with it
// assert first, or rely on the row being in the demo data.
int RowOf(const TListItems& list, const std::string& caption) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].Caption == caption) return static_cast<int>(i);
    return -1;
}

class FileManagerServer : public ::testing::Test {
protected:
    // The sandbox is built from a running server, so the server must start first; an ASSERT
    // failure here ends the test before its body runs. The work root under the temp folder is
    // where downloads are proposed.
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        client = std::make_unique<test::ZtClientSandbox>(server);
        ASSERT_TRUE(client->SignIn("demo", "demo"));
        ClientConfig().SetWorkRoot(dir.path() + "/work/");
    }
    // The core with the folder view of an owner open and one top folder selected.
    void OpenFolder(TFileMagCore& core, const std::string& owner, const std::string& folder) {
        core.Init();
        const TTreeNode* unit = nullptr;
        // A std::function is used because a plain lambda cannot call itself by name.
        std::function<void(const TTreeNode*)> find = [&](const TTreeNode* n) {
            if (n->Text == owner) unit = n;
            for (auto& c : n->Children) find(c.get());
        };
        for (auto& t : core.OrgTree.TopLevel()) find(t.get());
        ASSERT_NE(unit, nullptr) << owner;
        core.ChooseOwner(unit);
        TTreeNode* ownerNode = core.FolderTree.TopLevel().at(1).get();
        TTreeNode* f = Child(ownerNode, folder);
        ASSERT_NE(f, nullptr) << folder;
        EXPECT_EQ(core.SelectFolderNode(f), TFileMagCore::TNodeResult::Listed);
    }
    // The members are destroyed in reverse order, so the client sandbox goes before the server it
    // was built from.
    test::ZtServerProcess server{true};
    std::unique_ptr<test::ZtClientSandbox> client;
    test::TempDir dir;
    AnsweringPrompter prompter;
};

// The departments come with their ids and the unit image, and Engineering has the single child
// "Design". The signed-in user is the last top-level node, with the self image and id 2, and
// FGroupId starts as that id. Nothing is shown to the user.
TEST_F(FileManagerServer, OrganisationTreeEndsWithTheSignedInUser) {
    TFileMagCore core(prompter, HSL_ENG);
    core.Init();
    const auto& top = core.OrgTree.TopLevel();
    ASSERT_GE(top.size(), 3u);
    const TTreeNode* eng = Top(core.OrgTree, "Engineering");
    ASSERT_NE(eng, nullptr);
    EXPECT_EQ(eng->Data, 100001);
    EXPECT_EQ(eng->ImageIndex, kOrgImageUnit);
    ASSERT_EQ(eng->Children.size(), 1u);
    EXPECT_EQ(eng->Children[0]->Text, "Design");
    ASSERT_NE(Top(core.OrgTree, "Sales"), nullptr);
    EXPECT_EQ(top.back()->Text, "Demo User");
    EXPECT_EQ(top.back()->Data, 2);
    EXPECT_EQ(top.back()->ImageIndex, kOrgImageSelf);
    EXPECT_EQ(core.FGroupId, 2);
    EXPECT_TRUE(prompter.log.empty());
}

// After a department folder is listed, FGroupId becomes the department id. The FL_User sub-item
// carries the name of whoever has the file checked out, and is empty when no one has.
TEST_F(FileManagerServer, ListingShowsWhoCheckedOutAndFoldersLoadOnce) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Engineering", "Standards");
    EXPECT_EQ(core.FGroupId, 100001);
    int row = RowOf(core.List, "design.txt");
    ASSERT_GE(row, 0);
    EXPECT_EQ(core.List[row].SubItems[FL_User], "Alice");
    EXPECT_EQ(core.List[RowOf(core.List, "report.pdf")].SubItems[FL_User], "");
    EXPECT_EQ(core.List[RowOf(core.List, "report.pdf")].ImageIndex, 10);
    // The node came from the owner-folders reply: fetched once, then marked fetched.
    EXPECT_EQ(core.SelectedNode()->ImageIndex, kFolderImageFetched);
    // Selecting the node again after it is marked fetched must not add its sub-folders a second
    // time.
    size_t children = core.SelectedNode()->Children.size();
    core.SelectFolderNode(core.SelectedNode());
    EXPECT_EQ(core.SelectedNode()->Children.size(), children);

    // Sorting by size, both ways.
    core.SortColumn(2);
    // stoll throws on text that is not a number, so this check also needs every listed size to be
    // numeric.
    for (size_t i = 1; i < core.List.size(); ++i)
        EXPECT_LE(std::stoll(core.List[i - 1].SubItems[FL_Size]), std::stoll(core.List[i].SubItems[FL_Size]));
    core.SortColumn(2);
    for (size_t i = 1; i < core.List.size(); ++i)
        EXPECT_GE(std::stoll(core.List[i - 1].SubItems[FL_Size]), std::stoll(core.List[i].SubItems[FL_Size]));

    // The return node goes back to the organisation view.
    EXPECT_EQ(core.SelectFolderNode(core.FolderTree.TopLevel()[0].get()), TFileMagCore::TNodeResult::BackToOrg);
    EXPECT_FALSE(core.FolderView());
    EXPECT_TRUE(core.List.empty());
}

// Listings run as jobs: a later click supersedes an earlier fetch (its reply changes nothing and
// shows nothing), and so does a return to the organisation.
TEST_F(FileManagerServer, OnlyTheLatestListingIsApplied) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "Projects");
    TTreeNode* owner = core.FolderTree.TopLevel().at(1).get();
    TTreeNode* docs = Child(owner, "My Documents");
    TTreeNode* projects = Child(owner, "Projects");
    ASSERT_NE(docs, nullptr);
    const int docsImage = docs->ImageIndex;
    TFileMagCore::TNodeResult r;
    // Beginning a fetch makes it the pending one; the second begin replaces it as pending and
    // clears the list straight away.
    std::shared_ptr<TFolderFetch> first = core.BeginSelectFolderNode(projects, r);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(core.Pending(), first.get());
    std::shared_ptr<TFolderFetch> second = core.BeginSelectFolderNode(docs, r);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(core.List.empty());  // nothing of the last folder stays while the new one loads
    // The replies come in the order of the clicks, or the other way round: only the latest counts.
    RunFolderFetch(*second, core.Factory());
    RunFolderFetch(*first, core.Factory());
    EXPECT_FALSE(core.ApplyFetch(*first));
    EXPECT_EQ(docs->ImageIndex, docsImage);
    EXPECT_TRUE(core.List.empty());
    // Applying the latest clears Pending, selects its node and marks it fetched. It hangs the
    // sub-folders under the node with Parent set, and fills List with Checked resized to match.
    ASSERT_TRUE(core.ApplyFetch(*second));
    EXPECT_EQ(core.Pending(), nullptr);
    EXPECT_EQ(core.SelectedNode(), docs);
    EXPECT_EQ(docs->ImageIndex, kFolderImageFetched);
    ASSERT_NE(Child(docs, "Drafts"), nullptr);
    EXPECT_EQ(Child(docs, "Drafts")->Parent, docs);
    EXPECT_GE(RowOf(core.List, "notes.txt"), 0);
    EXPECT_EQ(core.Checked.size(), core.List.size());

    // A return to the organisation after a fetch began makes that fetch's reply stale as well.
    std::shared_ptr<TFolderFetch> late = core.BeginSelectFolderNode(docs, r);
    core.BackToOrg();
    RunFolderFetch(*late, core.Factory());
    EXPECT_FALSE(core.ApplyFetch(*late));
    EXPECT_TRUE(core.List.empty());
    EXPECT_TRUE(prompter.log.empty());
}

// The organisation as a job: a reply that a later request superseded changes nothing; a failed one
// still leaves the signed-in user to choose, and its error is shown.
TEST_F(FileManagerServer, OrganisationReplyIsDroppedWhenSupersededAndAFailureKeepsTheUser) {
    TFileMagCore core(prompter, HSL_ENG);
    std::shared_ptr<TOrgFetch> first = core.BeginInit();
    // The first fetch succeeded, but BackToOrg before it is applied makes it stale, so the tree
    // stays empty.
    RunOrgFetch(*first, core.Factory());
    EXPECT_TRUE(first->Ok);
    core.BackToOrg();
    EXPECT_FALSE(core.ApplyInit(*first));
    EXPECT_TRUE(core.OrgTree.TopLevel().empty());

    std::shared_ptr<TOrgFetch> failed = core.BeginInit();
    // The factory throws, and RunOrgFetch records the error text on the job instead of passing the
    // exception on. Applying it still leaves one node: the signed-in user taken from the config.
    RunOrgFetch(*failed, []() -> std::unique_ptr<TRobotTcpClient> { throw std::runtime_error("no link"); });
    ASSERT_TRUE(core.ApplyInit(*failed));
    ASSERT_EQ(core.OrgTree.TopLevel().size(), 1u);
    EXPECT_EQ(core.OrgTree.TopLevel()[0]->Data, ClientConfig().UserId());
    EXPECT_EQ(failed->Errors, std::vector<std::string>{"Client OrgStructure E2=no link"});
}

// An owner's folders come as a job too; a click on the owner's node while they load fetches them
// again instead of losing them, and the node keeps the owner's image.
TEST_F(FileManagerServer, OwnerFoldersStillComeWhenItsNodeIsClickedWhileTheyLoad) {
    TFileMagCore core(prompter, HSL_ENG);
    core.Init();
    // The owner's node exists at once but has no children until the owner's folders reply is
    // applied.
    std::shared_ptr<TFolderFetch> open = core.BeginChooseOwner(core.OrgTree.TopLevel().back().get());
    ASSERT_NE(open, nullptr);
    TTreeNode* owner = core.FolderTree.TopLevel().at(1).get();
    EXPECT_TRUE(owner->Children.empty());
    TFileMagCore::TNodeResult r;
    // A click on the owner's node while it loads reads as TopLevel and starts a new fetch, which
    // supersedes the first one.
    std::shared_ptr<TFolderFetch> again = core.BeginSelectFolderNode(owner, r);
    EXPECT_EQ(r, TFileMagCore::TNodeResult::TopLevel);
    ASSERT_NE(again, nullptr);
    RunFolderFetch(*open, core.Factory());
    RunFolderFetch(*again, core.Factory());
    EXPECT_FALSE(core.ApplyFetch(*open));
    // Only the second reply fills in the folders. The owner's node keeps the owner image, not a
    // fetched-folder image.
    ASSERT_TRUE(core.ApplyFetch(*again));
    EXPECT_NE(Child(owner, "My Documents"), nullptr);
    EXPECT_EQ(owner->ImageIndex, kFolderImageOwner);
    EXPECT_TRUE(prompter.log.empty());
}

// A listing that cannot reach the server leaves the folder as it was (its sub-folders are fetched
// again on the next click) and says why, once per request; an unreachable server is not an empty
// folder.
TEST_F(FileManagerServer, FailedListingLeavesTheFolderAsItWasAndShowsTheError) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "Projects");
    TTreeNode* docs = Child(core.FolderTree.TopLevel().at(1).get(), "My Documents");
    ASSERT_NE(docs, nullptr);
    const int image = docs->ImageIndex;
    // Before the click, the node was either marked from the owner's folders reply or as having
    // sub-folders; in that state one click fetches both sub-folders and files, as asserted below.
    ASSERT_TRUE(image == kFolderImageFromOwnerFolders || image == kFolderImageHasSubFolders) << image;
    const size_t children = docs->Children.size();
    // Port 1 makes each connection fail, so both requests of the job fail.
    auto unreachable = [] {
        std::unique_ptr<TRobotTcpClient> c = CreateRobotClientFromSettings();
        c->SetPort(1);
        return c;
    };
    TFileMagCore::TNodeResult r;
    std::shared_ptr<TFolderFetch> f = core.BeginSelectFolderNode(docs, r);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->SubFolders && f->Files);
    RunFolderFetch(*f, unreachable);
    // The job is still the latest one, so applying it returns true; it leaves the image and
    // children alone and the list empty.
    ASSERT_TRUE(core.ApplyFetch(*f));
    core.ShowFetchErrors(*f);
    EXPECT_EQ(docs->ImageIndex, image);
    EXPECT_EQ(docs->Children.size(), children);
    EXPECT_TRUE(core.List.empty());
    // One error line for each failed request: one for the sub-folders and one for the files.
    ASSERT_EQ(prompter.log.size(), 2u);
    for (const std::string& line : prompter.log) EXPECT_EQ(line.rfind("error: ", 0), 0u) << line;

    // The next click fetches them again, from a server that answers.
    prompter.log.clear();
    // The image was not changed to fetched, so this click fetches again and now succeeds.
    EXPECT_EQ(core.SelectFolderNode(docs), TFileMagCore::TNodeResult::Listed);
    EXPECT_EQ(docs->ImageIndex, kFolderImageFetched);
    EXPECT_GE(RowOf(core.List, "notes.txt"), 0);
    EXPECT_TRUE(prompter.log.empty());
}

TEST_F(FileManagerServer, NewFolderAndRenameThroughTheWebCalls) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "Projects");
    ASSERT_TRUE(core.NewFolderAllowed());
    // In the user's own folder a new folder is allowed. The new node carries the server's id,
    // above the demo data's ids.
    TTreeNode* added = core.NewFolder("Plans 2026");
    ASSERT_NE(added, nullptr) << (prompter.log.empty() ? "" : prompter.log.back());
    EXPECT_GT(added->Data, 100);
    EXPECT_EQ(prompter.log.back(), "info: Creating folder is succeeded.");
    // The server knows it under the selected folder.
    auto robot = MakeRobotClientFromConfig();
    std::string xml;
    // 2 is the demo user's id, as the organisation test shows; the sub-folder listing of the
    // selected folder must hold the new path.
    robot->GetSubFolders(2, static_cast<int32_t>(core.FFolderId), xml);
    EXPECT_NE(xml.find("<Path>Plans 2026</Path>"), std::string::npos) << xml;

    // The new folder must be selected first, because the rename acts on the selected node; the
    // server is then checked under the node's parent id.
    EXPECT_EQ(core.SelectFolderNode(added), TFileMagCore::TNodeResult::Listed);
    ASSERT_TRUE(core.RenameAllowed());
    ASSERT_TRUE(core.RenameFolder("Plans 2027"));
    EXPECT_EQ(added->Text, "Plans 2027");
    EXPECT_EQ(prompter.log.back(), "info: Renaming folder is succeeded.");
    robot->GetSubFolders(2, static_cast<int32_t>(added->Parent->Data), xml);
    EXPECT_NE(xml.find("<Path>Plans 2027</Path>"), std::string::npos) << xml;

    // A refused name is shown as the server wrote it.
    EXPECT_FALSE(core.RenameFolder(""));
    EXPECT_EQ(prompter.log.back().rfind("error: ", 0), 0u);
    EXPECT_EQ(added->Text, "Plans 2027");
}

TEST_F(FileManagerServer, DropUploadsEveryFileAndKeepsSubFolders) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "Projects");
    std::string d = dir.path() + "/drop";
    std::vector<std::string> dropped;
    // Eleven files plus one folder make twelve dropped entries, more than the ten the question
    // lists, so the question ends in dots.
    for (int i = 1; i <= 11; ++i) {
        WriteBytes(d + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
        dropped.push_back(d + "/f" + std::to_string(i) + ".txt");
    }
    WriteBytes(d + "/pack/top.txt", "top");
    WriteBytes(d + "/pack/inner/deep.txt", "deep");
    dropped.push_back(d + "/pack");
    // The queued true accepts the upload question; it is the first message logged.
    prompter.answers = {true};
    std::string base;
    std::vector<std::string> files;
    ASSERT_TRUE(core.PrepareDrop(dropped, base, files));
    const std::string& question = prompter.log.at(0);
    EXPECT_EQ(question.rfind("yesno: Upload the following files or folders: \r\n  " + d + "/pack\r\n", 0), 0u);
    EXPECT_NE(question.find("\r\n  ......"), std::string::npos);
    EXPECT_EQ(base, d + "/");
    // Thirteen files to send: the eleven loose ones, plus "top.txt" and "deep.txt" from inside the
    // folder.
    ASSERT_EQ(files.size(), 13u);

    TFileUploadCore up(prompter, HSL_ENG);
    up.Init(core.FGroupId, core.FFolderId, &core.List);
    int progress = 0;
    // The progress callback fires at least once per file, as checked below.
    up.OnProgress = [&](int64_t, int64_t) { ++progress; };
    EXPECT_TRUE(up.UploadList(base, files));
    EXPECT_EQ(up.FUploaded, 13);
    EXPECT_GE(progress, 13);
    EXPECT_EQ(prompter.log.back(), "info: Upload successful!");

    // After listing again, "pack" shows as a folder row. ClickRow with true opens it and lists
    // what it holds, which shows the server made its sub-folders.
    core.LoadFiles();
    EXPECT_GE(RowOf(core.List, "f11.txt"), 0);
    int pack = RowOf(core.List, "pack");
    ASSERT_GE(pack, 0);
    EXPECT_EQ(core.List[pack].SubItems[FL_IsFolder], "1");
    // The dropped folder's own sub-folder exists on the server with its file.
    TTreeNode* packNode = core.ClickRow(pack, true);
    ASSERT_NE(packNode, nullptr);
    EXPECT_GE(RowOf(core.List, "top.txt"), 0);
    int inner = RowOf(core.List, "inner");
    ASSERT_GE(inner, 0);
    core.ClickRow(inner, true);
    EXPECT_GE(RowOf(core.List, "deep.txt"), 0);
}

TEST_F(FileManagerServer, OversizeFileIsRefusedAndNothingSent) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "Projects");
    std::string big = dir.path() + "/big.bin";
    {
        std::ofstream(big, std::ios::binary).put('x');
        // resize_file extends the file to 201 MiB, past the 200 M limit, without writing the
        // bytes.
        fs::resize_file(big, 201LL * 1024 * 1024);  // sparse: costs no disk
    }
    TFileUploadCore up(prompter, HSL_ENG);
    up.Init(core.FGroupId, core.FFolderId);
    bool started = false;
    up.OnFileStart = [&] { started = true; };
    // The size is checked before anything starts: OnFileStart is never called, and no row appears
    // on the server.
    EXPECT_EQ(up.UploadOne(big), TFileUploadCore::TResult::TooLarge);
    EXPECT_FALSE(started);
    EXPECT_EQ(prompter.log.back(),
              "error: Upload failed, because the file size exceeds the upload file size limit(200 M)!");
    core.LoadFiles();
    EXPECT_EQ(RowOf(core.List, "big.bin"), -1);
    // A missing file: the path message.
    EXPECT_EQ(up.UploadOne(dir.path() + "/none.txt"), TFileUploadCore::TResult::BadPath);
    EXPECT_EQ(prompter.log.back(), "error: Please check the file path");

    // A single upload adds its row once; the same file again is "the same file".
    std::string small = dir.path() + "/small.txt";
    WriteBytes(small, "hello");
    std::vector<TListItem> added;
    up.OnRowAdded = [&](const TListItem& r) { added.push_back(r); };
    // A single upload reports its row once. The five bytes of "hello" show as size "1", and the id
    // is a new server key above 1000.
    EXPECT_EQ(up.UploadOne(small), TFileUploadCore::TResult::Uploaded);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].Caption, "small.txt");
    EXPECT_EQ(added[0].SubItems[FL_Size], "1");
    EXPECT_GT(std::stoll(added[0].SubItems[FL_Id]), 1000);
    // The same file uploaded again is refused as SameFile and shown as info, not as an error.
    EXPECT_EQ(up.UploadOne(small), TFileUploadCore::TResult::SameFile);
    EXPECT_EQ(prompter.log.back(), "info: There is the same file!");
}

TEST_F(FileManagerServer, DeleteSendsFoldersAndFilesInReverseOrder) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "Projects");
    // A folder and two files make three rows; with folders listed first, row 0 is "Old".
    ASSERT_NE(core.NewFolder("Old"), nullptr);
    TFileUploadCore up(prompter, HSL_ENG);
    up.Init(core.FGroupId, core.FFolderId);
    for (const char* n : {"one.txt", "two.txt"}) {
        WriteBytes(dir.path() + "/" + n, n);
        ASSERT_EQ(up.UploadOne(dir.path() + "/" + n), TFileUploadCore::TResult::Uploaded);
    }
    core.LoadFiles();
    ASSERT_EQ(core.List.size(), 3u);
    core.CheckAll(true);
    std::vector<TSelectedInfo> rows;
    ASSERT_TRUE(core.SelectRows(true, false, rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].IsFolder);  // folders come first in the list

    TFileDelCore del(HSL_ENG);
    std::vector<int> removed;
    del.OnRowRemoved = [&](int i) { removed.push_back(i); };
    std::stop_source stopped;
    // A token already stopped before the call: nothing is sent and no row is removed.
    stopped.request_stop();
    del.DeleteFiles(rows, core.FGroupId, stopped.get_token());  // a stopped deletion sends nothing
    EXPECT_TRUE(del.Memo.empty());
    EXPECT_TRUE(removed.empty());
    // Rows are deleted from last to first, so the row indexes removed run 2, 1, 0 and the memo
    // follows that order.
    del.DeleteFiles(rows, core.FGroupId);
    EXPECT_EQ(removed, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(del.Memo,
              (std::vector<std::string>{rows[2].FileName + ": Deleted successfully",
                                        rows[1].FileName + ": Deleted successfully", "Old: Deleted successfully"}));
    // The server's log, newest first: the folder (142) last, after the two files (144).
    auto robot = MakeRobotClientFromConfig();
    std::string log;
    // The log lists the newest entry first, so the folder found before both files was deleted
    // last.
    robot->GetLogs("", log);
    size_t f1 = log.find("*" + std::to_string(rows[2].FileKey) + "*delete\r\n");
    size_t f2 = log.find("*" + std::to_string(rows[1].FileKey) + "*delete\r\n");
    size_t folder = log.find("*delete folder");
    ASSERT_NE(folder, std::string::npos) << log;
    ASSERT_NE(f1, std::string::npos) << log;
    ASSERT_NE(f2, std::string::npos) << log;
    EXPECT_LT(folder, f2);
    EXPECT_LT(f2, f1);
    // Searching again just past the first match shows the folder delete was logged only once.
    EXPECT_EQ(log.find("delete folder", folder + 2), std::string::npos);  // one 142
    core.ReloadSelectedNode();
    EXPECT_TRUE(core.List.empty());

    // Another user's check-out refuses the delete with its message.
    TFileMagCore eng(prompter, HSL_ENG);
    OpenFolder(eng, "Engineering", "Standards");
    int design = RowOf(eng.List, "design.txt");
    TFileDelCore del2(HSL_ENG);
    // "design.txt" is checked out by another user, so the single memo line must not be the success
    // text.
    del2.DeleteFiles({{std::stoll(eng.List[design].SubItems[FL_Id]), "design.txt", design, false}}, eng.FGroupId);
    ASSERT_EQ(del2.Memo.size(), 1u);
    EXPECT_NE(del2.Memo[0], "design.txt: Deleted successfully");
}

TEST_F(FileManagerServer, DownloadProposesTheWorkingFolderAndCreatesIt) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "My Documents");
    core.Checked[RowOf(core.List, "notes.txt")] = 1;
    std::vector<TSelectedInfo> rows;
    ASSERT_TRUE(core.SelectRows(false, false, rows));
    TFileDownloadCore down(prompter, HSL_ENG);
    down.Init(rows);
    std::string proposed = down.ProposedPath();
    // The proposal is the work root plus the server folder of the selected file.
    EXPECT_EQ(proposed, dir.path() + "/work/Demo User/My Documents/");
    std::string target;
    // A no to the create question leaves the call false and creates nothing; a yes creates the
    // folder.
    prompter.answers = {false};
    EXPECT_FALSE(down.PrepareTarget(proposed, target));
    EXPECT_EQ(prompter.log.back(), "yesno: The path does not exist, whether the new path?");
    EXPECT_FALSE(fs::exists(proposed));
    prompter.answers = {true};
    ASSERT_TRUE(down.PrepareTarget(proposed, target));
    EXPECT_TRUE(fs::is_directory(proposed));
    std::vector<std::string> memo;
    down.OnMemo = [&](const std::string& m) { memo.push_back(m); };
    // Run returns 0, and the memo gets one line per file and then the completion line.
    EXPECT_EQ(down.Run(target), 0);
    EXPECT_EQ(memo, (std::vector<std::string>{target + "notes.txt: Download success!", "All tasks are completed!"}));
    EXPECT_TRUE(fs::exists(target + "notes.txt"));
    // A path made only of spaces is refused with the select-path error.
    EXPECT_FALSE(down.PrepareTarget("  ", target));
    EXPECT_EQ(prompter.log.back(), "error: Please select a download path!");
}

TEST_F(FileManagerServer, PreviewOfAClientTypeWritesTheHandOff) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "My Documents");
    struct Opener : ShellOpener {
        std::vector<std::string> opened;
        bool Open(const std::string& u) override {
            opened.push_back(u);
            return true;
        }
    } opener;
    int csv = RowOf(core.List, "budget.csv");
    ASSERT_GE(csv, 0);
    core.Checked[csv] = 1;
    // A client file type writes the hand-off into the client's config folder and does not call the
    // shell opener.
    ASSERT_TRUE(core.Preview(opener));
    EXPECT_TRUE(opener.opened.empty());
    std::string handOff = LoadTextFile(client->ConfigPath() + "WebCmd.txt");
    EXPECT_EQ(handOff, "[code]13[/code][cmd][filekey]" + core.List[csv].SubItems[FL_Id] +
                           "[/filekey][filever]-1[/filever][filename]budget.csv[/filename]"
                           "[ctparams]Readonly=True,CanPrint=False[/ctparams][/cmd]");
    // A text file opens the server's page; two checked rows are refused.
    core.CheckAll(false);
    core.Checked[RowOf(core.List, "notes.txt")] = 1;
    // A text file opens the server's preview page through the opener.
    ASSERT_TRUE(core.Preview(opener));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].rfind(server.Url() + "/previewopen?st=c&extopr=core&filekey=", 0), 0u);
    core.Checked[csv] = 1;
    // With two rows ticked, the preview is refused and the one-file error is shown.
    EXPECT_FALSE(core.Preview(opener));
    EXPECT_EQ(prompter.log.back(), "error: You can only select a file!");
}

TEST_F(FileManagerServer, SummaryReadAndWritten) {
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "My Documents");
    TSelectedInfo info;
    std::string text;
    // With no row ticked, reading the summary fails and asks for a file.
    EXPECT_FALSE(core.GetSummary(info, text));
    EXPECT_EQ(prompter.log.back(), "error: Please select at least one file!");
    core.Checked[RowOf(core.List, "notes.txt")] = 1;
    ASSERT_TRUE(core.GetSummary(info, text));
    EXPECT_EQ(info.FileName, "notes.txt");
    // The summary written is read back from the server as the same text.
    ASSERT_TRUE(core.UpdateSummary(info, "Meeting notes, reviewed"));
    ASSERT_TRUE(core.GetSummary(info, text));
    EXPECT_EQ(text, "Meeting notes, reviewed");
}

TEST_F(FileManagerServer, CancelledDownloadStopsWithinOneBlockAndCanResume) {
    std::string big = dir.path() + "/big50.bin";
    {
        std::string block(kTransferBlockSize, 'z');
        std::ofstream out(big, std::ios::binary);
        // The final size check expects 50 MiB, so 50 × 32 blocks give that size only when
        // kTransferBlockSize is 32768.
        for (int i = 0; i < 50 * 32; ++i) out << block;
    }
    TFileMagCore core(prompter, HSL_ENG);
    OpenFolder(core, "Demo User", "Projects");
    TFileUploadCore up(prompter, HSL_ENG);
    up.Init(core.FGroupId, core.FFolderId);
    ASSERT_EQ(up.UploadOne(big), TFileUploadCore::TResult::Uploaded);
    core.LoadFiles();
    core.Checked[RowOf(core.List, "big50.bin")] = 1;
    std::vector<TSelectedInfo> rows;
    ASSERT_TRUE(core.SelectRows(false, false, rows));

    TFileDownloadCore down(prompter, HSL_ENG);
    down.Init(rows);
    std::string target = dir.path() + "/dl/";
    fs::create_directories(target);
    int64_t doneAtBreak = -1, lastDone = 0;
    // Break is called from inside the progress callback once three blocks are done. A later report
    // would move lastDone past doneAtBreak.
    down.OnProgress = [&](int64_t, int64_t done) {
        lastDone = done;
        if (doneAtBreak < 0 && done >= 3 * static_cast<int64_t>(kTransferBlockSize)) {
            doneAtBreak = done;
            down.Break();
        }
    };
    down.Run(target);
    ASSERT_GT(doneAtBreak, 0);
    EXPECT_EQ(lastDone, doneAtBreak);  // no block reported after the cancel
    // The partial file stays at the target, at most one block past the cancel: the next download
    // without the replace flag resumes from it.
    int64_t partial = static_cast<int64_t>(fs::file_size(target + "big50.bin"));
    // The partial file holds at least what was reported, and at most one block more.
    EXPECT_GE(partial, doneAtBreak);
    EXPECT_LE(partial, doneAtBreak + static_cast<int64_t>(kTransferBlockSize));
    EXPECT_LT(partial, 50LL * 1024 * 1024);
    EXPECT_TRUE(down.CanClose());

    auto robot = MakeRobotClientFromConfig();
    int64_t firstProgress = -1;
    // The robot client downloads directly, so the first progress value shows where the transfer
    // started.
    robot->OnTransmitState = [&](TRobotTcpClient&, int64_t, int64_t done) {
        if (firstProgress < 0) firstProgress = done;
    };
    EXPECT_EQ(robot->DownloadFile(target + "big50.bin", "", rows[0].FileKey), 10);
    // A first progress value close to the partial size, not near zero, shows the download resumed
    // from the file on disk.
    EXPECT_GT(firstProgress, partial - 16 - 1);  // resumed, not from the start
    EXPECT_EQ(fs::file_size(target + "big50.bin"), 50ULL * 1024 * 1024);
}

}  // namespace
}  // namespace zt
