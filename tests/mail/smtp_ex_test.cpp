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
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/cipher.h"
#include "loopback_listen.h"
#include "mail/smtp_ex.h"
#include "protocol/tls_trust.h"
#include "scripted_peer.h"
#include "smtp_peer.h"
#include "temp_env.h"

namespace fs = std::filesystem;

namespace zt {
namespace {

// Returns the current working directory, or an empty string when getcwd fails; tests compare it
// before and after a send to show the working folder is put back.
std::string Cwd() {
    char buf[PATH_MAX + 1];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Creates a uniquely named folder under the system temp directory; mkdtemp rewrites the trailing
// XXXXXX in place, which is why the template lives in a mutable string. Throws runtime_error when
// the folder cannot be made.
fs::path MakeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zt_mail_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// The shared aiosmtpd peer, under the names these tests use.
class SmtpServer : public test::SmtpPeer {
public:
    // Starts the peer with its files under dir and the extra command-line arguments (login,
    // certificate, key); every test asserts a positive port before using it.
    SmtpServer(const fs::path& dir, const std::vector<std::string>& extra) : SmtpPeer(dir.string(), extra) {}
    int port() const { return Port(); }
};

// Certificates of the TLS tests: an authority of the test, which stands for the system's ones here
// (SSL_CERT_FILE), and a server certificate it signed for 127.0.0.1 ("signed"); a self-signed one
// ("self").
class SmtpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certDir_ = new fs::path(MakeTempDir());
        std::ofstream(*certDir_ / "ext.cnf")
            << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        const std::string script =
            "set -e; cd '" + certDir_->string() +
            "'; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt "
            "-days 2 -subj '/CN=Test Authority'; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signed.key -out signed.csr "
            "-subj '/CN=127.0.0.1'; "
            "openssl x509 -req -in signed.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out signed.crt -days 2 "
            "-extfile ext.cnf; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -days 2 "
            "-keyout self.key -out self.crt";
        // The script runs under set -e, so any failing openssl step gives a non-zero status and
        // stops the suite here; all output is discarded.
        ASSERT_EQ(std::system(("sh -c \"" + script + "\" >/dev/null 2>&1").c_str()), 0);
        authorities_ = new test::ScopedEnv("SSL_CERT_FILE", (*certDir_ / "ca.crt").string());
    }
    static void TearDownTestSuite() {
        // SSL_CERT_FILE is restored before the folder it points into is deleted.
        delete authorities_;
        fs::remove_all(*certDir_);
        delete certDir_;
    }
    void SetUp() override {
        // Each test gets its own scratch folder and home, so peer spools and stored pins never
        // carry over between tests.
        dir_ = MakeTempDir();
        home_ = std::make_unique<test::TempHome>();  // the pins of the tests stay in a home of their own
    }
    void TearDown() override {
        // The temporary home goes first, then the scratch folder.
        home_.reset();
        fs::remove_all(dir_);
    }

