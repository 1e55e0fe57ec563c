// Frames of the framed exchange: a 32-bit big-endian length, the 16-byte header THeadInfo (its
// integers little-endian), an optional body preceded by its 32-bit byte count, and the 32-bit end
// mark 65518. Requests are preceded by the identifier line "RIZOV /TCP/1.0" CR LF; replies are not.
// Client and server both build and read frames with these helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/transport.h"

namespace zt {

// The frame header, 16 bytes on the wire. Version is 2 in every request; TranType is the command
// number in a request and the reply type in a reply.
struct THeadInfo {
    uint8_t Version = 0;
    uint8_t AllEff = 0;
    uint8_t TranType = 0;
    uint8_t FreeByte = 0;
    int32_t FreeInt = 0;
    int32_t FreeInt2 = 0;
    int32_t FreeInt3 = 0;

    bool operator==(const THeadInfo&) const = default;
};
static_assert(sizeof(THeadInfo) == 16, "THeadInfo must be 16 bytes");

inline constexpr size_t kHeadInfoSize = 16;
inline constexpr int32_t FrameTrailer = 65518;  // end mark of every frame, 00 00 FF EE
inline constexpr const char* kFramedIdLine = "RIZOV /TCP/1.0";
inline constexpr const char* kFileIdLine = "RIZOV_FILE /TCP/1.0";
// Largest frame body accepted from a peer. Bodies are tag-field texts and bulk data never travels in
// frames, but the file lists of a large folder tree (batch lists, newest versions with sub-folders)
// run to hundreds of thousands of lines, so the limit leaves room for them. Memory still grows only
// with the bytes that actually arrive.
inline constexpr size_t kMaxFrameBody = 256u * 1024u * 1024u;
inline constexpr const char* kMsgBadEndMark = "An error occurred during transmission";

// The header as its 16 wire bytes (integers little-endian), and back.
void EncodeHeadInfo(const THeadInfo& head, unsigned char out[16]);
THeadInfo DecodeHeadInfo(const unsigned char in[16]);

// One frame as bytes, without the identifier line: length (body size + 20), header, byte count and
// body when the body is not empty, end mark. An empty body gives exactly 24 bytes. A body too large
// for the 32-bit length field throws TTransferError (kind Other).
std::string EncodeFrame(const THeadInfo& head, std::string_view body);
// The frame of a UTF-8 text body, the same bytes as EncodeFrame(head, TextToBody(text)), handed to
// sink in pieces of about 64 KiB: a large reply is sent without ever holding its encoded body.
void WriteTextFrame(const THeadInfo& head, std::string_view text, const std::function<void(const char*, size_t)>& sink);
// The same for a text held in pieces, one after another (each piece whole UTF-8 characters): a large
// reply is built without one string that grows, and is copied when it does, to its full size.
void WriteTextFrame(const THeadInfo& head, const std::vector<std::string_view>& pieces,
                    const std::function<void(const char*, size_t)>& sink);
// The whole request of the framed exchange: identifier line, CR LF, frame.
std::string EncodeRequest(const THeadInfo& head, std::string_view body);

struct TFrame {
    THeadInfo Head;
    std::string Body;
    int32_t EndMark = 0;
    bool EndMarkOk() const { return EndMark == FrameTrailer; }
};

// Reads one frame. A body is present when the length field exceeds 20 (signed: a negative length
// means no body); its length is then given by the body's byte count alone, whatever the length field
// says. A negative byte count or one beyond maxBody throws TTransferError (kind Network) before
// anything is allocated; the body buffer grows only as its bytes arrive. A wrong end mark is not an
// error here: the caller sees it in EndMark.
TFrame ReadFrame(TByteReader& in, size_t maxBody = kMaxFrameBody);
// The same, handing the body to sink piece by piece as it arrives instead of keeping it in Body.
TFrame ReadFrame(TByteReader& in, size_t maxBody, const std::function<void(const char*, size_t)>& sink);

// UTF-16LE body bytes of a UTF-8 text, and back (a trailing odd byte is ignored).
std::string TextToBody(std::string_view text);
std::string BodyToText(std::string_view body);

}  // namespace zt
