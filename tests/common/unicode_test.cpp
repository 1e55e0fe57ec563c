#include "common/unicode.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Unicode, RoundTripsThroughUtf16) {
    const std::string texts[] = {"", "abc", "中文 text", "emoji \xF0\x9F\x98\x80 end"};
    for (const auto& t : texts) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(t)), t);
        const std::string le = Utf8ToUtf16LeBytes(t);
        EXPECT_EQ(Utf16LeBytesToUtf8(le.data(), le.size()), t);
    }
    EXPECT_EQ(Utf16Length("a\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(Utf16Length("中文"), 2u);
}

TEST(Unicode, InvalidInputIsReplacedNotRejected) {
    EXPECT_EQ(AnsiToUtf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    const char odd[] = {'a', 0, 'b'};
    EXPECT_EQ(Utf16LeBytesToUtf8(odd, 3), "a");
}

}  // namespace
}  // namespace zt
