// Fuzzes the server's framed request reader and command dispatch: the input follows the framed
// identifier line. When the input starts with "S", the rest is taken as a well-formed frame's
// command number and body (with the fixed session prefixed), so that the commands behind a sign-in
// are reached too.
#include "protocol/frame.h"
#include "server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && data[0] == 'S') {
        zt::THeadInfo h;
        h.Version = 2;
        h.TranType = data[1];
        h.FreeInt = size > 2 ? static_cast<int8_t>(data[2]) : 0;
        h.FreeInt2 = size > 3 ? static_cast<int8_t>(data[3]) : 0;
        std::string body = "[EncryptCode]" + std::string(zt::fuzz::kFuzzSession) + "[/EncryptCode]" +
                           (size > 4 ? in.substr(4) : std::string());
        zt::fuzz::ServeBytes(zt::EncodeRequest(h, zt::TextToBody(body)));
        return 0;
    }
    zt::fuzz::ServeBytes(std::string(zt::kFramedIdLine) + "\r\n" + in);
    return 0;
}
