/*
 * Checks how rights texts become power sets in two encodings: a tagged "[n]Y[/n]" form and a "v3"
 * positional string. A process-wide forbid list, loaded from "[ForbidPower]" text, removes rights
 * from either form. It also checks version text, setting a file's modify time, and naming the
 * system language from locale variables.
 */
#include "common/rights.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>

#include "common/sysinfo.h"
#include "temp_env.h"

namespace zt {
namespace {

// The forbid list is global state, so the guard loads it for one scope and empties it on exit,
// keeping it from spilling into later tests.
struct ForbidGuard {
    explicit ForbidGuard(const char* text) { LoadForbidPowersFromText(text); }
    ~ForbidGuard() { LoadForbidPowersFromText(""); }
};

TEST(Rights, FieldForm) {
    // Blanks around items are trimmed and the empty item after the last comma is dropped, giving
    // {"5", "7"}.
    ForbidGuard guard("[ForbidPower] 5, 7 ,[/ForbidPower]");
    // Only an upper-case Y grants. The field form stops at 63 even though a set holds up to 111.
    const TPowerSet s = ParsePowers("[0]Y[/0][3]Y[/3][5]Y[/5][8]y[/8][63]Y[/63][64]Y[/64][9]N[/9]");
    for (int n : {0, 3, 63}) EXPECT_TRUE(s.Has(n)) << n;
    for (int n : {5, 8, 9, 64}) EXPECT_FALSE(s.Has(n)) << n;  // forbidden, wrong case, N, beyond 63
    EXPECT_EQ(ForbidPowers(), (std::vector<std::string>{"5", "7"}));
    EXPECT_TRUE(IsForbiddenPower(7));
    EXPECT_FALSE(IsForbiddenPower(0));
}

TEST(Rights, PositionalForm) {
    // Position n is text[n-1], so "v3" fills positions 1 and 2 and the 18 ones fill 3 to 20. The
    // string is 120 long, so the last twelve characters lie past position 108.
    std::string text = "v3" + std::string(18, '1') + std::string(100, '0');  // positions 1..20 carry nothing
    text[33] = '1';                                                          // position 34
    text[107] = '1';                                                         // position 108, the last that counts
    text[108] = '1';                                                         // position 109: ignored
    {
        ForbidGuard guard("");
        const TPowerSet s = ParsePowers(text);
        EXPECT_TRUE(s.Has(34));
        EXPECT_TRUE(s.Has(108));
        EXPECT_FALSE(s.Has(109));
        for (int n = 0; n <= 20; ++n) EXPECT_FALSE(s.Has(n)) << n;
    }
    {
        // A non-numeric item reads as 0, so "x" forbids right 0 while 34 is removed from the
        // parsed set.
        ForbidGuard guard("[ForbidPower]34,x[/ForbidPower]");  // "x" forbids right 0
        EXPECT_FALSE(ParsePowers(text).Has(34));
        EXPECT_TRUE(IsForbiddenPower(0));
    }
    // A bare header or an empty text grants nothing.
    EXPECT_TRUE(ParsePowers("v3").Empty());
    EXPECT_TRUE(ParsePowers("").Empty());
}

TEST(Rights, PowerSetLayout) {
    TPowerSet s;
    // Rights are stored as bits of 16-bit words: 17 is bit 1 of word 1 (value 2), and 111 is bit
    // 15 of word 6 (0x8000). Word 6 is the last, so 112 has nowhere to go.
    s.Include(17);
    s.Include(111);
    s.Include(112);  // out of range: ignored
    EXPECT_EQ(s.Words[1], 2);
    EXPECT_EQ(s.Words[6], 0x8000);
}

TEST(SysInfo, VersionOfTheRunningProgramOnly) {
    // An empty path means the running program. Any other file, even one that exists, gives ""
    // unless it is the running executable itself.
    EXPECT_EQ(GetFileVersionText(""), ZT_VERSION_TEXT);
    EXPECT_EQ(GetFileVersionText("/proc/self/exe", "v%d.%d"), "v1.0");
    test::TempDir dir;
    std::ofstream(dir.file("other.exe")) << "MZ";
    EXPECT_EQ(GetFileVersionText(dir.file("other.exe")), "");
    EXPECT_EQ(GetFileVersionText(dir.file("missing.exe")), "");
}

TEST(SysInfo, SetFileModifyTime) {
    // "CST-8" is a POSIX zone eight hours east of UTC; fixing it makes the expected epoch seconds
    // independent of the machine's zone. tzset makes it take effect.
    test::ScopedEnv tz("TZ", std::string("CST-8"));
    tzset();
    test::TempDir dir;
    const std::string f = dir.file("a.txt");
    std::ofstream(f) << "x";
    ASSERT_TRUE(SetFileModifyTime(f, EncodeDateTime(2020, 6, 1, 12, 30, 15, 250)));
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1590985815);
    // The 250 ms of the date-time survive as nanoseconds.
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
    EXPECT_FALSE(SetFileModifyTime(dir.file("missing"), 45000));
    unsetenv("TZ");
}

TEST(SysInfo, SystemLanguageName) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "zh_CN.UTF-8", "中文(中华人民共和国)"},
        {nullptr, "zh_TW", "中文(台湾)"},
        {nullptr, "en_US.UTF-8", "English (United States)"},
        {"zh_SG.UTF-8", "en_US.UTF-8", "中文(新加坡)"},
        {nullptr, "C.UTF-8", "English"},
        {nullptr, nullptr, "English"},
        {nullptr, "xx_YY", "xx_YY"},
    };
    for (const auto& c : cases) {
        // LC_ALL outranks LANG, and LC_MESSAGES is cleared so it cannot. A C locale or no locale
        // at all gives English, and an unknown locale name is returned as it stands.
        test::ScopedEnv a("LC_ALL", c.lcAll ? std::optional<std::string>(c.lcAll) : std::nullopt);
        test::ScopedEnv m("LC_MESSAGES", std::nullopt);
        test::ScopedEnv l("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
        EXPECT_EQ(GetSystemLanguageName(), c.expected);
    }
}

}  // namespace
}  // namespace zt
