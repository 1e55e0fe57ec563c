#include "common/tagtext.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

struct GetCase {
    const char* text;
    const char* tag;
    const char* expected;
};

TEST(TagText, GetTagValue) {
    const GetCase cases[] = {
        {"[code]15[/code][cmd] a [/cmd]", "CMD", "a"},
        {"[code]15[/code][cmd] a [/cmd]", "cod", ""},
        {"[a]1[/a][a]2[/a]", "a", "1"},
        {"[a]1", "a", ""},
        {"[/a]x[a]1", "a", ""},
        {"[a]x[a]y[/a]z[/a]", "a", "x[a]y"},
        {"[UserId2]5[/UserId2]", "UserId", ""},
        {"[Name]  Zhang San \r\n[/NAME]", "name", "Zhang San"},
        {"[a][/a]", "a", ""},
        {"", "a", ""},
        {"[中文]值[/中文]", "中文", "值"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetTagValue(c.text, c.tag, true), c.expected) << c.text << " / " << c.tag;
    }
    EXPECT_EQ(GetTagValue("[a] x [/a]", "a", false), " x ");
}

TEST(TagText, SetTagValueReplacesFirstFieldInPlaceOrAppends) {
    std::string text = "[Host]h[/Host]\r\n[PORT]8088[/PORT]\r\n[PORT]1[/PORT]\r\n";
    SetTagValue("Port", "80", text);
    EXPECT_EQ(text, "[Host]h[/Host]\r\n[Port]80[/Port]\r\n[PORT]1[/PORT]\r\n");

    std::string empty;
    SetTagValue("Port", "80", empty);
    EXPECT_EQ(empty, "[Port]80[/Port]\r\n");

    std::string unclosed = "[Port]8088";
    SetTagValue("Port", "80", unclosed);
    EXPECT_EQ(unclosed, "[Port]8088[Port]80[/Port]\r\n");
}

TEST(TagText, PosFrom) {
    EXPECT_EQ(PosFrom("b", "abcb", 1), 2u);
    EXPECT_EQ(PosFrom("b", "abcb", 3), 4u);
    EXPECT_EQ(PosFrom("b", "abcb", 5), 0u);
    EXPECT_EQ(PosFrom("", "abc", 1), 0u);
    EXPECT_EQ(PosFrom("a", "", 1), 0u);
}

}  // namespace
}  // namespace zt
