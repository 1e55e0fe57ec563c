// ztserver through the client library and ztcli: sign-in, listings, transfers with times, resume of
// cut uploads and downloads (through a cutting proxy), check-out rules, web endpoints, TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/sysinfo.h"
#include "common/tagtext.h"
#include "common/tidyfile.h"
#include "cutting_proxy.h"
#include "protocol/robot_client.h"
#include "protocol/ssl_http.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

using namespace zt;
using namespace zt::test;

namespace {

// The demo owner id, in the 32-bit type the client methods take.
constexpr int32_t kDemoUser = 2;

// Fills n bytes deterministically. The seed is mixed in, then each byte is the top 8 bits of a
// linear congruential step. The same seed gives the same bytes and different seeds give different
// ones, so round trips can be compared without stored files.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Written in binary mode so that bytes such as NULs and newlines arrive unchanged.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// Reads the whole file. A missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Returns the modification time in whole seconds. st is zero-initialised, so a failed stat gives
// 0.
int64_t MTime(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

// Starts a server, then a client sandbox signed in as demo. Clients made afterwards take their
// server and session from the sandbox's configuration, so SignIn must succeed first.
class ServerClient : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<ZtServerProcess>(true);
        ASSERT_TRUE(server_->Start()) << server_->Error();
        sandbox_ = std::make_unique<ZtClientSandbox>(*server_);
        ASSERT_TRUE(sandbox_->SignIn("demo", "demo"));
    }
    // Each call makes a new client, and most tests use one client per operation. A non-zero port
    // sends the client through a proxy instead.
    std::unique_ptr<TRobotTcpClient> Client(int port = 0) {
        auto c = MakeRobotClientFromConfig();
        if (port) c->SetPort(port);
        return c;
    }
    // Finds the Path element, walks back to the nearest Id=" before it, and has stoll read the
    // digits up to the closing quote. It returns -1 when the name is absent.
    int64_t Folder(const std::string& name) {
        std::string xml;
        Client()->GetOwnerFolders(kDemoUser, xml);
        auto at = xml.find("><Path>" + name + "</Path>");
        auto id = xml.rfind("Id=\"", at);
        return at == std::string::npos ? -1 : std::stoll(xml.substr(id + 4));
    }
    std::string Local(const std::string& name) { return sandbox_->Home().home() + "/" + name; }

    std::unique_ptr<ZtServerProcess> server_;
    std::unique_ptr<ZtClientSandbox> sandbox_;
};

TEST_F(ServerClient, SignInAndListingsThroughTheClient) {
    auto c = Client();
    int32_t id2 = 0;
    std::string name, id;
    // A successful login answers 'V' and fills the user id, the display name and a 32-character
    // id. A wrong password answers 'R' with this error text, and carol's login answers 'X'.
    EXPECT_EQ(c->Login("demo", "demo", id2, name, id, "0", "127.0.0.1", ""), 'V');
    EXPECT_EQ(id2, kDemoUser);
    EXPECT_EQ(name, "Demo User");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(c->Login("demo", "nope", id2, name, id, "0", "127.0.0.1", ""), 'R');
    EXPECT_EQ(c->GetLastError(), "Wrong user name or password");
    EXPECT_EQ(c->Login("carol", "carol", id2, name, id, "0", "127.0.0.1", ""), 'X');

    std::string text;
    EXPECT_EQ(Client()->GetOrgStructure(text, 0), 'P');
    EXPECT_NE(text.find("Engineering"), std::string::npos);
    // Folder 0 of the demo user has no subfolders, so the text is empty.
    EXPECT_EQ(Client()->GetSubFolders(kDemoUser, 0, text), 'P');
    EXPECT_EQ(text, "");
    int64_t docs = Folder("My Documents");
    ASSERT_GT(docs, 1);
    Client()->GetFolderFilesText(kDemoUser, docs, true, text);
    EXPECT_NE(text.find("*notes.txt**False*"), std::string::npos);
    Client()->GetServerPath(true, text, docs);
    // PathStr joins names with '/' and starts from the owner's display name. PathIdStr holds the
    // ids.
    EXPECT_EQ(GetTagValue(text, "PathStr"), "Demo User/My Documents");
    EXPECT_EQ(GetTagValue(text, "PathIdStr"), std::to_string(docs));
    auto limits = Client();
    EXPECT_EQ(limits->GetMaxFileSize(), 200);
    std::vector<int32_t> types;
    limits->GetFileType(types);
    // With default settings the limit is 200 and the only file type is 42.
    EXPECT_EQ(types, std::vector<int32_t>{42});
    std::string msg;
    EXPECT_EQ(Client()->GetUserMsg("127.0.0.1", msg), 'P');
    EXPECT_EQ(msg, "Welcome to the demo server.");
    // A message is delivered once.
    EXPECT_NE(Client()->GetUserMsg("127.0.0.1", msg), 'P');  // read once
}