    // The server's certificate: "signed" or "self".
    static std::vector<std::string> TlsArgs(const std::string& which = "signed") {
        // Builds the peer's --cert/--key pair; for example "self" gives <certDir>/self.crt and
        // <certDir>/self.key.
        return {"--cert", (*certDir_ / (which + ".crt")).string(), "--key", (*certDir_ / (which + ".key")).string()};
    }
    static std::string PinOf(const std::string& which) {
        // Computes the pin of a certificate file with PemCertificatePin; the trust store and the
        // trust questions are checked against this value.
        return PemCertificatePin((*certDir_ / (which + ".crt")).string());
    }
    // Fills the test-window fields for a loopback server with the given auth choice and
    // credentials, one recipient, a subject and an HTML body, so each test only changes what it
    // checks.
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
    static test::ScopedEnv* authorities_;
    fs::path dir_;
    std::unique_ptr<test::TempHome> home_;
};
// Both pointers stay null until SetUpTestSuite runs.
fs::path* SmtpTest::certDir_ = nullptr;
test::ScopedEnv* SmtpTest::authorities_ = nullptr;

// With no port in the text the port text is "25"; the recipient is the address before "&" while
// the user name keeps the whole "address&name" text, the auth choice passed in is kept, and the
// missing subject takes the stock test subject.
TEST(SmtpParams, SettingsTextDefaultsAndSenderRules) {
    const std::string txt = "[srv]mail.example.test[/srv][add]me@example.test&Zhang San[/add]";
    const TSmtpTestFields f = SmtpTestFieldsFromParams(txt, 1);
    EXPECT_EQ(f.Host, "mail.example.test");
    EXPECT_EQ(f.PortText, "25");
    EXPECT_EQ(f.AuthChoice, 1);
    EXPECT_EQ(f.Recipients, "me@example.test");
    EXPECT_EQ(f.UserName, "me@example.test&Zhang San");
    EXPECT_EQ(f.Subject, "E-mail test message from Document Management System");

    // The sender splits the same "address&name" user into the login name and a From header of the
    // form "name<address>".
    TSmtpEx smtp;
    smtp.SetSmtpSrvParams(TSmtpEx::StrToSmtpParams(txt, false));
    EXPECT_EQ(smtp.Username(), "me@example.test");
    EXPECT_EQ(smtp.FromHeader(), "Zhang San<me@example.test>");

    // A display name holding "@" is the whole From; none gives the login name.
    const TSmtpParams at = TSmtpEx::StrToSmtpParams(
        "[add] me@example.test [/add][displayname]Boss <boss@example.test>[/displayname][port]x[/port]"
        "[ssl]2[/ssl][pass] pw [/pass]",
        false);
    // The non-numeric port "x" falls back to 25, and the spaces around the address and the
    // password are trimmed.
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

// Each invalid field makes SendEx throw TSmtpError with its own message before any connection: an
// empty host, port 0, a blank sender, and a recipient list of only spaces; the messages are
// compared exactly.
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
            // Reached only when SendEx returned instead of throwing.
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const TSmtpError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A port that is not a number stops the test window before anything is sent.
    TSmtpTestFields f;
    // Only the port text is set; RunSmtpTest flags PortError and returns with an empty log before
    // any other field is looked at.
    f.PortText = "abc";
    const TSmtpTestResult r = RunSmtpTest(f, 1);
    EXPECT_TRUE(r.PortError);
    EXPECT_FALSE(r.IsOk);
    EXPECT_TRUE(r.Log.empty());
}

// No authentication; the host is given with surrounding spaces, the sender has a non-ASCII display
// name, and one of the two attachments does not exist.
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
    // Recipients are split on ";" and a "Name <address>" entry contributes its address; the
    // subject of only spaces becomes "Title" in the message, and the missing attachment is skipped
    // rather than failing the send.
    ASSERT_TRUE(smtp.SSLSend("a@example.test; B <b@example.test>", "c@example.test", "d@example.test", "  ",
                             "<b>中文</b>", {att.string(), missing}));
    ASSERT_TRUE(server.HasMessage(1));
    // The peer records the envelope sender and each recipient, so the Bcc address must show up
    // here even though it is absent from the headers.
    const std::string env = server.Envelope(1);
    EXPECT_NE(env.find("from=sender@example.test"), std::string::npos);
    for (const char* r : {"a@", "b@", "c@", "d@"})
        EXPECT_NE(env.find(std::string("rcpt=") + r), std::string::npos) << r;
    const std::string msg = server.Message(1);
    EXPECT_NE(msg.find("Subject: Title\r\n"), std::string::npos);
    EXPECT_NE(msg.find("Reply-To: sender@example.test\r\n"), std::string::npos);
    // The non-ASCII display name is sent as a base64 encoded UTF-8 word, followed by the address
    // in angle brackets.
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
    // At least six lines are expected: initialization, the settings line with the trimmed host,
    // the missing-attachment note, connecting, start and success.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], want[0]);
    EXPECT_EQ(log[1], want[1]);
    // The missing attachment is noted while the message is built, before connecting.
    EXPECT_EQ(log[2], want[3]);
    EXPECT_EQ(log[3], want[2]);
    EXPECT_EQ(log[4], "Start sending");
    EXPECT_EQ(log[5], "Sent successfully");
}

