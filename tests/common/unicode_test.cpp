/*
 * Checks conversions between UTF-8 and UTF-16: round trips, counting UTF-16 code units, replacing
 * bad input instead of failing, and writing UTF-16LE bytes at once or piece by piece.
 */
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
    // A four-byte UTF-8 character is a surrogate pair, two units, so "a" plus it makes 3.
    EXPECT_EQ(Utf16Length("a\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(Utf16Length("中文"), 2u);
}

TEST(Unicode, InvalidInputIsReplacedNotRejected) {
    EXPECT_EQ(AnsiToUtf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A lone high surrogate and an odd trailing byte are replaced or dropped rather than rejected.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    const char odd[] = {'a', 0, 'b'};
    EXPECT_EQ(Utf16LeBytesToUtf8(odd, 3), "a");
}

// The UTF-16LE bytes are the code units of Utf8ToUtf16, whether made at once or piece by piece
// (pieces end on whole characters, so a character split by a piece limit is never replaced).
TEST(Unicode, Utf16LeBytesWholeAndInPieces) {
    const std::string texts[] = {
        "",
        "plain ascii",
        "中文\xF0\x9F\x98\x80z",
        "bad \xFF lead, \xC3 cut, \xE4\xB8 cut too, \xED\xA0\x80 surrogate",
        "ends in a cut sequence \xF0\x9F\x98",
    };
    for (const std::string& t : texts) {
        const std::u16string units = Utf8ToUtf16(t);
        std::string expected;
        for (char16_t u : units) {
            // The expected bytes are each unit's low byte, then its high byte.
            expected.push_back(static_cast<char>(u & 0xFF));
            expected.push_back(static_cast<char>(u >> 8));
        }
        EXPECT_EQ(Utf8ToUtf16LeBytes(t), expected) << t;
        for (size_t limit : {1u, 2u, 3u, 5u}) {
            std::string pieces, piece;
            size_t i = 0, rounds = 0;
            // AppendUtf16Le advances i. The rounds cap stops a call that fails to advance after
            // t.size() tries, so the check on i fails instead of the loop hanging.
            while (i < t.size() && ++rounds <= t.size()) {
                piece.clear();
                AppendUtf16Le(piece, t, i, limit);
                // Even with limit 1 every call must emit something, so a character longer than the
                // limit still goes out whole.
                EXPECT_FALSE(piece.empty());
                pieces += piece;
            }
            EXPECT_EQ(i, t.size());
            EXPECT_EQ(pieces, expected) << t << " in pieces of " << limit;
        }
    }
}

}  // namespace
}  // namespace zt
