/*
 * Tests of the robot client against a scripted loopback peer, which serves one scripted handler
 * per incoming connection, in order, and records the bytes each connection received. A test first
 * queues the peer's replies, then builds a client (mostly through Client below), calls commands,
 * and compares peer.Received(i) with RequestBytes(type, body, freeInt, freeInt2) for the i-th
 * connection. Reply decoding, error texts, failure return values and transport errors are checked
 * through the command results and GetLastError. Further tests cover TLS, the file-channel opening
 * line, replacing a kept connection that fails, settings from the config store, defaults and the
 * result-code texts.
 */
#include "protocol/robot_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "loopback_listen.h"
#include "protocol/result_codes.h"
#include "scripted_peer.h"
#include "temp_env.h"

namespace zt {
namespace {

using test::ReplyFrame;
using test::RequestBytes;
using test::TPeerConn;
using test::TScriptedPeer;

// S is the session prefix that clients from Client put into most request bodies, built from the
// EncryptUserID "U1" set there; L is the language tag those clients append, and it goes with
// HSL_CN (Defaults-style HSL_ENG gives "[language]1[/language]" instead).
const std::string S = "[EncryptCode]U1[/EncryptCode]";
const std::string L = "[language]2[/language]";

// Each call gives a fresh client for the peer's port, so no header fields or error text carry over
// from another test; the 5000 ms read timeout makes a missing reply fail in seconds instead of the
// 30000 ms default.
std::unique_ptr<TRobotTcpClient> Client(int port, bool tls = false) {
    TRobotClientSettings s;
    s.ServerPort = port;
    s.IsSSL = tls;
    s.EncryptUserID = "U1";
    s.Language = HSL_CN;
    s.ReadTimeout = 5000;
    return MakeRobotClient(s);
}

// One command under test: call runs it on a client, and type, freeInt, freeInt2 and body are the
// header fields and body that RequestBytes turns into the exact bytes expected on the wire.
struct CommandCase {
    const char* name;
    std::function<void(TRobotTcpClient&)> call;
    uint8_t type;
    int32_t freeInt;
    int32_t freeInt2;
    std::string body;
};

// Every command on a fresh client: the exact request bytes it sends.
TEST(RobotClient, RequestBytesOfEveryCommand) {
    // Output arguments shared by reference across every case; only the request bytes are checked
    // here, so whatever the commands write into them is ignored.
    std::string t;
    int64_t id = 0;
    int32_t id32 = 0;
    std::string a, b, c, d;
    std::vector<int32_t> types;
    std::array<int32_t, 2> limits{};
    TDateTime when = 0;
    // GetMaxFileSize and GetFileType both send command 68 with an empty body and differ only in
    // how they read the reply; commands whose expected freeInt values are 0 leave those header
    // fields untouched on a fresh client.
    const CommandCase cases[] = {
        {"IP_Test", [&](TRobotTcpClient& r) { r.IP_Test(); }, 0, 0, 0, ""},
        {"GetServerStatus", [&](TRobotTcpClient& r) { r.GetServerStatus(); }, 22, 0, 0, ""},
        {"Login", [&](TRobotTcpClient& r) { r.Login("张三", "p w", id32, a, b, "8090", "10.0.0.1", "MAC"); }, 84, 0, 0,
         "[Name]张三[/Name][PassWord]p w[/PassWord][Mac]MAC[/Mac][BindingIp]10.0.0.1[/BindingIp]"
         "[BindingPort]8090[/BindingPort]"},
        {"GetUserMsg", [&](TRobotTcpClient& r) { r.GetUserMsg("srv.example", t); }, 108, 0, 0,
         S + "[url]srv.example[/url]" + L},
        {"GetMsgSpace", [&](TRobotTcpClient& r) { r.GetMsgSpace(); }, 109, 0, 0, ""},
        {"GetOrgStructure 0", [&](TRobotTcpClient& r) { r.GetOrgStructure(t, 0); }, 90, 0, 0,
         "[userinfo]" + S + "[/userinfo]" + L},
        {"GetOrgStructure 3", [&](TRobotTcpClient& r) { r.GetOrgStructure(t, 3); }, 90, 0, 0,
         "[userinfo]" + S + "[/userinfo]" + L + "[TranStyle]3[/TranStyle]"},
        {"GetOwnerFolders", [&](TRobotTcpClient& r) { r.GetOwnerFolders(7, t); }, 64, 7, 0, S},
        {"GetSubFolders", [&](TRobotTcpClient& r) { r.GetSubFolders(7, 12, t); }, 69, 7, 12, S},
        {"LoadFolderFiles", [&](TRobotTcpClient& r) { r.LoadFolderFiles(7, t, 12); }, 65, 0, 0,
         S + "[FolderId]12[/FolderId][OwnerId]7[/OwnerId]"},
        {"40 folder files", [&](TRobotTcpClient& r) { r.GetFolderFilesText(7, 12, true, t); }, 40, 0, 0,
         S + "[OwnerId]7[/OwnerId][FolderId]12[/FolderID][IsIncludeSize]True[/IsIncludeSize]"},
        {"41 folder tree", [&](TRobotTcpClient& r) { r.CreateFolderTree(7, 12, "a\r\na/b"); }, 41, 0, 0,
         S + "[OwnerId]7[/OwnerId][FolderId]12[/FolderId][Folder]a\r\na/b[/Folder]"},
        {"GetServerPath", [&](TRobotTcpClient& r) { r.GetServerPath(true, t, 99); }, 78, 0, 0,
         S + "[FileKey]99[/FileKey][IsFolder]True[/IsFolder]"},
        {"GetUserSpecificFolderID", [&](TRobotTcpClient& r) { r.GetUserSpecificFolderID(7); }, 73, 7, 0, ""},
        {"CreateFolder", [&](TRobotTcpClient& r) { r.CreateFolder(7, 12, id, "新建"); }, 79, 0, 0,
         S + "[Ownerid]7[/Ownerid][FatherFolderId]12[/FatherFolderId][FolderName]新建[/FolderName]"},
        {"GetFoldersDesc", [&](TRobotTcpClient& r) { r.GetFoldersDesc(7, t); }, 42, 0, 0, S + "[OwnerId]7[/OwnerId]"},
        {"GetFolderList", [&](TRobotTcpClient& r) { r.GetFolderList(7, t, 12); }, 47, 0, 0,
         S + "[OwnerId]7[/OwnerId][FolderId]12[/FolderId]"},
        {"GetFileList", [&](TRobotTcpClient& r) { r.GetFileList(7, t, 12); }, 35, 0, 0,
         S + "[OwnerId]7[/OwnerId][FolderId]12[/FolderId]"},
        {"RefreshFolder", [&](TRobotTcpClient& r) { r.RefreshFolder(7, 12); }, 44, 0, 0,
         "[OwnerId]7[/OwnerId][FolderId]12[/FolderId]"},
        {"142 delete folder", [&](TRobotTcpClient& r) { r.DeleteFolder(7, 12); }, 142, 0, 0,
         S + "[OwnerId]7[/OwnerId][FolderId]12[/FolderId]"},
        {"144 delete file", [&](TRobotTcpClient& r) { r.DeleteFile(7, 9007199254740993LL); }, 144, 0, 0,
         S + "[OwnerId]7[/OwnerId][FileKey]9007199254740993[/FileKey]"},
        {"GetFileName", [&](TRobotTcpClient& r) { r.GetFileName(t, 99); }, 72, 0, 0, S + "[Key]99[/Key]"},
        {"RetrieveFileDesc", [&](TRobotTcpClient& r) { r.RetrieveFileDesc(t, 99); }, 49, 0, 0,
         S + "[filekey]99[/filekey]"},
        {"UpdateFileDesc", [&](TRobotTcpClient& r) { r.UpdateFileDesc("说明", 99); }, 50, 0, 0,
         S + "[filekey]99[/filekey][desc]说明[/desc]"},
        {"UpdateFileExtInfo", [&](TRobotTcpClient& r) { r.UpdateFileExtInfo("[f]v[/f]", t, 99); }, 54, 0, 0,
         S + "[Key]" + EncryptText("99", 3) + "[/Key][ExtInfo][f]v[/f][/ExtInfo]"},
        {"53 operation record", [&](TRobotTcpClient& r) { r.RecordOperation(99, 62); }, 53, 0, 0,
         S + "[Filekey]99[/Filekey][Opr]62[/Opr]"},
        {"GetResourceInfo", [&](TRobotTcpClient& r) { r.GetResourceInfo(t, 99); }, 37, 0, 0, S + "[Key]99[/Key]"},
        {"GetFilePrtList", [&](TRobotTcpClient& r) { r.GetFilePrtList("[a]1[/a]", t); }, 45, 0, 0, S + "[a]1[/a]" + L},
        {"LockFile", [&](TRobotTcpClient& r) { r.LockFile(99); }, 76, 0, 0, S + "[FileKey]99[/FileKey]"},
        {"UnLockFile", [&](TRobotTcpClient& r) { r.UnLockFile(true, 99); }, 75, 0, 0,
         S + "[FileKey]99[/FileKey][IsCancel]True[/IsCancel]"},
        {"GetLastModifyTime", [&](TRobotTcpClient& r) { r.GetLastModifyTime(when, 99); }, 77, 0, 0,
         S + "[FileKey]99[/FileKey]"},
        {"IsInWriteAudit", [&](TRobotTcpClient& r) { r.IsInWriteAudit(99); }, 46, 0, 0, S + "[Key]99[/Key]"},
        {"GetNewVer", [&](TRobotTcpClient& r) { r.GetNewVer(7, false, t, "", 12); }, 63, 0, 0,
         S + "[OwnerId]7[/OwnerId][FolderId]12[/FolderID][IsIncludeSub]False[/IsIncludeSub]"},
        {"CanDownloadFile", [&](TRobotTcpClient& r) { r.CanDownloadFile(99); }, 51, 0, 0,
         S + "[fileKey]99[/fileKey]" + L},
        {"52 server check", [&](TRobotTcpClient& r) { r.CompareServerFile(99, "2024-01-31 14:25:30", 1000, t); }, 52, 0,
         0, S + "[fileKey]99[/fileKey][locDT]2024-01-31 14:25:30[/locDT][locSize]1000[/locSize]"},
        {"GetMaxFileSize", [&](TRobotTcpClient& r) { r.GetMaxFileSize(); }, 68, 0, 0, ""},
        {"GetFileType", [&](TRobotTcpClient& r) { r.GetFileType(types); }, 68, 0, 0, ""},
        {"GetUploadLimit", [&](TRobotTcpClient& r) { r.GetUploadLimit(limits); }, 39, 0, 0, ""},
        {"GetDownloadFiles", [&](TRobotTcpClient& r) { r.GetDownloadFiles("[TaskName]x[/TaskName]", a, b, c, d); }, 66,
         0, 0, "[TaskName]x[/TaskName]" + S},
        {"SendFileMsg", [&](TRobotTcpClient& r) { r.SendFileMsg(7, ""); }, 74, 0, 0,
         S + "[OwnerId]7[/OwnerId][Key][/Key]"},
        {"GetUserGroup", [&](TRobotTcpClient& r) { r.GetUserGroup(t); }, 33, 0, 0, S},
        {"GetAllUsersList", [&](TRobotTcpClient& r) { r.GetAllUsersList(t); }, 48, 0, 0, S},
        {"GetMyGroups", [&](TRobotTcpClient& r) { r.GetMyGroups(t); }, 92, 0, 0, S},
        {"GetServerFileNum", [&](TRobotTcpClient& r) { r.GetServerFileNum(100001, t); }, 38, 0, 0,
         "[GroupID]100001[/GroupID]"},
        {"GetLogs", [&](TRobotTcpClient& r) { r.GetLogs("[d]1[/d]", t); }, 36, 0, 0, S + "[d]1[/d]"},
        {"ApiPostText", [&](TRobotTcpClient& r) { r.ApiPostText(200, "raw", t); }, 200, 0, 0, "raw"},
    };
    // One 'P' reply per case is queued before any call, in case order, so the i-th client's
    // connection is served the i-th reply and its request is peer.Received(i); the reply text does
    // not matter because no output is checked.
    TScriptedPeer peer;
    for (size_t i = 0; i < std::size(cases); ++i) peer.ServeReply(ReplyFrame('P', "5"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& cs = cases[i];
        SCOPED_TRACE(cs.name);
        // A new client per case, because the header fields a command sets persist into later
        // requests (see HeaderFieldsPersistBetweenCommands) and would otherwise change the
        // expected freeInt values.
        auto client = Client(peer.Port());
        cs.call(*client);
        // After a completed exchange the client holds no open connection.
        EXPECT_FALSE(client->Connected());
        EXPECT_EQ(peer.Received(i), RequestBytes(cs.type, cs.body, cs.freeInt, cs.freeInt2));
    }
    // The peer recorded no error while serving any of the connections.
    EXPECT_TRUE(peer.Errors().empty());
}

// A default-constructed client has no EncryptUserID, so the body carries no [EncryptCode] prefix:
// GetFileName sends just "[Key]5[/Key]", where a client from Client sends S + "[Key]99[/Key]".
TEST(RobotClient, WithoutSessionNoPrefixIsSent) {
    TScriptedPeer peer;
    peer.ServeReply(ReplyFrame('P'));
    TRobotTcpClient client;
    client.SetPort(peer.Port());
    client.SetLanguage(HSL_ENG);
    std::string t;
    client.GetFileName(t, 5);
    EXPECT_EQ(peer.Received(0), RequestBytes(72, "[Key]5[/Key]"));
}

// Trace: GetSubFolders(7, 12) sends 69 with 7 and 12; GetOwnerFolders(8) sets FreeInt to 8 and
// keeps 12; GetFolderFilesText sets type 40 but neither integer, giving 40 with 8 and 12; IP_Test
// then sends the stored header unchanged, which is type 40 with 8 and 12 and an empty body.
TEST(RobotClient, HeaderFieldsPersistBetweenCommands) {
    TScriptedPeer peer;
    for (int i = 0; i < 4; ++i) peer.ServeReply(ReplyFrame('P', "x"));
    auto client = Client(peer.Port());
    std::string t;
    client->GetSubFolders(7, 12, t);
    client->GetOwnerFolders(8, t);               // sets FreeInt only: FreeInt2 stays 12
    client->GetFolderFilesText(1, 2, false, t);  // sets neither
    client->IP_Test();                           // the header exactly as it stands: command 40 again
    EXPECT_EQ(peer.Received(1), RequestBytes(64, S, 8, 12));
    EXPECT_EQ(peer.Received(2), RequestBytes(40, S + "[OwnerId]1[/OwnerId][FolderId]2[/FolderID]", 8, 12));
    EXPECT_EQ(peer.Received(3), RequestBytes(40, "", 8, 12));
}

// The fourteen queued replies are consumed one per call, in order, by the calls below; every call
// runs on the same client.
TEST(RobotClient, ReplyDecoding) {
    TScriptedPeer peer;
    peer.ServeReply(ReplyFrame('V', "[UserName]张三[/UserName][UserId]ABC[/UserId][UserId2]42[/UserId2]"));
    peer.ServeReply(ReplyFrame('R', "密码错误"));
    peer.ServeReply(ReplyFrame('P', "  sub folders \r\n"));
    peer.ServeReply(ReplyFrame('Q', "  message "));
    // The 500 passed to ReplyFrame, and not the empty body, is what GetMaxFileSize returns further
    // down.
    peer.ServeReply(ReplyFrame('P', "", 500));
    // Tag names match regardless of case ([type1] closed by [/TYPE1]), values are trimmed (" 42 "
    // gives 42), and entries are collected by index, so Type0 then Type1 gives {42, 7}.
    peer.ServeReply(ReplyFrame('P', "[Count]2[/Count][type1]7[/TYPE1][Type0] 42 [/Type0]"));
    // Count 3 with Type0 "x", Type1 "9" and no Type2 gives {1, 9, 1}, since a value that is not a
    // number or is missing becomes 1.
    peer.ServeReply(ReplyFrame('P', "[Count]3[/Count][Type0]x[/Type0][Type1]9[/Type1]"));
    peer.ServeReply(ReplyFrame('P', "[Type0]1[/Type0]"));
    // Count 2000000000 must not size the result: only the entries the reply can actually hold are
    // produced, and the first is still read as 5.
    peer.ServeReply(ReplyFrame('P', "[Count]2000000000[/Count][Type0]5[/Type0]"));
    // For upload limits a value that is not a number becomes 0, not 1, so the limits, preset to
    // {-1, -1}, end as {10, 0}.
    peer.ServeReply(ReplyFrame('P', "[UploadLimitB]10[/UploadLimitB][UploadLimitT]x[/UploadLimitT]"));
    peer.ServeReply(
        ReplyFrame('P', "[F]a\r\nb[/F][Summary]s[/Summary][FolderInfo]fi[/FolderInfo][ErrorTxt]e[/ErrorTxt]"));
    // A number needing more than 32 bits passes through GetUserSpecificFolderID unchanged.
    peer.ServeReply(ReplyFrame('P', "4611686018427387904"));
    // GetLastModifyTime turns the text 45321000000000 into the TDateTime 45321.0, which is the
    // number divided by 10^9.
    peer.ServeReply(ReplyFrame('P', "45321000000000"));
    // The Space value "abc" is not a number, and GetMsgSpace returns 60 for it.
    peer.ServeReply(ReplyFrame('P', "[Space]abc[/Space]"));
    auto client = Client(peer.Port());

    int32_t id2 = 0;
    std::string name, id;
    // A 'V' reply fills id2 from UserId2, name from UserName and id from UserId.
    EXPECT_EQ(client->Login("n", "p", id2, name, id, "1", "h", "m"), 'V');
    EXPECT_EQ(id2, 42);
    EXPECT_EQ(name, "张三");
    EXPECT_EQ(id, "ABC");
    // On an 'R' reply the body text becomes the last error.
    EXPECT_EQ(client->Login("n", "p", id2, name, id, "1", "h", "m"), 'R');
    EXPECT_EQ(client->GetLastError(), "密码错误");

    std::string t;
    EXPECT_EQ(client->GetSubFolders(1, 2, t), 'P');
    EXPECT_EQ(t, "sub folders");  // trimmed on 'P'
    EXPECT_EQ(client->GetSubFolders(1, 2, t), 'Q');
    EXPECT_EQ(t, "  message ");  // other types: the message as sent

    EXPECT_EQ(client->GetMaxFileSize(), 500);
    std::vector<int32_t> types;
    client->GetFileType(types);
    EXPECT_EQ(types, (std::vector<int32_t>{42, 7}));
    client->GetFileType(types);
    EXPECT_EQ(types, (std::vector<int32_t>{1, 9, 1}));  // not a number or missing: 1
    client->GetFileType(types);
    EXPECT_TRUE(types.empty());  // no "Count"
    client->GetFileType(types);  // an absurd count is bounded by what the reply can hold
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], 5);
    EXPECT_LT(types.size(), 100u);

