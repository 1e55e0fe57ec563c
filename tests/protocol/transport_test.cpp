#include "protocol/transport.h"

#include <gtest/gtest.h>

#include <chrono>

#include "protocol/tls_trust.h"
#include "scripted_peer.h"

namespace zt {
namespace {

using test::TPeerConn;
using test::TScriptedPeer;

// Runs f and returns the kind of the TTransferError it throws. If f returns normally, a failure is
// recorded and Other is returned, so the caller's comparison fails too unless it expected Other.
// Exceptions of other types are not caught.
TTransferErrorKind KindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TTransferError& e) {
        return e.Kind();
    }
    ADD_FAILURE() << "no TTransferError";
    return TTransferErrorKind::Other;
}

// The parameter is whether the connection uses TLS; the suite is instantiated below for both
// values.
class TransportModes : public ::testing::TestWithParam<bool> {};

TEST_P(TransportModes, LinesIntegersAndBlocksBothWays) {
    const bool tls = GetParam();
    TScriptedPeer peer(tls);
    // The script reads a line and a 4-byte big-endian integer, then answers in a fixed order. The
    // client below must read in that same order: line, int64, n bytes, then the LF-only line.
    peer.Serve([](TPeerConn& c) {
        std::string line = c.ReadLine();
        int32_t n = c.ReadInt32BE();
        c.SendLine("echo " + line);
        c.SendInt64BE(-5);
        c.Send(std::string(static_cast<size_t>(n), 'x'));
        c.Send("bare\n");
    });
    TTcpConnection conn;
    conn.SetReadTimeout(5000);
    conn.Connect("127.0.0.1", peer.Port(), tls);
    EXPECT_EQ(conn.IsTls(), tls);
    if (tls) {
        EXPECT_EQ(conn.TlsProtocol(), "TLSv1.3");
    }
    conn.WriteLine("hello");
    // 100000 tells the peer how many 'x' bytes to send back; a block this large has to be
    // assembled by ReadExact over many socket reads.
    conn.WriteInt32BE(100000);
    EXPECT_EQ(conn.ReadLine(), "echo hello");
    EXPECT_EQ(conn.ReadInt64BE(), -5);
    std::string block = conn.ReadExact(100000);
    EXPECT_EQ(block, std::string(100000, 'x'));
    // The peer ended this line with a bare "\n", so ReadLine also accepts LF without CR.
    EXPECT_EQ(conn.ReadLine(), "bare");
    // The script has ended and the peer closed, so asking for one byte more reports
    // ConnectionClosed rather than timing out.
    EXPECT_EQ(KindOf([&] { conn.ReadExact(1); }), TTransferErrorKind::ConnectionClosed);
    conn.Close();
    // WriteLine puts "\r\n" after the text, and the integer follows as four big-endian bytes;
    // Received(0) is what the peer got on its first connection.
    EXPECT_EQ(peer.Received(0), std::string("hello\r\n") + Int32BE(100000));
    EXPECT_TRUE(peer.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, TransportModes, ::testing::Values(false, true));

// One echo exchange over a new TLS connection to peer; whether its handshake resumed a session.
bool TlsExchangeResumed(TScriptedPeer& peer, int i) {
    // Each call sets the script for the next connection: read one line and answer it prefixed with
    // "hi ".
    peer.Serve([](TPeerConn& c) { c.SendLine("hi " + c.ReadLine()); });
    TTcpConnection conn;
    conn.SetReadTimeout(5000);
    conn.Connect("127.0.0.1", peer.Port(), true);
    conn.WriteLine(std::to_string(i));
    EXPECT_EQ(conn.ReadLine(), "hi " + std::to_string(i));
    return conn.TlsResumed();
}

TEST(Transport, TlsSessionOfAServerIsResumedByTheNextConnection) {
    // A server that turns the offered session down gets a full handshake each time, and works.
    for (bool resumes : {true, false}) {
        // The second argument decides whether this server accepts an offered session.
        TScriptedPeer peer(true, resumes);
        // Connection 0 has no stored session, so it never resumes; later ones resume only when the
        // server accepts. The streamed values name the failing case.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(TlsExchangeResumed(peer, i), resumes && i > 0) << resumes << " " << i;
        EXPECT_TRUE(peer.Errors().empty());
    }
}

TEST(Transport, TlsSessionIsOnlyOfferedUnderTheIdentityThatMadeIt) {
    TScriptedPeer peer(true);
    // Turns insecure mode on for its scope and always sets it back to false when the scope ends,
    // so later connections are checked against the pin again.
    struct TInsecureRun {
        explicit TInsecureRun(bool on) { TTlsTrust::Instance().SetInsecure(on); }
        ~TInsecureRun() { TTlsTrust::Instance().SetInsecure(false); }
    };
    // No session is stored yet for this server, so this handshake is full.
    EXPECT_FALSE(TlsExchangeResumed(peer, 0));
    EXPECT_TRUE(TlsExchangeResumed(peer, 1));  // the pinned key's session
    {
        TInsecureRun insecure(true);
        EXPECT_FALSE(TlsExchangeResumed(peer, 2));  // nothing checked: not the pinned key's session
        EXPECT_TRUE(TlsExchangeResumed(peer, 3));   // its own
    }
    // A changed pin: the server's key no longer matches, the handshake is full and refused.
    const std::string pin = TTlsTrust::Instance().ExpectedPin("127.0.0.1", peer.Port());
    // Pins, for this host and port only, a value that does not match the server's key; the
    // original pin is saved above so it can be restored.
    TTlsTrust::Instance().PinForRun("127.0.0.1", peer.Port(), "sha256//" + std::string(43, 'A') + "=");
    // The script only reads a line; the client gives up during the handshake, before sending
    // anything.
    peer.Serve([](TPeerConn& c) { c.ReadLine(); });
    TTcpConnection refused;
    refused.SetReadTimeout(5000);
    EXPECT_THROW(refused.Connect("127.0.0.1", peer.Port(), true), TCertificateError);
    // With the original pin back, the session stored before the insecure run is offered again.
    TTlsTrust::Instance().PinForRun("127.0.0.1", peer.Port(), pin);
    EXPECT_TRUE(TlsExchangeResumed(peer, 4));  // the pinned key's session again
}

TEST(Transport, ReadTimeoutBoundsEveryRead) {
    TScriptedPeer peer;
    // The peer never sends a byte, so only the read timeout can end the read.
    peer.Serve([](TPeerConn& c) { c.StallUntilClosed(); });
    TTcpConnection conn;
    conn.SetReadTimeout(200);
    conn.Connect("127.0.0.1", peer.Port(), false);
    auto start = std::chrono::steady_clock::now();
    try {
        conn.ReadInt32BE();
        ADD_FAILURE() << "no timeout";
    } catch (const TTransferError& e) {
        EXPECT_EQ(e.Kind(), TTransferErrorKind::ReadTimeout);
        // Both the kind and the exact message are fixed for a timeout.
        EXPECT_STREQ(e.what(), kMsgReadTimeout);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // With a 200 ms timeout, the 150 ms lower bound leaves room for timer slack, and the 5000 ms
    // upper bound shows that the read did not hang.
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 5000);
}

TEST(Transport, TlsHandshakeAgainstSilentPeerTimesOut) {
    TScriptedPeer plainPeer;  // never answers the ClientHello
    plainPeer.Serve([](TPeerConn& c) { c.StallUntilClosed(); });
    TTcpConnection conn;
    conn.SetReadTimeout(200);
    // The plain peer never answers the ClientHello, so the handshake blocks on a read and the same
    // read timeout ends it.
    EXPECT_EQ(KindOf([&] { conn.Connect("127.0.0.1", plainPeer.Port(), true); }), TTransferErrorKind::ReadTimeout);
    // A handshake that fails leaves the object unconnected.
    EXPECT_FALSE(conn.Connected());
}

TEST(Transport, ConnectErrors) {
    // A port that was just free: connection refused.
    int port;
    {
        TScriptedPeer p;
        // The peer is destroyed at the end of this block, freeing its port, so the connect below
        // finds nothing listening.
        port = p.Port();
    }
    TTcpConnection conn;
    try {
        conn.Connect("127.0.0.1", port, false, 2000);
        ADD_FAILURE() << "connected";
    } catch (const TTransferError& e) {
        EXPECT_EQ(e.Kind(), TTransferErrorKind::SocketError);
        EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
    }
    // Port 0 also fails as a SocketError.
    EXPECT_EQ(KindOf([&] { conn.Connect("127.0.0.1", 0, false); }), TTransferErrorKind::SocketError);
    // After the failed connects there is no socket, and writes and reads report Network rather
    // than SocketError.
    EXPECT_EQ(KindOf([&] { conn.WriteAll("x"); }), TTransferErrorKind::Network);
    EXPECT_EQ(KindOf([&] { conn.ReadInt32BE(); }), TTransferErrorKind::Network);
}

TEST(Transport, ReadLineIsBounded) {
    TScriptedPeer peer;
    peer.Serve([](TPeerConn& c) {
        // Exactly 8 characters before CRLF: a limit of 8 admits a line of that length, terminator
        // excluded.
        c.Send("12345678\r\n");
        c.Send(std::string(10000, 'a'));
    });
    TTcpConnection conn;
    conn.SetReadTimeout(5000);
    conn.Connect("127.0.0.1", peer.Port(), false);
    EXPECT_EQ(conn.ReadLine(8), "12345678");
    // 10000 bytes with no line end exceed the 100-byte limit, so ReadLine fails with Network
    // instead of reading on.
    EXPECT_EQ(KindOf([&] { conn.ReadLine(100); }), TTransferErrorKind::Network);
}

TEST(Transport, WritingToAClosedPeerIsAnErrorNotASignal) {
    TScriptedPeer peer;
    // The peer closes the connection as soon as it has it.
    peer.Serve([](TPeerConn& c) { c.Connection().Close(); });
    TTcpConnection conn;
    conn.SetReadTimeout(2000);
    conn.Connect("127.0.0.1", peer.Port(), false);
    peer.Received(0);
    // 200 writes of 64 KiB each are far more than socket buffers hold, so some write meets the
    // closed peer. The test requires that to surface as TTransferError, not as the SIGPIPE that
    // POSIX raises by default.
    std::string block(65536, 'b');
    EXPECT_THROW(
        {
            for (int i = 0; i < 200; ++i) conn.WriteAll(block);
        },
        TTransferError);
}

}  // namespace
}  // namespace zt
