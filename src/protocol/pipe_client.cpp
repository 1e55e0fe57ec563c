/*
 * Runs each command as one framed exchange: it opens a connection (taken from the connection
 * source when one is set, otherwise connected directly), writes the identifier line and one
 * request frame, reads one reply frame, then closes the connection or hands it on. SendHead and
 * FSendStream hold the request; ReceiveHead and FReceiveStream hold the reply. Transact wraps
 * Connect, Exchange and Disconnect, and turns any error into FErrorTxt and a false result. A kept
 * connection has FKeptWaiting set from Connect until its first answer byte. Closing it before then
 * marks it failed, so the exchange can be repeated once on a new connection.
 */
#include "protocol/pipe_client.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/unicode.h"
#include "common/vocabulary.h"

namespace zt {

TPipeTcpClient::TPipeTcpClient() : TPipeTcpClient(false) {}

TPipeTcpClient::TPipeTcpClient(bool useTls) : FUseTls(useTls) {
    // The reply type starts at 0, which is the same value a failed exchange leaves behind.
    ReceiveHead.TranType = 0;
    SendHead.Version = 2;
}

TPipeTcpClient::~TPipeTcpClient() { Disconnect(); }

void TPipeTcpClient::SetTranType(uint8_t n) {
    SendHead.Version = 2;
    SendHead.TranType = n;
}

void TPipeTcpClient::TextToStream(std::string_view text, std::string& buffer) {
    buffer.clear();
    // Empty text gives an empty buffer without calling the converter.
    if (!text.empty()) buffer = Utf8ToUtf16LeBytes(text);
}

std::string TPipeTcpClient::StreamToText(const std::string& buffer) {
    if (buffer.empty()) return {};
    return Utf16LeBytesToUtf8(buffer.data(), buffer.size());
}

std::unique_ptr<TTcpConnection> TPipeTcpClient::OpenConnection() const {
    auto c = std::make_unique<TTcpConnection>();
    c->SetReadTimeout(FReadTimeout);
    c->Connect(FHost, FPort, FUseTls, FConnectTimeout);
    return c;
}

void TPipeTcpClient::ReleaseConnection() {
    // The connection goes to the keeper only when a keeper is set, the connection is still
    // connected and no bytes are left unread. Otherwise it is closed through Disconnect, so a kept
    // connection that is still waiting is reported as failed.
    if (!FKeeper || !FConnection->Connected() || FConnection->HasUnread()) {
        Disconnect();
        return;
    }
    // The keeper takes ownership. The client gets a fresh, unconnected object in its place, so
    // FConnection is never null.
    FKeeper(std::exchange(FConnection, std::make_unique<TTcpConnection>()));
}

void TPipeTcpClient::Disconnect() {
    // Closing while a kept connection's answer is still awaited marks the attempt failed.
    // FKeptWaiting is cleared first, so a second Disconnect does not report the failure again.
    if (FKeptWaiting) {
        FKeptWaiting = false;
        FKeptFailed = true;
        if (OnKeptFailed) OnKeptFailed();
    }
    FConnection->Close();
}

void TPipeTcpClient::AwaitAnswer() {
    if (!FKeptWaiting) return;
    // The wait is the smaller of kKeptAnswerWaitMs and a positive read timeout: a read timeout of
    // 1000 gives 1000, 30000 gives 3000, and 0 gives 3000. On timeout FKeptWaiting stays set, so
    // the Disconnect that follows counts the connection as failed.
    if (!FConnection->WaitForData(std::min(kKeptAnswerWaitMs, FReadTimeout > 0 ? FReadTimeout : kKeptAnswerWaitMs)))
        throw TTransferError(TTransferErrorKind::ReadTimeout, kMsgReadTimeout);
    // Once data has arrived, closing the connection no longer counts as a kept failure.
    FKeptWaiting = false;
}

void TPipeTcpClient::Connect() {
    // Disconnect runs before FKeptFailed is reset, so a previous kept connection that was still
    // waiting is reported first. The new attempt then starts with the flag cleared.
    Disconnect();
    FPooled = false;
    FKeptFailed = false;
    if (FSource) {
        bool kept = false;
        // The source may return null, in which case the client connects itself below. Through
        // kept, the source reports whether this connection has carried an exchange before.
        if (auto c = FSource(kept)) {
            c->SetReadTimeout(FReadTimeout);
            FConnection = std::move(c);
            FPooled = true;
            FKeptWaiting = kept;
            return;
        }
    }
    FConnection->SetReadTimeout(FReadTimeout);
    // A direct connection reuses the FConnection object that Disconnect just closed.
    FConnection->Connect(FHost, FPort, FUseTls, FConnectTimeout);
}

void TPipeTcpClient::SendFrame() {
    FConnection->SetReadTimeout(FReadTimeout);
    const std::string frame = EncodeFrame(SendHead, FSendStream);
    // The body is consumed here, so a second attempt must restore it (see Transact).
    FSendStream.clear();
    FConnection->WriteAll(frame);
}

void TPipeTcpClient::ReceiveFrame() {
    // These are reset before reading, so a read that throws leaves type 0 and an empty body rather
    // than the previous reply.
    ReceiveHead.TranType = 0;
    FReceiveStream.clear();
    FConnection->SetReadTimeout(FReadTimeout);
    TFrame f = ReadFrame(*FConnection);
    ReceiveHead = f.Head;
    FReceiveStream = std::move(f.Body);
    // A bad end mark does not throw. The head and body are kept, and only FErrorTxt records the
    // problem.
    if (!f.EndMarkOk()) FErrorTxt = kMsgBadEndMark;
}

void TPipeTcpClient::ExchangeText(std::string& text) {
    text.clear();
    ExchangeText([&text](std::string_view piece) { text += piece; });
}

void TPipeTcpClient::ExchangeText(const std::function<void(std::string_view)>& onText) {
    FConnection->WriteLine(kFramedIdLine);
    SendFrame();
    AwaitAnswer();
    ReceiveHead.TranType = 0;
    FReceiveStream.clear();
    FConnection->SetReadTimeout(FReadTimeout);
    // UTF-16LE in pieces: an odd byte, or a high surrogate whose low half may follow, at the end of
    // a piece waits for the next one; what is left at the end is decoded as the whole body would be.
    std::string carry, joined;
    TFrame f = ReadFrame(*FConnection, kMaxFrameBody, [&](const char* p, size_t n) {
        if (!carry.empty()) {
            joined.assign(carry);
            joined.append(p, n);
            p = joined.data();
            n = joined.size();
        }
        // Masking clears the lowest bit and so drops an odd last byte. For example, a 5-byte piece
        // gives cut = 4, and if the unit in bytes 2–3 is a high surrogate, cut becomes 2 and bytes
        // 2–4 are carried into the next piece.
        size_t cut = n & ~size_t{1};
        if (cut >= 2) {
            const unsigned unit = static_cast<unsigned char>(p[cut - 2]) | static_cast<unsigned char>(p[cut - 1]) << 8;
            if (unit >= 0xD800 && unit <= 0xDBFF) cut -= 2;
        }
        onText(Utf16LeBytesToUtf8(p, cut));
        carry.assign(p + cut, n - cut);
    });
    // A single carried byte is dropped, as StreamToText does with an odd trailing byte. A lone
    // high surrogate at the very end is decoded as it would be in the whole body.
    if (carry.size() >= 2) onText(Utf16LeBytesToUtf8(carry.data(), carry.size()));
    ReceiveHead = f.Head;
    if (!f.EndMarkOk()) FErrorTxt = kMsgBadEndMark;
}

void TPipeTcpClient::Exchange() {
    FConnection->WriteLine(kFramedIdLine);
    SendFrame();
    AwaitAnswer();
    ReceiveFrame();
}

bool TPipeTcpClient::Transact() {
    // A failed exchange must not leave the type of an earlier reply behind.
    ReceiveHead.TranType = 0;
    bool ok = false;
    std::string body;  // SendFrame consumes the request body: kept for a second attempt
    // A kept connection that failed before any answer is replaced by a new one once.
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        // The second attempt restores the body that SendFrame cleared during the first one.
        if (attempt > 0) FSendStream = std::move(body);
        try {
            Connect();
            // Only a kept connection can lead to a retry, so only then is the body copied before
            // SendFrame consumes it.
            if (FKeptWaiting) body = FSendStream;
            Exchange();
            ok = true;
        } catch (const std::exception& e) {
            FErrorTxt = e.what();
        }
        // The connection is closed after both success and failure. For a kept connection that
        // failed before its answer, this is where FKeptFailed is set.
        Disconnect();
        // Only a kept-connection failure earns the second try. An error on a fresh connection ends
        // the loop at once.
        if (!FKeptFailed) break;
    }
    return ok;
}

