// ztserver end to end at the wire level: sign-in, listings, transfers with resume, versions, locks,
// approval, deletes, paths, limits, persistence, TLS, concurrency and bad input.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "common/datetime.h"
#include "common/tagtext.h"
#include "common/vocabulary.h"
#include "srv_util.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

using namespace zt;
using namespace zt::test;

namespace {

// Owner ids that the seeded data must hold. The request bodies below also spell them out as
// literal tags, such as [OwnerId]2, [OwnerId]4 and [OwnerId]100001, so changing a constant means
// changing those strings too.
constexpr int64_t kDemoUser = 2;  // "demo"
constexpr int64_t kEngineering = 100001;
constexpr int64_t kSales = 100003;
constexpr int64_t kBobUser = 4;

// Deterministic test content. The seed is spread by one multiplication, then each byte comes from
// the next step of a 32-bit linear congruential generator. A given (n, seed) always yields the
// same bytes, so a test can rebuild what it uploaded and compare. Bytes can be zero or above 127,
// so the content is binary. Unsigned wrap-around is defined, so the overflowing arithmetic is
// intended.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        // The high byte is kept because the low bits of a generator with a power-of-two modulus
        // repeat with short periods.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Id of a folder named name in an owner-folders or sub-folders XML reply.
int64_t FolderIdIn(const std::string& xml, const std::string& name) {
    std::smatch m;
    // Matches the first Folder element whose Path is exactly name right after its opening tag, at
    // any depth of nesting, so a nested folder such as Drafts is found too. It returns -1 when
    // nothing matches, which the delete tests use to check that a folder is gone.
    std::regex re("<Folder Id=\"(\\d+)\"[^>]*><Path>" + name + "</Path>");
    if (!std::regex_search(xml, m, re)) return -1;
    return std::stoll(m[1]);
}

// Parses each part that srv::SplitAny yields for the separators slash and backslash as an int64.
// std::stoll throws on a part that is not a number, which ends the test with an error.
std::vector<int64_t> SplitInt64Ids(const std::string& text) {
    std::vector<int64_t> out;
    for (auto& part : srv::SplitAny(text, "/\\")) out.push_back(std::stoll(part));
    return out;
}

int64_t KeyInListing(const std::string& lines, const std::string& name) {
    std::smatch m;
    std::regex re("(^|\\n)(\\d+)\\*[-0-9]*\\*" + name + "\\*");
    if (!std::regex_search(lines, m, re)) return -1;
    return std::stoll(m[2]);
}

// One server process is shared by every test of the suite, and each test signs in fresh as demo.
// Tests therefore see each other's uploads and changes, which is why they use distinct names and
// relative folders and restore anything they alter.
class ServerWire : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new ZtServerProcess(true, false, 1500);
        ASSERT_TRUE(server_->Start()) << server_->Error();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        t_.port = server_->Port();
        demo_ = WireLogin(t_, "demo", "demo");
        ASSERT_FALSE(demo_.empty());
        // demo_ is the raw session that the Wire helpers take. S_ is its tag text, which bodies
        // prepend to ask as demo.
        S_ = SessionPrefix(demo_);
    }
    // Looks up a folder of an owner by its exact path text in the owner-folders reply. It returns
    // -1 when the caller has no access or there is no such folder.
    int64_t OwnerFolder(int64_t owner, const std::string& name) {
        auto r = WireText(t_, CMD_GetOwnerFolders, S_, static_cast<int32_t>(owner));
        return FolderIdIn(r.text, name);
    }
    // Returns only the reply text of the sized text listing, under demo's session unless another
    // is given. A refusal therefore shows as its message, which the "no power" check relies on.
    std::string Listing(int64_t owner, int64_t folder, const std::string& session = "") {
        return WireText(t_, CMD_GetFolderFilesText,
                        SessionPrefix(session.empty() ? demo_ : session) + "[OwnerId]" + std::to_string(owner) +
                            "[/OwnerId][FolderId]" + std::to_string(folder) +
                            "[/FolderID][IsIncludeSize]True[/IsIncludeSize]")
            .text;
    }
    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so the process lives across all
    // ServerWire tests.
    static ZtServerProcess* server_;
    WireTarget t_;
    std::string demo_, S_;
};
ZtServerProcess* ServerWire::server_ = nullptr;

TEST_F(ServerWire, SignInAcceptedRefusedAndDisabled) {
    // Each case expects a reply type: 'V' for accepted, 'R' for refused and 'X' for the disabled
    // account carol. DEMO is accepted, so names match without regard to case, and an empty
    // password is refused.
    struct Case {
        const char* name;
        const char* password;
        char type;
    } cases[] = {{"demo", "demo", 'V'}, {"DEMO", "demo", 'V'},   {"admin", "admin", 'V'}, {"demo", "wrong", 'R'},
                 {"nobody", "x", 'R'},  {"carol", "carol", 'X'}, {"demo", "", 'R'}};
    for (auto& c : cases) {
        auto r =
            WireText(t_, CMD_Login, std::string("[Name]") + c.name + "[/Name][PassWord]" + c.password + "[/PassWord]");
        EXPECT_EQ(r.type, c.type) << c.name << "/" << c.password << ": " << r.text;
        // An accepted sign-in carries a 32-character session in UserId, a positive numeric id in
        // UserId2 and a display name. A refusal still carries message text.
        if (c.type == 'V') {
            EXPECT_EQ(GetTagValue(r.text, "UserId").size(), 32u);
            EXPECT_GT(std::stoll(GetTagValue(r.text, "UserId2")), 0);
            EXPECT_FALSE(GetTagValue(r.text, "UserName").empty());
        } else {
            EXPECT_FALSE(r.text.empty());
        }
    }
    // Status and address-test requests need no session and answer with type 'P'.
    EXPECT_EQ(WireText(t_, CMD_GetServerStatus, "").type, 'P');
    EXPECT_EQ(WireText(t_, CMD_IpTest, "").type, 'P');
}

