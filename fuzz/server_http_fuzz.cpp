// Fuzzes the server's HTTP request reader and its web endpoints: request line, headers, path and
// query. Inputs that do not start with a method get "GET /" in front.
#include "server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    if (in.rfind("GET ", 0) != 0 && in.rfind("HEAD ", 0) != 0 && in.rfind("POST ", 0) != 0) in = "GET /" + in;
    zt::fuzz::ServeBytes(in);
    return 0;
}
