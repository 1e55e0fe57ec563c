/*
 * Checks the string helpers and hashes on their edge cases. These are splitting with blanks and
 * empty items, case-blind replacement, strict decimal parsing with overflow, case-blind name
 * hashes, "%_hex_%" name wrapping, dotted IPv4 to integer, and the e-mail address rules.
 */
#include "common/strutil.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/hashes.h"

namespace zt {
namespace {

using Strings = std::vector<std::string>;

TEST(StrUtil, Splits) {
    // SplitText trims each item and drops every empty one.
    EXPECT_EQ(SplitText(" a , b,,c ,", ','), (Strings{"a", "b", "c"}));
    EXPECT_EQ(SplitText("", ','), Strings{});
    EXPECT_EQ(SplitText(",", ','), Strings{});
    // SplitInt keeps an empty middle item as 0 but drops the empty item after a final separator. A
    // trailing blank or letters make an item 0.
    EXPECT_EQ(SplitInt("1,,3", ','), (std::vector<int32_t>{1, 0, 3}));
    EXPECT_EQ(SplitInt("1, 2,2 ,x,", ','), (std::vector<int32_t>{1, 2, 0, 0}));  // leading blanks only
    EXPECT_EQ(SplitInt64("9000000000;-1", ';'), (std::vector<int64_t>{9000000000, -1}));
    // SplitByString keeps empty leading and middle items but not an empty last one.
    EXPECT_EQ(SplitByString(" a  b ", " "), (Strings{"", "a", "", "b"}));
    EXPECT_EQ(SplitByString("a<>b<><>c", "<>"), (Strings{"a", "b", "", "c"}));
    EXPECT_EQ(SplitByString("", ","), Strings{});
}

TEST(StrUtil, ReplaceTextIgnoresCase) {
    EXPECT_EQ(ReplaceText("C:\\Work\\a.DOC", ".doc", ".pdf"), "C:\\Work\\a.pdf");
    // Matches ignore case and do not overlap, going left to right, so "aAaA" holds two matches. An
    // empty pattern leaves the text unchanged.
    EXPECT_EQ(ReplaceText("aAaA", "aa", "b"), "bb");
    EXPECT_EQ(ReplaceText("abc", "", "x"), "abc");
}

TEST(StrUtil, Decimal) {
    // Leading blanks are allowed, trailing ones are not. A value out of range or a lone sign gives
    // the default, while INT64_MIN itself is accepted.
    EXPECT_EQ(StrToIntDef(" -12", 5), -12);
    EXPECT_EQ(StrToIntDef("12 ", 5), 5);
    EXPECT_EQ(StrToIntDef("2147483648", 5), 5);
    EXPECT_EQ(StrToInt64Def("-9223372036854775808", 5), INT64_MIN);
    EXPECT_EQ(StrToInt64Def("9223372036854775808", 5), 5);
    EXPECT_EQ(StrToIntDef("+", 5), 5);
}

TEST(Hashes, NameHashes) {
    // Case does not change the hash, and short names hash alike in both widths.
    EXPECT_EQ(NameHash32("abc"), 26793u);
    EXPECT_EQ(NameHash64("abc"), 26793u);
    EXPECT_EQ(NameHash32("ABC"), 26793u);
    EXPECT_EQ(NameHash64("ABC"), 26793u);
    EXPECT_EQ(NameHash32(""), 0u);
    // Long names exercise the high-nibble folding; the two widths differ there.
    const std::string longName = "/home/user/Documents/Project/Proposal-2024-final.docx";
    EXPECT_NE(uint64_t{NameHash32(longName)}, NameHash64(longName));
    EXPECT_EQ(NameHash32(longName), NameHash32("/HOME/USER/documents/project/proposal-2024-FINAL.DOCX"));
}

TEST(Hashes, HexNames) {
    // The bytes are wrapped as hex between "%_" and "_%". Decoding needs both marks and at least
    // one hex pair, or the text comes back unchanged. Bad hex digits throw.
    EXPECT_EQ(EncodeHexName("abc"), "%_616263_%");
    EXPECT_EQ(DecodeHexName("%_616263_%"), "abc");
    EXPECT_EQ(DecodeHexName(EncodeHexName("报告.docx")), "报告.docx");
    EXPECT_EQ(DecodeHexName("abc"), "abc");
    EXPECT_EQ(DecodeHexName("%__%"), "%__%");
    EXPECT_EQ(DecodeHexName("%_6162"), "%_6162");  // no final "%"
    EXPECT_THROW(DecodeHexName("%_61zz_%"), std::invalid_argument);
}

TEST(Hashes, IpToInt) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {
        {"10.0.0.1", 167772161},
        {" 127.0.0.1 ", 2130706433},
        {"192.168.1.1", static_cast<int32_t>(3232235777u)},
        {"10.0.1", 0},
        {"10.0.0.256", 0},
        {"1.2.3.-4", 0},
        {"1.x.3.4", 16777216 + 3 * 256 + 4},
        {"1.2.3.4.5", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(IpToInt(c.text), c.expected) << c.text;
}

TEST(Hashes, IsValidEmail) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Dots may not lead, end or double in either half, and the domain needs a dot. A hyphen is
    // refused at either end of the first domain label but accepted at the start of the last one.
    // Blanks, a second "@" and non-ASCII characters are refused.
    const Case cases[] = {
        {"a.b@c.d", true},   {"first+tag@mail.example.com", true},
        {".ab@c.d", false},  {"ab.@c.d", false},
        {"a..b@c.d", false}, {"ab@cd", false},
        {"ab@.c.d", false},  {"ab@c.d.", false},
        {"ab@c..d", false},  {"ab@c@d.e", false},
        {"ab@-c.d", false},  {"ab@c-.d", false},
        {"ab@c.-d", true},   {"@c.d", false},
        {"ab@", false},      {"", false},
        {"a b@c.d", false},  {"张@c.d", false},
        {"abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidEmail(c.text), c.ok) << c.text;
    // The part before "@" may be 64 characters long but not 65.
    EXPECT_TRUE(IsValidEmail(std::string(64, 'a') + "@c.d"));
    EXPECT_FALSE(IsValidEmail(std::string(65, 'a') + "@c.d"));
}

}  // namespace
}  // namespace zt
