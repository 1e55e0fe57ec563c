// The scripts of the document-property page: the values taken from a property text, and the text
// escaped for the page.
#include "files/file_property.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(FileProperty, ValuesFollowTheIdListAndKeepTheirText) {
    using V = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(PropertyValues("[proid] 2, ,1,[/proid][1] a,b [/1][2][/2]"), (V{{"2", ""}, {"1", " a,b "}}));
    EXPECT_EQ(PropertyValues("[1]x[/1]"), V{});
    EXPECT_EQ(PropertyValues(""), V{});
}

TEST(FileProperty, TextIsEscapedForTheScript) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 文本", "\"plain 文本\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"l1\r\nl2\t\x01", "\"l1\\r\\nl2\\t\\u0001\""},
        {"</script>'", "\"</script>'\""},
        {"x\xE2\x80\xA8y\xE2\x80\xA9", "\"x\\u2028y\\u2029\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptStringLiteral(c.in), c.out) << c.in;
    // Each value reaches the fill script only as a literal.
    const std::string fill = PropertyFillScript("[proid]1[/proid][1]\");alert(1);//[/1]");
    EXPECT_NE(fill.find("[\"1\",\"\\\");alert(1);//\"]"), std::string::npos) << fill;
    EXPECT_NE(fill.find("fillProperty()"), std::string::npos);
}

TEST(FileProperty, ConfirmTakesThePageTextOnlyWhenAccepted) {
    EXPECT_EQ(PropertyConfirmResult({"1", "[proid]1[/proid][1]a[/1]"}), "[proid]1[/proid][1]a[/1]");
    EXPECT_EQ(PropertyConfirmResult({"0", "x"}), std::nullopt);
    EXPECT_EQ(PropertyConfirmResult({"1"}), std::nullopt);
    EXPECT_EQ(PropertyConfirmResult({}), std::nullopt);
}

}  // namespace
}  // namespace zt
