#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "common/unicode.h"
#include "protocol/tls_identity.h"
#include "protocol/tls_trust.h"

namespace zt::test {

namespace {

// A session ticket the server will not take: the client's offer is turned down and the handshake is
// a full one (with a new ticket, which is turned down again next time).
SSL_TICKET_RETURN RefuseTicket(SSL*, SSL_SESSION*, const unsigned char*, size_t, SSL_TICKET_STATUS, void*) {
    // IGNORE_RENEW ignores the offered ticket and issues a new one, so every handshake is a full
    // one.
    return SSL_TICKET_RETURN_IGNORE_RENEW;
}
// Returning 1 lets the server keep issuing tickets, which RefuseTicket then turns down.
int IssueTicket(SSL*, void*) { return 1; }

// Server contexts with one self-signed certificate made once per process: one resumes the sessions
// of its clients, the other never does.
SSL_CTX* ServerContext(bool resumesSessions = true) {
    // The contexts are built on the first call and shared by every peer in the process. If
    // creation throws, the static is left uninitialised and the next call tries again.
    static const std::pair<SSL_CTX*, SSL_CTX*> ctx = [] {
        TTlsIdentity id("localhost", 365);
        SSL_CTX* resuming = id.NewServerContext();
        SSL_CTX* refusing = id.NewServerContext();
        if (!resuming || !refusing) throw std::runtime_error("cannot create the test certificate");
        // Turning off the session cache as well as refusing tickets closes both ways a client
        // could resume.
        SSL_CTX_set_session_cache_mode(refusing, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_session_ticket_cb(refusing, IssueTicket, RefuseTicket, nullptr);
        return std::pair{resuming, refusing};
    }();
    return resumesSessions ? ctx.first : ctx.second;
}

}  // namespace

// ---- TPeerConn ----

void TPeerConn::Record(std::string_view bytes) {
    std::lock_guard lock(FMutex);
    FReceived.append(bytes);
}

std::string TPeerConn::Received() const {
    std::lock_guard lock(FMutex);
    return FReceived;
}

// Every read goes through Record, so Received holds exactly what arrived, in order.
std::string TPeerConn::ReadExact(size_t n) {
    std::string s = FConn.ReadExact(n);
    Record(s);
    return s;
}

int32_t TPeerConn::ReadInt32BE() {
    std::string s = ReadExact(4);
    return GetInt32BE(reinterpret_cast<const unsigned char*>(s.data()));
}

int64_t TPeerConn::ReadInt64BE() {
    std::string s = ReadExact(8);
    return GetInt64BE(reinterpret_cast<const unsigned char*>(s.data()));
}

std::string TPeerConn::ReadLine(size_t maxLen) {
    // Byte by byte, so that the exact bytes (with or without CR) are recorded.
    std::string line;
    for (;;) {
        char c;
        FConn.ReadExact(&c, 1);
        Record(std::string_view(&c, 1));
        if (c == '\n') break;
        line.push_back(c);
        // Up to maxLen + 1 bytes are allowed before the newline, leaving room for a trailing CR,
        // which is stripped below.
        if (line.size() > maxLen + 1) throw std::runtime_error("line too long");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

TFrame TPeerConn::ReadRequest() {
    std::string line = ReadLine();
    if (line != kFramedIdLine) throw std::runtime_error("unexpected identifier line: " + line);
    // This reader passes ReadFrame's reads through FConn and records them, so the frame's bytes
    // land in Received just like the identifier line.
    struct Recorder : TByteReader {
        TPeerConn* self;
        void ReadExact(void* data, size_t size) override {
            self->FConn.ReadExact(data, size);
            self->Record(std::string_view(static_cast<const char*>(data), size));
        }
    } rec;
    rec.self = this;
    return ReadFrame(rec);
}

void TPeerConn::ReadFileOpening(int32_t& subCommand, std::string& requestLine) {
    std::string line = ReadLine();
    if (line != kFileIdLine) throw std::runtime_error("unexpected identifier line: " + line);
    // The sub-command comes as a 4-byte big-endian integer between the identifier line and the
    // request line.
    subCommand = ReadInt32BE();
    requestLine = ReadLine();
}

void TPeerConn::Send(std::string_view bytes) { FConn.WriteAll(bytes); }
void TPeerConn::SendInt32BE(int32_t v) { FConn.WriteInt32BE(v); }
void TPeerConn::SendInt64BE(int64_t v) { FConn.WriteInt64BE(v); }
void TPeerConn::SendLine(std::string_view text) { FConn.WriteLine(text); }

void TPeerConn::StallUntilClosed(int maxMs) {
    int saved = FConn.ReadTimeout();
    FConn.SetReadTimeout(maxMs);
    try {
        // The loop ends only by a TTransferError, such as the client closing or maxMs passing with
        // no byte; the old timeout is restored afterwards.
        for (;;) ReadExact(1);
    } catch (const TTransferError&) {
    }
    FConn.SetReadTimeout(saved);
}

// ---- TScriptedPeer ----

TScriptedPeer::TScriptedPeer(bool tls, bool resumesSessions) : FTls(tls), FResumes(resumesSessions) {
    // Building the contexts here makes a certificate failure throw from the constructor rather
    // than inside the thread.
    if (tls) ServerContext();
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the kernel picks a free port, which getsockname reads back into FPort.
    addr.sin_port = 0;
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListenFd, 16) != 0) {
        ::close(FListenFd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    // The client trusts the peer's key for this run, as a user who accepted it.
    if (tls)
        TTlsTrust::Instance().PinForRun("127.0.0.1", FPort, PublicKeyPin(SSL_CTX_get0_certificate(ServerContext())));
    // The thread starts last, once FListenFd and FPort are set, because Run uses them.
    FThread = std::thread([this] { Run(); });
}

TScriptedPeer::~TScriptedPeer() {
    // Run checks FStop only between 50 ms polls, so the join also waits for any connection still
    // being handled.
    if (FTls) TTlsTrust::Instance().ForgetRunPin("127.0.0.1", FPort);
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
    ::close(FListenFd);
}

void TScriptedPeer::Serve(Handler handler) {
    std::lock_guard lock(FMutex);
    // Handlers are used in the order they were queued, one per accepted connection.
    FHandlers.push_back(std::move(handler));
}

void TScriptedPeer::ServeReply(std::string replyBytes) {
    Serve([reply = std::move(replyBytes)](TPeerConn& c) {
        c.ReadRequest();
        c.Send(reply);
    });
}

void TScriptedPeer::ServeStall() {
    Serve([](TPeerConn& c) {
        c.ReadRequest();
        c.StallUntilClosed();
    });
}

void TScriptedPeer::Run() {
    for (;;) {
        {
            std::lock_guard lock(FMutex);
            if (FStop) return;
        }
        pollfd p{FListenFd, POLLIN, 0};
        // The 50 ms poll lets the loop notice FStop; a timeout or a poll error just goes round
        // again.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        HandleOne(fd);
    }
}

void TScriptedPeer::HandleOne(int fd) {
    auto conn = std::make_shared<TPeerConn>();
    Handler handler;
    size_t index;
    {
        std::lock_guard lock(FMutex);
        // The index is fixed before serving, so Received(i) means the i-th accepted connection,
        // whether or not it got a handler.
        index = FConns.size();
        FConns.push_back(conn);
        FDone.push_back(false);
        // FNextHandler advances only while queued handlers remain; later connections get an empty
        // handler.
        if (FNextHandler < FHandlers.size()) handler = FHandlers[FNextHandler++];
    }
    // A 10-second read timeout bounds every read the handler makes.
    conn->FConn.SetReadTimeout(10000);
    try {
        if (FTls) {
            conn->FConn.AcceptTls(fd, ServerContext(FResumes));
        } else {
            conn->FConn.Adopt(fd);
        }
        if (handler) handler(*conn);
    } catch (const std::exception& e) {
        std::lock_guard lock(FMutex);
        FErrors.push_back(e.what());
    }
    // Half-close, then record whatever else the client sends until it closes.
    if (conn->FConn.Connected()) {
        // Shutting down the write side tells the client the reply is complete, while its remaining
        // bytes are still read until 3 seconds of silence or its close.
        conn->FConn.ShutdownWrite();
        conn->FConn.SetReadTimeout(3000);
        try {
            char buf[4096];
            for (;;) {
                conn->FConn.ReadExact(buf, 1);
                conn->Record(std::string_view(buf, 1));
            }
        } catch (const TTransferError&) {
        }
        conn->FConn.Close();
    }
    {
        std::lock_guard lock(FMutex);
        // Done is marked only after Close, so Received returns the full record, including what
        // came after the handler.
        FDone[index] = true;
    }
    FChanged.notify_all();
}

std::string TScriptedPeer::Received(size_t i, int waitMs) {
    std::shared_ptr<TPeerConn> conn;
    {
        std::unique_lock lock(FMutex);
        // On timeout, a connection that exists is still returned with what it has recorded so far;
        // an index never reached gives an empty string.
        FChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return i < FDone.size() && FDone[i]; });
        if (i >= FConns.size()) return {};
        conn = FConns[i];
    }
    return conn->Received();
}

size_t TScriptedPeer::ConnectionCount() const {
    std::lock_guard lock(FMutex);
    return FConns.size();
}

std::vector<std::string> TScriptedPeer::Errors() const {
    std::lock_guard lock(FMutex);
    return FErrors;
}

std::string ReplyFrame(uint8_t type, std::string_view text, int32_t freeInt) {
    THeadInfo h;
    h.TranType = type;
    h.FreeInt = freeInt;
    // The text becomes UTF-16LE bytes as the frame's payload.
    return EncodeFrame(h, Utf8ToUtf16LeBytes(text));
}

std::string RequestBytes(uint8_t type, std::string_view text, int32_t freeInt, int32_t freeInt2) {
    THeadInfo h;
    // Requests set Version to 2; ReplyFrame leaves THeadInfo's default.
    h.Version = 2;
    h.TranType = type;
    h.FreeInt = freeInt;
    h.FreeInt2 = freeInt2;
    return EncodeRequest(h, Utf8ToUtf16LeBytes(text));
}

std::string HexWrap(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    // Each byte becomes two uppercase hex digits between %_ and _%: "Hi" gives %_4869_%.
    std::string out = "%_";
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    out += "_%";
    return out;
}

}  // namespace zt::test