TEST_F(ServerWire, OrganisationAndFolderListings) {
    auto org = WireText(t_, CMD_GetOrgStructure, "[userinfo]" + S_ + "[/userinfo][language]1[/language]");
    ASSERT_EQ(org.type, 'P');
    // These strings must match the seeded organisation exactly, attributes and their order
    // included: the root group with id 100000, a Design group and demo as a member.
    EXPECT_NE(org.text.find("<GroupItem Name=\"Demo Company\" Id=\"100000\">"), std::string::npos);
    EXPECT_NE(org.text.find("Name=\"Design\""), std::string::npos);
    EXPECT_NE(org.text.find("<Member Id=\"2\" Name=\"Demo User\""), std::string::npos);

    auto top = WireText(t_, CMD_GetOwnerFolders, S_, kDemoUser);
    ASSERT_EQ(top.type, 'P');
    int64_t myDocs = FolderIdIn(top.text, "My Documents");
    ASSERT_GT(myDocs, 1);
    EXPECT_GT(FolderIdIn(top.text, "Drafts"), 1);  // nested under Childs

    auto atTop = WireText(t_, CMD_GetSubFolders, S_, kDemoUser, 0);
    EXPECT_EQ(atTop.type, 'P');
    EXPECT_EQ(atTop.text, "");  // the client then asks command 64
    auto subs = WireText(t_, CMD_GetSubFolders, S_, kDemoUser, static_cast<int32_t>(myDocs));
    ASSERT_EQ(subs.type, 'P');
    // Expects ChildNum 0 on Drafts, which has no folders beneath it.
    EXPECT_NE(subs.text.find("ChildNum=\"0\"><Path>Drafts</Path>"), std::string::npos);

    std::string lines = Listing(kDemoUser, myDocs);
    // In the text listing a folder line has an empty field and True where a document line has
    // False: compare *Drafts**True*0 with *big.bin**False*200000 further down.
    EXPECT_NE(lines.find("*Drafts**True*0"), std::string::npos);
    EXPECT_GT(KeyInListing(lines, "notes.txt"), 0);
    // The XML listing gives each file with its folder path in front, not the bare name.
    auto xml = WireText(t_, CMD_LoadFolderFiles,
                        S_ + "[FolderId]" + std::to_string(myDocs) + "[/FolderId][OwnerId]2[/OwnerId]");
    ASSERT_EQ(xml.type, 'P');
    EXPECT_NE(xml.text.find(">My Documents/notes.txt</File>"), std::string::npos);

    // Group spaces of the user's groups are reachable, other people's spaces are not.
    EXPECT_EQ(WireText(t_, CMD_GetOwnerFolders, S_, kEngineering).type, 'P');
    // The text listing of another user's space answers with the text "no power" rather than an
    // error type, and the folder reply and a bogus session both get a type other than 'P'.
    EXPECT_EQ(Listing(kBobUser, 0), "no power");
    EXPECT_NE(WireText(t_, CMD_GetOwnerFolders, S_, kBobUser).type, 'P');
    EXPECT_NE(WireText(t_, CMD_GetOwnerFolders, "[EncryptCode]bogus[/EncryptCode]", kDemoUser).type, 'P');
}

TEST_F(ServerWire, UploadDownloadRoundTripKeepsContentAndTime) {
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    ASSERT_GT(projects, 1);
    std::string data = Pattern(200000, 1);
    // A fixed client time, so that the listing and the download can be checked for the client's
    // modification time exactly, not the server's.
    int64_t ticks = DateTimeToTicks(EncodeDateTime(2024, 1, 31, 14, 25, 30));
    auto up = WireUploadFile(t_, demo_, kDemoUser, projects, "", "C:\\local\\big.bin", data, ticks);
    ASSERT_EQ(up.code, 3);
    ASSERT_GT(up.key, 0);
    std::string lines = Listing(kDemoUser, projects);
    EXPECT_EQ(KeyInListing(lines, "big.bin"), up.key);  // the local path is cut to the name
    EXPECT_NE(lines.find("*" + std::to_string(ticks) + "*big.bin**False*200000"), std::string::npos);
    auto down = WireDownloadFile(t_, demo_, up.key);
    ASSERT_EQ(down.code, 10);
    EXPECT_EQ(down.ticks, ticks);
    // 65520 is 0xFFF0, the same end mark the stall test reads after a whole download.
    EXPECT_EQ(down.trailer, 65520);
    EXPECT_EQ(down.data, data);

    // Same name, size and time: unchanged (16), same key. Other content: a new version, same key.
    auto same = WireUploadFile(t_, demo_, kDemoUser, projects, "", "big.bin", data, ticks);
    EXPECT_EQ(same.code, 16);
    EXPECT_EQ(same.key, up.key);
    std::string v2 = Pattern(1000, 2);
    // A later time and different content give a new version under the same key. Version 1 below
    // still returns the first upload.
    auto up2 = WireUploadFile(t_, demo_, kDemoUser, projects, "", "big.bin", v2, ticks + 1000000000);
    ASSERT_EQ(up2.code, 3);
    EXPECT_EQ(up2.key, up.key);
    EXPECT_EQ(WireDownloadFile(t_, demo_, up.key).data, v2);
    // Earlier versions stay reachable.
    EXPECT_EQ(WireDownloadFile(t_, demo_, up.key, "[IsReplace]True[/IsReplace][VersionId]1[/VersionId]").data, data);

    // Sub-folders are created from the relative folder.
    auto deep = WireUploadFile(t_, demo_, kDemoUser, projects, "a\\b/c\\", "deep.txt", "deep", ticks);
    ASSERT_EQ(deep.code, 3);
    auto path = WireText(t_, CMD_GetServerPath,
                         S_ + "[FileKey]" + std::to_string(deep.key) + "[/FileKey][IsFolder]False[/IsFolder]");
    EXPECT_EQ(GetTagValue(path.text, "PathStr"), "Demo User/Projects/a/b/c/deep.txt");
    // PathIdStr lists the folder ids from Projects down to c: four ids, the first Projects and the
    // last c, which is then asked for with IsFolder True.
    auto ids = SplitInt64Ids(GetTagValue(path.text, "PathIdStr"));
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], projects);
    auto fpath = WireText(t_, CMD_GetServerPath,
                          S_ + "[FileKey]" + std::to_string(ids[3]) + "[/FileKey][IsFolder]True[/IsFolder]");
    EXPECT_EQ(GetTagValue(fpath.text, "PathStr"), "Demo User/Projects/a/b/c");
}

