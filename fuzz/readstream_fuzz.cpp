// Text decoding of arbitrary bytes: every result must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/textfile.h"
#include "common/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool sniff = (data[0] & 1) != 0;
    const uint64_t count = (data[0] & 2) != 0 ? data[0] >> 2 : 0;  // a short count, or 0 for all
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)zt::IsUtf8Bytes(bytes);
    std::istringstream in(bytes);
    const std::string text = zt::ReadStreamText(in, sniff, count);
    // Valid UTF-8 survives a round trip through UTF-16 unchanged.
    if (zt::Utf16ToUtf8(zt::Utf8ToUtf16(text)) != text) std::abort();
    if (text.size() > 3 * (bytes.size() + 1)) std::abort();
    return 0;
}
