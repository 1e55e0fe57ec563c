// The SMTP sender against a real SMTP server (aiosmtpd) on a loopback port.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/cipher.h"
#include "loopback_listen.h"
#include "mail/smtp_ex.h"
#include "smtp_peer.h"

namespace fs = std::filesystem;

namespace zt {
namespace {

std::string Cwd() {
    char buf[PATH_MAX + 1];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

fs::path MakeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zt_mail_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// The shared aiosmtpd peer, under the names these tests use.
class SmtpServer : public test::SmtpPeer {
public:
    SmtpServer(const fs::path& dir, const std::vector<std::string>& extra) : SmtpPeer(dir.string(), extra) {}
    int port() const { return Port(); }
};

class SmtpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certDir_ = new fs::path(MakeTempDir());
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 "
            "-keyout '" +
            (*certDir_ / "key.pem").string() + "' -out '" + (*certDir_ / "cert.pem").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*certDir_);
        delete certDir_;
    }
    void SetUp() override { dir_ = MakeTempDir(); }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> TlsArgs() const {
        return {"--cert", (*certDir_ / "cert.pem").string(), "--key", (*certDir_ / "key.pem").string()};
    }
    static TSmtpTestFields Fields(int port, int auth, const std::string& user, const std::string& pass) {
        TSmtpTestFields f;
        f.Host = "127.0.0.1";
        f.PortText = std::to_string(port);
        f.UserName = user;
        f.Password = pass;
        f.AuthChoice = auth;
        f.Recipients = "rcpt@example.test";
        f.Subject = "Hello";
        f.Body = "<p>body</p>";
        return f;
    }

    static fs::path* certDir_;
    fs::path dir_;
};
fs::path* SmtpTest::certDir_ = nullptr;

TEST(SmtpParams, SettingsTextDefaultsAndSenderRules) {
    const std::string txt = "[srv]mail.example.test[/srv][add]me@example.test&Zhang San[/add]";
    const TSmtpTestFields f = SmtpTestFieldsFromParams(txt, 1);
    EXPECT_EQ(f.Host, "mail.example.test");
    EXPECT_EQ(f.PortText, "25");
    EXPECT_EQ(f.AuthChoice, 1);
    EXPECT_EQ(f.Recipients, "me@example.test");
    EXPECT_EQ(f.UserName, "me@example.test&Zhang San");
    EXPECT_EQ(f.Subject, "E-mail test message from Document Management System");

    TSmtpEx smtp;
    smtp.SetSmtpSrvParams(TSmtpEx::StrToSmtpParams(txt, false));
    EXPECT_EQ(smtp.Username(), "me@example.test");
    EXPECT_EQ(smtp.FromHeader(), "Zhang San<me@example.test>");

    // A display name holding "@" is the whole From; none gives the login name.
    const TSmtpParams at = TSmtpEx::StrToSmtpParams(
        "[add] me@example.test [/add][displayname]Boss <boss@example.test>[/displayname][port]x[/port]"
        "[ssl]2[/ssl][pass] pw [/pass]",
        false);
    EXPECT_EQ(at.Port, 25);
    EXPECT_EQ(at.AuthType, 2);
    smtp.SetSmtpSrvParams(at);
    EXPECT_EQ(smtp.FromHeader(), "Boss <boss@example.test>");
    EXPECT_EQ(smtp.Password(), "pw");
    TSmtpParams plain = at;
    plain.FromDisplayName.clear();
    smtp.SetSmtpSrvParams(plain);
    EXPECT_EQ(smtp.FromHeader(), "me@example.test");
    // An enciphered password is deciphered when the caller says so.
    const std::string enc = "[pass]" + EncryptText("s3cret", 3) + "[/pass]";
    EXPECT_EQ(TSmtpEx::StrToSmtpParams(enc, true).PassWord, "s3cret");
}

