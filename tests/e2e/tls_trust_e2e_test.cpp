// Trust of a TLS server against ztserver with a certificate of the test's own: an unknown key is
// refused until the user trusts it, a pinned one is accepted and a changed one refused, on the framed
// exchange, the file channel and the HTTPS endpoints; ztcli's trust, --pin and --insecure; and a
// server whose certificate a certificate authority signed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/clientconfig.h"
#include "common/tidyfile.h"
#include "protocol/robot_client.h"
#include "protocol/ssl_http.h"
#include "protocol/tls_identity.h"
#include "protocol/tls_trust.h"
#include "protocol/transport.h"
#include "signin/server_trust.h"
#include "ztserver_process.h"

namespace zt::test {
namespace {

constexpr int32_t kDemoUser = 2;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A certificate and key made for the test, with their pin.
struct TCertFiles {
    std::string cert, key, pin;
};
TCertFiles MakeCert(const TempDir& dir, const std::string& name) {
    TTlsIdentity id("127.0.0.1", 2);
    TCertFiles f{dir.file(name + ".crt"), dir.file(name + ".key"), PublicKeyPin(id.Cert())};
    if (!id.WritePem(f.cert, f.key)) ADD_FAILURE() << "cannot write " << f.cert;
    return f;
}

// ztserver presenting the given certificate; nothing trusts it beforehand. port 0 takes a free port.
std::unique_ptr<ZtServerProcess> ServerWith(const TCertFiles& cert, int port = 0) {
    ZtServerOptions o;
    o.tls = true;
    o.trustCertificate = false;
    o.extraArgs = {"--cert", cert.cert, "--key", cert.key};
    if (port > 0) o.extraArgs.insert(o.extraArgs.end(), {"--port", std::to_string(port)});
    auto server = std::make_unique<ZtServerProcess>(o);
    EXPECT_TRUE(server->Start()) << server->Error();
    return server;
}

// The three ways to the server, each reporting its failure text (empty when it worked).
std::string FramedFailure() {
    auto c = MakeRobotClientFromConfig();
    return c->GetServerStatus() == 'P' ? "" : c->GetLastError() + " ";
}
std::string FileChannelFailure(int64_t key, const std::string& target) {
    auto c = MakeRobotClientFromConfig();
    return c->DownloadFile(target, "[IsReplace]True[/IsReplace]", key) == 10 ? "" : c->GetLastError() + " ";
}
std::string HttpsFailure(const std::string& url) {
    TSSLHttp http(1, true);
    http.ReadTimeout = 10000;
    try {
        return http.Get(url + "/QRLogin?opr=config") == "1" ? "" : "unexpected reply ";
    } catch (const THttpError& e) {
        return std::string(e.what()) + " ";
    }
}

TEST(TlsTrustE2e, UnknownThenPinnedThenChangedOnEveryChannel) {
    TempDir keys("zt-tls-keys");
    const TCertFiles a = MakeCert(keys, "a"), b = MakeCert(keys, "b");
    auto server = ServerWith(a);
    ZtClientSandbox sandbox(*server);
    const std::string url = server->Url();

    // Unknown: every channel refuses, and says which key the server showed.
    const std::string framed = FramedFailure();
    EXPECT_TRUE(Has(framed, "is not trusted") && Has(framed, a.pin)) << framed;
    const std::string web = HttpsFailure(url);
    EXPECT_TRUE(Has(web, "is not trusted")) << web;

    // The sign-in window's question shows the server's key; trusting it stores the key.
    std::string asked;
    EXPECT_TRUE(OfferServerTrust(server->Host(), server->Port(), [&](const TServerTrustQuestion& q) {
        asked = q.Pin;
        EXPECT_TRUE(
            Has(q.Text(TServerTrustTexts::For(HSL_ENG)), server->Host() + ":" + std::to_string(server->Port())));
        return true;
    }));
    EXPECT_EQ(asked, a.pin);
    EXPECT_EQ(TTrustStore().Pin(server->Host(), server->Port()), a.pin);
    EXPECT_FALSE(OfferServerTrust(server->Host(), server->Port(), [](const TServerTrustQuestion&) {
        ADD_FAILURE() << "asked about a trusted server";
        return true;
    }));

    // Pinned: sign-in, the framed exchange, the file channel both ways, the web side.
    ASSERT_TRUE(sandbox.SignIn("demo", "demo"));
    EXPECT_EQ(FramedFailure(), "");
    const std::string src = sandbox.Home().home() + "/pinned.txt";
    std::ofstream(src) << "over pinned TLS";
    int64_t key = 0;
    auto up = MakeRobotClientFromConfig();
    ASSERT_EQ(up->UploadFile(kDemoUser, "tls", key, MakeLocalTidyFile(src), 0), 3) << up->GetLastError();
    const std::string back = sandbox.Home().home() + "/back.txt";
    EXPECT_EQ(FileChannelFailure(key, back), "");
    EXPECT_EQ(Slurp(back), "over pinned TLS");
    EXPECT_EQ(HttpsFailure(url), "");

    // The same address now shows another key: refused everywhere, nothing to ask, nothing received.
    const int port = server->Port();
    server.reset();
    auto impostor = ServerWith(b, port);
    ASSERT_EQ(impostor->Port(), port);
    for (const std::string& failure :
         {FramedFailure(), FileChannelFailure(key, sandbox.Home().home() + "/stolen.txt"), HttpsFailure(url)})
        EXPECT_TRUE(Has(failure, "has CHANGED")) << failure;
    const std::string framedChanged = FramedFailure();
    EXPECT_TRUE(Has(framedChanged, a.pin) && Has(framedChanged, b.pin)) << framedChanged;
    EXPECT_FALSE(std::ifstream(sandbox.Home().home() + "/stolen.txt").good());
    EXPECT_FALSE(OfferServerTrust(impostor->Host(), port, [](const TServerTrustQuestion&) {
        ADD_FAILURE() << "a changed key was offered as a new one";
        return true;
    }));
    EXPECT_EQ(TTrustStore().Pin(impostor->Host(), port), a.pin);
}

TEST(TlsTrustE2e, ZtcliTrustPinAndInsecure) {
    TempDir keys("zt-tls-keys");
    const TCertFiles a = MakeCert(keys, "a");
    auto server = ServerWith(a);
    TempHome home;
    auto cli = [&](const std::vector<std::string>& args) { return RunZtcli(home.dir(), args); };
    ASSERT_EQ(cli({"server", server->Host(), std::to_string(server->Port()), "--ssl"}).status, 0);

    CliResult r = cli({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "is not trusted") && Has(r.err, a.pin) && Has(r.err, "ztcli trust")) << r.err;

    const std::string wrong = "sha256//" + std::string(43, 'Q') + "=";
    struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } runs[] = {
        {{"--pin", a.pin, "status"}, 0, ""},
        {{"--pin", wrong, "status"}, 1, "has CHANGED"},
        {{"--pin", "sha256//short", "status"}, 2, "--pin takes"},
        {{"--insecure", "status"}, 0, "certificates are not checked"},
    };
    for (const auto& c : runs) {
        r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    }
    // Neither --pin nor --insecure stores anything.
    EXPECT_EQ(cli({"status"}).status, 1);