TEST_F(ServerWire, UploadResumesAfterACutConnection) {
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    std::string data = Pattern(300000, 3);
    int64_t ticks = DateTimeToTicks(EncodeDateTime(2023, 5, 6, 7, 8, 9));
    {
        TTcpConnection c;
        WireOpenFile(c, t_, 1,
                     S_ + "[DestOwnerId]2[/DestOwnerId][DestFolderId]" + std::to_string(projects) +
                         "[/DestFolderId][SubFolderName][/SubFolderName][Size]300000[/Size][PathAndName]resume.bin"
                         "[/PathAndName][ModifyDate]" +
                         std::to_string(ticks) + "[/ModifyDate]");
        // A new name gets answer 3 and a resume point of 0. The second number is read only to keep
        // the stream in step.
        ASSERT_EQ(c.ReadInt32BE(), 3);
        EXPECT_EQ(c.ReadInt64BE(), 0);
        c.ReadInt64BE();
        // The client sends its start offset and total size before the data. Only a third of the
        // data goes out before the cut.
        c.WriteInt64BE(0);
        c.WriteInt64BE(300000);
        c.WriteAll(data.data(), 100000);
        c.Close();  // cut mid-transfer
    }
    // Gives the server time to notice the closed connection before the second upload asks where to
    // resume.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(KeyInListing(Listing(kDemoUser, projects), "resume.bin"), -1);  // nothing stored yet
    auto up = WireUploadFile(t_, demo_, kDemoUser, projects, "", "resume.bin", data, ticks);
    ASSERT_EQ(up.code, 3);
    // The second upload of the same name, size and time resumes at the 100000 bytes that arrived
    // before the cut.
    EXPECT_EQ(up.resumedFrom, 100000);
    EXPECT_EQ(WireDownloadFile(t_, demo_, up.key).data, data);
}

TEST_F(ServerWire, DownloadResumesFromTheClientsProposal) {
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    std::string data = Pattern(5000, 4);
    auto up = WireUploadFile(t_, demo_, kDemoUser, projects, "", "part.bin", data, 1);
    ASSERT_EQ(up.code, 3);
    auto d = WireDownloadFile(t_, demo_, up.key, "", data.substr(0, 1000));
    // With a correct prefix of 1000 bytes offered, the server resumes at 992, and the received
    // data still equals the whole file. Flipping byte 990, inside the resumed range, makes it
    // start from 0.
    EXPECT_EQ(d.offset, 992);
    EXPECT_EQ(d.data, data);
    std::string wrong = data.substr(0, 1000);
    wrong[990] ^= 1;  // the check value no longer matches: from 0
    auto d2 = WireDownloadFile(t_, demo_, up.key, "", wrong);
    EXPECT_EQ(d2.offset, 0);
    EXPECT_EQ(d2.data, data);
}

// A stored file that lost bytes since it was recorded: what is there is sent, then a trailer the client
// rejects, for a small file (sent in one piece with its numbers) as for a large one (sent from the file).
TEST_F(ServerWire, AStoredFileShorterThanItsRecordEndsWithARejectedTrailer) {
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    for (size_t size : {size_t{3000}, size_t{300000}}) {
        const std::string name = "shrunk" + std::to_string(size) + ".bin";
        const std::string data = Pattern(size, 7);
        auto up = WireUploadFile(t_, demo_, kDemoUser, projects, "", name, data, 1);
        ASSERT_EQ(up.code, 3);
        // The blob named from the key with -1 appended holds the content just uploaded. Truncating
        // it to half leaves the record claiming the full size.
        const std::string blob = server_->DataDir() + "/blobs/" + std::to_string(up.key) + "-1";
        ASSERT_EQ(truncate(blob.c_str(), static_cast<off_t>(size / 2)), 0) << blob;
        TTcpConnection c;
        WireOpenFile(c, t_, 2, S_ + "[FileKey]" + std::to_string(up.key) + "[/FileKey][language]1[/language]");
        // Only the low byte of the first answer is compared with 10.
        ASSERT_EQ(c.ReadInt32BE() & 0xFF, 10);
        // Skips the line that follows the answer code.
        c.ReadLine();
        // A zero offset and length: no resume proposal, so the server sends from the start.
        c.WriteInt64BE(0);
        c.WriteInt64BE(0);
        EXPECT_EQ(c.ReadInt64BE(), 0);
        EXPECT_EQ(c.ReadInt64BE(), static_cast<int64_t>(size));  // the recorded size
        std::string rest;
        // Reads until the server closes, which throws. Everything received before the close is
        // kept in rest.
        try {
            char buf[65536];
            for (;;) rest.append(buf, c.ReadAtLeast(buf, 1, sizeof buf));
        } catch (const std::exception&) {  // the server closes after the trailer
        }
        // Half the file, then four trailer bytes. For example, 1500 + 4 = 1504 bytes for the
        // 3000-byte file.
        ASSERT_EQ(rest.size(), size / 2 + 4) << size;
        EXPECT_TRUE(rest.compare(0, size / 2, data, 0, size / 2) == 0) << size;
        // The trailer here is 00 00 FF FF, not the 0xFFF0 end mark of a whole transfer, so the
        // client can tell the copy is incomplete.
        EXPECT_EQ(rest.substr(size / 2), std::string("\0\0\xFF\xFF", 4)) << size;
    }
}

