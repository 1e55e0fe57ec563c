// Latest versions of a folder: the list lines, the local folder of each document, the overwrite
// question with "all", and the target folder checks.
#include <filesystem>

#include <gtest/gtest.h>

#include "../vc/fake_vc_server.h"
#include "common/inifile.h"
#include "latest/get_new_ver.h"
#include "temp_env.h"

namespace zt {
namespace {

using test::FakeVcServer;
using test::ReadFile;
using test::RecordingReporter;
using test::ScriptedPrompter;
using test::WriteFile;

// Offsets below are in days, the unit these date values are added in: one second is 1/86400 of a
// day, so 0.5 * kSecond is half a second.
constexpr double kSecond = 1.0 / 86400.0;

// A list line is key*folder*ticks*name*rest, split at the first four '*'. The rest becomes the
// path with '/' turned into '\' and the final '\r' dropped, even if it holds more '*'. Missing
// fields come out empty or zero, text in a number field gives 0, and a long path is cut to 1024
// characters.
TEST(LatestList, ParseFileInfoLine) {
    const TDateTime t = TextToDateTime("2024-05-01 12:00:00");
    const std::string ticks = std::to_string(DateTimeToTicks(t));
    TFileInFo f = ParseFileInfoLine("12*34*" + ticks + "*a*b.txt*Top/Sub/\r");
    EXPECT_EQ(f.Key, 12);
    EXPECT_EQ(f.FolderId, 34);
    EXPECT_NEAR(f.Date, t, 1e-9);
    EXPECT_EQ(f.Name, "a");
    EXPECT_EQ(f.Path, "b.txt*Top\\Sub\\");  // the rest of the line

    f = ParseFileInfoLine("5*7");
    EXPECT_EQ(f.Key, 5);
    EXPECT_EQ(f.FolderId, 7);
    EXPECT_EQ(f.Name, "");
    EXPECT_EQ(f.Path, "");
    EXPECT_EQ(f.Date, 0);
    f = ParseFileInfoLine("x*y*z*n*" + std::string(2000, 'p'));
    EXPECT_EQ(f.Key, 0);
    EXPECT_EQ(f.Date, 0);
    EXPECT_EQ(f.Path.size(), 1024u);
}

// Each test builds its own TGetNewVer on the fake server, the recording monitor and the scripted
// prompter, with root as the work root.
class LatestTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() + "/root/";
        std::filesystem::create_directories(root);
        // Init asks the server for a folder's path; folder 20 answers "Org/Top/Sub" with ids
        // 10/20.
        server.pathReplies[20] = "[PathStr]Org/Top/Sub[/PathStr][PathIdStr]10/20[/PathIdStr]";
    }
    TGetNewVer Make() { return TGetNewVer(server, monitor, prompter, dir.path(), root, 1); }
    // One line in the list format that ParseFileInfoLine reads, ending in "\r\n" as the server's
    // list does.
    std::string Line(int64_t key, int64_t folder, TDateTime t, const std::string& name, const std::string& path) {
        return std::to_string(key) + "*" + std::to_string(folder) + "*" + std::to_string(DateTimeToTicks(t)) + "*" +
               name + "*" + path + "\r\n";
    }

    test::TempDir dir;
    std::string root;
    FakeVcServer server;
    RecordingReporter monitor;
    ScriptedPrompter prompter;
    TDateTime t = TextToDateTime("2024-05-01 12:00:00");
};

// The step drops that many leading levels of the server path before it is joined to FPath. For
// example, step 2 on "Top\Sub\Deep\" leaves "Deep\", giving "/t/Deep/". With fewer levels than the
// step, or a path that climbs above FPath, there is no place and the answer is "".
TEST_F(LatestTest, LocalFolderForAPathStep) {
    auto g = Make();
    g.FPath = "/t/";
    struct Case {
        int step;
        std::string path;
        int64_t folder;
        std::string want;
    };
    const Case cases[] = {
        {0, "Top\\Sub\\", 1, "/t/Top/Sub/"},
        {2, "Top\\Sub\\Deep\\", 2, "/t/Deep/"},
        {2, "Top\\Sub\\", 3, "/t/"},
        {3, "Top\\Sub\\", 4, ""},        // fewer levels: no place
        {0, "\\Top\\", 5, ""},           // step 0 with a leading "\": no place
        {1, "Top\\..\\..\\x\\", 6, ""},  // never above the target
        {0, "Top", 7, "/t/Top/"},        // no final "\": the whole name stays
    };
    for (const auto& c : cases) {
        g.FPathStep = c.step;
        EXPECT_EQ(g.LocalFolderFor(c.path, c.folder), c.want) << c.path;
    }
    // The one-entry cache answers for the same folder id.
    g.FPathStep = 0;
    // Folder id 7 was last asked with "Top", so its cached "/t/Top/" answers even though the path
    // now differs.
    EXPECT_EQ(g.LocalFolderFor("Other\\", 7), "/t/Top/");
}

// With no mapping in workpath_record.ini, Init proposes the work root and sets FPathStep to 2 for
// folder 20.
TEST_F(LatestTest, ProposedTargetAndPathStep) {
    auto g = Make();
    EXPECT_EQ(g.Init(1, 20), root);  // nothing mapped: the work root
    EXPECT_EQ(g.FPathStep, 2);
    TIniFile(dir.path() + "/workpath_record.ini").WriteString("10", "WorkPath", "/mapped/top");
    // A record for id 10, the first id of folder 20's path, maps that level; the remaining level
    // "Sub" is appended to it.
    EXPECT_EQ(g.Init(1, 20), "/mapped/top/Sub/");
    server.pathReplies[21] = "[PathStr]Org/X[/PathStr]";
    // Folder 21's reply has no id string, so nothing can be mapped and its whole path goes under
    // the root. Folder 22 gets no reply at all, so only the root is proposed.
    EXPECT_EQ(g.Init(1, 21), root + "Org/X/");
    EXPECT_EQ(g.Init(1, 22), root);
}