    r = cli({"trust"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, a.pin) && Has(r.out, "Trusted")) << r.out;
    EXPECT_EQ(cli({"status"}).status, 0);
    r = cli({"trust"});
    EXPECT_TRUE(Has(r.out, "Already trusted")) << r.out;
    struct stat st {};
    ASSERT_EQ(stat(TTrustStore().Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A key that differs from the trusted one is only replaced on request.
    ASSERT_TRUE(TTrustStore().Store(server->Host(), server->Port(), wrong));
    r = cli({"trust"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "has CHANGED") && Has(r.err, "--replace")) << r.err;
    EXPECT_EQ(TTrustStore().Pin(server->Host(), server->Port()), wrong);
    EXPECT_EQ(cli({"trust", "--replace"}).status, 0);
    EXPECT_EQ(cli({"status"}).status, 0);
}

// A certificate authority of the test signs the server's certificate for 127.0.0.1: with that
// authority among the trusted ones the server is verified without a pin, under that name only.
TEST(TlsTrustE2e, CertificateSignedByATrustedAuthority) {
    TempDir dir("zt-tls-ca");
    const std::string ext = dir.file("ext.cnf");
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string q = "'" + dir.path() + "/";
    const std::string script =
        "set -e; cd " + q +
        "'; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt -days 2 "
        "-subj '/CN=Test Authority' 2>/dev/null; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr "
        "-subj '/CN=127.0.0.1' 2>/dev/null; "
        "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 2 "
        "-extfile ext.cnf 2>/dev/null";
    ASSERT_EQ(std::system(("sh -c \"" + script + "\"").c_str()), 0);
    TCertFiles signedCert{dir.file("srv.crt"), dir.file("srv.key"), PemCertificatePin(dir.file("srv.crt"))};
    auto server = ServerWith(signedCert);
    TempHome home;
    auto cli = [&](const std::vector<std::string>& args) { return RunZtcli(home.dir(), args); };
    const std::string port = std::to_string(server->Port());
    ASSERT_EQ(cli({"server", "127.0.0.1", port, "--ssl"}).status, 0);

    // Unknown authority: not trusted.
    EXPECT_EQ(cli({"status"}).status, 1);
    {
        ScopedEnv authorities("SSL_CERT_FILE", dir.file("ca.crt"));
        CliResult r = cli({"status"});
        EXPECT_EQ(r.status, 0) << r.err;
        r = cli({"trust"});
        EXPECT_TRUE(Has(r.out, "verifies against the system's certificate authorities")) << r.out;
        EXPECT_EQ(TTrustStore().Pin("127.0.0.1", server->Port()), "");  // nothing pinned
        // Another name for the same server is not the one the certificate names.
        ASSERT_EQ(cli({"server", "localhost", port, "--ssl"}).status, 0);
        r = cli({"status"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.err, "is not trusted")) << r.err;
    }
}

// ztserver lets a client resume its session, with TLS 1.3 tickets and TLS 1.2 session ids, and
// allows no early data on them; the client's own connections resume from the second on.
TEST(TlsTrustE2e, ZtserverResumesSessionsWithoutEarlyData) {
    ZtServerProcess server(true, true);
    ASSERT_TRUE(server.Start()) << server.Error();
    // One web request over a connection of our own, offering offer; the connection's session after it.
    auto handshake = [&](int version, SSL_SESSION* offer, bool& reused) -> SSL_SESSION* {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, version);
        SSL_CTX_set_max_proto_version(ctx, version);
        TTcpConnection tcp;
        tcp.Connect(server.Host(), server.Port(), false);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, tcp.Fd());
        if (offer) SSL_set_session(ssl, offer);
        const int fl = fcntl(tcp.Fd(), F_GETFL);
        fcntl(tcp.Fd(), F_SETFL, fl & ~O_NONBLOCK);
        EXPECT_EQ(SSL_connect(ssl), 1);
        const std::string request = "GET /no-such-page HTTP/1.0\r\n\r\n";
        EXPECT_GT(SSL_write(ssl, request.data(), static_cast<int>(request.size())), 0);
        char reply[64];
        EXPECT_GT(SSL_read(ssl, reply, sizeof reply), 0);  // the tickets come before the reply
        reused = SSL_session_reused(ssl) == 1;
        SSL_SESSION* session = SSL_get1_session(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return session;
    };
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        bool reused = true;
        SSL_SESSION* first = handshake(version, nullptr, reused);
        EXPECT_FALSE(reused) << version;
        ASSERT_TRUE(first && SSL_SESSION_is_resumable(first)) << version;
        EXPECT_EQ(SSL_SESSION_get_max_early_data(first), 0u) << version;
        SSL_SESSION* second = handshake(version, first, reused);
        EXPECT_TRUE(reused) << version;
        SSL_SESSION_free(first);
        SSL_SESSION_free(second);
    }
    for (int i = 0; i < 3; ++i) {
        TTcpConnection c;
        c.SetReadTimeout(5000);
        c.Connect(server.Host(), server.Port(), true);
        c.WriteAll(std::string_view("GET /no-such-page HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(c.ReadLine().substr(0, 5), "HTTP/");
        EXPECT_EQ(c.TlsResumed(), i > 0) << i;
    }
}

}  // namespace
}  // namespace zt::test
