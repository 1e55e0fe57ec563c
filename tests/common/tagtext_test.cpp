/*
 * Checks the bracket-tag text format: reading a field's value, replacing or appending a field,
 * reading one field line by line from text that arrives in pieces, and PosFrom's one-based search.
 */
#include "common/tagtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

struct GetCase {
    const char* text;
    const char* tag;
    const char* expected;
};

TEST(TagText, GetTagValue) {
    // Tag names match case-blind but exactly, so "UserId" does not find "[UserId2]". The first
    // field wins. A close must follow the open, and the first close ends the field even when the
    // same open appears inside it. With trimming on, blanks and line ends around the value go.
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
    // With trimming off the value keeps its blanks.
    EXPECT_EQ(GetTagValue("[a] x [/a]", "a", false), " x ");
}

TEST(TagText, SetTagValueReplacesFirstFieldInPlaceOrAppends) {
    std::string text = "[Host]h[/Host]\r\n[PORT]8088[/PORT]\r\n[PORT]1[/PORT]\r\n";
    // Only the first complete field is rewritten, and its marks take the spelling passed in. The
    // later duplicate is left alone.
    SetTagValue("Port", "80", text);
    EXPECT_EQ(text, "[Host]h[/Host]\r\n[Port]80[/Port]\r\n[PORT]1[/PORT]\r\n");

    std::string empty;
    SetTagValue("Port", "80", empty);
    EXPECT_EQ(empty, "[Port]80[/Port]\r\n");

    // An open tag without a close is not a field, so a new one is appended after it, ending in CR
    // LF.
    std::string unclosed = "[Port]8088";
    SetTagValue("Port", "80", unclosed);
    EXPECT_EQ(unclosed, "[Port]8088[Port]80[/Port]\r\n");
}

struct LineCase {
    const char* text;
    std::vector<std::string> lines;
    const char* rest;
    bool closed;
};

// The field's lines and the rest come out the same however the text is cut into pieces, marks cut
// between pieces included: whole, in two pieces at every place, and a byte at a time.
TEST(TagText, LineReaderHandsOutTheFieldLineByLineAtAnyCut) {
    // Lines end at LF or CR LF, and an empty line just before the close is handed out too. Only
    // the named field is read, any text around it goes to Rest, and a text without that field
    // leaves everything in Rest.
    const std::vector<LineCase> cases = {
        {"[F]a\r\nb\r\n[/F][Summary]s[/Summary]", {"a", "b", ""}, "[Summary]s[/Summary]", true},
        {"[e]x[/e][f]one\ntwo[/f][G]y[/G]", {"one", "two"}, "[e]x[/e][G]y[/G]", true},  // any case, any place
        {"[F]a[/F]b\r\n[/F][F]c[/F]", {"a"}, "b\r\n[/F][F]c[/F]", true},                // the first close; one field
        {"[F]x[/G]y[/FF]\r\n[/F]", {"x[/G]y[/FF]", ""}, "", true},                      // near-marks stay in the line
        {"[ErrorTxt]no list[/ErrorTxt]", {}, "[ErrorTxt]no list[/ErrorTxt]", true},
        {"[F]a\r\nb", {"a"}, "", false},  // never closed: the cut-off last line is not handed out
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        std::vector<std::vector<std::string>> cuts;
        // Every split point in two pieces, plus one piece per byte, so each mark is cut at every
        // place.
        for (size_t at = 0; at <= text.size(); ++at) cuts.push_back({text.substr(0, at), text.substr(at)});
        std::vector<std::string> bytes;
        for (char ch : text) bytes.emplace_back(1, ch);
        cuts.push_back(bytes);
        for (const auto& pieces : cuts) {
            std::vector<std::string> lines;
            TTagLineReader reader("F", [&](std::string_view line) { lines.emplace_back(line); });
            for (const auto& p : pieces) reader.Add(p);
            // Finish reports whether the close was seen.
            EXPECT_EQ(reader.Finish(), c.closed) << text;
            EXPECT_EQ(lines, c.lines) << text << " in " << pieces.size() << " pieces";
            EXPECT_EQ(reader.Rest(), c.rest) << text << " in " << pieces.size() << " pieces";
        }
    }
}

TEST(TagText, PosFrom) {
    // Positions are one-based in and out. 0 means not found, including a start past the end, an
    // empty pattern or an empty text.
    EXPECT_EQ(PosFrom("b", "abcb", 1), 2u);
    EXPECT_EQ(PosFrom("b", "abcb", 3), 4u);
    EXPECT_EQ(PosFrom("b", "abcb", 5), 0u);
    EXPECT_EQ(PosFrom("", "abc", 1), 0u);
    EXPECT_EQ(PosFrom("a", "", 1), 0u);
}

}  // namespace
}  // namespace zt