TEST_F(ServerWire, LockCheckInAndApprovalRules) {
    std::string alice = WireLogin(t_, "alice", "alice");
    ASSERT_FALSE(alice.empty());
    int64_t specs = OwnerFolder(kEngineering, "Standards");
    std::string lines = Listing(kEngineering, specs);
    int64_t design = KeyInListing(lines, "design.txt");
    int64_t pdf = KeyInListing(lines, "report.pdf");
    ASSERT_GT(design, 0);
    EXPECT_NE(lines.find("*design.txt*Alice*False*"), std::string::npos);  // checked out by Alice
    // Sends a command by number under the given session and returns the reply text. For these
    // commands the text is a result code.
    auto num = [&](int cmd, const std::string& session, const std::string& body) {
        return WireText(t_, cmd, SessionPrefix(session) + body).text;
    };
    std::string designKey = "[FileKey]" + std::to_string(design) + "[/FileKey]";
    // demo is refused with 14 on each write to design.txt, which Alice holds checked out: lock
    // commands 76 and 75 with IsCancel, command 144, a new version, and a download asking for
    // check-out. A plain download still succeeds.
    EXPECT_EQ(num(76, demo_, designKey), "14");
    EXPECT_EQ(num(75, demo_, designKey + "[IsCancel]True[/IsCancel]"), "14");
    EXPECT_EQ(num(144, demo_, "[OwnerId]100001[/OwnerId]" + designKey), "14");
    EXPECT_EQ(WireUploadVersion(t_, demo_, design, "x", 1).first, 14);
    EXPECT_EQ(WireDownloadFile(t_, demo_, design, "[IsCheckout]True[/IsCheckout][IsReplace]True[/IsReplace]").code, 14);
    EXPECT_EQ(WireDownloadFile(t_, demo_, design).code, 10);  // reading stays allowed

    std::string pdfKey = "[FileKey]" + std::to_string(pdf) + "[/FileKey]";
    // A check-in of report.pdf while demo holds no lock gets 35. demo's lock with 76 then answers
    // 1, and again 1 when repeated by the holder, while Alice is refused with 14.
    EXPECT_EQ(WireUploadVersion(t_, demo_, pdf, "v2", 1, "[IsCheckin]True[/IsCheckin]").first, 35);
    EXPECT_EQ(num(76, demo_, pdfKey), "1");
    EXPECT_EQ(num(76, demo_, pdfKey), "1");  // again by the holder
    EXPECT_EQ(num(76, alice, pdfKey), "14");
    auto same = WireDownloadFile(t_, demo_, pdf);
    // Checking in the bytes already stored ends with 16, unchanged, as a plain upload of the same
    // content does.
    EXPECT_EQ(WireUploadVersion(t_, demo_, pdf, same.data, 1, "[IsCheckin]True[/IsCheckin]").final, 16);
    // A real check-in answers 3 at both steps and releases demo's lock, so Alice can then lock and
    // cancel. The download shows the new content.
    auto ci = WireUploadVersion(t_, demo_, pdf, "%PDF new", 5, "[IsCheckin]True[/IsCheckin]");
    EXPECT_EQ(ci.first, 3);
    EXPECT_EQ(ci.final, 3);
    EXPECT_EQ(num(76, alice, pdfKey), "1");  // the check-in released the lock
    EXPECT_EQ(num(75, alice, pdfKey + "[IsCancel]True[/IsCancel]"), "1");
    EXPECT_EQ(WireDownloadFile(t_, demo_, pdf).data, "%PDF new");
    EXPECT_EQ(num(51, demo_, "[fileKey]" + std::to_string(pdf) + "[/fileKey]"), "10");
    EXPECT_EQ(num(77, demo_, pdfKey), "5");

    // Changes in the approval folder wait for approval.
    int64_t reviews = OwnerFolder(kEngineering, "Reviews");
    int64_t review = KeyInListing(Listing(kEngineering, reviews), "review.txt");
    ASSERT_GT(review, 0);
    // In the approval folder a new version is held back. It gets 29 at both steps, command 46
    // answers 1 for it, and a further version while one waits gets 30. Downloads still give the
    // old content.
    auto ap = WireUploadVersion(t_, demo_, review, "changed", 1);
    EXPECT_EQ(ap.first, 29);
    EXPECT_EQ(ap.final, 29);
    EXPECT_EQ(num(46, demo_, "[Key]" + std::to_string(review) + "[/Key]"), "1");
    EXPECT_EQ(WireUploadVersion(t_, demo_, review, "again", 1).first, 30);
    EXPECT_NE(WireDownloadFile(t_, demo_, review).data, "changed");  // not current until approved
}

TEST_F(ServerWire, DeletesOfFilesAndFolders) {
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    // The relative folder trash is created by this upload itself.
    auto up = WireUploadFile(t_, demo_, kDemoUser, projects, "trash", "gone.txt", "bye", 1);
    ASSERT_EQ(up.code, 3);
    std::string key = "[FileKey]" + std::to_string(up.key) + "[/FileKey]";
    // Deleting with an owner id that is not the document's owner answers 8. Deleting an already
    // deleted document also answers 8, and a deleted document downloads as 8.
    EXPECT_EQ(WireText(t_, CMD_DeleteFile, S_ + "[OwnerId]4[/OwnerId]" + key).text, "8");  // wrong owner
    EXPECT_EQ(WireText(t_, CMD_DeleteFile, S_ + "[OwnerId]2[/OwnerId]" + key).text, "1");
    EXPECT_EQ(WireDownloadFile(t_, demo_, up.key).code, 8);
    EXPECT_EQ(WireText(t_, CMD_DeleteFile, S_ + "[OwnerId]2[/OwnerId]" + key).text, "8");
    int64_t trash =
        FolderIdIn(WireText(t_, CMD_GetSubFolders, S_, kDemoUser, static_cast<int32_t>(projects)).text, "trash");
    ASSERT_GT(trash, 1);
    // A document one level deeper under trash shows that deleting a folder also removes what its
    // sub-folders hold.
    auto up2 = WireUploadFile(t_, demo_, kDemoUser, trash, "inner", "x.txt", "x", 1);
    ASSERT_EQ(up2.code, 3);
    EXPECT_EQ(
        WireText(t_, CMD_DeleteFolder, S_ + "[OwnerId]2[/OwnerId][FolderId]" + std::to_string(trash) + "[/FolderId]")
            .text,
        "1");
    EXPECT_EQ(WireDownloadFile(t_, demo_, up2.key).code, 8);
    EXPECT_EQ(FolderIdIn(WireText(t_, CMD_GetSubFolders, S_, kDemoUser, static_cast<int32_t>(projects)).text, "trash"),
              -1);
    // A second delete of the same folder answers 18, the same code an upload into an unknown
    // folder gets.
    EXPECT_EQ(
        WireText(t_, CMD_DeleteFolder, S_ + "[OwnerId]2[/OwnerId][FolderId]" + std::to_string(trash) + "[/FolderId]")
            .text,
        "18");
    // A folder holding a document checked out by someone else is not deleted.
    int64_t specs = OwnerFolder(kEngineering, "Standards");
    EXPECT_EQ(WireText(t_, CMD_DeleteFolder,
                       S_ + "[OwnerId]100001[/OwnerId][FolderId]" + std::to_string(specs) + "[/FolderId]")
                  .text,
              "19");
}

