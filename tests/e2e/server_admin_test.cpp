// "ztserver admin" on the data folder of a running server: users, groups, settings, approvals,
// messages and document deletes take effect at once; bad input is refused with a clear message and
// a non-zero status; and the program's own conventions (--help, --version, exit codes).
#include <gtest/gtest.h>

#include <regex>

#include "common/tagtext.h"
#include "common/vocabulary.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

using namespace zt;
using namespace zt::test;

namespace {

// Owner id of the demo account. The wire calls below pass it as the owner, and the web endpoints
// ask with userid=2 for the same account.
constexpr int64_t kDemoUser = 2;

// Each test gets its own server process and a demo session. Admin commands then change the data
// folder of that running server, and the wire calls check the effect on it.
class ServerAdmin : public ::testing::Test {
protected:
    // The server must be running before its port is copied into t_, because every wire call goes
    // through t_. The demo session is kept in demo_ for the calls that need one.
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << server_.Error();
        t_.port = server_.Port();
        demo_ = WireLogin(t_, "demo", "demo");
        ASSERT_FALSE(demo_.empty());
    }
    // Puts "admin --data DIR" in front of the given arguments so that each command works on the
    // running server's own data folder. For example, {"users", "list"} becomes "admin --data DIR
    // users list".
    ZtServerRun Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"admin", "--data", server_.DataDir()});
        return RunZtServer(args);
    }
    // The id of the folder named name in the owner's folder tree.
    int64_t FolderOf(int64_t owner, const std::string& name) {
        // The request always uses the demo session, even when it asks for another owner's tree, as
        // the Engineering lookup below does.
        auto r = WireText(t_, CMD_GetOwnerFolders, SessionPrefix(demo_), static_cast<int32_t>(owner));
        std::smatch m;
        // Captures the Id attribute of the Folder element whose Path child is exactly name; [^>]*
        // skips any other attributes. The function returns -1 when nothing matches.
        std::regex re("<Folder Id=\"(\\d+)\"[^>]*><Path>" + name + "</Path>");
        return std::regex_search(r.text, m, re) ? std::stoll(m[1]) : -1;
    }
    // Asks for the download list of a folder and everything under it (SubFolder True) and returns
    // the raw tag text. The tests search it for [K], [P], [D] and ErrorTxt.
    std::string BatchList(int64_t owner, int64_t folder) {
        return WireText(t_, CMD_GetDownloadFiles,
                        SessionPrefix(demo_) + "[SourceOwnerId]" + std::to_string(owner) +
                            "[/SourceOwnerId][SourceFolderId]" + std::to_string(folder) +
                            "[/SourceFolderId][SubFolder]True[/SubFolder]")
            .text;
    }

    ZtServerProcess server_{true, false};
    WireTarget t_;
    std::string demo_;
};

}  // namespace

