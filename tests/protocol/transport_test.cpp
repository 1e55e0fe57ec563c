#include "protocol/transport.h"

#include <gtest/gtest.h>

#include <chrono>

#include "scripted_peer.h"

namespace zt {
namespace {

using test::TPeerConn;
using test::TScriptedPeer;

TTransferErrorKind KindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TTransferError& e) {
        return e.Kind();
    }
    ADD_FAILURE() << "no TTransferError";
    return TTransferErrorKind::Other;
}

class TransportModes : public ::testing::TestWithParam<bool> {};

TEST_P(TransportModes, LinesIntegersAndBlocksBothWays) {
    const bool tls = GetParam();
    TScriptedPeer peer(tls);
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
    conn.WriteInt32BE(100000);
    EXPECT_EQ(conn.ReadLine(), "echo hello");
    EXPECT_EQ(conn.ReadInt64BE(), -5);
    std::string block = conn.ReadExact(100000);
    EXPECT_EQ(block, std::string(100000, 'x'));
    EXPECT_EQ(conn.ReadLine(), "bare");
    EXPECT_EQ(KindOf([&] { conn.ReadExact(1); }), TTransferErrorKind::ConnectionClosed);
    conn.Close();
    EXPECT_EQ(peer.Received(0), std::string("hello\r\n") + Int32BE(100000));
    EXPECT_TRUE(peer.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, TransportModes, ::testing::Values(false, true));

TEST(Transport, TlsSessionOfAServerIsResumedByTheNextConnection) {
    TScriptedPeer peer(true);
    for (int i = 0; i < 3; ++i) peer.Serve([](TPeerConn& c) { c.SendLine("hi " + c.ReadLine()); });
    for (int i = 0; i < 3; ++i) {
        TTcpConnection conn;
        conn.SetReadTimeout(5000);
        conn.Connect("127.0.0.1", peer.Port(), true);
        EXPECT_EQ(conn.TlsResumed(), i > 0) << i;  // only the first connection runs a full handshake
        conn.WriteLine(std::to_string(i));
        EXPECT_EQ(conn.ReadLine(), "hi " + std::to_string(i));
    }
    EXPECT_TRUE(peer.Errors().empty());
}

TEST(Transport, ReadTimeoutBoundsEveryRead) {
    TScriptedPeer peer;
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
        EXPECT_STREQ(e.what(), kMsgReadTimeout);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 5000);
}

TEST(Transport, TlsHandshakeAgainstSilentPeerTimesOut) {
    TScriptedPeer plainPeer;  // never answers the ClientHello
    plainPeer.Serve([](TPeerConn& c) { c.StallUntilClosed(); });
    TTcpConnection conn;
    conn.SetReadTimeout(200);
    EXPECT_EQ(KindOf([&] { conn.Connect("127.0.0.1", plainPeer.Port(), true); }), TTransferErrorKind::ReadTimeout);
    EXPECT_FALSE(conn.Connected());
}

TEST(Transport, ConnectErrors) {
    // A port that was just free: connection refused.
    int port;
    {
        TScriptedPeer p;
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
    EXPECT_EQ(KindOf([&] { conn.Connect("127.0.0.1", 0, false); }), TTransferErrorKind::SocketError);
    EXPECT_EQ(KindOf([&] { conn.WriteAll("x"); }), TTransferErrorKind::Network);
    EXPECT_EQ(KindOf([&] { conn.ReadInt32BE(); }), TTransferErrorKind::Network);
}

TEST(Transport, ReadLineIsBounded) {
    TScriptedPeer peer;
    peer.Serve([](TPeerConn& c) {
        c.Send("12345678\r\n");
        c.Send(std::string(10000, 'a'));
    });
    TTcpConnection conn;
    conn.SetReadTimeout(5000);
    conn.Connect("127.0.0.1", peer.Port(), false);
    EXPECT_EQ(conn.ReadLine(8), "12345678");
    EXPECT_EQ(KindOf([&] { conn.ReadLine(100); }), TTransferErrorKind::Network);
}

TEST(Transport, WritingToAClosedPeerIsAnErrorNotASignal) {
    TScriptedPeer peer;
    peer.Serve([](TPeerConn& c) { c.Connection().Close(); });
    TTcpConnection conn;
    conn.SetReadTimeout(2000);
    conn.Connect("127.0.0.1", peer.Port(), false);
    peer.Received(0);
    std::string block(65536, 'b');
    EXPECT_THROW(
        {
            for (int i = 0; i < 200; ++i) conn.WriteAll(block);
        },
        TTransferError);
}

}  // namespace
}  // namespace zt