bool TPipeTcpClient::IP_Test() {
    FSendStream.clear();
    return Transact();
}

std::optional<std::string> TPipeTcpClient::Tcp_GetStream(uint8_t TranType, int32_t FreeInt, int32_t FreeInt2) {
    if (!Tcp_Post(TranType, FreeInt, FreeInt2)) return std::nullopt;
    // Returns a copy of the reply body; FReceiveStream itself is kept.
    return FReceiveStream;
}

bool TPipeTcpClient::Tcp_Post(uint8_t TranType, int32_t FreeInt, int32_t FreeInt2) {
    SetTranType(TranType);
    SendHead.FreeInt = FreeInt;
    SendHead.FreeInt2 = FreeInt2;
    FSendStream.clear();
    return Transact();
}

void TPipeTcpClient::Tcp_GetText(uint8_t TranType, int32_t FreeInt, int32_t FreeInt2, std::string& Reply) {
    Reply.clear();
    if (Tcp_Post(TranType, FreeInt, FreeInt2)) Reply = StreamToText(FReceiveStream);
}

void TPipeTcpClient::Tcp_GetText(uint8_t TranType, const std::string& Body, std::string& Reply) {
    Reply.clear();
    try {
        SetTranType(TranType);
        TextToStream(Body, FSendStream);
        if (Transact()) Reply = StreamToText(FReceiveStream);
    } catch (...) {
        // Any exception, including one from the text conversion, leaves Reply empty.
        Reply.clear();
    }
}

uint8_t TPipeTcpClient::GetServerStatus() {
    // The header integers are sent as they stand. The reply's TranType carries the status.
    if (!Tcp_Post(CMD_GetServerStatus, SendHead.FreeInt, SendHead.FreeInt2)) return RC_ServerStatusFailed;
    return ReceiveHead.TranType;
}

}  // namespace zt
