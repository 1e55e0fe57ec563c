// Fuzzes the server's handling of a whole connection from its first line: the framed protocol, the
// file channel, the web side, or anything else (closed without an answer).
#include "server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zt::fuzz::ServeBytes(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