TEST(SmtpParams, BadFieldsRaiseBeforeConnecting) {
    struct Case {
        std::string host;
        int port;
        std::string user;
        std::string rcpt;
        std::string error;
    };
    const Case cases[] = {
        {"", 25, "a@b", "c@d", "Incorrect SMPT host"},
        {"127.0.0.1", 0, "a@b", "c@d", "Incorrect SMPT port"},
        {"127.0.0.1", 25, " ", "c@d", "SMPT Email is Error"},
        {"127.0.0.1", 25, "a@b", "  ", "Recipient can not be empty"},
    };
    for (const auto& c : cases) {
        TSmtpEx smtp;
        TSmtpParams p;
        p.Host = c.host;
        p.Port = c.port;
        p.Username = c.user;
        smtp.SetSmtpSrvParams(p);
        try {
            smtp.SendEx(c.rcpt, "", "", "t", "b");
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const TSmtpError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A port that is not a number stops the test window before anything is sent.
    TSmtpTestFields f;
    f.PortText = "abc";
    const TSmtpTestResult r = RunSmtpTest(f, 1);
    EXPECT_TRUE(r.PortError);
    EXPECT_FALSE(r.IsOk);
    EXPECT_TRUE(r.Log.empty());
}

TEST_F(SmtpTest, NoAuthenticationSendsHtmlWithHeadersAndAttachments) {
    SmtpServer server(dir_, {});
    ASSERT_GT(server.port(), 0);
    TSmtpEx smtp;
    std::vector<std::string> log;
    smtp.SetOnSmtpMsg([&](TSmtpEx&, const std::string& m) { log.push_back(m); });
    TSmtpParams p;
    p.Host = " 127.0.0.1 ";
    p.Port = server.port();
    p.AuthType = 0;
    p.Username = "sender@example.test&测试 Sender";
    smtp.SetSmtpSrvParams(p);
    const fs::path att = dir_ / "report.txt";
    std::ofstream(att) << "attached text";
    const std::string missing = (dir_ / "gone.txt").string();
    ASSERT_TRUE(smtp.SSLSend("a@example.test; B <b@example.test>", "c@example.test", "d@example.test", "  ",
                             "<b>中文</b>", {att.string(), missing}));
    ASSERT_TRUE(server.HasMessage(1));
    const std::string env = server.Envelope(1);
    EXPECT_NE(env.find("from=sender@example.test"), std::string::npos);
    for (const char* r : {"a@", "b@", "c@", "d@"})
        EXPECT_NE(env.find(std::string("rcpt=") + r), std::string::npos) << r;
    const std::string msg = server.Message(1);
    EXPECT_NE(msg.find("Subject: Title\r\n"), std::string::npos);
    EXPECT_NE(msg.find("Reply-To: sender@example.test\r\n"), std::string::npos);
    EXPECT_NE(msg.find("From: =?utf-8?B?"), std::string::npos);
    EXPECT_NE(msg.find("<sender@example.test>"), std::string::npos);
    EXPECT_EQ(msg.find("d@example.test"), std::string::npos);  // Bcc stays out of the headers
    EXPECT_NE(msg.find("multipart/mixed"), std::string::npos);
    EXPECT_NE(msg.find("text/html;charset=utf-8"), std::string::npos);
    EXPECT_NE(msg.find("filename=\"report.txt\""), std::string::npos);
    EXPECT_NE(msg.find("YXR0YWNoZWQgdGV4dA=="), std::string::npos);  // "attached text"
    const std::vector<std::string> want = {
        "Parameter initialization",
        "Host=127.0.0.1 Port=" + std::to_string(server.port()) + " Account=sender@example.test",
        "Connecting SMTP server...", "\"" + missing + "\" not exists"};
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], want[0]);
    EXPECT_EQ(log[1], want[1]);
    // The missing attachment is noted while the message is built, before connecting.
    EXPECT_EQ(log[2], want[3]);
    EXPECT_EQ(log[3], want[2]);
    EXPECT_EQ(log[4], "Start sending");
    EXPECT_EQ(log[5], "Sent successfully");
}

