// Tag-field reader and writer on arbitrary text, tag and value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/tagtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Byte 0: tag length; byte 1: value length; the rest: tag, value, text.
    const size_t tagLen = data[0] % 16;
    const size_t valueLen = data[1];
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string_view tag = rest.substr(0, tagLen);
    rest.remove_prefix(tag.size());
    const std::string_view value = rest.substr(0, valueLen);
    rest.remove_prefix(value.size());
    std::string text(rest);

    const std::string got = zt::GetTagValue(text, tag, false);
    if (got.size() > text.size()) std::abort();
    const std::string trimmed = zt::GetTagValue(text, tag, true);
    if (trimmed.size() > got.size()) std::abort();
    (void)zt::PosFrom(tag, text, data[0]);

    const size_t before = text.size();
    zt::SetTagValue(tag, value, text);
    // The text grows by at most one whole field plus CR LF.
    if (text.size() > before + 2 * tag.size() + value.size() + 7) std::abort();
    (void)zt::GetTagValue(text, tag, true);
    return 0;
}