    std::array<int32_t, 2> limits{-1, -1};
    client->GetUploadLimit(limits);
    EXPECT_EQ(limits, (std::array<int32_t, 2>{10, 0}));

    std::string f, e, fi, s;
    client->GetDownloadFiles("", f, e, fi, s);
    EXPECT_EQ(f, "a\r\nb");
    EXPECT_EQ(e, "e");
    EXPECT_EQ(fi, "fi");
    EXPECT_EQ(s, "s");

    EXPECT_EQ(client->GetUserSpecificFolderID(3), 4611686018427387904LL);
    TDateTime when = 0;
    client->GetLastModifyTime(when, 1);
    EXPECT_DOUBLE_EQ(when, 45321.0);
    EXPECT_EQ(client->GetMsgSpace(), 60);
}

// The batch download list handed out line by line as it arrives: a reply of many pieces gives every
// line whole (names in any script), the fields after the list still read; a list that never closes
// raises after its complete lines.
TEST(RobotClient, DownloadListLinesAsTheyArrive) {
    // Three thousand list lines with non-ASCII names give a reply large enough to arrive in many
    // pieces; each expected line omits its CRLF, which the callback must never receive.
    std::string files;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        expected.push_back("[K]" + std::to_string(i + 1) + "[/K][P]\\项目\\文件-" + std::to_string(i) + ".txt[/P]");
        files += expected.back() + "\r\n";
    }
    TScriptedPeer peer;
    peer.ServeReply(ReplyFrame('P', "[F]" + files +
                                        "[/F][Summary]3000 files[/Summary][FolderInfo]\\项目\\\r\n"
                                        "[/FolderInfo][ErrorTxt][/ErrorTxt]"));
    // The second reply puts ErrorTxt first and cuts the list off after 200 bytes without a closing
    // [/F], so only the complete lines before the cut may be handed out before the call raises.
    peer.ServeReply(ReplyFrame('P', "[ErrorTxt]x[/ErrorTxt][F]" + files.substr(0, 200)));
    auto client = Client(peer.Port());
    std::vector<std::string> lines;
    // Empty line views are skipped so that only real list lines are compared with expected.
    auto onLine = [&](std::string_view line) {
        if (!line.empty()) lines.emplace_back(line);
    };
    std::string error, folders, summary;
    // This overload passes each list line to onLine instead of collecting the whole list into one
    // string; the fields after the list are still decoded into the remaining outputs.
    EXPECT_EQ(client->GetDownloadFiles("", onLine, error, folders, summary), 'P');
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(summary, "3000 files");
    EXPECT_EQ(folders, "\\项目\\");
    EXPECT_EQ(error, "");
    lines.clear();
    EXPECT_THROW(client->GetDownloadFiles("", onLine, error, folders, summary), std::runtime_error);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), expected.front());
    EXPECT_LT(lines.size(), 10u);
}