TEST_F(SmtpTest, AuthenticationAndStartTlsThroughTheTestWindowLogic) {
    struct Case {
        const char* name;
        bool tls;
        int choice;
    };
    for (const Case c : {Case{"auth", false, 1}, Case{"starttls", true, 2}}) {
        SCOPED_TRACE(c.name);
        const fs::path sub = dir_ / c.name;
        fs::create_directories(sub);
        std::vector<std::string> extra = {"--user", "me@example.test", "--password", "s3cret"};
        if (c.tls) {
            const auto t = TlsArgs();
            extra.insert(extra.end(), t.begin(), t.end());
        }
        SmtpServer server(sub, extra);
        ASSERT_GT(server.port(), 0);
        const std::string before = Cwd();
        TSmtpTestFields f = Fields(server.port(), c.choice, "me@example.test", "s3cret");
        f.Subject = "";
        const TSmtpTestResult r = RunSmtpTest(f, 2);
        EXPECT_TRUE(r.IsOk) << r.ErrorInfo << " / " << r.Log;
        EXPECT_EQ(r.Log.rfind("完成邮件发送    "), r.Log.size() - std::string("完成邮件发送    ").size());
        EXPECT_EQ(Cwd(), before);
        ASSERT_TRUE(server.HasMessage(1));
        EXPECT_NE(server.Envelope(1).find(c.tls ? "tls=1" : "tls=0"), std::string::npos);
        EXPECT_NE(server.Envelope(1).find("auth=1"), std::string::npos);
        EXPECT_NE(server.Message(1).find("Subject: Title\r\n"), std::string::npos);

        // Wrong password: refused, the server's reply is the error and the last log line.
        f.Password = "wrong";
        const TSmtpTestResult bad = RunSmtpTest(f, 1);
        EXPECT_FALSE(bad.IsOk);
        EXPECT_NE(bad.ErrorInfo.find("535"), std::string::npos) << bad.ErrorInfo;
        EXPECT_EQ(bad.Log.substr(bad.Log.size() - bad.ErrorInfo.size() - 4), bad.ErrorInfo + "    ");
        EXPECT_EQ(bad.Log.find("Start sending"), std::string::npos);
        EXPECT_FALSE(server.HasMessage(2));
    }
}

TEST_F(SmtpTest, StartTlsRunsInTheProgramFolderAndRestoresTheWorkingFolder) {
    SmtpServer server(dir_, TlsArgs());
    ASSERT_GT(server.port(), 0);
    const std::string before = Cwd();
    TSmtpEx smtp;
    smtp.FModulePath = (dir_ / "out").string() + "/";
    std::string during;
    smtp.SetOnSmtpMsg([&](TSmtpEx&, const std::string& m) {
        if (m == smtp.WLS_Connect) during = Cwd();
    });
    TSmtpParams p;
    p.Host = "127.0.0.1";
    p.Port = server.port();
    p.AuthType = 2;
    p.Username = "me@example.test";
    p.PassWord = "x";
    smtp.SetSmtpSrvParams(p);
    // The server offers no authentication here, so the login fails after STARTTLS.
    EXPECT_THROW(smtp.SendEx("r@example.test", "", "", "t", "b"), TSmtpError);
    EXPECT_EQ(fs::path(during), fs::canonical(dir_ / "out"));
    EXPECT_EQ(Cwd(), before);
}

TEST_F(SmtpTest, UnreachableServerFailsWithinTheTimeout) {
    const test::TRefusedPort refused;
    ASSERT_GT(refused.Port(), 0);
    const int port = refused.Port();

    const auto t0 = std::chrono::steady_clock::now();
    const TSmtpTestResult r = RunSmtpTest(Fields(port, 0, "me@example.test", ""), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_FALSE(r.IsOk);
    EXPECT_FALSE(r.ErrorInfo.empty());
    EXPECT_EQ(r.Log.find("Start sending"), std::string::npos);
    EXPECT_NE(r.Log.find("Connecting SMTP server...    " + r.ErrorInfo), std::string::npos) << r.Log;
}

}  // namespace
}  // namespace zt
