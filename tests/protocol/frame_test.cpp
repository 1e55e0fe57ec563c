/*
 * Checks the frame codec against fixed byte strings. It covers the output of EncodeRequest and
 * EncodeFrame, ReadFrame over a TMemoryReader for good, short and malformed input, and the limit
 * on an announced body. It also checks the conversions between text and body, and that
 * WriteTextFrame's piecewise output equals the whole frame. Each frame is built from a four-byte
 * big-endian length, a sixteen-byte header with little-endian integers, an optional four-byte
 * count plus body, and a four-byte end mark.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "protocol/transport.h"

namespace zt {
namespace {

// Turns a list of byte values into a string so zero and high bytes can be written inline; values
// above 127 wrap into the char range.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

TEST(Frame, EmptyRequestIsFortyBytes) {
    THeadInfo h;
    h.Version = 2;
    h.TranType = 22;
    // With no body the request is the 16-byte prefix line, the length 20, the 16-byte header and
    // the end mark: 16 + 4 + 16 + 4 = 40 bytes.
    std::string req = EncodeRequest(h, {});
    std::string expected = std::string("RIZOV /TCP/1.0\r\n") + Bytes({0, 0, 0, 20}) +
                           Bytes({2, 0, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0, 0, 0xFF, 0xEE});
    EXPECT_EQ(req, expected);
    EXPECT_EQ(req.size(), 40u);
}

TEST(Frame, RequestWithBodyAndLittleEndianHeaderIntegers) {
    THeadInfo h;
    h.Version = 2;
    h.TranType = 69;
    h.FreeInt = 0x01020304;
    h.FreeInt2 = -2;
    std::string body = TextToBody("ab");
    // EncodeFrame has no prefix line. The length 24 is 20 plus the four body bytes that TextToBody
    // makes from "ab". FreeInt 0x01020304 is written as 4, 3, 2, 1 and FreeInt2 -2 as FE FF FF FF.
    std::string frame = EncodeFrame(h, body);
    std::string expected = Bytes({0, 0, 0, 24}) + Bytes({2, 0, 69, 0, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}) +
                           Bytes({0, 0, 0, 4}) + Bytes({'a', 0, 'b', 0}) + Bytes({0, 0, 0xFF, 0xEE});
    EXPECT_EQ(frame, expected);
    // The header must round-trip through its 16-byte encoding; the comparison relies on THeadInfo
    // supporting ==.
    unsigned char raw[16];
    EncodeHeadInfo(h, raw);
    EXPECT_EQ(DecodeHeadInfo(raw), h);
}

struct ReadCase {
    const char* name;
    std::string bytes;
    bool ok;
    TTransferErrorKind kind;  // when not ok
    uint8_t type;             // when ok
    std::string body;
    bool endMarkOk;
};

// Header shared by the read cases: TranType 'P' at byte 2 and FreeInt 7 at byte 4, which every
// successful case checks.
const std::string kHead = Bytes({0, 0, 'P', 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const std::string kEnd = Bytes({0, 0, 0xFF, 0xEE});

TEST(Frame, ReadFrameCases) {
    // By these cases a body is read only when the length field exceeds 20, and then exactly the
    // count field's bytes are read. A negative or huge count is a Network error raised before any
    // body byte is read, while input that ends early is ConnectionClosed.
    const ReadCase cases[] = {
        {"body",
         Int32BE(24) + kHead + Int32BE(4) + std::string("x\0y\0", 4) + kEnd,
         true,
         {},
         'P',
         std::string("x\0y\0", 4),
         true},
        {"length 20 no body", Int32BE(20) + kHead + kEnd, true, {}, 'P', "", true},
        {"length below 20 no body", Int32BE(5) + kHead + kEnd, true, {}, 'P', "", true},
        {"wrong end mark", Int32BE(20) + kHead + Int32BE(65520), true, {}, 'P', "", false},
        {"odd body",
         Int32BE(23) + kHead + Int32BE(3) + std::string("a\0b", 3) + kEnd,
         true,
         {},
         'P',
         std::string("a\0b", 3),
         true},
        // The length field decides only whether a body follows; the byte count decides its length.
        {"negative length no body", Int32BE(-1) + kHead + kEnd, true, {}, 'P', "", true},
        {"count below length", Int32BE(30) + kHead + Int32BE(2) + std::string("zz") + kEnd, true, {}, 'P', "zz", true},
        {"count above length",
         Int32BE(21) + kHead + Int32BE(4) + std::string("wxyz") + kEnd,
         true,
         {},
         'P',
         "wxyz",
         true},
        {"huge length small count",
         Int32BE(0x7FFFFFFF) + kHead + Int32BE(2) + std::string("ab") + kEnd,
         true,
         {},
         'P',
         "ab",
         true},
        {"zero count", Int32BE(24) + kHead + Int32BE(0) + kEnd, true, {}, 'P', "", true},
        {"huge count", Int32BE(0x7FFFFFFF) + kHead + Int32BE(0x7FFFFFEB), false, TTransferErrorKind::Network, 0, "",
         false},
        {"negative count", Int32BE(30) + kHead + Int32BE(-10) + kEnd, false, TTransferErrorKind::Network, 0, "", false},
        {"closed in length", Bytes({0, 0}), false, TTransferErrorKind::ConnectionClosed, 0, "", false},
        {"closed in header", Int32BE(20) + kHead.substr(0, 9), false, TTransferErrorKind::ConnectionClosed, 0, "",
         false},
        {"closed in body", Int32BE(1020) + kHead + Int32BE(1000) + std::string(10, 'q'), false,
         TTransferErrorKind::ConnectionClosed, 0, "", false},
        {"closed before end mark", Int32BE(20) + kHead, false, TTransferErrorKind::ConnectionClosed, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryReader in(c.bytes.data(), c.bytes.size());
        if (c.ok) {
            TFrame f = ReadFrame(in);
            EXPECT_EQ(f.Head.TranType, c.type);
            EXPECT_EQ(f.Head.FreeInt, 7);
            EXPECT_EQ(f.Body, c.body);
            EXPECT_EQ(f.EndMarkOk(), c.endMarkOk);
            // Every accepted case must consume the end mark too, even a wrong one, leaving nothing
            // unread.
            EXPECT_EQ(in.Remaining(), 0u);
        } else {
            try {
                ReadFrame(in);
                ADD_FAILURE() << "no error";
            } catch (const TTransferError& e) {
                EXPECT_EQ(e.Kind(), c.kind) << e.what();
            }
        }
    }
}

TEST(Frame, LimitIsCheckedBeforeReadingTheBody) {
    // 100 body bytes announced, limit 64: refused although the bytes are there.
    std::string bytes = Int32BE(120) + kHead + Int32BE(100) + std::string(100, 'a') + kEnd;
    TMemoryReader in(bytes.data(), bytes.size());
    EXPECT_THROW(ReadFrame(in, 64), TTransferError);
}

TEST(Frame, BodyTextConversions) {
    // Text survives TextToBody and back, and empty text and empty body map to each other; a
    // three-byte body a, 0, b gives just "a".
    EXPECT_EQ(BodyToText(TextToBody("[a]中文[/a]")), "[a]中文[/a]");
    EXPECT_EQ(BodyToText(std::string("a\0b", 3)), "a");
    EXPECT_EQ(BodyToText(""), "");
    EXPECT_EQ(TextToBody(""), "");
}

// A text reply written in pieces is byte for byte the frame of its whole encoded body, whatever
// its length and wherever a piece boundary falls (inside a character, an invalid sequence).
TEST(Frame, TextFrameInPiecesMatchesTheWholeFrame) {
    THeadInfo h;
    h.Version = 2;
    h.TranType = 'P';
    h.FreeInt = 7;
    std::string big;
    while (big.size() < 300000) big += "[K]123[/K][P]文件\xF0\x9F\x98\x80/a\xFF.txt[/P]\r\n";
    // Empty, short and large texts; the last one ends in an incomplete sequence, so the final
    // piece boundary falls inside a character.
    const std::string texts[] = {"", "1", "[a]中文[/a]", big, big + "\xE4\xB8"};
    for (const std::string& t : texts) {
        std::string sent;
        size_t pieces = 0;
        WriteTextFrame(h, t, [&](const char* p, size_t n) {
            sent.append(p, n);
            ++pieces;
        });
        EXPECT_EQ(sent, EncodeFrame(h, TextToBody(t))) << t.size();
        // Only the large texts must arrive in more than two pieces.
        if (t.size() > 100000) {
            EXPECT_GT(pieces, 2u);
        }
    }
    // A text held in pieces of whole lines (empty pieces too) gives the frame of the joined text.
    std::vector<std::string_view> held;
    std::string joined;
    // Each piece ends at the first newline at least 0, 40000 or 80000 bytes past its start, in
    // turn, and every fourth piece is followed by an empty view. The views point into big, which
    // must outlive them.
    for (size_t at = 0, n = 0; at < big.size(); ++n) {
        size_t end = big.find('\n', at + 40000 * (n % 3));
        end = end == std::string::npos ? big.size() : end + 1;
        held.emplace_back(big.data() + at, end - at);
        if (n % 4 == 0) held.emplace_back();
        joined.append(big, at, end - at);
        at = end;
    }
    ASSERT_EQ(joined, big);
    ASSERT_GT(held.size(), 4u);
    std::string sent;
    WriteTextFrame(h, held, [&](const char* p, size_t n) { sent.append(p, n); });
    EXPECT_EQ(sent, EncodeFrame(h, TextToBody(big)));
}

}  // namespace
}  // namespace zt
