/*
 * Tests session start, sign-in and the related dialog rules against fakes for the clipboard, the
 * sign-in backend and the session UI. Each fake records its calls as text, and tests compare those
 * logs with exact expected sequences. SessionFixture gives a case its own XDG sandbox and a fresh
 * client configuration pointing at srv.example:9000 without SSL. Saved state is checked by
 * building a new TClientConfigX, which reads the settings file, and comparing it with the
 * in-memory ClientConfig(). The last tests swap the fake backend for the real one talking to a
 * scripted peer on loopback.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/clientconfig.h"
#include "common/unicode.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "platform/xdg.h"
#include "scripted_peer.h"
#include "signin/session.h"
#include "signin/signin_backend.h"
#include "signin/signin_request.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

// Setting fail makes GetText throw, so callers can be checked for surviving a busy clipboard.
class FakeClipboard : public Clipboard {
public:
    std::string text;
    bool fail = false;
    std::string GetText() override {
        if (fail) throw std::runtime_error("busy");
        return text;
    }
    void SetText(const std::string& t) override { text = t; }
    std::vector<std::string> GetFiles() override { return {}; }
};

// Logs host:port, plain or ssl, and name/password for each request, and returns whatever reply a
// test set. Stores are logged the same way, which shows exactly what would be persisted.
class FakeBackend : public TSignInBackend {
public:
    std::vector<std::string> log;
    TSignInReply reply;
    TSignInReply RequestSignIn(const std::string& h, int p, bool ssl, const std::string& n,
                               const std::string& pw) override {
        log.push_back("request " + h + ":" + std::to_string(p) + (ssl ? " ssl " : " plain ") + n + "/" + pw);
        return reply;
    }
    void StoreSignIn(const std::string& h, int p, bool ssl, int32_t id, const std::string& identity,
                     const std::string& name, const std::string& pw) override {
        log.push_back("store " + h + ":" + std::to_string(p) + (ssl ? " ssl " : " plain ") + std::to_string(id) + " " +
                      identity + " " + name + " " + pw);
    }
};

// dialog defaults to returning false, as if the user cancelled. PostOpenWorkArea is logged as
// "1144", the entry the expected sequences match.
class FakeUi : public TSessionUi {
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

// The constructor reloads the configuration inside the sandbox before setting the server. The
// destructor body reloads again before the sandbox member is destroyed, so the next test does not
// inherit this one's settings.
struct SessionFixture {
    test::XdgSandbox box;
    FakeClipboard clip;
    FakeBackend backend;
    FakeUi ui;
    SessionFixture() {
        RecreateClientConfig();
        TClientConfigX& c = ClientConfig();
        c.SetServerHost("srv.example");
        c.SetServerPort(9000);
        c.SetIsSSL(false);
    }
    ~SessionFixture() { RecreateClientConfig(); }
};

// A browser identity is usable only with start style SS_ACTIVTX and a nonzero id, an encrypted id
// and a name. Dropping any one of them, or using SS_NONE, falls back to the dialog. Each case
// builds its own fixture.
TEST(SessionStart, BrowserIdentityNeedsAllThreeValues) {
    struct Case {
        int style, id;
        std::string enc, name;
        bool usable;
    } cases[] = {
        {SS_ACTIVTX, 5, "ENC", "ann", true}, {SS_ACTIVTX, 5, "ENC", "", false}, {SS_ACTIVTX, 0, "ENC", "ann", false},
        {SS_ACTIVTX, 5, "", "ann", false},   {SS_NONE, 5, "ENC", "ann", false},
    };
    for (const auto& c : cases) {
        SessionFixture f;
        TClientConfigX& cfg = ClientConfig();
        cfg.SetStartStyle(static_cast<TStartStyle>(c.style));
        cfg.SetUserId(c.id);
        cfg.SetEncryptUserID(c.enc);
        cfg.SetUserName(c.name);
        TSessionStart s(f.backend, f.ui, f.clip, HSL_ENG);
        EXPECT_EQ(s.StartSession(), c.usable);
        EXPECT_TRUE(s.FLoginOver);
        EXPECT_TRUE(f.backend.log.empty());  // no automatic sign-in configured, no request
        // A usable identity gives the welcome line, then fetches for that id, then the work area,
        // in that order.
        if (c.usable) EXPECT_EQ(f.ui.log, (std::vector<std::string>{"line Welcome:ann", "fetch 5", "1144"}));
        else EXPECT_EQ(f.ui.log, std::vector<std::string>{"dialog"});
    }
}

TEST(SessionStart, AutomaticSignInClearsStaleCommandsAndKeepsResultInMemory) {
    SessionFixture f;
    TClientConfigX& cfg = ClientConfig();
    cfg.SetAutoLogin(true);
    cfg.SetLoginName("bob");
    cfg.SetLoginPassword("pw");
    cfg.Save();
    // A clipboard holding command tags from an earlier run must be blanked by the automatic
    // sign-in.
    f.clip.text = "[Key]5[/Key][FileName]a.doc[/FileName]";
    f.backend.reply = TSignInReply{true, "", "Bob B", "IDENT", 17};
    TSessionStart s(f.backend, f.ui, f.clip, HSL_CN);
    EXPECT_TRUE(s.StartSession());
    // Stale commands are replaced by two spaces, not emptied.
    EXPECT_EQ(f.clip.text, "  ");
    EXPECT_EQ(f.backend.log, std::vector<std::string>{"request srv.example:9000 plain bob/pw"});
    EXPECT_EQ(f.ui.log, (std::vector<std::string>{"line 欢迎：Bob B", "fetch 17", "1144"}));
    EXPECT_EQ(ClientConfig().EncryptUserID(), "IDENT");
    // The identity lives only in memory: the settings file still reads user id 0.
    EXPECT_EQ(TClientConfigX().UserId(), 0);  // not saved by the automatic route

    // A failed automatic sign-in falls back to the dialog silently.
    SessionFixture g;
    ClientConfig().SetAutoLogin(true);
    // With a refusal the only UI call is the dialog; no error line is shown, and FIsLogin stays
    // false.
    g.backend.reply = TSignInReply{false, "refused", "", "", 0};
    TSessionStart t(g.backend, g.ui, g.clip, HSL_CN);
    EXPECT_FALSE(t.StartSession());
    EXPECT_EQ(g.ui.log, std::vector<std::string>{"dialog"});
    EXPECT_FALSE(t.FIsLogin);
}

// A remembered password is bound to the server it was stored for. A case-different host with
// surrounding spaces still matches. A different host, port 9001 or SSL sends nothing at all.
TEST(SessionStart, RememberedPasswordGoesOnlyToItsServer) {
    struct Case {
        std::string host;
        int port;
        bool ssl;
        bool sent;
    } cases[] = {
        {"srv.example", 9000, false, true},  {" SRV.Example", 9000, false, true}, {"evil.example", 9000, false, false},
        {"srv.example", 9001, false, false}, {"srv.example", 9000, true, false},
    };
    for (const auto& c : cases) {
        SessionFixture f;
        TClientConfigX& cfg = ClientConfig();
        cfg.SetSaveLoginInfo(true);
        cfg.SetLoginName("bob");
        StoreSignIn(cfg, "srv.example", 9000, false, 17, "IDENT", "Bob", "pw");
        // The server was changed afterwards (a URL the user accepted, the address dialog, "-s").
        cfg.SetServerHost(c.host);
        cfg.SetServerPort(c.port);
        cfg.SetIsSSL(c.ssl);
        f.backend.reply = TSignInReply{true, "", "Bob", "IDENT", 17};
        TSessionStart s(f.backend, f.ui, f.clip, HSL_ENG);
        EXPECT_EQ(s.StartSession(), c.sent) << c.host << c.port;
        // An empty backend log means no request at all went to the changed server.
        EXPECT_EQ(f.backend.log.size(), c.sent ? 1u : 0u) << c.host << c.port;  // nothing at all sent elsewhere
        platform::Registry reg;
        // The dialog prefill follows the same binding: the password appears only for the matching
        // server.
        EXPECT_EQ(FillSignInDialog(reg, "/bin/zt").Password, c.sent ? "pw" : "") << c.host << c.port;
    }
    // Not kept: no binding either.
    SessionFixture f;
    ClientConfig().SetSaveLoginInfo(false);
    StoreSignIn(ClientConfig(), "srv.example", 9000, false, 17, "IDENT", "Bob", "pw");
    EXPECT_EQ(ClientConfig().GetValueEx("LoginPasswordServer"), "");
    EXPECT_EQ(RememberedPassword(ClientConfig(), "srv.example", 9000, false), "");
}

TEST(SessionStart, DialogSignInUsesTheDialogValuesAndStores) {
    SessionFixture f;
    f.backend.reply = TSignInReply{true, "", "Carl", "ID2", 3};
    TSessionStart s(f.backend, f.ui, f.clip, HSL_ENG);
    std::string err;
    // The address is trimmed and an empty port with SSL becomes 443. The password goes through
    // untrimmed, which is why " p w " keeps its spaces in both log lines.
    EXPECT_TRUE(s.SignInFromDialog({"  10.0.0.1 ", "", true, "carl", " p w "}, err));
    EXPECT_EQ(f.backend.log, (std::vector<std::string>{"request 10.0.0.1:443 ssl carl/ p w ",
                                                       "store 10.0.0.1:443 ssl 3 ID2 Carl  p w "}));
    EXPECT_EQ(ClientConfig().LoginName(), "carl");
    EXPECT_TRUE(ClientConfig().IsSSL());

    f.backend.log.clear();
    f.backend.reply = TSignInReply{false, "Wrong password", "", "", 0};
    // A refusal copies the server's text into err and logs no store.
    EXPECT_FALSE(s.SignInFromDialog({"h", "8080", false, "carl", "x"}, err));
    EXPECT_EQ(err, "Wrong password");
    EXPECT_EQ(f.backend.log, std::vector<std::string>{"request h:8080 plain carl/x"});

    // No address: no request, and a text that says why.
    f.backend.log.clear();
    EXPECT_FALSE(s.SignInFromDialog({" ", "80", false, "carl", "x"}, err));
    EXPECT_TRUE(f.backend.log.empty());
    EXPECT_EQ(err, "Please set the server address and port first!");
}

// A cancelled menu sign-in clears FIsLogin. The second dialog saves a name to the file and
// accepts. The log then reads dialog, dialog, then the welcome, so entry 2 shows the name is read
// back from the saved settings.
TEST(SessionStart, MenuSignInCancelledEndsTheSession) {
    SessionFixture f;
    TSessionStart s(f.backend, f.ui, f.clip, HSL_ENG);
    s.FIsLogin = true;
    EXPECT_FALSE(s.MenuSignIn());
    EXPECT_FALSE(s.FIsLogin);
    f.ui.dialog = [] {
        TClientConfigX c;
        c.SetUserName("saved name");
        c.Save();
        return true;
    };
    EXPECT_TRUE(s.MenuSignIn());
    EXPECT_EQ(f.ui.log.at(2), "line Welcome:saved name");
}

TEST(SignInRules, ClipboardPortAndQrOffer) {
    FakeClipboard clip;
    // Only the exact tags [TranStyle] or [Key], anywhere in the text, blank the clipboard to two
    // spaces. Lower-case [key] and plain text are left alone.
    for (auto [text, after] : std::vector<std::pair<std::string, std::string>>{{"[TranStyle]1[/TranStyle]", "  "},
                                                                               {"x[Key]1[/Key]", "  "},
                                                                               {"[key]1[/key]", "[key]1[/key]"},
                                                                               {"plain", "plain"}}) {
        clip.text = text;
        ClearStaleClipboardCommands(clip);
        EXPECT_EQ(clip.text, after) << text;
    }
    clip.fail = true;
    // A clipboard that throws is tolerated, and the text stays unchanged.
    ClearStaleClipboardCommands(clip);  // no throw

    // Only exact "80" and "443" swap when SSL is toggled; " 80" with a space, or a port already
    // right, is kept.
    EXPECT_EQ(PortTextOnSslToggle(true, "80"), "443");
    EXPECT_EQ(PortTextOnSslToggle(false, "443"), "80");
    EXPECT_EQ(PortTextOnSslToggle(true, " 80"), " 80");
    EXPECT_EQ(PortTextOnSslToggle(false, "80"), "80");
    // SignInPort trims the text; an empty or non-numeric port falls back to 443 with SSL and 80
    // without.
    EXPECT_EQ(SignInPort(" 8080 ", true), 8080);
    EXPECT_EQ(SignInPort("", true), 443);
    EXPECT_EQ(SignInPort("x", false), 80);

    std::vector<std::string> asked;
    auto get = [&](const std::string& url) {
        asked.push_back(url);
        return std::string(" 1 ");
    };
    // A known offer of 1 shows the panel without asking the server.
    auto r = CheckQrSignInOffer(1, "h", "80", false, get);
    EXPECT_EQ(r.PanelState, TQrOfferResult::Show);
    EXPECT_FALSE(r.Asked);
    // A blank host or port 0 keeps the panel as it is and sends no request.
    EXPECT_EQ(CheckQrSignInOffer(0, " ", "80", false, get).PanelState, TQrOfferResult::Keep);
    EXPECT_EQ(CheckQrSignInOffer(0, "h", "0", false, get).PanelState, TQrOfferResult::Keep);
    EXPECT_TRUE(asked.empty());
    // The host and port are trimmed into an https URL with opr=config. The answer " 1 " is read as
    // offer 1.
    r = CheckQrSignInOffer(0, " h ", " 8443 ", true, get);
    EXPECT_EQ(asked, std::vector<std::string>{"https://h:8443/QRLogin?opr=config"});
    EXPECT_EQ(r.PanelState, TQrOfferResult::Show);
    EXPECT_EQ(r.Offer, 1);
    // A server that cannot be reached counts as asked, hides the panel and sets the offer to 0.
    r = CheckQrSignInOffer(0, "h", "80", false,
                           [](const std::string&) -> std::string { throw std::runtime_error("down"); });
    EXPECT_TRUE(r.Asked);
    EXPECT_EQ(r.PanelState, TQrOfferResult::Hide);
    EXPECT_EQ(r.Offer, 0);
}

TEST(SignInRules, AutoRunAndShortcut) {
    test::XdgSandbox box;
    platform::Registry reg;
    const std::string exe = box.Root() + "/bin/ZtClient";
    EXPECT_FALSE(AutoRunEnabled(reg, exe));
    UpdateAutoRun(reg, true, exe);
    // The entry is found even with an upper-cased path, so the comparison ignores ASCII case.
    // Enabling and disabling also create and remove the autostart desktop file.
    EXPECT_TRUE(AutoRunEnabled(reg, AsciiUpper(exe)));
    EXPECT_TRUE(test::PathExists(box.ConfigHome() + "/autostart/ztclient.desktop"));
    UpdateAutoRun(reg, false, exe);
    EXPECT_FALSE(AutoRunEnabled(reg, exe));
    EXPECT_FALSE(test::PathExists(box.ConfigHome() + "/autostart/ztclient.desktop"));

    // A shortcut fails while the executable is missing. Once it exists, a Chinese name lands on
    // the Desktop.
    EXPECT_FALSE(CreateShortcut(exe, ShortcutName(HSL_ENG), "", -1));  // no target
    platform::MakeFolders(box.Root() + "/bin");
    test::WriteWholeFile(exe, "#!/bin/sh\n");
    EXPECT_TRUE(CreateShortcut(exe, ShortcutName(HSL_CN), "", -1));
    EXPECT_TRUE(test::PathExists(box.Home() + "/Desktop/Zotra文档管理客户端.desktop"));
    // An empty name in an explicit folder falls back to the executable's base name. A folder that
    // does not exist fails.
    EXPECT_TRUE(CreateShortcut(exe, "", box.Root() + "/bin/", -1));
    EXPECT_TRUE(test::PathExists(box.Root() + "/bin/ZtClient.desktop"));
    EXPECT_FALSE(CreateShortcut(exe, "x", box.Root() + "/missing", -1));
}

// Records Info and Error as caption plus text. YesNo always answers true and Ask always answers
// Ok.
class RecordingPrompter : public Prompter {
public:
    std::vector<std::string> log;
    void Info(const std::string& c, const std::string& t) override { log.push_back("info " + c + " " + t); }
    void Error(const std::string& c, const std::string& t) override { log.push_back("error " + c + " " + t); }
    bool YesNo(const std::string&, const std::string&) override { return true; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Ok; }
};

TEST(ServerAddress, FieldsAndSaveRules) {
    std::string ip;
    int port = 0;
    // Both fields are trimmed. The port must parse as a positive number, so 0, -1, x and empty are
    // refused.
    EXPECT_TRUE(ReadServerFields("  host.lan ", " 8080", ip, port));
    EXPECT_EQ(ip, "host.lan");
    EXPECT_EQ(port, 8080);
    for (const char* bad : {"0", "-1", "x", ""}) EXPECT_FALSE(ReadServerFields("h", bad, ip, port)) << bad;

    SessionFixture f;
    // SSL is on, so each tested address is logged with " ssl".
    ClientConfig().SetIsSSL(true);
    RecordingPrompter p;
    std::vector<std::string> tested;
    bool answers = false;
    auto test = [&](const std::string& h, int pt, bool ssl) {
        tested.push_back(h + ":" + std::to_string(pt) + (ssl ? " ssl" : ""));
        return answers;
    };
    // A failed test saves nothing to the file and leaves the in-memory host as it was.
    EXPECT_FALSE(SaveServerAddress("new.host", 7000, HSL_ENG, p, test));
    EXPECT_EQ(TClientConfigX().ServerHost(), "");  // nothing stored
    EXPECT_EQ(ClientConfig().ServerHost(), "srv.example");
    answers = true;
    // TestServerAddress only tests and reports; it never changes the configured host.
    EXPECT_TRUE(TestServerAddress("new.host", 7000, HSL_ENG, p, test));
    EXPECT_EQ(ClientConfig().ServerHost(), "srv.example");
    EXPECT_TRUE(SaveServerAddress("new.host", 7000, HSL_CN, p, test));
    EXPECT_EQ(TClientConfigX().ServerHost(), "new.host");
    EXPECT_EQ(TClientConfigX().ServerPort(), 7000);
    // Each of the three calls runs the connection test exactly once.
    EXPECT_EQ(tested, (std::vector<std::string>{"new.host:7000 ssl", "new.host:7000 ssl", "new.host:7000 ssl"}));
    // The messages follow the outcome and the language passed: an error for the failure, then
    // success notes in English and Chinese.
    EXPECT_EQ(p.log,
              (std::vector<std::string>{"error Hint Failed to connect to server! ",
                                        "info Hint Connected to server successfully! ", "info 提示 成功连接服务器！"}));
}

TEST(ServerAddress, ConnectionTestIsOneFramedExchange) {
    test::TScriptedPeer peer;
    peer.ServeReply(test::ReplyFrame('P'));
    // One reply frame answers the test. What the server received must equal RequestBytes(0), so
    // the test is a single framed exchange. Port 1 fails.
    EXPECT_TRUE(ServerConnectionTest("127.0.0.1", peer.Port(), false, HSL_ENG));
    EXPECT_EQ(peer.Received(0), test::RequestBytes(0));
    EXPECT_FALSE(ServerConnectionTest("127.0.0.1", 1, false, HSL_ENG));
}

TEST(SignInDialogRules, FillAutoLoginAndScanButton) {
    SessionFixture f;
    TClientConfigX& c = ClientConfig();
    c.SetIsSSL(true);
    c.SetServerPort(80);
    c.SetLoginName("bob");
    c.SetLoginPassword("secret");
    c.SetAutoLogin(true);
    platform::Registry reg;
    platform::WriteAutoRun(reg, "/usr/bin/ZtClient");
    // The stored port 80 is shown as 443 because SSL is on. Autorun is detected although the
    // path's case differs, and auto login forces SaveLoginInfo on in the file.
    TSignInDialogState st = FillSignInDialog(reg, "/USR/bin/ztclient");
    EXPECT_EQ(st.PortText, "443");  // the SSL box's rule
    EXPECT_TRUE(st.Ssl);
    EXPECT_EQ(st.Address, "srv.example");
    EXPECT_EQ(st.Name, "bob");
    EXPECT_EQ(st.Password, "secret");
    EXPECT_TRUE(st.AutoRun);
    EXPECT_TRUE(TClientConfigX().SaveLoginInfo());  // the automatic sign-in box's rule, saved

    // Unchecking automatic sign-in and signing in clears the remembered name and password.
    OnAutoLoginClick(false);
    f.backend.reply = TSignInReply{true, "", "Bob", "ID", 4};
    TRobotSignInBackend real(HSL_ENG);
    test::TScriptedPeer peer;
    peer.ServeReply(test::ReplyFrame('V', "[UserName]Bob[/UserName][UserId]ID[/UserId][UserId2]4[/UserId2]"));
    TSessionStart s(real, f.ui, f.clip, HSL_ENG);
    std::string err;
    ASSERT_TRUE(s.SignInFromDialog({"127.0.0.1", std::to_string(peer.Port()), false, "bob", "secret"}, err)) << err;
    TClientConfigX saved;
    EXPECT_EQ(saved.LoginName(), "");
    EXPECT_EQ(saved.LoginPassword(), "");
    EXPECT_FALSE(saved.AutoLogin());

    // A blank host or port 0 is refused with the error in the language given. Valid values are
    // trimmed and saved together with the SSL flag.
    EXPECT_FALSE(OnQrButton(" ", "80", false, HSL_CN, err));
    EXPECT_EQ(err, "请先设置服务器地址和端口！");
    EXPECT_FALSE(OnQrButton("h", "0", false, HSL_ENG, err));
    EXPECT_EQ(err, "Please set the server address and port first!");
    EXPECT_TRUE(OnQrButton(" qr.host ", " 8443 ", true, HSL_ENG, err));
    EXPECT_EQ(TClientConfigX().ServerHost(), "qr.host");
    EXPECT_EQ(TClientConfigX().ServerPort(), 8443);
    EXPECT_TRUE(TClientConfigX().IsSSL());
}

TEST(SignInBackend, SignsInOverTheProtocolAndStores) {
    SessionFixture f;
    test::TScriptedPeer peer;
    // The first reply is a 'V' frame whose fields are stored. The second is an 'R' frame whose
    // text becomes the error.
    peer.ServeReply(test::ReplyFrame('V', "[UserName]Dee[/UserName][UserId]SESSION[/UserId][UserId2]9[/UserId2]"));
    peer.ServeReply(test::ReplyFrame('R', "Wrong user name or password"));
    TRobotSignInBackend backend(HSL_ENG);
    TSessionStart s(backend, f.ui, f.clip, HSL_ENG);
    std::string err;
    ASSERT_TRUE(s.SignInFromDialog({"127.0.0.1", std::to_string(peer.Port()), false, "dee", "pw"}, err)) << err;
    TClientConfigX saved;
    EXPECT_EQ(saved.UserId(), 9);
    EXPECT_EQ(saved.UserName(), "Dee");
    EXPECT_EQ(saved.EncryptUserID(), "SESSION");
    // The saved port is the peer's, proving the dialog's address and port were stored as well as
    // the identity.
    EXPECT_EQ(saved.ServerPort(), peer.Port());
    EXPECT_FALSE(s.SignInFromDialog({"127.0.0.1", std::to_string(peer.Port()), false, "dee", "x"}, err));
    EXPECT_EQ(err, "Wrong user name or password");
}

}  // namespace
}  // namespace zt