// Half a second newer counts as the same time, so same.txt is left alone. Five seconds newer
// raises the overwrite question, and an older copy is replaced without asking. The server has no
// document 6, and "../x.txt" would leave the folder.
TEST_F(LatestTest, TheWorkRootTakesWholeServerPathsAndAllSkipsLaterQuestions) {
    server.docs[1] = {"new 1", t};
    server.docs[2] = {"new 2", t};
    server.docs[3] = {"new 3", t};
    server.docs[4] = {"new 4", t};
    server.docs[5] = {"new 5", t};
    server.newVer = Line(1, 30, t, "same.txt", "Top/Sub/") + Line(2, 30, t, "newer1.txt", "Top/Sub/") +
                    Line(3, 30, t, "newer2.txt", "Top/Sub/") + Line(4, 31, t, "older.txt", "Top/Sub/Deep/") +
                    Line(5, 30, t, "missing.txt", "Top/Sub/") + Line(6, 30, t, "fails.txt", "Top/Sub/") +
                    Line(7, 32, t, "../x.txt", "Top/Sub/");
    const std::string sub = root + "Top/Sub/";
    auto put = [](const std::string& p, TDateTime when) {
        WriteFile(p, "local");
        SetLocalFileModifyTime(p, when);
    };
    put(sub + "same.txt", t + 0.5 * kSecond);
    put(sub + "newer1.txt", t + 5 * kSecond);
    put(sub + "newer2.txt", t + 5 * kSecond);
    put(sub + "Deep/older.txt", t - 5 * kSecond);
    WriteFile(sub + "missing.txt.1", "backup");

    auto g = Make();
    ASSERT_EQ(g.Init(1, 20), root);
    // Confirming with the work root sets FPathStep to 0, so the server's whole paths are kept. The
    // one scripted "All" answers the first question and also covers newer2.txt.
    prompter.answers = {Prompter::Answer::All};
    ASSERT_TRUE(g.Confirm(root, true));
    EXPECT_EQ(g.FPathStep, 0);
    EXPECT_EQ(server.Count("newver sub"), 1);
    EXPECT_EQ(monitor.shown, 1);
    // One question for the first newer copy; "all" answers the second.
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_NE(prompter.shown[0].find(sub + "newer1.txt"), std::string::npos);
    EXPECT_EQ(ReadFile(sub + "same.txt"), "local");
    EXPECT_EQ(ReadFile(sub + "newer1.txt"), "new 2");
    EXPECT_EQ(ReadFile(sub + "newer2.txt"), "new 3");
    EXPECT_EQ(ReadFile(sub + "Deep/older.txt"), "new 4");
    EXPECT_EQ(ReadFile(sub + "missing.txt"), "new 5");
    EXPECT_FALSE(std::filesystem::exists(sub + "missing.txt.1"));
    EXPECT_FALSE(std::filesystem::exists(root + "Top/x.txt"));
    std::vector<std::string> texts;
    for (const auto& r : monitor.rows) texts.push_back(r.name + " | " + r.text);
    // Rows follow the list's order. same.txt gets none, and the refused name shows the raw list
    // path joined to it.
    const std::vector<std::string> want = {
        sub + "newer1.txt | Successfully obtained",
        sub + "newer2.txt | Successfully obtained",
        sub + "Deep/older.txt | Successfully obtained",
        sub + "missing.txt | Successfully obtained",
        sub + "fails.txt | message of code 0",
        "Top\\Sub\\\\../x.txt | " + g.Texts().WLS_NoPlace,
        "Process completed | ",
    };
    EXPECT_EQ(texts, want);
}

TEST_F(LatestTest, CancelSkipsANewerCopyAndTargetChecks) {
    server.docs[1] = {"server", t};
    server.newVer = Line(1, 30, t, "a.txt", "Top/Sub/");
    const std::string target = dir.path() + "/mapped/";
    TIniFile(dir.path() + "/workpath_record.ini").WriteString("20", "WorkPath", target);
    auto g = Make();
    ASSERT_EQ(g.Init(1, 20), target);
    // A missing target is created only when the user agrees; an empty one is refused.
    prompter.yesNo = {false};
    EXPECT_FALSE(g.Confirm(target, false));
    EXPECT_FALSE(g.Confirm("   ", false));
    EXPECT_EQ(prompter.shown.back(), "error:Failed to create a new local save path!");
    WriteFile(target + "a.txt", "mine");
    SetLocalFileModifyTime(target + "a.txt", t + 60 * kSecond);
    // The local copy is 60 seconds newer and Cancel keeps it, so only the completion row is
    // written.
    prompter.answers = {Prompter::Answer::Cancel};
    ASSERT_TRUE(g.Confirm(target, false));
    EXPECT_EQ(ReadFile(target + "a.txt"), "mine");
    ASSERT_EQ(monitor.rows.size(), 1u);
    EXPECT_EQ(monitor.rows[0].name, "Process completed");

    // No owner or folder: the hint, nothing fetched.
    auto none = Make();
    // Owner 0 leaves no valid server folder. The calls are cleared so that only GetAllLatest's
    // requests are counted.
    none.Init(0, 20);
    server.calls.clear();
    none.GetAllLatest();
    EXPECT_EQ(server.Count("newver"), 0);
    EXPECT_EQ(prompter.shown.back(), "info:Please select the correct directory on the server!");
}

}  // namespace
}  // namespace zt
