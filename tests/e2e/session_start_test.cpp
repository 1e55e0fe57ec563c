// Session start against the real server: automatic sign-in, the dialog route with refusals, the
// session-start fetches, the QR offer, the server-address test and the folder and organisation
// models over the demo data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session_fetches.h"
#include "common/clientconfig.h"
#include "files/models.h"
#include "protocol/robot_client.h"
#include "protocol/ssl_http.h"
#include "signin/session.h"
#include "signin/signin_backend.h"
#include "ztserver_process.h"

namespace zt {
namespace {

// Keeps one string in memory: GetText returns whatever SetText last stored, so a test can seed the
// clipboard and later read back what the session left there. GetFiles is always empty.
class FakeClipboard : public Clipboard {
public:
    std::string text;
    std::string GetText() override { return text; }
    void SetText(const std::string& t) override { text = t; }
    std::vector<std::string> GetFiles() override { return {}; }
};

// Each callback appends a tag to log, so a test can compare the exact order of UI calls. The
// dialog callback refuses by default, so a session that falls back to the dialog fails unless a
// test replaces it.
class RecordingUi : public TSessionUi {
public:
    std::vector<std::string> log;
    std::function<bool()> dialog = [] { return false; };
    bool ShowSignInDialog() override {
        log.push_back("dialog");
        return dialog();
    }
    void ShowUserLine(const std::string& t) override { log.push_back("line " + t); }
    void SessionStartFetches(int32_t id) override { log.push_back("fetch " + std::to_string(id)); }
    void PostOpenWorkArea() override { log.push_back("1144"); }
};

// Info and Error are logged with caption and text. YesNo always answers yes and Ask always answers
// Ok, so no prompt ever stops a test.
class RecordingPrompter : public Prompter {
public:
    std::vector<std::string> log;
    void Info(const std::string& c, const std::string& t) override { log.push_back("info " + c + ": " + t); }
    void Error(const std::string& c, const std::string& t) override { log.push_back("error " + c + ": " + t); }
    bool YesNo(const std::string&, const std::string&) override { return true; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Ok; }
};

struct SessionE2E : ::testing::Test {
    test::ZtServerProcess server{true, false};
    std::unique_ptr<test::ZtClientSandbox> client;
    // Save runs before the second RecreateClientConfig, so the recreated settings carry this
    // server's host and port, plain HTTP and English.
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        client = std::make_unique<test::ZtClientSandbox>(server);
        RecreateClientConfig();
        TClientConfigX& c = ClientConfig();
        c.SetServerHost(server.Host());
        c.SetServerPort(server.Port());
        c.SetIsSSL(false);
        c.SetSysLanguage(HSL_ENG);
        c.Save();
        RecreateClientConfig();
    }
    void TearDown() override { RecreateClientConfig(); }
};

TEST_F(SessionE2E, AutomaticSignInThenFetches) {
    TClientConfigX& c = ClientConfig();
    // With automatic sign-in and stored credentials, StartSession signs in without the dialog,
    // which is why the expected log has no "dialog" entry.
    c.SetAutoLogin(true);
    c.SetLoginName("demo");
    c.SetLoginPassword("demo");
    FakeClipboard clip;
    clip.text = "[TranStyle]1[/TranStyle][FF]1[/FF]";
    RecordingUi ui;
    TRobotSignInBackend backend(HSL_ENG);
    TSessionStart session(backend, ui, clip, HSL_ENG);
    ASSERT_TRUE(session.StartSession());
    // The expected order is the welcome line, then the fetches for user id 2, then the work-area
    // post.
    EXPECT_EQ(ui.log, (std::vector<std::string>{"line Welcome:Demo User", "fetch 2", "1144"}));
    // The seeded clipboard text must be replaced by two spaces.
    EXPECT_EQ(clip.text, "  ");
    EXPECT_EQ(ClientConfig().UserId(), 2);
    EXPECT_FALSE(ClientConfig().EncryptUserID().empty());

    // These fetches run separately with their own getter against ServerUrl. They fill ScInfos with
    // four entries, where index 2 is the third, and they fill FileExtInfo.
    TSSLHttpGetter http(false, 16000);
    std::string logo = client->ConfigPath() + LogoFileName(HSL_ENG);
    RunSessionStartFetches(http, ClientConfig().ServerUrl(), 2, HSL_ENG, logo, ClientConfig());
    ASSERT_EQ(ClientConfig().ScInfos().size(), 4u);
    EXPECT_EQ(ClientConfig().ScInfos()[2].EngName, "Secret");
    EXPECT_EQ(ClientConfig().FileExtInfo(), "[VersionRemark]0[/VersionRemark]");

    // With the session identity the models reach the demo folders and organisation.
    RecordingPrompter prompter;
    TShowFolder folders(prompter, HSL_ENG);
    TTreeNodes nodes;
    // GetSubFolders adds the folders of user 2 under this root node.
    TTreeNode* own = nodes.Add(nullptr, "Demo User", 1, 1, 0);
    folders.GetSubFolders(nodes, own, 2);
    // The streamed message is only evaluated when the log is not empty, so at(0) cannot throw
    // here.
    EXPECT_TRUE(prompter.log.empty()) << prompter.log.at(0);
    bool found = false;
    // Only the direct children of the root node are searched.
    for (const auto& n : own->Children) found = found || n->Text == "My Documents";
    EXPECT_TRUE(found) << nodes.Count();

    auto robot = CreateRobotClientFromSettings();
    std::string orgXml;
    // On a failed result, the returned XML is printed to help diagnose it.
    ASSERT_EQ(robot->GetOrgStructure(orgXml, 0), 'P') << orgXml;
    TOrgStructure org;
    org.ParseOrgStructure(orgXml);
    EXPECT_FALSE(org.PRootOrg()->Name.empty());
    TOwnerRegInfo info;
    org.GetUsrInfo(2, info);
    EXPECT_EQ(info.OwnerId, 2);
}

TEST_F(SessionE2E, DialogRouteReportsRefusals) {
    FakeClipboard clip;
    RecordingUi ui;
    TRobotSignInBackend backend(HSL_ENG);
    TSessionStart session(backend, ui, clip, HSL_ENG);
    std::string err;
    // Three attempts run on the same values: a wrong password, the disabled account carol, and
    // then alice, who succeeds as user 3.
    TSignInDialogValues v{server.Host(), std::to_string(server.Port()), false, "demo", "wrong"};
    EXPECT_FALSE(session.SignInFromDialog(v, err));
    EXPECT_EQ(err, "Wrong user name or password");
    v.Name = "carol";
    v.Password = "carol";
    EXPECT_FALSE(session.SignInFromDialog(v, err));
    EXPECT_EQ(err, "The user account is disabled.");
    v.Name = "alice";
    v.Password = "alice";
    ASSERT_TRUE(session.SignInFromDialog(v, err)) << err;
    // A fresh settings object is read from the file, so these checks prove that the dialog route
    // saved the user id, the port and SS_NONE.
    TClientConfigX saved;  // stored in the file
    EXPECT_EQ(saved.UserId(), 3);
    EXPECT_EQ(saved.ServerPort(), server.Port());
    EXPECT_EQ(saved.StartStyle(), SS_NONE);

    // No automatic sign-in and no browser identity: the dialog is the route.
    RecreateClientConfig();
    // Without automatic sign-in, StartSession falls to the dialog. The default dialog callback
    // refuses, so the log holds only "dialog" and the start fails.
    ClientConfig().SetAutoLogin(false);
    RecordingUi ui2;
    TSessionStart start(backend, ui2, clip, HSL_ENG);
    EXPECT_FALSE(start.StartSession());
    EXPECT_EQ(ui2.log, std::vector<std::string>{"dialog"});
}

TEST_F(SessionE2E, QrOfferAndServerAddress) {
    // Each call builds its own HTTP client with a longer read timeout.
    auto get = [](const std::string& url) {
        TSSLHttp http(1, false);
        http.ReadTimeout = 12000;
        return http.Get(url);
    };
    TQrOfferResult r = CheckQrSignInOffer(0, server.Host(), std::to_string(server.Port()), false, get);
    EXPECT_TRUE(r.Asked);
    EXPECT_EQ(r.Offer, 1);
    EXPECT_EQ(r.PanelState, TQrOfferResult::Show);

    RecordingPrompter prompter;
    // ServerConnectionTest is wrapped so that both address functions receive the same callable.
    auto test = [](const std::string& ip, int port, bool ssl) { return ServerConnectionTest(ip, port, ssl, HSL_ENG); };
    EXPECT_TRUE(TestServerAddress(server.Host(), server.Port(), HSL_ENG, prompter, test));
    // Nothing listens on port 1, so the test fails. The next check shows the file still holds the
    // server's port, so a failed address is not saved.
    EXPECT_FALSE(SaveServerAddress("127.0.0.1", 1, HSL_ENG, prompter, test));
    EXPECT_EQ(TClientConfigX().ServerPort(), server.Port());
}

}  // namespace
}  // namespace zt
