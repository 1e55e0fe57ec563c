/*
 * Builds and parses the frames of the framed exchange. Writing starts with FramePrefix (length,
 * header, body byte count), then adds the body and the end mark, either as one string
 * (EncodeFrame, EncodeRequest) or streamed to a sink in pieces (WriteTextFrame). Reading follows
 * the same order from a TByteReader, and the whole-body ReadFrame collects what the sink-based one
 * hands out.
 */
#include "protocol/frame.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "common/unicode.h"

namespace zt {

namespace {

// Least significant byte first: 0x01020304 goes out as 04 03 02 01.
void PutInt32LE(unsigned char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

int32_t GetInt32LE(const unsigned char* in) {
    uint32_t v = uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
    return static_cast<int32_t>(v);
}

[[noreturn]] void BadFrame(const std::string& what) {
    throw TTransferError(TTransferErrorKind::Network, "Malformed frame from the server: " + what + ".");
}

}  // namespace

void EncodeHeadInfo(const THeadInfo& head, unsigned char out[16]) {
    out[0] = head.Version;
    out[1] = head.AllEff;
    out[2] = head.TranType;
    out[3] = head.FreeByte;
    PutInt32LE(out + 4, head.FreeInt);
    PutInt32LE(out + 8, head.FreeInt2);
    PutInt32LE(out + 12, head.FreeInt3);
}

THeadInfo DecodeHeadInfo(const unsigned char in[16]) {
    THeadInfo h;
    h.Version = in[0];
    h.AllEff = in[1];
    h.TranType = in[2];
    h.FreeByte = in[3];
    h.FreeInt = GetInt32LE(in + 4);
    h.FreeInt2 = GetInt32LE(in + 8);
    h.FreeInt3 = GetInt32LE(in + 12);
    return h;
}

namespace {

// The bytes before a body of n bytes: length, header and, when there is a body, its byte count. The
// length field is 32-bit: a body that does not fit cannot be framed.
std::string FramePrefix(const THeadInfo& head, size_t n, size_t reserve) {
    // The length field holds n + 20, so n may be at most INT32_MAX - 20 before that sum stops
    // fitting an int32_t.
    if (n > size_t{INT32_MAX} - 20) {
        throw TTransferError(TTransferErrorKind::Other, "Frame body of " + std::to_string(n) + " bytes is too large.");
    }
    std::string out;
    // 28 covers the prefix of a non-empty body (4 + 16 + 4) plus the end mark; EncodeFrame passes
    // a larger reserve because it appends the body to this same string.
    out.reserve(std::max<size_t>(reserve, 28));
    out += Int32BE(static_cast<int32_t>(n + 20));
    unsigned char h[16];
    EncodeHeadInfo(head, h);
    out.append(reinterpret_cast<const char*>(h), 16);
    // An empty body gets no byte count: length 20, header, end mark, 24 bytes. A 10-byte body
    // gives length 30 and 4 + 16 + 4 + 10 + 4 = 38 bytes.
    if (n > 0) out += Int32BE(static_cast<int32_t>(n));
    return out;
}

}  // namespace

std::string EncodeFrame(const THeadInfo& head, std::string_view body) {
    std::string out = FramePrefix(head, body.size(), 28 + body.size());
    out.append(body);
    out += Int32BE(FrameTrailer);
    return out;
}

void WriteTextFrame(const THeadInfo& head, std::string_view text,
                    const std::function<void(const char*, size_t)>& sink) {
    WriteTextFrame(head, std::vector<std::string_view>{text}, sink);
}

void WriteTextFrame(const THeadInfo& head, const std::vector<std::string_view>& pieces,
                    const std::function<void(const char*, size_t)>& sink) {
    constexpr size_t kPiece = 64u << 10;
    // All pieces are measured first because the body's byte count, 2 bytes per UTF-16 unit, sits
    // in the prefix ahead of any converted text.
    size_t units = 0;
    for (std::string_view text : pieces) units += Utf16Length(text);
    std::string piece = FramePrefix(head, 2 * units, kPiece + 8);
    for (std::string_view text : pieces) {
        size_t i = 0;
        while (i < text.size()) {
            // The loop ends only when AppendUtf16Le has moved i to the end of text. Piece goes to
            // sink and is cleared each time it reaches kPiece bytes, so the first piece sent also
            // carries the prefix.
            AppendUtf16Le(piece, text, i, kPiece);
            if (piece.size() >= kPiece) {
                sink(piece.data(), piece.size());
                piece.clear();
            }
        }
    }
    // The end mark joins whatever is left, so the last sink call always happens; for empty text it
    // sends the prefix and the end mark only.
    piece += Int32BE(FrameTrailer);
    sink(piece.data(), piece.size());
}

std::string EncodeRequest(const THeadInfo& head, std::string_view body) {
    std::string out = kFramedIdLine;
    out += "\r\n";
    out += EncodeFrame(head, body);
    return out;
}

TFrame ReadFrame(TByteReader& in, size_t maxBody) {
    std::string body;
    TFrame f = ReadFrame(in, maxBody, [&body](const char* p, size_t n) { body.append(p, n); });
    f.Body = std::move(body);
    return f;
}

TFrame ReadFrame(TByteReader& in, size_t maxBody, const std::function<void(const char*, size_t)>& sink) {
    TFrame f;
    // The length field only says whether a body follows (signed: a negative length has none); the
    // body's own byte count says how long it is.
    const int32_t total = in.ReadInt32BE();
    unsigned char h[16];
    in.ReadExact(h, 16);
    f.Head = DecodeHeadInfo(h);
    // Done in int64_t so that subtracting 20 from a total near INT32_MIN cannot overflow; a total
    // of 20 or less reads neither a byte count nor a body.
    if (int64_t{total} - 20 > 0) {
        const int32_t count = in.ReadInt32BE();
        if (count < 0) BadFrame("negative body byte count " + std::to_string(count));
        if (static_cast<uint64_t>(count) > maxBody) {
            BadFrame("body byte count " + std::to_string(count) + " exceeds the limit of " + std::to_string(maxBody));
        }
        // Pieces as they arrive, so a peer that announces a large body and then stops costs no more
        // memory than it sent.
        constexpr size_t kChunk = 65536;
        // The buffer is no larger than one chunk, and no larger than the body; for a count of 0
        // the loop below does not run.
        std::unique_ptr<char[]> piece(new char[std::min(static_cast<size_t>(count), kChunk)]);
        size_t left = static_cast<size_t>(count);
        while (left > 0) {
            size_t n = std::min(left, kChunk);
            in.ReadExact(piece.get(), n);
            sink(piece.get(), n);
            left -= n;
        }
    }
    // Read but not checked here; TFrame::EndMarkOk compares it with 65518.
    f.EndMark = in.ReadInt32BE();
    return f;
}

std::string TextToBody(std::string_view text) { return Utf8ToUtf16LeBytes(text); }

std::string BodyToText(std::string_view body) { return Utf16LeBytesToUtf8(body.data(), body.size()); }

}  // namespace zt
