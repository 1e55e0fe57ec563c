// Trust of TLS servers: the public key pin, the trust store file, and what a client connection makes
// of an unknown, a pinned and a changed key (against a scripted TLS peer with a self-signed
// certificate).
#include "protocol/tls_trust.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "protocol/tls_identity.h"
#include "scripted_peer.h"
#include "temp_env.h"

namespace zt {
namespace {

using test::TPeerConn;
using test::TScriptedPeer;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pin as the openssl tool computes it from the certificate file: an independent check of the
// form libcurl expects.
std::string OpensslPin(const std::string& certPath) {
    const std::string cmd = "openssl x509 -in '" + certPath +
                            "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                            "openssl base64 -A";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return "sha256//" + out;
}

TEST(TlsTrust, PinIsTheSha256OfThePublicKeyInCurlForm) {
    test::TempDir dir;
    TTlsIdentity id("pin-test", 1);
    ASSERT_TRUE(id.WritePem(dir.file("c.pem"), dir.file("k.pem")));
    const std::string pin = PublicKeyPin(id.Cert());
    EXPECT_EQ(pin, OpensslPin(dir.file("c.pem")));
    EXPECT_EQ(PemCertificatePin(dir.file("c.pem")), pin);
    EXPECT_TRUE(IsValidPin(pin));
    EXPECT_EQ(PemCertificatePin(dir.file("missing.pem")), "");

    const std::string b64 = pin.substr(8);
    struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"sha256//" + b64, true},
        {"SHA256//" + b64, false},
        {"sha256/" + b64, false},
        {"sha256//" + b64.substr(1), false},            // too short
        {"sha256//" + b64 + "A", false},                // too long
        {"sha256//" + b64.substr(0, 43) + "A", false},  // no padding
        {"sha256//" + b64.substr(0, 10) + " " + b64.substr(11), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidPin(c.text), c.valid) << c.text;
}

TEST(TlsTrust, StoreKeepsOnePinPerServerInAPrivateFile) {
    test::TempHome home;
    TTrustStore store;
    const std::string a = "sha256//" + std::string(43, 'A') + "=";
    const std::string b = "sha256//" + std::string(43, 'B') + "=";
    EXPECT_EQ(store.Pin("Server.Example", 443), "");
    ASSERT_TRUE(store.Store("Server.Example", 443, a));
    ASSERT_TRUE(store.Store("10.0.0.1", 8090, b));
    EXPECT_EQ(store.Pin("server.example", 443), a);  // host without regard to case
    EXPECT_EQ(store.Pin("server.example", 444), "");
    ASSERT_TRUE(store.Store("SERVER.example", 443, b));  // replaced, not added
    EXPECT_EQ(store.Pin("server.example", 443), b);
    EXPECT_EQ(Slurp(store.Path()), "server.example 443 " + b + "\n10.0.0.1 8090 " + b + "\n");
    struct stat st {};
    ASSERT_EQ(stat(store.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nothing that would break the file's lines or name no server is stored.
    struct {
        std::string host;
        int port;
        std::string pin;
    } bad[] = {{"", 1, a}, {"a b", 1, a}, {"a\nevil 1 " + b, 1, a}, {"h", 0, a}, {"h", 65536, a}, {"h", 1, "x"}};
    for (const auto& c : bad) EXPECT_FALSE(store.Store(c.host, c.port, c.pin)) << c.host << " " << c.port;

    ASSERT_TRUE(store.Forget("server.example", 443));
    EXPECT_EQ(store.Pin("server.example", 443), "");
    EXPECT_EQ(store.Pin("10.0.0.1", 8090), b);

    // Damaged lines are skipped, the good ones still count.
    std::ofstream(store.Path(), std::ios::app)
        << "garbage\nh 99999 " << a << "\nh 12 sha256//x\n\nok.host 12 " << a << "\n";
    EXPECT_EQ(store.Pin("ok.host", 12), a);
    EXPECT_EQ(store.Pin("h", 12), "");
}

class TlsTrustConnection : public ::testing::Test {
protected:
    void SetUp() override { TTlsTrust::Instance().ClearRunPins(); }
    void TearDown() override {
        TTlsTrust::Instance().ClearRunPins();
        TTlsTrust::Instance().SetInsecure(false);
    }
    // Queues one echo exchange on the peer.
    static void Echo(TScriptedPeer& peer) {
        peer.Serve([](TPeerConn& c) { c.SendLine("hi " + c.ReadLine()); });
    }
    test::TempHome home_;
};

TEST_F(TlsTrustConnection, UnknownKeyIsRefusedPinnedAcceptedChangedRefused) {
    TScriptedPeer peer(true);
    TTlsTrust::Instance().ClearRunPins();  // the peer's own run pin: this test decides
    for (int i = 0; i < 6; ++i) Echo(peer);
    const int port = peer.Port();
    TPeerCertificate shown;

    // First contact: refused before anything is sent, the message shows the key.
    TTcpConnection conn;
    conn.SetReadTimeout(5000);
    try {
        conn.Connect("127.0.0.1", port, true);
        ADD_FAILURE() << "an unknown self-signed certificate was accepted";
    } catch (const TCertificateError& e) {
        shown = e.Peer();
        EXPECT_EQ(shown.Verdict, TCertVerdict::Unknown);
        EXPECT_TRUE(IsValidPin(shown.Pin));
        EXPECT_FALSE(shown.Problem.empty());
        EXPECT_NE(std::string(e.what()).find("is not trusted"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(shown.Pin), std::string::npos) << e.what();
        EXPECT_EQ(e.Kind(), TTransferErrorKind::Network);
    }
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(peer.Received(0), "");
    EXPECT_EQ(ProbeServerCertificate("127.0.0.1", port).Pin, shown.Pin);  // the probe sees the same key

    // Trusted: accepted, over TLS 1.3 unless the server holds back.
    ASSERT_TRUE(TTrustStore().Store("127.0.0.1", port, shown.Pin));
    conn.Connect("127.0.0.1", port, true);
    EXPECT_EQ(conn.TlsProtocol(), "TLSv1.3");
    EXPECT_EQ(JudgePeer(conn.TlsHandle(), "127.0.0.1", port).Verdict, TCertVerdict::Pinned);
    conn.WriteLine("a");
    EXPECT_EQ(conn.ReadLine(), "hi a");
    conn.Close();

    // Another key pinned for this address: the same server is now a changed one, also when the
    // session of the accepted connection could be resumed.
    const std::string other = "sha256//" + std::string(43, 'Q') + "=";
    ASSERT_TRUE(TTrustStore().Store("127.0.0.1", port, other));
    try {
        conn.Connect("127.0.0.1", port, true);
        ADD_FAILURE() << "a changed key was accepted";
    } catch (const TCertificateError& e) {
        EXPECT_EQ(e.Peer().Verdict, TCertVerdict::Changed);
        const std::string what = e.what();
        EXPECT_NE(what.find("CHANGED"), std::string::npos) << what;
        EXPECT_NE(what.find(shown.Pin), std::string::npos) << what;
        EXPECT_NE(what.find(other), std::string::npos) << what;
    }

    // This run's pin stands in for the stored one; an insecure run accepts anything.
    TTlsTrust::Instance().PinForRun("", 0, shown.Pin);
    EXPECT_NO_THROW(conn.Connect("127.0.0.1", port, true));
    conn.Close();
    TTlsTrust::Instance().ClearRunPins();
    TTlsTrust::Instance().SetInsecure(true);
    EXPECT_NO_THROW(conn.Connect("127.0.0.1", port, true));
    conn.Close();
}

}  // namespace
}  // namespace zt