TEST_F(ServerWire, ListingsAndLookupsFollowEveryChange) {
    // The server keeps its answers (documents, versions, a folder's list) between requests: each
    // answer here follows a change made just before.
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    ASSERT_EQ(WireUploadFile(t_, demo_, kDemoUser, projects, "kept", "a.txt", "one", 1).code, 3);
    int64_t kept =
        FolderIdIn(WireText(t_, CMD_GetSubFolders, S_, kDemoUser, static_cast<int32_t>(projects)).text, "kept");
    ASSERT_GT(kept, 1);
    // The batch list of the kept folder. Its F tag holds one entry per document with size Sz, path
    // P and, once deleted, D.
    auto list = [&] {
        return GetTagValue(WireText(t_, CMD_GetDownloadFiles,
                                    "[SourceOwnerId]2[/SourceOwnerId][SourceFolderId]" + std::to_string(kept) +
                                        "[/SourceFolderId]" + S_)
                               .text,
                           "F", false);
    };
    const int64_t a = KeyInListing(Listing(kDemoUser, kept), "a.txt");
    ASSERT_GT(a, 0);
    EXPECT_EQ(WireDownloadFile(t_, demo_, a).data, "one");
    // Each check runs right after a change. A stale answer kept from before would show the old
    // size 3 or miss b.txt.
    EXPECT_NE(list().find("[Sz]3[/Sz][P]Projects/kept/a.txt[/P]"), std::string::npos) << list();

    EXPECT_EQ(WireUploadVersion(t_, demo_, a, "second", 2).final, 3);
    EXPECT_EQ(WireDownloadFile(t_, demo_, a).data, "second");
    EXPECT_NE(list().find("[Sz]6[/Sz][P]Projects/kept/a.txt[/P]"), std::string::npos) << list();

    ASSERT_EQ(WireUploadFile(t_, demo_, kDemoUser, kept, "", "b.txt", "bee", 1).code, 3);
    EXPECT_NE(list().find("kept/b.txt"), std::string::npos) << list();

    EXPECT_EQ(
        WireText(t_, CMD_DeleteFile, S_ + "[OwnerId]2[/OwnerId][FileKey]" + std::to_string(a) + "[/FileKey]").text,
        "1");
    EXPECT_EQ(WireDownloadFile(t_, demo_, a).code, 8);
    // A deleted document stays in the batch list, marked [D]True right after its path.
    EXPECT_NE(list().find("[P]Projects/kept/a.txt[/P][D]True[/D]"), std::string::npos) << list();
}

TEST_F(ServerWire, LimitsAndRefusals) {
    auto lim = WireText(t_, CMD_GetFileType, "");
    EXPECT_EQ(lim.freeInt, 200);
    EXPECT_EQ(GetTagValue(lim.text, "Count"), "1");
    EXPECT_EQ(GetTagValue(lim.text, "Type0"), "42");
    auto ul = WireText(t_, CMD_GetUploadLimit, "");
    EXPECT_EQ(GetTagValue(ul.text, "UploadLimitB"), "0");
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    // Each refused upload gets its code and no key: 7 for a bad session, 13 for another user's
    // space, and 18 for an unknown folder, in demo's space or a group's. It gets 100 for any
    // relative folder or name that climbs out with .., is absolute or a drive path, or ends as a
    // folder instead of a name.
    struct Case {
        std::string session;
        int64_t owner, folder;
        std::string sub, name;
        int code;
    } cases[] = {
        {"bogus", kDemoUser, projects, "", "a.txt", 7},
        {"", kBobUser, 0, "", "a.txt", 13},
        {"", kDemoUser, 999999, "", "a.txt", 18},
        {"", kDemoUser, projects, "..", "a.txt", 100},
        {"", kDemoUser, projects, "ok/../..", "a.txt", 100},
        {"", kDemoUser, projects, "/etc", "a.txt", 100},
        {"", kDemoUser, projects, "C:\\x", "a.txt", 100},
        {"", kDemoUser, projects, "", "..", 100},
        {"", kDemoUser, projects, "", "dir/", 100},
        {"", kSales, 999999, "", "a.txt", 18},
    };
    for (auto& c : cases) {
        auto up =
            WireUploadFile(t_, c.session.empty() ? demo_ : c.session, c.owner, c.folder, c.sub, c.name, "data", 1);
        EXPECT_EQ(up.code, c.code) << c.sub << " " << c.name;
        EXPECT_EQ(up.key, 0);
    }
    // Too large: refused before any data.
    TTcpConnection c;
    WireOpenFile(c, t_, 1,
                 S_ + "[DestOwnerId]2[/DestOwnerId][DestFolderId]" + std::to_string(projects) +
                     "[/DestFolderId][Size]999999999999[/Size][PathAndName]huge.bin[/PathAndName]");
    // The size is refused with 34 at the first answer, with a zero resume point, before any data
    // is sent.
    EXPECT_EQ(c.ReadInt32BE(), 34);
    EXPECT_EQ(c.ReadInt64BE(), 0);
    // Downloads and locks answer 7 for a bad session and 8 for an unknown key.
    EXPECT_EQ(WireDownloadFile(t_, "bogus", 1001).code, 7);
    EXPECT_EQ(WireDownloadFile(t_, demo_, 999999).code, 8);
    EXPECT_EQ(WireText(t_, CMD_LockFile, "[EncryptCode]bogus[/EncryptCode][FileKey]1001[/FileKey]").text, "7");
}

// Sends raw bytes and reports whether the server answered anything before closing.
std::string RawExchange(int port, const std::string& bytes, int waitMs = 3000) {
    // The input is sent whole and the write side shut, so the server sees end of stream right
    // after it. Bytes are then read one at a time until the close or the read timeout throws. The
    // result is whatever came before: empty means the server closed without answering.
    TTcpConnection c;
    c.SetReadTimeout(waitMs);
    c.Connect("127.0.0.1", port, false);
    c.WriteAll(bytes);
    c.ShutdownWrite();
    std::string got;
    try {
        for (;;) {
            char b[4096];
            c.ReadExact(b, 1);
            got.push_back(b[0]);
        }
    } catch (const TTransferError&) {
    }
    return got;
}