// One numeric reply for LockFile, with the code it must return and the last error text expected
// afterwards.
struct CodeCase {
    const char* reply;
    uint8_t code;
    const char* error;  // GetLastError afterwards ("" = untouched)
};

// The code is the reply number cut to its low 8 bits: "270" is 256 + 14 and gives 14 with the same
// text as "14". Code 1 leaves the error text empty, and a reply that is not a number, or is empty,
// gives 0 with the code-0 text.
TEST(RobotClient, NumberCommandsSetTheCodeMessage) {
    const CodeCase cases[] = {
        {"1", 1, ""},           {"14", 14, "文件已锁定"}, {"270", 14, "文件已锁定"},  // low 8 bits
        {"abc", 0, "未知错误"}, {"", 0, "未知错误"},
    };
    TScriptedPeer peer;
    for (const auto& c : cases) peer.ServeReply(ReplyFrame('P', c.reply));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A fresh client per case starts with an empty error text, which is why "" can stand for
        // an error text left untouched.
        auto client = Client(peer.Port());
        EXPECT_EQ(client->LockFile(1), c.code);
        EXPECT_EQ(client->GetLastError(), c.error);
    }
}

// For CanDownloadFile the success value is 10, which sets no text; 13 sets its result text, in
// English here because of SetLanguage(HSL_ENG).
TEST(RobotClient, CanDownloadFileSuccessIsTen) {
    TScriptedPeer peer;
    peer.ServeReply(ReplyFrame('P', "10"));
    peer.ServeReply(ReplyFrame('P', "13"));
    auto client = Client(peer.Port());
    client->SetLanguage(HSL_ENG);
    EXPECT_EQ(client->CanDownloadFile(1), 10);
    EXPECT_EQ(client->GetLastError(), "");
    EXPECT_EQ(client->CanDownloadFile(1), 13);
    EXPECT_EQ(client->GetLastError(), "No privilege");
}