TEST_F(ServerClient, UploadDownloadVersionsAndCheckInThroughTheClient) {
    int64_t projects = Folder("Projects");
    std::string src = Local("plan.txt");
    std::string data = Pattern(100000, 1);
    WriteFile(src, data);
    // Gives the source a fixed time, so that the download below must restore that same
    // modification time.
    TDateTime when = EncodeDateTime(2024, 3, 4, 5, 6, 7);
    ASSERT_TRUE(SetFileModifyTime(src, when));
    int64_t key = 0;
    auto up = Client();
    // An upload answers 3 and sets key. A download answers 10, and IsReplace lets it overwrite
    // dst.
    ASSERT_EQ(up->UploadFile(kDemoUser, "", key, MakeLocalTidyFile(src), projects), 3) << up->GetLastError();
    ASSERT_GT(key, 0);
    std::string dst = Local("out/plan.txt");
    auto down = Client();
    ASSERT_EQ(down->DownloadFile(dst, "[IsReplace]True[/IsReplace]", key), 10) << down->GetLastError();
    EXPECT_EQ(ReadFile(dst), data);
    EXPECT_EQ(MTime(dst), MTime(src));
    // Check-out, check-in of a changed file, and the lock rules seen through the client.
    auto lock = Client();
    // The check-out answers 1. The changed dst is then checked in as the new version.
    EXPECT_EQ(lock->LockFile(key), 1);
    WriteFile(dst, "changed");
    auto ci = Client();
    EXPECT_EQ(ci->UploadFile2(dst, "[IsCheckin]True[/IsCheckin]", key), 3) << ci->GetLastError();
    auto again = Client();
    // A second check-in of the same file after the first one is refused with 35 and an error text.
    EXPECT_EQ(again->UploadFile2(dst, "[IsCheckin]True[/IsCheckin]", key), 35);
    EXPECT_FALSE(again->GetLastError().empty());
    std::string dst2 = Local("out/plan2.txt");
    EXPECT_EQ(Client()->DownloadFile(dst2, "[IsReplace]True[/IsReplace]", key), 10);
    EXPECT_EQ(ReadFile(dst2), "changed");
    auto del = Client();
    // After the delete answers 1, a download of the key answers 8.
    EXPECT_EQ(del->DeleteFile(kDemoUser, key), 1);
    auto gone = Client();
    EXPECT_EQ(gone->DownloadFile(Local("out/gone.txt"), "[IsReplace]True[/IsReplace]", key), 8);
}