TEST_F(ServerAdmin, UsersAndGroupsTakeEffectWhileTheServerRuns) {
    auto add = Admin({"users", "add", "newbie", "pw1", "--name", "New Bee", "--email", "nb@example.com"});
    ASSERT_EQ(add.status, 0) << add.err;
    // Login succeeds right after the add, with no restart of the server.
    std::string s = WireLogin(t_, "newbie", "pw1");
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(Admin({"users", "reset-password", "newbie", "pw2"}).status, 0);
    // After a reset the old password is refused and the new one works.
    EXPECT_TRUE(WireLogin(t_, "newbie", "pw1").empty());
    EXPECT_FALSE(WireLogin(t_, "newbie", "pw2").empty());
    // Disabling ends the sessions at once (also one the server has just answered); enabling lets the
    // user in again.
    s = WireLogin(t_, "newbie", "pw2");
    // The new session must first be served once, so that the 'E' below shows the disable ended a
    // session the server had already answered.
    EXPECT_NE(WireText(t_, CMD_GetUserMsg, SessionPrefix(s)).type, 'E');
    EXPECT_EQ(Admin({"users", "disable", "newbie"}).status, 0);
    // Login of a disabled account is answered with type 'X', not with a session.
    EXPECT_EQ(WireText(t_, CMD_Login, "[Name]newbie[/Name][PassWord]pw2[/PassWord]").type, 'X');
    // The session made before the disable is now refused with 'E'.
    EXPECT_EQ(WireText(t_, CMD_GetUserMsg, SessionPrefix(s)).type, 'E');
    EXPECT_EQ(Admin({"users", "enable", "newbie"}).status, 0);
    s = WireLogin(t_, "newbie", "pw2");
    ASSERT_FALSE(s.empty());

    // The new group is placed under the existing Demo Company group.
    auto g = Admin({"groups", "add", "Operations", "--parent", "Demo Company"});
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(Admin({"groups", "add-member", "Operations", "newbie"}).status, 0);
    // The membership shows at once in the user's own group list and in the org structure.
    EXPECT_NE(WireText(t_, CMD_GetUserGroup, SessionPrefix(s)).text.find("*Operations"), std::string::npos);
    EXPECT_NE(WireText(t_, CMD_GetOrgStructure, SessionPrefix(s)).text.find("Name=\"Operations\""), std::string::npos);
    auto users = Admin({"users", "list"});
    // The users list pads its columns with spaces: login, display name, state and groups. The
    // regex accepts any run of spaces between them.
    EXPECT_TRUE(std::regex_search(users.out, std::regex("newbie +New Bee +active +Operations")));
    EXPECT_TRUE(std::regex_search(Admin({"groups", "list"}).out, std::regex("Operations +newbie")));

    // Refusals: each with a message and its status; nothing changes.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"users", "add", "newbie", "x"}, 1, "exists already"},
        {{"users", "add", "two words", "x"}, 2, "login"},
        {{"users", "add", "123", "x"}, 2, "number"},
        {{"users", "add", "lonely"}, 2, "needs LOGIN and PASSWORD"},
        {{"users", "add", "ok", "pw", "--bogus"}, 2, "unknown option"},
        {{"users", "disable", "nobody"}, 1, "no user"},
        {{"users", "reset-password", "newbie", ""}, 2, "password"},
        {{"groups", "add-member", "No Such Group", "newbie"}, 1, "no single group"},
        {{"groups", "add", "a/b"}, 2, "group name"},
        {{"users", "fly"}, 2, "unknown verb"},
        {{"users"}, 2, "name an area and a verb"},
    };
    // The cases share one data folder and run in order. The first case depends on newbie existing
    // from above, and "ok" stays unused because its add fails on the option.
    for (auto& c : cases) {
        auto r = Admin(c.args);
        // Prints the area and verb on failure. The size check covers the case with only one
        // argument.
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Shows that the refused "two words" add left no account behind.
    EXPECT_TRUE(WireLogin(t_, "two words", "x").empty());
    // A data folder that does not exist gives status 1 and "no server data".
    auto missing = RunZtServer({"admin", "--data", server_.DataDir() + "/nowhere", "users", "list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no server data"), std::string::npos);
}

// Every bad value of a setting must give status 2 and an error that names the setting. Only after
// that is the good value set. NoSuchSetting has no good value, so only its refusal is checked.
TEST_F(ServerAdmin, EverySettingIsCheckedAndReachesTheClients) {
    struct Case {
        const char* name;
        const char* good;
        std::vector<const char*> bad;
    } cases[] = {
        {"MaxFileSizeMB", "1", {"0", "abc", "-5", "1048577", " 5"}},
        {"NoBulkDownload", "1", {"2", "yes", ""}},
        {"MsgSpace", "5", {"0", "86401", "1.5"}},
        {"UploadLimitB", "7", {"-1", "2147483648"}},
        {"UploadLimitT", "9", {"x"}},
        {"FileTypes", "1,2", {"", "a,b", "1,300"}},
        {"ScLevels", "0,公开,Public;1,内部,Internal", {"0,only", "x,a,b", ";"}},
        {"ClientConfig", "[VersionRemark]1[/VersionRemark]", {"[VersionRemark]2[/VersionRemark]"}},
        {"NoSuchSetting", nullptr, {"1"}},
    };
    // Bad values include a leading space (" 5") and the empty string, so input is neither trimmed
    // nor defaulted.
    for (auto& c : cases) {
        for (auto* b : c.bad) {
            auto r = Admin({"settings", "set", c.name, b});
            EXPECT_EQ(r.status, 2) << c.name << "=" << b;
            EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
        }
        if (c.good) {
            EXPECT_EQ(Admin({"settings", "set", c.name, c.good}).status, 0) << c.name;
        }
    }
    auto list = Admin({"settings", "list"}).out;
    // A changed setting is listed with its default after two spaces. MaxFileSizeMB, set to 1
    // above, shows "(default 200)".
    EXPECT_NE(list.find("MaxFileSizeMB=1  (default 200)"), std::string::npos) << list;
    EXPECT_NE(list.find("UploadLimitT=9"), std::string::npos);

    std::string S = SessionPrefix(demo_);
    // The reply carries the size limit in freeInt and the types as Count/TypeN tags. FileTypes
    // "1,2" gives [Count]2, [Type0]1 and [Type1]2.
    auto limits = WireText(t_, CMD_GetFileType, S);
    EXPECT_EQ(limits.freeInt, 1);
    EXPECT_EQ(limits.text, "[Count]2[/Count][Type0]1[/Type0][Type1]2[/Type1]");
    // The message interval is asked for without a session prefix.
    EXPECT_EQ(WireText(t_, CMD_GetMsgSpace, "").text, "[Space]5[/Space]");
    EXPECT_EQ(WireText(t_, CMD_GetUploadLimit, S).text, "[UploadLimitB]7[/UploadLimitB][UploadLimitT]9[/UploadLimitT]");
    EXPECT_EQ(WireGet(t_, "/user?opr=sc&userid=2").body, "0,公开,Public;1,内部,Internal");
    EXPECT_EQ(WireGet(t_, "/linkX?opr=clientconfig&userid=2").body, "[VersionRemark]1[/VersionRemark]");
    // With NoBulkDownload=1 the batch list is refused with this ErrorTxt.
    EXPECT_EQ(GetTagValue(BatchList(kDemoUser, 0), "ErrorTxt"), "System prohibits bulk download");
    // The raised and lowered upload limit applies to the next upload.
    std::string twoMiB(2u << 20, 'z');
    // Code 34 is the refusal under the 1 MB limit. After the limit is raised to 3, the same upload
    // gives 3.
    EXPECT_EQ(WireUploadFile(t_, demo_, kDemoUser, 0, "", "two.bin", twoMiB, 1).code, 34);
    EXPECT_EQ(Admin({"settings", "set", "MaxFileSizeMB", "3"}).status, 0);
    EXPECT_EQ(WireUploadFile(t_, demo_, kDemoUser, 0, "", "two.bin", twoMiB, 1).code, 3);
    // Reset returns the setting to its default, and freeInt reports 200 again.
    EXPECT_EQ(Admin({"settings", "reset", "MaxFileSizeMB"}).status, 0);
    EXPECT_EQ(WireText(t_, CMD_GetFileType, S).freeInt, 200);
}