// Runs choice 1 (login without TLS) and choice 2 (STARTTLS) through RunSmtpTest; each case gets
// its own subfolder so the two peers' spools stay apart, and an empty subject again gives "Title".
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
        // Log lines are joined with four spaces, so the completion text followed by those spaces
        // must sit at the very end of the log.
        EXPECT_EQ(r.Log.rfind("完成邮件发送    "), r.Log.size() - std::string("完成邮件发送    ").size());
        EXPECT_EQ(Cwd(), before);
        ASSERT_TRUE(server.HasMessage(1));
        // The peer's envelope records whether the session used TLS and whether it authenticated.
        EXPECT_NE(server.Envelope(1).find(c.tls ? "tls=1" : "tls=0"), std::string::npos);
        EXPECT_NE(server.Envelope(1).find("auth=1"), std::string::npos);
        EXPECT_NE(server.Message(1).find("Subject: Title\r\n"), std::string::npos);

        // Wrong password: refused, the server's reply is the error and the last log line.
        f.Password = "wrong";
        const TSmtpTestResult bad = RunSmtpTest(f, 1);
        EXPECT_FALSE(bad.IsOk);
        EXPECT_NE(bad.ErrorInfo.find("535"), std::string::npos) << bad.ErrorInfo;
        // The error text plus its four-space separator forms the tail of the log, so the server's
        // 535 reply is the last line; "Start sending" never appears because the login failed
        // first.
        EXPECT_EQ(bad.Log.substr(bad.Log.size() - bad.ErrorInfo.size() - 4), bad.ErrorInfo + "    ");
        EXPECT_EQ(bad.Log.find("Start sending"), std::string::npos);
        EXPECT_FALSE(server.HasMessage(2));
    }
}

// FModulePath names the folder the STARTTLS connection runs in; the callback captures the working
// folder when the connect message is logged, and after the send throws the original folder must be
// back.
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
    // fs::canonical resolves links in the temp path so it matches what getcwd reports, and it
    // throws unless the folder exists, so reaching the comparison shows it was there during the
    // send.
    EXPECT_EQ(fs::path(during), fs::canonical(dir_ / "out"));
    EXPECT_EQ(Cwd(), before);
}

// A port that refuses connections: the attempt must fail in under 20 seconds, with the connect
// error logged right after the "Connecting SMTP server..." line and nothing sent.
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

