// A scripted protocol peer for client tests: listens on 127.0.0.1 at an ephemeral port, plain or TLS
// (with a self-signed certificate generated at run time), and runs one handler per accepted
// connection, in the order the test queued them. Every byte the peer reads is recorded, so tests can
// compare the client's exact request bytes. After a handler returns, the peer half-closes its side
// and keeps reading (and recording) until the client closes, at most a few seconds.
//
//   zt::test::TScriptedPeer peer;                       // or TScriptedPeer peer(true) for TLS
//   peer.ServeReply(zt::test::ReplyFrame('P', "text"));  // read one framed request, answer, close
//   ... client connects to 127.0.0.1:peer.Port() ...
//   EXPECT_EQ(peer.Received(0), expectedRequestBytes);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "protocol/transport.h"

namespace zt::test {

// One accepted connection as the handler sees it. Reads throw TTransferError like the client's
// (a handler that throws ends its connection; the message is kept in TScriptedPeer::Errors()).
class TPeerConn {
public:
    std::string ReadExact(size_t n);
    int32_t ReadInt32BE();
    int64_t ReadInt64BE();
    // One line up to LF, returned without CR LF (the raw bytes are recorded).
    std::string ReadLine(size_t maxLen = 1 << 20);
    // The identifier line and one frame of the framed exchange; the line must be "RIZOV /TCP/1.0".
    TFrame ReadRequest();
    // The file-channel opening: identifier line "RIZOV_FILE /TCP/1.0", the 32-bit sub-command and
    // the request line (returned still hex-wrapped).
    void ReadFileOpening(int32_t& subCommand, std::string& requestLine);

    void Send(std::string_view bytes);
    void SendInt32BE(int32_t v);
    void SendInt64BE(int64_t v);
    void SendLine(std::string_view text);  // adds CR LF

    // Waits, sending nothing, until the client closes the connection (or at most maxMs).
    void StallUntilClosed(int maxMs = 30000);

    // Everything read so far on this connection.
    std::string Received() const;

    TTcpConnection& Connection() { return FConn; }

private:
    friend class TScriptedPeer;
    void Record(std::string_view bytes);
    TTcpConnection FConn;
    mutable std::mutex FMutex;
    std::string FReceived;
};

class TScriptedPeer {
public:
    using Handler = std::function<void(TPeerConn&)>;

    // With tls, the peer speaks TLS with a self-signed key that the client trusts for this run; without
    // resumesSessions it turns down every session a client offers again (a full handshake each time).
    explicit TScriptedPeer(bool tls = false, bool resumesSessions = true);
    ~TScriptedPeer();
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    int Port() const { return FPort; }
    bool Tls() const { return FTls; }

    // Queues the handler of the next connection. Connections beyond the queue are accepted and closed
    // at once.
    void Serve(Handler handler);
    // Queues: read one framed request, send these bytes, end.
    void ServeReply(std::string replyBytes);
    // Queues: read one framed request, then stall until the client gives up.
    void ServeStall();

    // The bytes received on connection i (0-based, in accept order). Waits up to waitMs for that
    // connection to end; returns what was recorded so far when it does not.
    std::string Received(size_t i = 0, int waitMs = 10000);
    // Connections accepted so far (including unexpected ones).
    size_t ConnectionCount() const;
    // Messages of errors raised inside handlers (a closed client while the handler still reads, ...).
    std::vector<std::string> Errors() const;

private:
    void Run();
    void HandleOne(int fd);

    bool FTls;
    bool FResumes;
    int FListenFd = -1;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStop = false;
    std::vector<Handler> FHandlers;
    size_t FNextHandler = 0;
    std::vector<std::shared_ptr<TPeerConn>> FConns;
    std::vector<bool> FDone;
    std::vector<std::string> FErrors;
};

// A reply frame with the given type and UTF-8 text as UTF-16LE body (no body when text is empty).
std::string ReplyFrame(uint8_t type, std::string_view text = {}, int32_t freeInt = 0);

// The request bytes the client must send for a framed command: identifier line + frame with a
// header of Version 2, the given type and integers, and the text as UTF-16LE body.
std::string RequestBytes(uint8_t type, std::string_view text = {}, int32_t freeInt = 0, int32_t freeInt2 = 0);

// Hex-wrapped form of a text ("%_" + upper-case hex of its UTF-8 bytes + "_%"), as sent on the file
// channel.
std::string HexWrap(std::string_view text);

}  // namespace zt::test
