/*
 * Tests TShowFolder and TShowFiles against a scripted local peer that answers each request with
 * the next prepared frame. Each test checks the request bytes the peer received and how the
 * replies fill tree nodes or list rows. RecordingPrompter keeps every info and error message as
 * text and answers yes or Ok to any question, so tests can assert exactly which errors were shown.
 * PeerClient hands each model a factory for fresh TCP clients aimed at the peer, carrying the "ID"
 * encrypt id that kPrefix expects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/models.h"
#include "protocol/robot_client.h"
#include "scripted_peer.h"

namespace zt {
namespace {

// Messages are stored in arrival order as "info caption: text" or "error caption: text".
class RecordingPrompter : public Prompter {
public:
    std::vector<std::string> log;
    void Info(const std::string& c, const std::string& t) override { log.push_back("info " + c + ": " + t); }
    void Error(const std::string& c, const std::string& t) override { log.push_back("error " + c + ": " + t); }
    bool YesNo(const std::string&, const std::string&) override { return true; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Ok; }
};

// The lambda captures the port by value, not the peer, and builds a new client on each call; the
// 5000 read timeout bounds how long a test can hang.
TRobotClientFactory PeerClient(const test::TScriptedPeer& peer) {
    int port = peer.Port();
    return [port] {
        auto c = std::make_unique<TRobotTcpClient>(false);
        c->SetHost("127.0.0.1");
        c->SetPort(port);
        c->SetReadTimeout(5000);
        c->SetUserEncryptId("ID");
        return c;
    };
}

// The encrypt-id tag from the "ID" set in PeerClient, which every expected request carries.
const std::string kPrefix = "[EncryptCode]ID[/EncryptCode]";

// The first request (code 69) gets an empty reply, so GetSubFolders asks again with code 64 and
// builds the owner-folder tree from that answer. Both requests carry folder 0 for this owner node.
// The nested folder 5 becomes a grandchild, and the model records owner 7 with folder -1.
TEST(ShowFolder, EmptyTopLevelAsksForTheOwnerFolders) {
    test::TScriptedPeer peer;
    peer.ServeReply(test::ReplyFrame('P', ""));
    peer.ServeReply(test::ReplyFrame('P',
                                     "<X><Item><Childs><F Id=\"4\"><Path>Docs</Path><Childs>"
                                     "<F Id=\"5\"><Path>Old</Path></F></Childs></F></Childs></Item></X>"));
    RecordingPrompter prompter;
    TShowFolder show(prompter, 1, PeerClient(peer));
    TTreeNodes nodes;
    TTreeNode* owner = nodes.Add(nullptr, "Me", 1, 1, 0);
    show.GetSubFolders(nodes, owner, 7);
    // The streamed message is evaluated only when the log is not empty, so at(0) cannot throw.
    EXPECT_TRUE(prompter.log.empty()) << prompter.log.at(0);
    EXPECT_EQ(peer.Received(0), test::RequestBytes(69, kPrefix, 7, 0));
    EXPECT_EQ(peer.Received(1), test::RequestBytes(64, kPrefix, 7, 0));
    ASSERT_EQ(owner->Children.size(), 1u);
    EXPECT_EQ(owner->Children[0]->Text, "Docs");
    EXPECT_EQ(owner->Children[0]->ImageIndex, kFolderImageFromOwnerFolders);
    EXPECT_EQ(owner->Children[0]->Children.at(0)->Data, 5);
    EXPECT_EQ(show.FOwnerId, 7);
    EXPECT_EQ(show.FFolderId, -1);
}

// Each GetSubFolders call consumes the next reply. ChildNum 3 marks A as having sub-folders, while
// B with no count is marked fetched. An 'R' frame shows its text as an error. Truncated XML shows
// an "XML error" and leaves the two children in place.
TEST(ShowFolder, SubFoldersAndRefusals) {
    test::TScriptedPeer peer;
    peer.ServeReply(
        test::ReplyFrame('P', "<L><F Id=\"12\" ChildNum=\"3\"><Path>A</Path></F><F Id=\"13\"><Path>B</Path></F></L>"));
    peer.ServeReply(test::ReplyFrame('R', "no rights"));
    peer.ServeReply(test::ReplyFrame('P', "<L><F Id="));
    RecordingPrompter prompter;
    TShowFolder show(prompter, 2, PeerClient(peer));
    TTreeNodes nodes;
    TTreeNode* folder = nodes.Add(nullptr, "Docs", 11, 6, 0);
    show.GetSubFolders(nodes, folder, 7);
    // The folder's id 11 is sent in the request, unlike the owner node, for which 0 was sent.
    EXPECT_EQ(peer.Received(0), test::RequestBytes(69, kPrefix, 7, 11));
    ASSERT_EQ(folder->Children.size(), 2u);
    EXPECT_EQ(folder->Children[0]->ImageIndex, kFolderImageHasSubFolders);
    EXPECT_EQ(folder->Children[1]->ImageIndex, kFolderImageFetched);

    show.GetSubFolders(nodes, folder, 7);
    ASSERT_EQ(prompter.log.size(), 1u);
    EXPECT_EQ(prompter.log[0], "error 提示: no rights");
    show.GetSubFolders(nodes, folder, 7);
    ASSERT_EQ(prompter.log.size(), 2u);
    EXPECT_EQ(prompter.log[1].rfind("error 提示: XML error", 0), 0u) << prompter.log[1];
    EXPECT_EQ(folder->Children.size(), 2u);

    // Nobody listening: the connection error is shown.
    TShowFolder unreachable(prompter, 1, [] {
        auto c = std::make_unique<TRobotTcpClient>(false);
        c->SetHost("127.0.0.1");
        c->SetPort(1);
        return c;
    });
    // Nothing answers on port 1 at the loopback address, so the connection fails and exactly one
    // more error is logged.
    unreachable.GetSubFolders(nodes, folder, 7);
    EXPECT_EQ(prompter.log.size(), 3u);
}

// Docs already holds a Drafts node from the owner tree. Fetching it again replaces that child with
// the reply's copy marked fetched, instead of adding a second one. The empty second reply then
// clears all children without any prompt.
TEST(ShowFolder, FetchingAFolderFromTheOwnerTreeReplacesItsSubFoldersInsteadOfAddingThemTwice) {
    test::TScriptedPeer peer;
    peer.ServeReply(test::ReplyFrame('P', "<L><F Id=\"5\"><Path>Drafts</Path></F></L>"));
    peer.ServeReply(test::ReplyFrame('P', ""));
    RecordingPrompter prompter;
    TShowFolder show(prompter, 1, PeerClient(peer));
    TTreeNodes nodes;
    TTreeNode* docs = nodes.Add(nullptr, "My Documents", 4, kFolderImageFromOwnerFolders, 0);
    nodes.Add(docs, "Drafts", 5, kFolderImageFromOwnerFolders, 0);
    show.GetSubFolders(nodes, docs, 7);
    ASSERT_EQ(docs->Children.size(), 1u);
    EXPECT_EQ(docs->Children[0]->Text, "Drafts");
    EXPECT_EQ(docs->Children[0]->ImageIndex, kFolderImageFetched);
    // The last sub-folder was removed on the server: the tree follows.
    show.GetSubFolders(nodes, docs, 7);
    EXPECT_TRUE(docs->Children.empty());
    EXPECT_TRUE(prompter.log.empty());
}

// One '<' frame holds both rows. The folder row Sub is placed first, and a.txt's 2048 bytes show
// as "3" in the size column.
TEST(ShowFiles, ListsTheFolder) {
    test::TScriptedPeer peer;
    peer.ServeReply(test::ReplyFrame('<', "5*0*a.txt*bob*False*2048\r\n9*0*Sub**True*0\r\n"));
    TShowFiles files(PeerClient(peer));
    TListItems rows;
    files.Init(7, rows, 42);
    files.GetFileList();
    EXPECT_EQ(peer.Received(0),
              test::RequestBytes(
                  40, kPrefix + "[OwnerId]7[/OwnerId][FolderId]42[/FolderID][IsIncludeSize]True[/IsIncludeSize]"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Caption, "Sub");
    EXPECT_EQ(rows[1].SubItems.at(1), "3");
}

}  // namespace
}  // namespace zt