TEST_F(ServerAdmin, ApprovalsMessagesAndDeletes) {
    // Reviews (Engineering) needs approval: two changes wait, one is approved, one rejected.
    const int64_t kEngineering = 100001;
    int64_t reviews = FolderOf(kEngineering, "Reviews");
    ASSERT_GT(reviews, 0);
    // The first upload into Reviews is stored at once (code 3). The new version after it is held,
    // and final 29 is the answer expected for a held change.
    auto up = WireUploadFile(t_, demo_, kEngineering, reviews, "", "memo.txt", "original", 100);
    ASSERT_EQ(up.code, 3);
    EXPECT_EQ(WireUploadVersion(t_, demo_, up.key, "approved text", 200).final, 29);
    auto list = Admin({"approvals", "list"});
    std::smatch m;
    // Matches the list row for this key and captures the approval id from its first column. The
    // later columns are name and requester.
    ASSERT_TRUE(
        std::regex_search(list.out, m, std::regex("\\n(\\d+) +" + std::to_string(up.key) + " +memo\\.txt +demo +13 ")))
        << list.out;
    std::string first = m[1];
    // IsInWriteAudit answers "1" while a change waits and "0" once it is decided.
    EXPECT_EQ(WireText(t_, CMD_IsInWriteAudit, SessionPrefix(demo_) + "[Key]" + std::to_string(up.key) + "[/Key]").text,
              "1");
    auto ok = Admin({"approvals", "approve", first});
    ASSERT_EQ(ok.status, 0) << ok.err;
    // Approving makes the held text the current content.
    EXPECT_EQ(WireDownloadFile(t_, demo_, up.key).data, "approved text");
    EXPECT_EQ(WireText(t_, CMD_IsInWriteAudit, SessionPrefix(demo_) + "[Key]" + std::to_string(up.key) + "[/Key]").text,
              "0");
    EXPECT_EQ(Admin({"approvals", "approve", first}).status, 1);  // decided already

    EXPECT_EQ(WireUploadVersion(t_, demo_, up.key, "unwanted", 300).final, 29);
    list = Admin({"approvals", "list"});
    // The second held change gets a new approval id, found here by key alone.
    ASSERT_TRUE(std::regex_search(list.out, m, std::regex("\\n(\\d+) +" + std::to_string(up.key) + " "))) << list.out;
    EXPECT_EQ(Admin({"approvals", "reject", m[1]}).status, 0);
    // Rejecting keeps the approved content.
    EXPECT_EQ(WireDownloadFile(t_, demo_, up.key).data, "approved text");
    // An unknown id gives status 1, and a non-numeric id gives status 2.
    EXPECT_EQ(Admin({"approvals", "reject", "999999"}).status, 1);
    EXPECT_EQ(Admin({"approvals", "reject", "x"}).status, 2);
    // The requester hears of both decisions (after the demo's welcome message).
    EXPECT_EQ(WireText(t_, CMD_GetUserMsg, SessionPrefix(demo_)).text, "Welcome to the demo server.");
    EXPECT_EQ(WireText(t_, CMD_GetUserMsg, SessionPrefix(demo_)).text, "Your change of \"memo.txt\" was approved.");
    EXPECT_EQ(WireText(t_, CMD_GetUserMsg, SessionPrefix(demo_)).text, "Your change of \"memo.txt\" was rejected.");

    EXPECT_EQ(Admin({"messages", "send", "demo", "Maintenance at noon"}).status, 0);
    // An admin message is read on the next call.
    EXPECT_EQ(WireText(t_, CMD_GetUserMsg, SessionPrefix(demo_)).text, "Maintenance at noon");
    EXPECT_EQ(Admin({"messages", "send", "nobody", "x"}).status, 1);

    // A deleted document is reported as deleted by the batch list (once per name, and not when a
    // live document has taken its name), and is gone for downloads.
    auto a = WireUploadFile(t_, demo_, kDemoUser, 0, "", "keep.txt", "keep", 1);
    auto b = WireUploadFile(t_, demo_, kDemoUser, 0, "", "gone.txt", "gone", 2);
    ASSERT_EQ(b.code, 3);
    auto docs = Admin({"documents", "list", "demo"});
    EXPECT_NE(docs.out.find(std::to_string(b.key) + " "), std::string::npos) << docs.out;
    EXPECT_EQ(Admin({"documents", "delete", std::to_string(b.key)}).status, 0);
    std::string batch = BatchList(kDemoUser, 0);
    // The deleted document is listed with its key and folder, marked D True. The live one is
    // marked D False.
    EXPECT_NE(batch.find("[K]" + std::to_string(b.key) + "[/K][Fd]0[/Fd]"), std::string::npos) << batch;
    EXPECT_NE(batch.find("[P]gone.txt[/P][D]True[/D]"), std::string::npos) << batch;
    EXPECT_NE(batch.find("[P]keep.txt[/P][D]False[/D]"), std::string::npos) << batch;
    // Downloading a deleted key answers 8, and deleting it again gives status 1.
    EXPECT_EQ(WireDownloadFile(t_, demo_, b.key).code, 8);
    EXPECT_EQ(Admin({"documents", "delete", std::to_string(b.key)}).status, 1);
    EXPECT_EQ(Admin({"documents", "delete", "12x"}).status, 2);
    // Once a live document takes the name, no entry is marked deleted.
    auto again = WireUploadFile(t_, demo_, kDemoUser, 0, "", "gone.txt", "back", 3);
    ASSERT_EQ(again.code, 3);
    batch = BatchList(kDemoUser, 0);
    EXPECT_EQ(batch.find("[D]True[/D]"), std::string::npos) << batch;
    // The delete verb takes several keys at once.
    EXPECT_EQ(Admin({"documents", "delete", std::to_string(again.key), std::to_string(a.key)}).status, 0);
    batch = BatchList(kDemoUser, 0);
    // Only the newest deleted gone.txt is listed; b.key no longer appears.
    EXPECT_NE(batch.find("[K]" + std::to_string(again.key) + "[/K]"), std::string::npos);
    EXPECT_EQ(batch.find("[K]" + std::to_string(b.key) + "[/K]"), std::string::npos);  // the older one is not repeated
}

TEST(ServerCommandLine, HelpVersionAndBadOptions) {
    auto help = RunZtServer({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: ztserver --data DIR"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    auto version = RunZtServer({"--version"});
    EXPECT_EQ(version.status, 0);
    // regex_match needs the whole output: "ztserver X.Y.Z", an optional suffix and one newline.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("ztserver \\d+\\.\\d+\\.\\d+.*\n")));
    auto adminHelp = RunZtServer({"admin", "--help"});
    EXPECT_EQ(adminHelp.status, 0);
    EXPECT_NE(adminHelp.out.find("MaxFileSizeMB (default 200)"), std::string::npos);
    // An unknown option, a port above 65535, a non-numeric port, no arguments and zero threads
    // must each give status 2 and the usage text.
    for (auto args : std::vector<std::vector<std::string>>{{"--bogus"},
                                                           {"--port", "70000", "--data", "/tmp"},
                                                           {"--port", "x", "--data", "/tmp"},
                                                           {},
                                                           {"--threads", "0"}}) {
        auto r = RunZtServer(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}
