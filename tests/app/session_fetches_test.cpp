/*
 * Tests the session-start fetches against a scripted HTTP getter. The getter answers from a URL
 * map, throws on any URL it does not know and records every URL asked. One test parses the
 * security-level list. The other runs the fetch sequence twice: once with its second fetch
 * missing, and once complete, to show where the sequence stops and what it keeps.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "app/session_fetches.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

class ScriptedHttp : public THttpGetter {
public:
    std::map<std::string, std::string> replies;
    std::vector<std::string> asked;
    std::string Get(const std::string& url) {
        asked.push_back(url);
        auto it = replies.find(url);
        // The thrown error stands for a failed request. RunSessionStartFetches must turn it into a
        // false result.
        if (it == replies.end()) throw std::runtime_error("404");
        return it->second;
    }
    std::string GetText(const std::string& url) override { return Get(url); }
    std::string GetBytes(const std::string& url) override { return Get(url); }
};

TEST(SessionFetches, SecurityLevels) {
    // Items are split on ';' and fields on ','. An empty item, "4,a" with too few fields and
    // "5,x,y,z" with too many all drop out. Surrounding spaces do not stop " 1" from becoming 1.
    auto levels = ParseSecurityLevels(" 1,公开,Public; 2,,Inner ;3,秘密,Secret;4,a;;5,x,y,z;");
    ASSERT_EQ(levels.size(), 2u);  // an item with an empty name drops out, like one with too few fields
    EXPECT_EQ(levels[0].SC, 1);
    EXPECT_EQ(levels[0].CnName, "公开");
    EXPECT_EQ(levels[1].EngName, "Secret");
}

TEST(SessionFetches, SequenceStopsAtTheFirstFailure) {
    test::XdgSandbox box;
    TClientConfigX cfg;
    cfg.SetFileExtInfo("old");
    const std::string base = "http://h:1";
    const std::string logo = box.Root() + "/" + LogoFileName(HSL_ENG);
    ScriptedHttp http;
    http.replies[base + "/user?opr=sc&userid=7"] = "1,a,b";
    // The client config fetch has no reply and throws. The sequence returns false after the
    // security levels have already been stored.
    EXPECT_FALSE(RunSessionStartFetches(http, base, 7, HSL_ENG, logo, cfg));
    EXPECT_EQ(cfg.ScInfos().size(), 1u);
    EXPECT_EQ(cfg.FileExtInfo(), "old");  // the second fetch failed: kept
    // Only two URLs were asked, so the logo is never requested once an earlier fetch fails.
    EXPECT_EQ(http.asked.size(), 2u);

    http.replies[base + "/linkX?opr=clientconfig&userid=7"] = "[ext]doc[/ext]";
    // The logo URL for HSL_ENG ends in clientLogo_ENG2.png. The bytes include a NUL and must reach
    // the file unchanged.
    http.replies[base + "/static/clientLogo_ENG2.png"] = std::string("\x89PNG\0\xFF", 6);
    EXPECT_TRUE(RunSessionStartFetches(http, base, 7, HSL_ENG, logo, cfg));
    EXPECT_EQ(cfg.FileExtInfo(), "[ext]doc[/ext]");
    EXPECT_EQ(test::ReadWholeFile(logo), std::string("\x89PNG\0\xFF", 6));
    EXPECT_EQ(LogoFileName(HSL_CN), "clientLogo2.png");
}

}  // namespace
}  // namespace zt