// Every command's failure value when no connection can be made: some return 0 or 20,
// GetMaxFileSize falls back to 200, text outputs are cleared, and the raising forms throw
// TTransferError.
TEST(RobotClient, UnreachableServer) {
    const test::TRefusedPort refused;  // nothing listens there, and nothing can start to meanwhile
    auto client = Client(refused.Port());
    // GetServerStatus fails with 20 and keeps the socket error text as the last error.
    EXPECT_EQ(client->GetServerStatus(), 20);
    EXPECT_NE(client->GetLastError().find("Connection refused"), std::string::npos) << client->GetLastError();
    // LockFile's code-to-text step replaces the connection error text with the code-0 text.
    EXPECT_EQ(client->LockFile(1), 0);
    EXPECT_EQ(client->GetLastError(), "未知错误");
    int32_t id2 = -1;
    std::string name, id;
    EXPECT_EQ(client->Login("n", "p", id2, name, id, "1", "h", "m"), 0);
    EXPECT_NE(client->GetLastError().find("Connection refused"), std::string::npos);
    // With no reply, GetMaxFileSize returns 200 instead of a value from a frame.
    EXPECT_EQ(client->GetMaxFileSize(), 200);
    EXPECT_FALSE(client->IP_Test());
    EXPECT_FALSE(client->ApiConnectTest());
    EXPECT_EQ(client->DeleteFile(1, 2), 0);
    std::string t = "old";
    EXPECT_EQ(client->GetUserMsg("h", t), 0);
    EXPECT_EQ(t, "");
    // GetOrgStructure is a raising form, so the failed connection throws instead of setting the
    // text.
    EXPECT_THROW(client->GetOrgStructure(t, 0), TTransferError);
    TDateTime when = 0;
    // The failed exchange leaves the text empty, and GetLastModifyTime raises because it cannot
    // read a number from it.
    EXPECT_THROW(client->GetLastModifyTime(when, 1), TTransferError);  // empty text is no number
    EXPECT_FALSE(client->Connected());
}