TEST_F(ServerWire, BadInputIsClosedOrAnsweredAndHarmsNothing) {
    // A request frame is the identifier line, a big-endian 32-bit length, and the rest.
    auto frame = [](uint32_t len, const std::string& rest) {
        return std::string("RIZOV /TCP/1.0\r\n") + Int32BE(static_cast<int32_t>(len)) + rest;
    };
    // A 16-byte header with fixed bytes. Each case varies the announced length or the four-byte
    // value after the header.
    std::string head(16, '\0');
    head[0] = 2;
    head[2] = 84;
    EXPECT_EQ(RawExchange(t_.port, frame(5, head)), "");                                  // length below 20
    EXPECT_EQ(RawExchange(t_.port, frame(0x7FFFFFF0u, head + Int32BE(0x7FFFFFDC))), "");  // oversized
    EXPECT_EQ(RawExchange(t_.port, frame(30, head + Int32BE(100))), "");                  // count beyond length
    EXPECT_EQ(RawExchange(t_.port, frame(40, head.substr(0, 7))), "");                    // truncated
    EXPECT_EQ(RawExchange(t_.port, "HELLO THERE\r\n"), "");
    EXPECT_EQ(RawExchange(t_.port, std::string(100000, 'A')), "");  // endless identifier line
    // A file-channel frame of two bytes holding a hex line without its closing mark is closed
    // without an answer.
    EXPECT_EQ(RawExchange(t_.port, std::string("RIZOV_FILE /TCP/1.0\r\n") + Int32BE(2) + "%_41"), "");
    // A wrong end mark is answered with the transmission message.
    std::string bad = RawExchange(t_.port, frame(20, head + Int32BE(1234)));
    EXPECT_NE(bad.size(), 0u);
    // An unknown command number gets reply type 'E' on an otherwise valid request.
    auto unknown = WireText(t_, 201, S_);
    EXPECT_EQ(unknown.type, 'E');
    // An unknown file-channel sub-command is refused.
    TTcpConnection c;
    WireOpenFile(c, t_, 77, S_);
    EXPECT_EQ(c.ReadInt32BE(), 21);
    // Truncated upload phase: the server keeps serving.
    {
        TTcpConnection u;
        WireOpenFile(u, t_, 1,
                     S_ + "[DestOwnerId]2[/DestOwnerId][DestFolderId]0[/DestFolderId][Size]100[/Size]"
                          "[PathAndName]t.bin[/PathAndName]");
        EXPECT_EQ(u.ReadInt32BE(), 3);
        u.ReadInt64BE();
        u.ReadInt64BE();
        // Five of the 100 announced bytes, then the close. The later requests show the server is
        // still serving.
        u.WriteAll(std::string(5, '\0'));
        u.Close();
    }
    // A silent client is dropped after the read timeout (1.5 s here), without blocking others.
    auto t0 = std::chrono::steady_clock::now();
    // This peer sends only the identifier line and would wait up to 10 s. The status request must
    // be answered meanwhile, and the whole exchange must end well before 8 s, near the read
    // timeout.
    std::thread slow([&] { RawExchange(t_.port, "RIZOV /TCP/1.0\r\n", 10000); });
    EXPECT_EQ(WireText(t_, CMD_GetServerStatus, "").type, 'P');
    slow.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    EXPECT_FALSE(WireLogin(t_, "demo", "demo").empty());
}

TEST(ServerLifecycle, PersistsAcrossRestartAndServesTls) {
    ZtServerProcess server(true, true);
    ASSERT_TRUE(server.Start()) << server.Error();
    // A TLS target. The same port also takes plain text, as checked after the restart.
    WireTarget t{.port = server.Port(), .tls = true};
    std::string s = WireLogin(t, "demo", "demo");
    ASSERT_FALSE(s.empty());
    std::string data = Pattern(70000, 9);
    auto up = WireUploadFile(t, s, kDemoUser, 0, "kept", "kept.bin", data, 42);
    ASSERT_EQ(up.code, 3);
    EXPECT_EQ(WireGet(t, "/QRLogin?opr=config").body, "1");
    // The port is read again after the restart, and the old session s is reused to show it
    // survived.
    ASSERT_TRUE(server.Restart()) << server.Error();
    t.port = server.Port();
    // The session and the document survive; the demo data is not seeded twice.
    auto down = WireDownloadFile(t, s, up.key);
    EXPECT_EQ(down.code, 10);
    EXPECT_EQ(down.data, data);
    EXPECT_EQ(down.ticks, 42);
    auto org = WireText(t, CMD_GetOrgStructure, "[userinfo]" + SessionPrefix(s) + "[/userinfo]");
    // Searching for a second Demo Company after the first must fail, showing the seed ran only
    // once.
    EXPECT_EQ(org.text.find("Demo Company", org.text.find("Demo Company") + 1), std::string::npos);
    // Plain text on the TLS port still works (the first byte decides).
    WireTarget plain{.port = server.Port()};
    EXPECT_EQ(WireText(plain, CMD_GetServerStatus, "").type, 'P');
    // Stop returns 0 for a clean exit of the process.
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ServerWire, ManyClientsAtOnce) {
    int64_t projects = OwnerFolder(kDemoUser, "Projects");
    // Each thread signs in, uploads content of its own size and seed into a shared relative
    // folder, and reads it back. Any exception or mismatch leaves ok below kClients.
    constexpr int kClients = 16;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            try {
                std::string s = WireLogin(t_, "demo", "demo");
                std::string data = Pattern(40000 + static_cast<size_t>(i) * 1000, 100 + i);
                // Distinct names keep the concurrent uploads from turning into versions of one
                // document.
                auto up = WireUploadFile(t_, s, kDemoUser, projects, "many", "f" + std::to_string(i) + ".bin", data, i);
                if (up.code == 3 && WireDownloadFile(t_, s, up.key).data == data) ++ok;
            } catch (const std::exception&) {
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), kClients);
}

