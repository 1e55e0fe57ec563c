// TCP connection of the protocol clients: POSIX sockets, optionally TLS 1.2 or 1.3 through OpenSSL
// (client mode, TLS from the first byte; the server's certificate must verify against the system
// store or show its pinned key, see tls_trust.h). Every read waits at most the read
// timeout for data; every write waits at most the same time for room in the socket. Failures throw
// TTransferError, whose kind the transfer code maps to result codes.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace zt {

enum class TTransferErrorKind {
    ConnectionClosed,  // the peer closed the connection (orderly or reset)
    SocketError,       // connect, send or receive failed at the socket level (also connect timeout)
    ReadTimeout,       // no data (or no room to write) within the read timeout
    LocalFileOpen,     // a local file could not be opened
    LocalFileWrite,    // a local file could not be written
    Network,           // any other failure of the connection layer: TLS, malformed reply framing
    Other,             // anything else (for example a reply text that should be a number)
};

class TTransferError : public std::runtime_error {
public:
    TTransferError(TTransferErrorKind kind, const std::string& message) : std::runtime_error(message), FKind(kind) {}
    TTransferErrorKind Kind() const { return FKind; }

private:
    TTransferErrorKind FKind;
};

// Messages of the errors raised by the connection (exact texts, so that callers and tests can rely
// on them).
inline constexpr const char* kMsgConnectionClosed = "Connection closed gracefully.";
inline constexpr const char* kMsgReadTimeout = "Read timed out.";
inline constexpr const char* kMsgWriteTimeout = "Write timed out.";
inline constexpr const char* kMsgNotConnected = "Not connected.";

// Default connect timeout of the clients, milliseconds.
inline constexpr int kDefaultConnectTimeoutMs = 10000;

// Anything that can deliver exactly n bytes or throw: the connection, or a memory buffer (frame
// reader tests and the fuzz target).
class TByteReader {
public:
    virtual ~TByteReader() = default;
    // Reads exactly size bytes or throws TTransferError (ConnectionClosed when the data ends early).
    virtual void ReadExact(void* data, size_t size) = 0;

    int32_t ReadInt32BE();
    int64_t ReadInt64BE();
};

// A reader over bytes in memory; reading past the end throws ConnectionClosed like a closed socket.
class TMemoryReader : public TByteReader {
public:
    TMemoryReader(const void* data, size_t size) : FData(static_cast<const unsigned char*>(data)), FSize(size) {}
    void ReadExact(void* data, size_t size) override;
    size_t Remaining() const { return FSize - FPos; }

private:
    const unsigned char* FData;
    size_t FSize;
    size_t FPos = 0;
};

// While one lives, SIGPIPE of this thread is held back, and one raised meanwhile is dropped: a write
// to a peer that has gone is then an error, not the end of the program. Nests.
class TNoSigPipe {
public:
    TNoSigPipe();
    ~TNoSigPipe();
    TNoSigPipe(const TNoSigPipe&) = delete;
    TNoSigPipe& operator=(const TNoSigPipe&) = delete;

private:
    sigset_t FPipe{}, FOld{};
    bool FPendingBefore = false;
    bool FOwner = false;
};

class TTcpConnection : public TByteReader {
public:
    TTcpConnection();
    ~TTcpConnection() override;
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // Connects to host:port (name or numeric address, IPv4 or IPv6). With useTls a TLS handshake
    // follows at once; a server certificate that is not trusted raises TCertificateError (tls_trust.h). Closes any previous connection first. connectTimeoutMs bounds the
    // TCP connect (per address tried); the TLS handshake is bounded by the read timeout.
    void Connect(const std::string& host, int port, bool useTls, int connectTimeoutMs = kDefaultConnectTimeoutMs);
    // Turns the open plain connection to host:port into a TLS client connection (STARTTLS of the line
    // protocols), with the trust of Connect: a certificate that is not trusted raises
    // TCertificateError. Bytes the peer sent ahead of the handshake cannot be told from forged ones:
    // they end the connection with an error.
    void UpgradeToTls(const std::string& host, int port);

    // Takes over an accepted socket (server side). With ssl, the handshake must already be done
    // (or be driven by the caller); the connection frees ssl and closes fd on Close.
    void Adopt(int fd, SSL* ssl = nullptr);

    // Takes over an accepted socket and runs the server side of a TLS handshake with ctx, bounded by
    // the read timeout. Throws like Connect; the socket is closed on failure.
    void AcceptTls(int fd, SSL_CTX* ctx);

    bool Connected() const { return FFd >= 0; }
    // True when bytes have been read from the connection that no read has taken yet.
    bool HasUnread() const;
    // Waits at most ms for the first byte of what the peer sends next (it stays for the next read):
    // true once there is one, false when none came in time. Throws like a read when the peer has
    // closed or reset the connection.
    bool WaitForData(int ms);
    bool IsTls() const { return FSsl != nullptr; }
    // The TLS session, or null without TLS.
    SSL* TlsHandle() const { return FSsl; }
    // Negotiated protocol ("TLSv1.3"), or empty text without TLS.
    std::string TlsProtocol() const;
    // The negotiated cipher's OpenSSL name (empty without TLS).
    std::string TlsCipher() const;
    // True when the TLS handshake resumed the session of an earlier connection to the same server.
    bool TlsResumed() const;
    int Fd() const { return FFd; }