// The first Login leaves 'V' as the last received type; the second connection closes without a
// reply, so Login must return 0 rather than that stale 'V', leave its outputs unchanged and report
// kMsgConnectionClosed.
TEST(RobotClient, FailedExchangeDoesNotReportAnEarlierReplyType) {
    TScriptedPeer peer;
    peer.ServeReply(ReplyFrame('V', "[UserId]A[/UserId]"));
    peer.Serve([](TPeerConn& c) {
        c.ReadRequest();
        c.Connection().Close();  // closes without a reply
    });
    auto client = Client(peer.Port());
    int32_t id2;
    std::string name, id;
    EXPECT_EQ(client->Login("n", "p", id2, name, id, "1", "h", "m"), 'V');
    id = "unchanged";
    EXPECT_EQ(client->Login("n", "p", id2, name, id, "1", "h", "m"), 0);
    EXPECT_EQ(id, "unchanged");
    EXPECT_EQ(client->GetLastError(), kMsgConnectionClosed);
}

// Bad replies: a raising command throws the transport error; the no-raise forms give empty text and
// keep the message.
struct BadReplyCase {
    const char* name;
    std::function<void(TPeerConn&)> play;
    TTransferErrorKind kind;
};

// head is the 16 bytes after a reply frame's first 4-byte field. In these cases the leading field
// equals the body count plus 20, for example 120 for count 100, so "closed in body" announces 100
// body bytes but sends only 2 before closing.
TEST(RobotClient, BadRepliesAreBoundedErrors) {
    const std::string head = ReplyFrame('P').substr(4, 16);
    const BadReplyCase cases[] = {
        {"huge count",
         [&](TPeerConn& c) {
             c.ReadRequest();
             c.Send(Int32BE(0x7FFFFFF0) + head + Int32BE(0x7FFFFFDC));
         },
         TTransferErrorKind::Network},
        {"negative count",
         [&](TPeerConn& c) {
             c.ReadRequest();
             c.Send(Int32BE(28) + head + Int32BE(-8));
         },
         TTransferErrorKind::Network},
        {"closed in header",
         [&](TPeerConn& c) {
             c.ReadRequest();
             c.Send(Int32BE(24) + head.substr(0, 5));
         },
         TTransferErrorKind::ConnectionClosed},
        {"closed in body",
         [&](TPeerConn& c) {
             c.ReadRequest();
             c.Send(Int32BE(120) + head + Int32BE(100) + "ab");
         },
         TTransferErrorKind::ConnectionClosed},
        {"no answer",
         [&](TPeerConn& c) {
             c.ReadRequest();
             c.StallUntilClosed();
         },
         TTransferErrorKind::ReadTimeout},
    };
    TScriptedPeer peer;
    for (const auto& c : cases) {
        // Each case is served twice: once for the raising GetOrgStructure and once for the
        // no-raise Tcp_GetText.
        peer.Serve(c.play);
        peer.Serve(c.play);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client(peer.Port());
        // A 300 ms read timeout bounds the "no answer" case, so the 5-second check below also
        // shows that the huge count causes no long wait or huge read.
        client->SetReadTimeout(300);
        std::string t = "old";
        auto start = std::chrono::steady_clock::now();
        try {
            client->GetOrgStructure(t, 0);
            ADD_FAILURE() << "no error";
        } catch (const TTransferError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << e.what();
        }
        // After a transport error the client holds no open connection; the no-raise form then
        // clears the text and records an error message instead of throwing.
        EXPECT_FALSE(client->Connected());
        client->Tcp_GetText(90, std::string("x"), t);
        EXPECT_EQ(t, "");
        EXPECT_FALSE(client->GetLastError().empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(RobotClient, WrongEndMarkStillDeliversTheReply) {
    TScriptedPeer peer;
    std::string reply = ReplyFrame('P', "body");
    // The frame's last 4 bytes are its end mark, and replacing them with 65520 must not lose the
    // body that came before.
    reply.replace(reply.size() - 4, 4, Int32BE(65520));
    peer.ServeReply(reply);
    peer.ServeReply(ReplyFrame('<', "next"));
    auto client = Client(peer.Port());
    std::string t;
    client->Tcp_GetText(49, std::string("x"), t);
    EXPECT_EQ(t, "body");
    // The reply's type is still taken from its header even though the end mark is wrong.
    EXPECT_EQ(client->ReceiveHead.TranType, 'P');
    EXPECT_EQ(client->GetLastError(), kMsgBadEndMark);
    // A later successful exchange does not clear the error text.
    EXPECT_EQ(client->RetrieveFileDesc(t, 1), '<');
    EXPECT_EQ(t, "next");
    EXPECT_EQ(client->GetLastError(), kMsgBadEndMark);
}

// The body "a\0b\0c" has five bytes. The stream form returns them as sent, while the text form
// reads two-byte units, so "a\0" and "b\0" give "ab" and the lone 'c' is dropped.
TEST(RobotClient, OddLengthBodyDropsTheLastByte) {
    TScriptedPeer peer;
    THeadInfo h;
    h.TranType = 'P';
    peer.ServeReply(EncodeFrame(h, std::string("a\0b\0c", 5)));
    peer.ServeReply(EncodeFrame(h, std::string("a\0b\0c", 5)));
    auto client = Client(peer.Port());
    // Tcp_GetStream sends type 5 with the integers 1 and 2 and an empty body.
    auto stream = client->Tcp_GetStream(5, 1, 2);
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(*stream, std::string("a\0b\0c", 5));
    EXPECT_EQ(peer.Received(0), RequestBytes(5, "", 1, 2));
    std::string t;
    client->Tcp_GetText(5, 1, 2, t);
    EXPECT_EQ(t, "ab");
    // No third connection is scripted: the peer closes at once and the stream is none.
    EXPECT_FALSE(client->Tcp_GetStream(5, 1, 2).has_value());
}

// Both ends use TLS (peer built with true, Client with tls true), and the request bytes inside the
// TLS stream match the plain form exactly.
TEST(RobotClient, CommandOverTls) {
    TScriptedPeer peer(true);
    peer.ServeReply(ReplyFrame('<', "文件名.doc"));
    auto client = Client(peer.Port(), true);
    EXPECT_TRUE(client->UseTls());
    std::string t;
    EXPECT_EQ(client->GetFileName(t, 77), '<');
    EXPECT_EQ(t, "文件名.doc");
    EXPECT_EQ(peer.Received(0), RequestBytes(72, S + "[Key]77[/Key]"));
}

// A plain client against a TLS-only peer gets the status failure value 20 with some error text,
// and the 500 ms timeout keeps the attempt short.
TEST(RobotClient, PlainClientAgainstTlsServerFailsCleanly) {
    TScriptedPeer peer(true);
    auto client = Client(peer.Port(), false);
    client->SetReadTimeout(500);
    EXPECT_EQ(client->GetServerStatus(), 20);
    EXPECT_FALSE(client->GetLastError().empty());
}

// Makes the base class's OpenFileChannel callable from the test; the base is built with true.
class TFileChannelProbe : public TRobotTcpClient {
public:
    TFileChannelProbe() : TRobotTcpClient(true) {}
    using TRobotTcpClient::OpenFileChannel;
};

// The opening is the line "RIZOV_FILE /TCP/1.0" with CRLF, then the sub-type as a 4-byte
// big-endian integer, then the request passed through test::HexWrap and a CRLF. The peer's 4-byte
// big-endian answer, 10, is what OpenFileChannel returns.
TEST(RobotClient, FileChannelOpening) {
    TScriptedPeer peer(true);
    int32_t sub = 0;
    std::string line;
    peer.Serve([&](TPeerConn& c) {
        c.ReadFileOpening(sub, line);
        c.SendInt32BE(10);
    });
    TFileChannelProbe client;
    TRobotTcpClient* base = &client;
    base->SetPort(peer.Port());
    base->SetReadTimeout(5000);
    const std::string request = "[FileKey]5[/FileKey][语言]";
    EXPECT_EQ(client.OpenFileChannel(2, request), 10);
    client.Disconnect();
    EXPECT_EQ(peer.Received(0), std::string("RIZOV_FILE /TCP/1.0\r\n") + Int32BE(2) + test::HexWrap(request) + "\r\n");
    EXPECT_EQ(sub, 2);
    EXPECT_EQ(line, test::HexWrap(request));
}

// A connection kept from an earlier exchange whose server carries one exchange per connection:
// the request is sent again, once, on a new connection, after a short wait at most.
TEST(RobotClient, AKeptConnectionThatFailsBeforeItsAnswerIsReplacedOnce) {
    // Both servers read the request without answering: the first closes the connection, the second
    // stalls for 20 s. Since the read timeout is 30 s and the call must finish within 10 s, the
    // client must not wait out the timeout on a kept connection.
    const std::pair<const char*, TScriptedPeer::Handler> servers[] = {
        {"closes it", [](TPeerConn& c) { c.ReadRequest(); }}, {"leaves the request unanswered", [](TPeerConn& c) {
                                                                   c.ReadRequest();
                                                                   c.StallUntilClosed(20000);
                                                               }}};
    const std::pair<const char*, std::function<uint8_t(TRobotTcpClient&)>> calls[] = {
        {"framed command",
         [](TRobotTcpClient& r) {
             std::string text;
             return r.GetMyGroups(text);
         }},
        {"status query", [](TRobotTcpClient& r) { return r.GetServerStatus(); }}};
    for (const auto& [server, serve] : servers) {
        for (const auto& [callName, call] : calls) {
            SCOPED_TRACE(std::string(server) + ", " + callName);
            TScriptedPeer peer;
            peer.Serve(serve);
            peer.ServeReply(ReplyFrame('P', "ok"));
            auto r = Client(peer.Port());
            // A 30 s read timeout, so a retry that came only after a timed-out read would fail the
            // 10-second check.
            r->SetReadTimeout(30000);
            int failed = 0;
            r->OnKeptFailed = [&] { ++failed; };
            bool given = false;
            // The source hands out exactly one connection, already open to the peer's first
            // handler and marked as kept; every later request returns nullptr, so the retry opens
            // its own connection and reaches the 'P' reply.
            r->SetConnectionSource([&](bool& kept) -> std::unique_ptr<TTcpConnection> {
                if (given) return nullptr;
                given = true;
                kept = true;
                auto c = std::make_unique<TTcpConnection>();
                c->Connect("127.0.0.1", peer.Port(), false);
                return c;
            });
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(call(*r), 'P');
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not the read timeout
            // A failed kept connection is reported once through OnKeptFailed, and there are
            // exactly two connections, the kept one and its single replacement.
            EXPECT_EQ(failed, 1);
            EXPECT_EQ(peer.ConnectionCount(), 2u);
            EXPECT_EQ(peer.Received(1), peer.Received(0));  // the same request again
        }
    }
}

// TempHome keeps the test's config store apart from the user's own. The config maps to host, port,
// TLS and language, and EncryptUserID is wrapped in [EncryptCode] tags; ReadTimeout is not set in
// the config, so it stays at 30000.
TEST(RobotClient, SettingsFromTheStore) {
    test::TempHome home;
    TClientConfigX config;
    config.SetServerHost("10.1.2.3");
    config.SetServerPort(9001);
    config.SetIsSSL(true);
    config.SetEncryptUserID("SESSION");
    config.SetSysLanguage(HSL_ENG);
    auto client = MakeRobotClientFromConfig(config);
    EXPECT_EQ(client->Host(), "10.1.2.3");
    EXPECT_EQ(client->Port(), 9001);
    EXPECT_TRUE(client->UseTls());
    EXPECT_EQ(client->UserEncryptStr(), "[EncryptCode]SESSION[/EncryptCode]");
    EXPECT_EQ(client->Language(), HSL_ENG);
    EXPECT_EQ(client->ReadTimeout(), 30000);
    EXPECT_EQ(client->LanguageTag(), "[language]1[/language]");
}

// A default client: local host, port 8090, a 30000 ms timeout, no TLS, SendHead starting with 2
// and all other fields 0, no received type, no break pointer and no transmit-state callback.
TEST(RobotClient, Defaults) {
    TRobotTcpClient client;
    EXPECT_EQ(client.Host(), "127.0.0.1");
    EXPECT_EQ(client.Port(), 8090);
    EXPECT_EQ(client.ReadTimeout(), 30000);
    EXPECT_FALSE(client.UseTls());
    EXPECT_EQ(client.SendHead, (THeadInfo{2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(client.ReceiveHead.TranType, 0);
    EXPECT_TRUE(client.IsBackupOldFile());
    EXPECT_TRUE(client.IsPostMessage());
    EXPECT_EQ(client.PIsBreak, nullptr);
    EXPECT_FALSE(client.OnTransmitState);
    EXPECT_EQ(client.UserEncryptStr(), "");
}

// ResultCodeText(code, language): language 2 gives the Chinese texts, 1 the English ones, and 0
// gives "" for every code 0 to 127. Only the low 7 bits of the code count, so 130 gives the text
// of 2. The out-parameter form leaves the string unchanged when the text is empty (code 1) and
// replaces it otherwise.
TEST(ResultCodes, Texts) {
    EXPECT_EQ(ResultCodeText(3, 2), "可以上传");
    EXPECT_EQ(ResultCodeText(3, 1), "Uploading is enabled");
    EXPECT_EQ(ResultCodeText(101, 1), "Server data error or network error ");
    EXPECT_EQ(ResultCodeText(52, 1), "Server files for the old version");
    EXPECT_EQ(ResultCodeText(130, 2), ResultCodeText(2, 2));  // low 7 bits
    for (int code : {1, 26, 40, 51, 54, 56, 59, 62, 100, 102, 127}) {
        EXPECT_EQ(ResultCodeText(static_cast<uint8_t>(code), 2), "") << code;
        EXPECT_EQ(ResultCodeText(static_cast<uint8_t>(code), 1), "") << code;
    }
    for (int code = 0; code < 128; ++code) EXPECT_EQ(ResultCodeText(static_cast<uint8_t>(code), 0), "");
    std::string text = "kept";
    ResultCodeText(1, 2, text);
    EXPECT_EQ(text, "kept");
    ResultCodeText(0, 1, text);
    EXPECT_EQ(text, "Unknown error");
    TRobotTcpClient client;
    client.SetLanguage(HSL_CN);
    // GetDesc uses the client's language, here HSL_CN.
    EXPECT_EQ(client.GetDesc(29), "该文件需要通过修改审核才能修改成功，已经发起审核流程");
}

}  // namespace
}  // namespace zt