TEST_F(ServerWire, WebEndpoints) {
    EXPECT_EQ(WireGet(t_, "/QRLogin?opr=config").body, "1");
    // The url endpoint returns a path whose page holds the usercode sign-in field.
    auto url = WireGet(t_, "/QRLogin?opr=url").body;
    auto page = WireGet(t_, url).body;
    EXPECT_NE(page.find("usercode"), std::string::npos);
    std::string token = WireQrSignIn(t_, "demo", "demo");
    // The QR sign-in token deciphers with key 1 to the same UserId and UserId2 tags a normal
    // sign-in returns. A wrong password gives an empty token.
    std::string plain = srv::CipherDecrypt(token, 1);
    EXPECT_EQ(GetTagValue(plain, "UserId2"), "2");
    EXPECT_EQ(GetTagValue(plain, "UserId").size(), 32u);
    EXPECT_EQ(WireQrSignIn(t_, "demo", "bad"), "");
    EXPECT_NE(WireGet(t_, "/user?opr=sc&userid=2").body.find("1,"), std::string::npos);
    // A PNG file's signature has PNG at bytes 1 to 3, and a BMP file starts with BM.
    EXPECT_EQ(WireGet(t_, "/static/clientLogo2.png").body.substr(1, 3), "PNG");
    EXPECT_EQ(WireGet(t_, "/static/watermark.bmp").body.substr(0, 2), "BM");
    EXPECT_EQ(WireGet(t_, "/nothing").status, 404);

    // The web token is demo's session with an R tag and the current time, enciphered with key 1.
    // The same token with an old time is refused further down, so the time is checked.
    std::string web =
        srv::CipherEncrypt("[R]5[/R][U]" + demo_ + "[/U][Dt]" + DateTimeToText(NowDateTime()) + "[/Dt]", 1);
    std::string added =
        WireGet(t_, "/folderadd?opr=new&st=c&uid=" + web + "&ownerid=2&fatherid=0&foldername=Web%20Made&rnd=1").body;
    // folderadd answers the new folder's id. Rename then uses that id, and OwnerFolder finds it
    // under its new name.
    ASSERT_GT(std::stoll(added), 1);
    EXPECT_EQ(WireGet(t_, "/folderrename?opr=rename&st=c&uid=" + web + "&ownerid=2&folderid=" + added +
                              "&foldername=Web%20Renamed&rnd=2")
                  .body,
              "ok");
    EXPECT_EQ(OwnerFolder(kDemoUser, "Web Renamed"), std::stoll(added));
    // Adding in another user's space answers text containing "privilege", a garbage token gets
    // "Invalid session", and a name of .. is not accepted.
    EXPECT_NE(
        WireGet(t_, "/folderadd?opr=new&st=c&uid=" + web + "&ownerid=4&fatherid=0&foldername=x").body.find("privilege"),
        std::string::npos);
    EXPECT_EQ(WireGet(t_, "/folderadd?opr=new&st=c&uid=garbage&ownerid=2&fatherid=0&foldername=x").body,
              "Invalid session");
    EXPECT_NE(WireGet(t_, "/folderadd?opr=new&st=c&uid=" + web + "&ownerid=2&fatherid=0&foldername=..").body, "ok");
    std::string stale = srv::CipherEncrypt("[R]5[/R][U]" + demo_ + "[/U][Dt]2001-01-01 00:00:00[/Dt]", 1);
    EXPECT_EQ(WireGet(t_, "/folderadd?opr=new&st=c&uid=" + stale + "&ownerid=2&fatherid=0&foldername=x").body,
              "Invalid session");
    auto prt = WireGet(t_, "/getPrtHtm?opr=page").body;
    EXPECT_NE(prt.find("function fillProperty()"), std::string::npos);
    EXPECT_NE(prt.find("function checkFilePrt()"), std::string::npos);
    EXPECT_NE(prt.find("id=\"isOK\""), std::string::npos);
    // getPower answers the document's rights as numbered tags for a valid session, and empty text
    // otherwise.
    EXPECT_NE(WireGet(t_, "/getPower?filekey=1001&uid=" + demo_).body.find("[34]Y[/34]"), std::string::npos);
    EXPECT_EQ(WireGet(t_, "/getPower?filekey=1001&uid=bogus").body, "");
}

TEST_F(ServerWire, LatestVersionsBatchListAndFolderTree) {
    int64_t myDocs = OwnerFolder(kDemoUser, "My Documents");
    // 41 creates the relative folders, refusing ".." and absolute ones.
    auto made = WireText(t_, CMD_CreateFolderTree,
                         S_ + "[OwnerId]2[/OwnerId][FolderId]" + std::to_string(myDocs) +
                             "[/FolderId][Folder]tree\\x\\\r\ntree\\y\\\r\n..\\evil\\\r\n/abs\r\n[/Folder]");
    // Four lines are sent and the answer is 2: tree\x and tree\y are made, while the .. line and
    // the absolute line are skipped, so no evil folder appears.
    EXPECT_EQ(made.text, "2");
    auto subs = WireText(t_, CMD_GetSubFolders, S_, kDemoUser, static_cast<int32_t>(myDocs)).text;
    EXPECT_GT(FolderIdIn(subs, "tree"), 1);
    EXPECT_EQ(FolderIdIn(subs, "evil"), -1);

    // 63: key*folder*ticks*name*path, with sub-folders on request.
    auto flat = WireText(t_, CMD_GetNewVer,
                         S_ + "[OwnerId]2[/OwnerId][FolderId]" + std::to_string(myDocs) +
                             "[/FolderID][IsIncludeSub]False[/IsIncludeSub]")
                    .text;
    // Each line ends with the folder path and CRLF. Without sub-folders, draft.txt, which lives in
    // Drafts, is absent.
    EXPECT_NE(flat.find("*notes.txt*My Documents/\r\n"), std::string::npos) << flat;
    EXPECT_EQ(flat.find("draft.txt"), std::string::npos);
    auto deep = WireText(t_, CMD_GetNewVer,
                         S_ + "[OwnerId]2[/OwnerId][FolderId]" + std::to_string(myDocs) +
                             "[/FolderID][IsIncludeSub]True[/IsIncludeSub]")
                    .text;
    EXPECT_NE(deep.find("*draft.txt*My Documents/Drafts/\r\n"), std::string::npos) << deep;

    // 66: the batch list with its filters.
    auto task = [&](const std::string& extra) {
        // Every call asks for demo's My Documents with sub-folders; extra adds filters. A MaxSize
        // of 0 still lists the 46-byte notes.txt, while 40 drops it and keeps the 35-byte
        // draft.txt.
        return WireText(t_, CMD_GetDownloadFiles,
                        "[TranStyle]2[/TranStyle][FF]2[/FF][SourceOwnerId]2[/SourceOwnerId][SourceFolderId]" +
                            std::to_string(myDocs) + "[/SourceFolderId][SubFolder]-1[/SubFolder]" + extra + S_)
            .text;
    };
    std::string all = task("[MinSize]0[/MinSize][MaxSize]0[/MaxSize]");
    std::string f = GetTagValue(all, "F", false);
    EXPECT_NE(f.find("[P]My Documents/Drafts/draft.txt[/P]"), std::string::npos) << all;
    EXPECT_NE(f.find("[Sz]46[/Sz]"), std::string::npos);
    EXPECT_NE(GetTagValue(all, "FolderInfo", false).find("My Documents/Drafts/"), std::string::npos);
    EXPECT_EQ(GetTagValue(all, "ErrorTxt"), "");
    // One type value in Dc_Types keeps budget.csv and drops notes.txt.
    std::string csv = task("[Dc_Types][Count]1[/Count][Ty0]" + std::to_string(0x637376) + "[/Ty0][/Dc_Types]");
    EXPECT_NE(csv.find("budget.csv"), std::string::npos);
    EXPECT_EQ(csv.find("notes.txt"), std::string::npos);
    std::string small = task("[MinSize]0[/MinSize][MaxSize]40[/MaxSize]");
    EXPECT_NE(small.find("draft.txt"), std::string::npos);  // 35 bytes
    EXPECT_EQ(small.find("notes.txt"), std::string::npos);  // 46 bytes
    // For another user's space the F tag is empty and ErrorTxt is set.
    auto denied =
        WireText(t_, CMD_GetDownloadFiles, "[SourceOwnerId]4[/SourceOwnerId][SourceFolderId]0[/SourceFolderId]" + S_)
            .text;
    EXPECT_EQ(GetTagValue(denied, "F"), "");
    EXPECT_FALSE(GetTagValue(denied, "ErrorTxt").empty());

    // 54 takes the key enciphered; 72 and 49/50 name and description.
    int64_t notes = KeyInListing(Listing(kDemoUser, myDocs), "notes.txt");
    // Command 54 takes the key enciphered with key 3. The same request with the plain key answers
    // 8.
    EXPECT_EQ(WireText(t_, CMD_UpdateFileExtInfo,
                       S_ + "[Key]" + srv::CipherEncrypt(std::to_string(notes), 3) +
                           "[/Key][ExtInfo][Opr]Remark[/Opr][Remark]r[/Remark][/ExtInfo]")
                  .text,
              "1");
    EXPECT_EQ(
        WireText(t_, CMD_UpdateFileExtInfo, S_ + "[Key]" + std::to_string(notes) + "[/Key][ExtInfo]x[/ExtInfo]").text,
        "8");
    // Name and description come back as type '<' with the bare text, and a description set by 49
    // is read back by 50.
    auto name = WireText(t_, CMD_GetFileName, S_ + "[Key]" + std::to_string(notes) + "[/Key]");
    EXPECT_EQ(name.type, '<');
    EXPECT_EQ(name.text, "notes.txt");
    EXPECT_EQ(WireText(t_, CMD_UpdateFileDesc,
                       S_ + "[filekey]" + std::to_string(notes) + "[/filekey][desc]About notes[/desc]")
                  .type,
              'P');
    auto desc = WireText(t_, CMD_RetrieveFileDesc, S_ + "[filekey]" + std::to_string(notes) + "[/filekey]");
    EXPECT_EQ(desc.type, '<');
    EXPECT_EQ(desc.text, "About notes");
    auto cmp = WireText(t_, CMD_CompareServerFile,
                        S_ + "[fileKey]" + std::to_string(notes) + "[/fileKey][locDT]2020-01-01 00:00:00[/locDT]");
    // The comparison reports the stored size and a time text of 19 characters, the length of the
    // locDT form sent.
    EXPECT_EQ(GetTagValue(cmp.text, "Size"), "46");
    EXPECT_EQ(GetTagValue(cmp.text, "Dt").size(), 19u);
}