TEST_F(ServerClient, EveryDownloadIsInTheLogRightAway) {
    std::string src = Local("log.txt");
    WriteFile(src, "logged");
    int64_t key = 0;
    ASSERT_EQ(Client()->UploadFile(kDemoUser, "", key, MakeLocalTidyFile(src), Folder("Projects")), 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(
            Client()->DownloadFile(Local("out/log" + std::to_string(i) + ".txt"), "[IsReplace]True[/IsReplace]", key),
            10);
    std::string log;
    Client()->GetLogs("", log);
    // Each download should give one log row ending in "*key*download\r\n". Searching again from at
    // + 1 counts every row exactly once.
    const std::string row = "*" + std::to_string(key) + "*download\r\n";
    int rows = 0;
    for (size_t at = log.find(row); at != std::string::npos; at = log.find(row, at + 1)) ++rows;
    EXPECT_EQ(rows, 3) << log;
}

TEST_F(ServerClient, ResumesCutUploadsAndDownloads) {
    int64_t projects = Folder("Projects");
    CuttingProxy proxy("127.0.0.1", server_->Port());
    std::string src = Local("big.bin");
    std::string data = Pattern(1500000, 2);
    WriteFile(src, data);
    int64_t key = 0;
    // The proxy cuts the next upload run after 600000 of the 1,500,000 bytes. The second run, with
    // the same key variable, must complete.
    proxy.CutNext(600000, true);
    auto first = Client(proxy.Port());
    EXPECT_NE(first->UploadFile(kDemoUser, "", key, MakeLocalTidyFile(src), projects), 3);
    auto second = Client(proxy.Port());
    ASSERT_EQ(second->UploadFile(kDemoUser, "", key, MakeLocalTidyFile(src), projects), 3) << second->GetLastError();
    // Fewer than 1,000,000 bytes on the second run shows it resumed and did not start over.
    EXPECT_LT(proxy.LastUpstreamBytes(), 1000000);  // only the rest was sent
    ASSERT_GT(key, 0);

    std::string dst = Local("dl/big.bin");
    // The download is cut after 700000 bytes into the same dst. The second run finishes it with
    // under 1,000,000 bytes and a complete, matching file.
    proxy.CutNext(700000, false);
    auto cut = Client(proxy.Port());
    cut->DownloadFile(dst, "", key);
    auto rest = Client(proxy.Port());
    ASSERT_EQ(rest->DownloadFile(dst, "", key), 10) << rest->GetLastError();
    EXPECT_LT(proxy.LastDownstreamBytes(), 1000000);
    EXPECT_EQ(ReadFile(dst), data);
}

TEST_F(ServerClient, StreamUploadAndApiDownloadThroughTheClient) {
    int64_t projects = Folder("Projects");
    std::string src = Local("item.txt");
    WriteFile(src, "first version");
    int64_t key = 0;
    ASSERT_EQ(Client()->UploadFile(kDemoUser, "", key, MakeLocalTidyFile(src), projects), 3);

    // Sub-command 5: a stream becomes the document's new version; a cut stream resumes.
    const std::string data = Pattern(400000, 3);
    CuttingProxy proxy("127.0.0.1", server_->Port());
    proxy.CutNext(200000, true);
    {
        std::istringstream in(data);
        uint8_t code = 0;
        auto cut = Client(proxy.Port());
        cut->SetReadTimeout(1000);  // the client waits this long after a cut
        // The cut stream does not end in 3. The next run is sent with ".txt", and the dot is
        // accepted too.
        EXPECT_NE(cut->UploadKmItemFile("txt", in, code, key), 3);
    }
    {
        std::istringstream in(data);
        uint8_t code = 0;
        auto up = Client(proxy.Port());
        EXPECT_EQ(up->UploadKmItemFile(".txt", in, code, key), 3) << up->GetLastError();
        EXPECT_EQ(code, 3);
        // Fewer than 300000 of the 400000 bytes were sent on the resumed run.
        EXPECT_LT(proxy.LastUpstreamBytes(), 300000);  // only the rest was sent
    }
    {
        std::istringstream in(data);
        uint8_t code = 0;
        // The same content a second time answers 16.
        EXPECT_EQ(Client()->UploadKmItemFile("txt", in, code, key), 16);  // same content again
    }
    struct Refusal {
        const char* ext;
        int64_t key;
        uint8_t code;
    } refusals[] = {{"txt", 999999, 8}, {"../x", key, 21}};
    for (auto& r : refusals) {
        std::istringstream in("x");
        uint8_t code = 0;
        auto c = Client();
        EXPECT_EQ(c->UploadKmItemFile(r.ext, in, code, r.key), 0);
        EXPECT_EQ(code, r.code);
        EXPECT_FALSE(c->GetLastError().empty());
    }

    // Sub-command 8: the caller's own request line; the current or an older version; the caller's time.
    const std::string S = SessionPrefix(sandbox_->Session());
    const TDateTime when = EncodeDateTime(2023, 6, 7, 8, 9, 10);
    std::string dst = Local("api/item.txt");
    auto api = Client();
    ASSERT_EQ(api->ApiReceiveFile(S + "[FileKey]" + std::to_string(key) + "[/FileKey]", dst, when), 10)
        << api->GetLastError();
    EXPECT_EQ(ReadFile(dst), data);
    // The file gets the time passed by the caller, not the time stored on the server.
    EXPECT_EQ(MTime(dst), DateTimeToUnix(when));
    std::string old = Local("api/old.txt");
    // VersionId 1 returns the first uploaded content. An unknown version, like an unknown key,
    // answers 8.
    EXPECT_EQ(Client()->ApiReceiveFile(S + "[FileKey]" + std::to_string(key) + "[/FileKey][VersionId]1[/VersionId]",
                                       old, when),
              10);
    EXPECT_EQ(ReadFile(old), "first version");
    struct ApiRefusal {
        std::string request;
        int32_t code;
    } apiRefusals[] = {{"[FileKey]" + std::to_string(key) + "[/FileKey]", 7},
                       {S + "[FileKey]999999[/FileKey]", 8},
                       {S + "[FileKey]" + std::to_string(key) + "[/FileKey][VersionId]77[/VersionId]", 8}};
    for (auto& r : apiRefusals) {
        auto c = Client();
        EXPECT_EQ(c->ApiReceiveFile(r.request, Local("api/none.txt"), when), r.code) << r.request;
        EXPECT_FALSE(c->GetLastError().empty());
    }
    // None of the refusals leaves the target file behind.
    EXPECT_FALSE(std::ifstream(Local("api/none.txt")).good());
}

TEST_F(ServerClient, WebEndpointsThroughTheHttpClient) {
    TSSLHttp http(1, false);
    EXPECT_EQ(http.Get(server_->Url() + "/QRLogin?opr=config"), "1");
    EXPECT_NE(http.Get(server_->Url() + "/linkX?opr=clientconfig&userid=2").find("VersionRemark"), std::string::npos);
    EXPECT_NE(http.Get(server_->Url() + "/user?opr=sc&userid=2").find(",Public"), std::string::npos);
    std::ostringstream logo;
    http.Get(server_->Url() + "/static/clientLogo_ENG2.png", logo);
    // Bytes 1 to 3 of a PNG file are "PNG", so this checks that image data came back.
    EXPECT_EQ(logo.str().substr(1, 3), "PNG");
}

TEST(ServerClientTls, SignInTransferAndWebOverTls) {
    // Here the second flag is true, the server is reached over TLS, and the sandbox configures its
    // clients for that. The same sign-in, upload and download must work.
    ZtServerProcess server(true, true);
    ASSERT_TRUE(server.Start()) << server.Error();
    ZtClientSandbox sandbox(server);
    ASSERT_TRUE(sandbox.SignIn("demo", "demo"));
    auto c = MakeRobotClientFromConfig();
    EXPECT_EQ(c->GetServerStatus(), 'P');
    std::string src = sandbox.Home().home() + "/tls.txt";
    WriteFile(src, "over TLS");
    int64_t key = 0;
    auto up = MakeRobotClientFromConfig();
    ASSERT_EQ(up->UploadFile(kDemoUser, "tls", key, MakeLocalTidyFile(src), 0), 3) << up->GetLastError();
    auto down = MakeRobotClientFromConfig();
    std::string dst = sandbox.Home().home() + "/back.txt";
    ASSERT_EQ(down->DownloadFile(dst, "[IsReplace]True[/IsReplace]", key), 10);
    EXPECT_EQ(ReadFile(dst), "over TLS");
    // The web endpoint is read over https with a client made with true.
    TSSLHttp https(1, true);
    EXPECT_EQ(https.Get(server.Url() + "/QRLogin?opr=config"), "1");
}

// Runs ztcli with the sandbox's environment; exit status and standard output.
std::pair<int, std::string> Cli(const std::string& args) {
    // 2>&1 puts error output into the captured text as well.
    std::string cmd = std::string(ZT_TEST_BINARY_DIR) + "/src/ztcli " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    // Gives -1 when ztcli did not exit normally, for example after a signal.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST_F(ServerClient, ZtcliWalk) {
    std::string port = std::to_string(server_->Port());
    // The server and login commands come first, because the later ztcli calls have no server or
    // session arguments of their own.
    ASSERT_EQ(Cli("server 127.0.0.1 " + port).first, 0);
    auto login = Cli("login demo demo");
    ASSERT_EQ(login.first, 0) << login.second;
    int64_t docs = Folder("My Documents");
    auto ls = Cli("ls 2 " + std::to_string(docs));
    EXPECT_EQ(ls.first, 0);
    EXPECT_NE(ls.second.find("notes.txt"), std::string::npos) << ls.second;
    std::string src = Local("walk.txt");
    WriteFile(src, "walk content");
    auto up = Cli("upload 2 " + std::to_string(docs) + " " + src);
    ASSERT_EQ(up.first, 0) << up.second;
    auto at = up.second.find("key=");
    ASSERT_NE(at, std::string::npos);
    // stoll stops at the first non-digit after "key=". Turning the number back into a string drops
    // any trailing output text.
    std::string key = std::to_string(std::stoll(up.second.substr(at + 4)));
    std::string dst = Local("walk-back.txt");
    EXPECT_EQ(Cli("download " + key + " " + dst).first, 0);
    EXPECT_EQ(ReadFile(dst), "walk content");
    EXPECT_EQ(Cli("lock " + key).first, 0);
    EXPECT_EQ(Cli("unlock " + key).first, 0);
    EXPECT_NE(Cli("lock 1006").first, 0);  // design.txt, checked out by Alice
}

}  // namespace
