// The framed exchange: one TCP connection per command, carrying the identifier line, one request
// frame and one reply frame. TRobotTcpClient builds every server command on top of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/vocabulary.h"
#include "protocol/frame.h"
#include "protocol/transport.h"

namespace zt {

// On a kept connection, the longest wait for the first byte of the answer. The answer costs one
// round trip and the server's work on the request: even over a far link (a few hundred ms per round
// trip) and a busy server that is well below this, while a server that ignores a second request
// costs each file in flight this wait once, not a whole read timeout; keeping then ends. A slow
// answer only ends the keeping: the file is sent again at once on a new connection.
inline constexpr int kKeptAnswerWaitMs = 3000;

class TPipeTcpClient {
public:
    TPipeTcpClient();
    virtual ~TPipeTcpClient();
    TPipeTcpClient(const TPipeTcpClient&) = delete;
    TPipeTcpClient& operator=(const TPipeTcpClient&) = delete;

    // Connection settings (defaults: "127.0.0.1", 8090, read timeout 30000 ms, connect timeout
    // kDefaultConnectTimeoutMs).
    void SetHost(const std::string& host) { FHost = host; }
    const std::string& Host() const { return FHost; }
    void SetPort(int port) { FPort = port; }
    int Port() const { return FPort; }
    void SetReadTimeout(int ms) { FReadTimeout = ms; }
    int ReadTimeout() const { return FReadTimeout; }
    void SetConnectTimeout(int ms) { FConnectTimeout = ms; }
    int ConnectTimeout() const { return FConnectTimeout; }
    bool UseTls() const { return FUseTls; }

    // The last error recorded by an exchange or a command; only ever overwritten, never cleared.
    std::string GetLastError() const { return FErrorTxt; }

    // One exchange with SendHead as it stands and an empty body; true when it completed.
    bool IP_Test();
    // Sets the command number and both header integers; empty body. The reply body, or none when the
    // exchange failed.
    std::optional<std::string> Tcp_GetStream(uint8_t TranType, int32_t FreeInt, int32_t FreeInt2);
    // Same exchange; whether it completed. The reply header stays in ReceiveHead.
    bool Tcp_Post(uint8_t TranType, int32_t FreeInt, int32_t FreeInt2);
    // Same exchange; Reply is cleared, then receives the reply body as text when it completed.
    void Tcp_GetText(uint8_t TranType, int32_t FreeInt, int32_t FreeInt2, std::string& Reply);
    // Sends Body (the header integers keep their values); Reply receives the reply text, or empty
    // text when the exchange failed. Never throws.
    void Tcp_GetText(uint8_t TranType, const std::string& Body, std::string& Reply);
    // Command 22; the reply type, or 20 when the exchange failed.
    uint8_t GetServerStatus();

    bool Connected() const { return FConnection->Connected(); }
    // Closes the connection if open; never throws. A kept connection (see SetConnectionSource) that
    // is closed before its first answer byte arrived counts as failed: OnKeptFailed is called.
    void Disconnect();

    // A new connection with the current settings (host, port, TLS, timeouts); throws like Connect.
    std::unique_ptr<TTcpConnection> OpenConnection() const;
    // Where the next connect takes an already open connection from (connections opened ahead of
    // need); when it gives none, the client connects itself. Empty: always connect. The source sets
    // kept when the connection has carried an exchange before (kept for the next request).
    using TConnectionSource = std::function<std::unique_ptr<TTcpConnection>(bool& kept)>;
    void SetConnectionSource(TConnectionSource source) { FSource = std::move(source); }
    // True when the open connection came from the connection source.
    bool ConnectionWasPooled() const { return FPooled; }
    // True when the last kept connection was given up before its first answer byte: the server
    // closed it, reset it, or left the request unanswered for kKeptAnswerWaitMs. Nothing of the
    // exchange was received; it may be sent again at once on a new connection.
    bool KeptConnectionFailed() const { return FKeptFailed; }
    // Called when a kept connection failed (see KeptConnectionFailed).
    std::function<void()> OnKeptFailed;
    // Where a connection goes whose exchange ended with the whole reply read, when the server may
    // take another request on it (see ReleaseConnection). Empty: such connections are closed.
    using TConnectionKeeper = std::function<void(std::unique_ptr<TTcpConnection>)>;
    void SetConnectionKeeper(TConnectionKeeper keeper) { FKeeper = std::move(keeper); }

    // Header of the next request. Fields a command does not set keep the value the previous command
    // on this object gave them.
    THeadInfo SendHead;
    // Header of the last reply.
    THeadInfo ReceiveHead;

    // Body of the next request (UTF-16LE bytes) and of the last reply.
    std::string& SendStream() { return FSendStream; }
    const std::string& RecStream() const { return FReceiveStream; }

protected:
    explicit TPipeTcpClient(bool useTls);

    void SetTranType(uint8_t n);
    // Buffer := UTF-16LE code units of text (empty text: empty buffer).
    static void TextToStream(std::string_view text, std::string& buffer);
    // UTF-16LE buffer to text; a trailing odd byte is ignored.
    static std::string StreamToText(const std::string& buffer);
    // Exchange whose reply body becomes text piece by piece as it arrives (RecStream stays empty),
    // so that a large reply is never held twice (bytes and text).
    void ExchangeText(std::string& text);
    // The same, handing the text to onText piece by piece (each piece whole characters).
    void ExchangeText(const std::function<void(std::string_view)>& onText);

    virtual void SendFrame();
    virtual void ReceiveFrame();
    // Identifier line, request frame, reply frame on the open connection; errors propagate.
    void Exchange();
    // Connect, Exchange; false with FErrorTxt := the error's message on any error. The connection
    // is closed in every case.
    bool Transact();
    // Opens the connection with the current settings (closing any previous one).
    void Connect();

    TTcpConnection& Connection() { return *FConnection; }
    // Call after the request has been written, before the answer is read. On a kept connection the
    // answer's first byte is awaited at most kKeptAnswerWaitMs (never longer than the read timeout):
    // a server that carries one exchange per connection may leave a second request unanswered, and
    // the file then waits a short time instead of the whole read timeout. Throws ReadTimeout when
    // nothing came (the connection then counts as failed once closed).
    void AwaitAnswer();
    // Ends the use of the open connection after an exchange whose reply was read to its last byte:
    // it goes to the keeper when there is one and nothing unread is left on it, else it is closed.
    void ReleaseConnection();

    std::string FErrorTxt;
    std::string FSendStream;
    std::string FReceiveStream;

private:
    std::string FHost = "127.0.0.1";
    int FPort = kClientDefaultPort;
    int FReadTimeout = 30000;
    int FConnectTimeout = kDefaultConnectTimeoutMs;
    bool FUseTls = false;
    TConnectionSource FSource;
    TConnectionKeeper FKeeper;
    bool FPooled = false;
    bool FKeptWaiting = false;  // the open connection is a kept one whose answer has not begun
    bool FKeptFailed = false;
    std::unique_ptr<TTcpConnection> FConnection = std::make_unique<TTcpConnection>();
};

}  // namespace zt