// With the TLS choice the password goes only to a server whose certificate is trusted: a chain the
// system trusts for the host given, or the key pinned for it. Any other server is refused before
// the login (it sees no AUTH), with the host and the reason in the error.
TEST_F(SmtpTest, StartTlsLogsInOnlyToATrustedServer) {
    // None pins nothing, Own pins the server's own certificate, Other pins the authority's
    // certificate, which matches neither server key.
    enum class Pinned { None, Own, Other };
    struct Case {
        const char* name;
        const char* cert;  // the server's certificate; empty: it offers no STARTTLS
        const char* host;
        Pinned pin;
        bool sent;
        const char* error;  // a part of the refusal
        bool asked;         // the user is asked whether to trust the key
    };
    // Only two cases send: a chain trusted for the host given, or a pinned key that matches. A
    // question is asked only when the key is unverified and nothing is pinned; a pin that differs
    // refuses without asking, even for a trusted chain.
    const Case cases[] = {
        {"chain the system trusts", "signed", "127.0.0.1", Pinned::None, true, "", false},
        {"self-signed, nothing pinned", "self", "127.0.0.1", Pinned::None, false, "is not trusted (self-signed", true},
        {"trusted chain for another name", "signed", "localhost", Pinned::None, false, "mismatch", true},
        {"self-signed, its key pinned", "self", "127.0.0.1", Pinned::Own, true, "", false},
        {"key differs from the pinned one", "self", "127.0.0.1", Pinned::Other, false, "has CHANGED", false},
        {"trusted chain, another key pinned", "signed", "127.0.0.1", Pinned::Other, false, "has CHANGED", false},
        {"no STARTTLS offered", "", "127.0.0.1", Pinned::None, false, "does not offer STARTTLS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's index in the table names its subfolder, so the third case uses "2".
        const fs::path sub = dir_ / std::to_string(&c - cases);
        fs::create_directories(sub);
        std::vector<std::string> extra = {"--user", "me@example.test", "--password", "s3cret"};
        if (*c.cert) {
            const auto t = TlsArgs(c.cert);
            extra.insert(extra.end(), t.begin(), t.end());
        }
        SmtpServer server(sub, extra);
        ASSERT_GT(server.port(), 0);
        const std::string where = std::string(c.host) + ":" + std::to_string(server.port());
        if (c.pin != Pinned::None) {
            ASSERT_TRUE(TTrustStore().Store(c.host, server.port(), PinOf(c.pin == Pinned::Own ? c.cert : "ca")));
        }
        TSmtpTestFields f = Fields(server.port(), 2, "me@example.test", "s3cret");
        f.Host = c.host;
        std::vector<TServerTrustQuestion> questions;
        // The callback records each question and declines, so no unverified key is trusted in this
        // table.
        const TSmtpTestResult r = RunSmtpTest(f, 1, {}, [&](const TServerTrustQuestion& q) {
            questions.push_back(q);
            return false;
        });
        EXPECT_EQ(r.IsOk, c.sent) << r.ErrorInfo;
        EXPECT_EQ(server.HasMessage(1), c.sent);
        const std::string commands = server.Commands();
        // The peer's command log holds AUTH exactly when the message was sent, proving refusals
        // happen before the login.
        EXPECT_EQ(commands.find("AUTH") != std::string::npos, c.sent) << commands;
        if (!c.sent) {
            EXPECT_NE(r.ErrorInfo.find(c.error), std::string::npos) << r.ErrorInfo;
            EXPECT_NE(r.ErrorInfo.find(where), std::string::npos) << r.ErrorInfo;
            EXPECT_EQ(r.Log.find("Start sending"), std::string::npos);
        }
        ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(questions[0].Host, c.host);
            EXPECT_EQ(questions[0].Port, server.port());
            EXPECT_EQ(questions[0].Pin, PinOf(c.cert));
            // The refusal quotes the presented key's pin, the same one offered in the question.
            EXPECT_NE(r.ErrorInfo.find(PinOf(c.cert)), std::string::npos) << r.ErrorInfo;
            EXPECT_FALSE(questions[0].Problem.empty());
        }
        // A refusal or a verified chain pins nothing of its own; a declined question neither.
        if (c.pin == Pinned::None) {
            EXPECT_EQ(TTrustStore().Pin(c.host, server.port()), "");
        }
    }
}

// Trusting the key when asked pins it and sends at once; later sends pass without a question.
TEST_F(SmtpTest, TrustingAnUnverifiedKeyPinsItAndSends) {
    // The peer presents the self-signed certificate; the callback counts questions and accepts.
    std::vector<std::string> extra = {"--user", "me@example.test", "--password", "x"};
    for (const auto& a : TlsArgs("self")) extra.push_back(a);
    SmtpServer server(dir_, extra);
    ASSERT_GT(server.port(), 0);
    int asked = 0;
    const auto trust = [&](const TServerTrustQuestion&) {
        ++asked;
        return true;
    };
    const TSmtpTestFields f = Fields(server.port(), 2, "me@example.test", "x");
    TSmtpTestResult r = RunSmtpTest(f, 1, {}, trust);
    EXPECT_TRUE(r.IsOk) << r.ErrorInfo;
    EXPECT_EQ(asked, 1);
    // Accepting pins the self-signed key for this host and port.
    EXPECT_EQ(TTrustStore().Pin("127.0.0.1", server.port()), PinOf("self"));
    EXPECT_EQ(r.Log.find("not trusted"), std::string::npos) << r.Log;  // the log is the last attempt's
    // No callback this time: the stored pin lets the send pass without a question, so the count
    // stays at one.
    r = RunSmtpTest(f, 1);
    EXPECT_TRUE(r.IsOk) << r.ErrorInfo;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(server.HasMessage(2));
}