TEST_F(ServerWire, BrowserPages) {
    // A token built like the web token above, with R 7, for the browser pages. The bad uid gets no
    // document text.
    std::string web =
        srv::CipherEncrypt("[R]7[/R][U]" + demo_ + "[/U][Dt]" + DateTimeToText(NowDateTime()) + "[/Dt]", 1);
    EXPECT_NE(WireGet(t_, "/index?opr=fromclient&sn=" + web).body.find("My Documents"), std::string::npos);
    auto preview = WireGet(t_, "/previewopen?st=c&extopr=core&filekey=1001&uid=" + web + "&c=2").body;
    EXPECT_NE(preview.find("First line of the demo document."), std::string::npos);
    // download returns the raw content of the seeded document 1001.
    EXPECT_EQ(WireGet(t_, "/download?filekey=1001&uid=" + web).body.substr(0, 10), "Demo notes");
    EXPECT_EQ(WireGet(t_, "/previewopen?st=c&extopr=core&filekey=1001&uid=bad&c=2").body.find("First line"),
              std::string::npos);
    EXPECT_EQ(WireGet(t_, "/doc").status, 200);
    // Password change through the web side, then sign-in with the new password.
    std::string alice = srv::CipherEncrypt("[OldPs]alice[/OldPs][NewPs]alice2[/NewPs]", 1);
    // The old and new passwords go enciphered with key 1 for userid 3, which the sign-ins show is
    // alice. Repeating with the old password then fails, and the last request restores alice/alice
    // so other tests on the shared server can still sign in.
    EXPECT_EQ(WireGet(t_, "/modifypass?opr=clientmps&userid=3&ps=" + alice).body, "ok");
    EXPECT_FALSE(WireLogin(t_, "alice", "alice2").empty());
    EXPECT_NE(WireGet(t_, "/modifypass?opr=clientmps&userid=3&ps=" + alice).body, "ok");  // old one is gone
    EXPECT_EQ(WireGet(t_, "/modifypass?opr=clientmps&userid=3&ps=" +
                              srv::CipherEncrypt("[OldPs]alice2[/OldPs][NewPs]alice[/NewPs]", 1))
                  .body,
              "ok");
    // The archive request is enciphered with key 3 and adds document 1001.
    std::string arc = srv::CipherEncrypt("[filekey]1001[/filekey][arcid]9[/arcid][uid]2[/uid]", 3);
    EXPECT_EQ(WireGet(t_, "/arc/input2?opr=addfilekey&sn=" + arc).body, "ok");
}

}  // namespace

// A file-channel request line with a bad hex pair (found by fuzzing: it used to escape the request
// handling as an exception) counts up to that pair.
TEST(ServerUtil, HexUnwrapStopsAtABadPair) {
    // Text between %_ and _% is read as hex pairs up to the first pair that is not hex. Text
    // without both marks comes back unchanged, and %_% alone counts as not wrapped.
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {"%_4142_%", "AB"}, {"%_41ZZ42_%", "A"}, {"%_4'42_%", ""}, {"%_ZZ_%", ""}, {"not wrapped", "not wrapped"},
        {"%_%", "%_%"},
    };
    for (auto& c : cases) EXPECT_EQ(srv::HexUnwrap(c.line), c.text) << c.line;
}