    // Milliseconds each read waits for data (and each write for room); 0 or less waits forever.
    void SetReadTimeout(int ms) { FReadTimeoutMs = ms; }
    int ReadTimeout() const { return FReadTimeoutMs; }

    void WriteAll(const void* data, size_t size);
    void WriteAll(std::string_view bytes) { WriteAll(bytes.data(), bytes.size()); }
    void WriteInt32BE(int32_t value);
    void WriteInt64BE(int64_t value);
    // Writes text followed by CR LF.
    void WriteLine(std::string_view text);
    // Sends up to size bytes of the file fd from offset straight from the page cache (no TLS);
    // returns how many, less only where the file ends. Cheapest inside a TNoSigPipe of the caller.
    size_t SendFileBlock(int fd, int64_t offset, size_t size);

    void ReadExact(void* data, size_t size) override;
    std::string ReadExact(size_t size);
    // Reads at least min and at most max bytes (max >= min): whatever has arrived beyond min comes
    // along, so that bulk data costs few system calls. Returns the count; throws like ReadExact.
    size_t ReadAtLeast(void* data, size_t min, size_t max);
    // Bytes already read from the socket that no read has taken yet (TLS records not counted).
    size_t BufferedBytes() const { return FBufLen - FBufPos; }
    // Moves at least one and at most size bytes that arrive on the connection into a pipe (its write
    // end, with room for size bytes) inside the kernel, without copying them through this process.
    // Only for a plain connection with nothing buffered (BufferedBytes() == 0). Waits and throws like
    // a read; returns 0 when the system cannot move this connection's bytes so (the caller reads
    // them instead).
    size_t SpliceSome(int pipeWriteFd, size_t size);
    // Reads up to LF; a CR before it is dropped. A line longer than maxLen bytes (without its CR LF)
    // throws (kind Network); so does a connection closed before the LF.
    std::string ReadLine(size_t maxLen = 4096);

    // Tells the peer that nothing more will be sent (TLS close_notify, then a TCP half-close) while
    // reading stays possible. Never throws.
    void ShutdownWrite();

    // Orderly close (TLS close_notify when possible); never throws; safe to call repeatedly.
    void Close();

private:
    // Reads at least one byte into data (at most size) from the socket; throws on close, error or
    // timeout.
    size_t ReadSome(void* data, size_t size);
    // Repeats one receive from the plain socket until it moves a byte, waiting within the read
    // timeout; throws on close and errors, or returns 0 where refusalIsZero and the system cannot do
    // this kind of receive.
    template <class Receive>
    size_t ReceivePlain(Receive receive, bool refusalIsZero);
    void FillBuffer();
    void WaitFor(short events, bool forWrite);
    // Attaches TLS on the open socket (client or server side) and completes the handshake.
    void StartTls(SSL_CTX* ctx, bool asClient);
    void Handshake();

    int FFd = -1;
    SSL* FSsl = nullptr;
    SSL_CTX* FCtx = nullptr;
    int FReadTimeoutMs = 30000;
    std::string FSessionKey;  // "host:port identity" of a TLS client connection, for session resumption
    std::string FTlsHost;     // the server a TLS client connection must prove to be
    int FTlsPort = 0;
    // Small read-ahead buffer so that integer and line reads do not cost one system call each;
    // made at the first read that needs it.
    static constexpr size_t kReadAhead = 65536;
    std::unique_ptr<char[]> FBuf;
    size_t FBufPos = 0;
    size_t FBufLen = 0;
};

// A pipe through which received bytes go from a socket into a file inside the kernel (Linux).
// Ok() is false where no pipe of at least minCapacity bytes can be had (then the bytes are read and
// written as usual).
class TSplicePipe {
public:
    TSplicePipe(size_t wantCapacity, size_t minCapacity);
    ~TSplicePipe();
    TSplicePipe(const TSplicePipe&) = delete;
    TSplicePipe& operator=(const TSplicePipe&) = delete;
    bool Ok() const { return FRead >= 0; }
    size_t Capacity() const { return FCapacity; }
    int WriteFd() const { return FWrite; }
    // Moves the n bytes in the pipe into the file fd at offset. Returns false, the bytes still in
    // the pipe, when the file cannot take them this way; throws std::system_error on a write error
    // (the count of bytes moved before it is in moved).
    bool MoveToFile(int fd, int64_t offset, size_t n, size_t& moved);
    // Reads up to n bytes that are in the pipe into data (when MoveToFile cannot be used).
    size_t ReadInto(char* data, size_t n);

private:
    int FRead = -1, FWrite = -1;
    size_t FCapacity = 0;
};

// Big-endian integer helpers shared by the frame and file-channel code.
void PutInt32BE(unsigned char* out, int32_t value);
void PutInt64BE(unsigned char* out, int64_t value);
int32_t GetInt32BE(const unsigned char* in);
int64_t GetInt64BE(const unsigned char* in);
std::string Int32BE(int32_t value);
std::string Int64BE(int64_t value);

}  // namespace zt