// The message goes only to the key the certificate check accepted: a server that shows another one
// on the sending connection is refused before the login, whether the first passed by its chain or
// by its pin.
TEST_F(SmtpTest, AKeyThatChangesAfterTheCheckIsRefused) {
    // The peer presents the first certificate and then the second one through
    // --then-cert/--then-key; the first case passes the check by its chain, the second by a pin
    // stored beforehand.
    struct Case {
        const char* first;
        const char* then;
        bool pinFirst;
    };
    for (const Case c : {Case{"signed", "self", false}, Case{"self", "signed", true}}) {
        SCOPED_TRACE(c.first);
        const fs::path sub = dir_ / c.first;
        fs::create_directories(sub);
        std::vector<std::string> extra = {"--user", "me@example.test", "--password", "s3cret"};
        for (const auto& a : TlsArgs(c.first)) extra.push_back(a);
        for (const auto& a : TlsArgs(c.then))
            extra.push_back(a == "--cert" ? "--then-cert" : a == "--key" ? "--then-key" : a);
        SmtpServer server(sub, extra);
        ASSERT_GT(server.port(), 0);
        if (c.pinFirst) {
            ASSERT_TRUE(TTrustStore().Store("127.0.0.1", server.port(), PinOf(c.first)));
        }
        // Either way the send must fail, name the changed certificate, and never reach AUTH.
        const TSmtpTestResult r = RunSmtpTest(Fields(server.port(), 2, "me@example.test", "s3cret"), 1);
        EXPECT_FALSE(r.IsOk);
        EXPECT_NE(r.ErrorInfo.find("showed another certificate"), std::string::npos) << r.ErrorInfo;
        EXPECT_EQ(server.Commands().find("AUTH"), std::string::npos) << server.Commands();
        EXPECT_FALSE(server.HasMessage(1));
    }
}

// Bytes a server sends after agreeing to STARTTLS and before the handshake could be anyone's: they
// end the attempt, and the client sends nothing more.
TEST_F(SmtpTest, BytesAheadOfTheTlsHandshakeEndTheAttempt) {
    // Greets, advertises STARTTLS, then answers STARTTLS with its 220 and an extra reply in the
    // same write.
    test::TScriptedPeer peer;
    peer.Serve([](test::TPeerConn& c) {
        c.SendLine("220 mail.example.test");
        c.ReadLine();  // EHLO
        c.Send("250-mail.example.test\r\n250 STARTTLS\r\n");
        c.ReadLine();  // STARTTLS
        c.Send("220 go ahead\r\n250 injected\r\n");
    });
    const TSmtpTestResult r = RunSmtpTest(Fields(peer.Port(), 2, "me@example.test", "s3cret"), 1);
    EXPECT_FALSE(r.IsOk);
    EXPECT_NE(r.ErrorInfo.find("before the TLS handshake"), std::string::npos) << r.ErrorInfo;
    // The client sent only EHLO and STARTTLS on its one connection and opened no second one.
    EXPECT_EQ(peer.Received(0), "EHLO localhost\r\nSTARTTLS\r\n");
    EXPECT_EQ(peer.ConnectionCount(), 1u);  // nor was the message handed to the mail client
}

}  // namespace
}  // namespace zt
