// The difference model: server and local entries, the merge and its codes, and the operations on
// selected rows, against a scripted server and a real local folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/inifile.h"
#include "fake_vc_server.h"
#include "temp_env.h"
#include "vc/diff_model.h"

namespace zt {
namespace {

using test::FakeVcServer;
using test::ReadFile;
using test::ScriptedPrompter;
using test::WriteFile;

// TDateTime counts days, so one second is 1/86400 of a day.
constexpr double kSecond = 1.0 / 86400.0;

// The server lists give times as tick counts, so test replies are built with this conversion.
std::string Ticks(TDateTime t) { return std::to_string(DateTimeToTicks(t)); }

// name:code pairs of the named rows of a list; "-" for a filler row.
std::string Codes(const std::vector<TDiffRow>& rows) {
    // One string lets a single comparison check both order and the pairing of the two sides.
    std::string out;
    for (const auto& r : rows) {
        if (!out.empty()) out += " ";
        out += r.Filler ? "-" : r.Item.Name + ":" + std::to_string(r.DrawType);
    }
    return out;
}

TEST(DiffMerge, PairsByNameAndCodesByTime) {
    const TDateTime t = TextToDateTime("2024-05-01 12:00:00");
    // Expected codes: 0 when the times match within one second (same.txt differs by 1 s), 3 when
    // the server is newer (+3 s), 4 when the local copy is newer (-3 s), 1 server only, 2 local
    // only.
    TFileItemArray server = {
        {1, "same.txt", "", t + 1 * kSecond, false},  {2, "Newer.txt", "bob", t + 3 * kSecond, false},
        {3, "older.txt", "", t - 3 * kSecond, false}, {4, "server-only.txt", "", t, false},
        {5, "Docs", "", t + 100 * kSecond, true},     {6, "b-only-server", "", t, true},
    };
    // Names pair without regard to case: "SAME.TXT" meets "same.txt" and "docs" meets "Docs".
    TFileItemArray local = {
        {0, "SAME.TXT", "", t, false},    {0, "newer.txt", "", t, false}, {0, "older.txt", "", t, false},
        {0, "a-local.txt", "", t, false}, {0, "docs", "", t, true},
    };
    SortItems(server);
    SortItems(local);
    std::vector<TDiffRow> s, l;
    // -2 is a value the merge cannot leave behind, so the check below shows it was written.
    int lastFolder = -2;
    MergeEntries(server, local, s, l, lastFolder);
    // Folders sort first, names ignore case, and a filler "-" stands opposite each unmatched row,
    // so both lists have seven rows.
    EXPECT_EQ(Codes(s), "b-only-server:1 Docs:3 - Newer.txt:3 older.txt:4 same.txt:0 server-only.txt:1");
    EXPECT_EQ(Codes(l), "- docs:3 a-local.txt:2 newer.txt:3 older.txt:4 SAME.TXT:0 -");
    // Rows 0 and 1 are folders, so the last folder index is 1.
    EXPECT_EQ(lastFolder, 1);
    // The Docs row shows the server's time.
    EXPECT_EQ(s[1].TimeText, DateTimeToText(t + 100 * kSecond));
}

TEST(DiffMerge, ServerListParsing) {
    const TDateTime t = TextToDateTime("2024-05-01 12:00:00");
    // Fields are split on '*' and trimmed (" a.txt " gives "a.txt", " bob " gives "bob"); "True"
    // marks a folder; the "10" line, with two fields, and the "11" line, with an empty name, are
    // expected to be dropped.
    const std::string reply = "7*" + Ticks(t) + "* a.txt * bob *False\r\n" + "8*" + Ticks(t) + "*sub**True\r\n" +
                              "9*x*short\r\n" + "10*5\r\n" + "11*5**user*1\r\n";
    const TFileItemArray items = ParseServerEntries(reply);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Id, 7);
    EXPECT_EQ(items[0].Name, "a.txt");
    EXPECT_EQ(items[0].CheckOutUser, "bob");
    EXPECT_NEAR(items[0].ModifyTime, t, 1e-9);
    EXPECT_TRUE(items[1].IsFolder);
    // "x" is no usable tick count, so the time stays 0.
    EXPECT_EQ(items[2].Name, "short");  // three fields are enough; the rest default
    EXPECT_EQ(items[2].ModifyTime, 0);
    // A refusal text or an empty reply yields no items.
    EXPECT_TRUE(ParseServerEntries("no power").empty());
    EXPECT_TRUE(ParseServerEntries("").empty());
}

class DiffViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() + "/root/";
        server.pathReplies[100] = "[PathStr]Org/Top[/PathStr][PathIdStr]100[/PathIdStr]";
        server.pathReplies[200] = "[PathStr]Org/Top/Sub[/PathStr][PathIdStr]100/200[/PathIdStr]";
        // Folder 100 is mapped to dir/local/; folder 300, unmapped, falls under root.
        TIniFile(dir.path() + "/workpath_record.ini").WriteString("100", "WorkPath", dir.path() + "/local/");
        local = dir.path() + "/local/";
    }
    void Put(const std::string& name, TDateTime t, const std::string& content = "x") {
        WriteFile(local + name, content);
        // The modification time is set so the merge compares against a chosen time and not the
        // moment of writing.
        SetLocalFileModifyTime(local + name, t);
    }

    test::TempDir dir;
    std::string root, local;
    FakeVcServer server;
    ScriptedPrompter prompter;
    TDateTime t = TextToDateTime("2024-05-01 12:00:00");
};

TEST_F(DiffViewTest, PathsShowDifferenceAndShowAll) {
    TDiffView view(server, prompter, dir.path(), root, 1);
    view.Init(1, 100);
    EXPECT_EQ(view.LocalPath(), local);
    // The server path is expected with backslashes, unlike the local path.
    EXPECT_EQ(view.ServerPathText(), "Org\\Top");
    server.pathReplies[300] = "[PathStr]Org/Other[/PathStr][PathIdStr]300[/PathIdStr]";
    TDiffView unmapped(server, prompter, dir.path(), root, 1);
    unmapped.Init(1, 300);
    // The unmapped folder's local path is root plus the server path with forward slashes.
    EXPECT_EQ(unmapped.LocalPath(), root + "Org/Other/");

    // folderFiles answers every folder that has no entry in folderLists.
    server.folderFiles = "1*" + Ticks(t) + "*a.txt**0\n2*" + Ticks(t) + "*b.txt**0\n";
    Put("a.txt", t);
    // b.txt is one second newer, still within the tolerance, so both rows code 0.
    Put("b.txt", t + 1 * kSecond);
    view.Refresh();
    EXPECT_EQ(Codes(view.ServerRows()), "a.txt:0 b.txt:0");
    // Showing only differences hides every code 0 row and swaps which of the two buttons is
    // enabled.
    view.ShowDifference();
    EXPECT_TRUE(view.ServerRows().empty());
    EXPECT_TRUE(view.LocalRows().empty());
    EXPECT_FALSE(view.ShowDifferenceEnabled());
    EXPECT_TRUE(view.ShowAllEnabled());
    view.ShowAll();
    EXPECT_EQ(Codes(view.LocalRows()), "a.txt:0 b.txt:0");

    // A refusal shows an empty server side: every local entry is local only.
    server.folderFiles = "no power";
    view.Refresh();
    // With the server side empty, each local entry faces a filler and codes 2.
    EXPECT_EQ(Codes(view.ServerRows()), "- -");
    EXPECT_EQ(Codes(view.LocalRows()), "a.txt:2 b.txt:2");
}

TEST_F(DiffViewTest, SubFoldersStartWithPairedParentRowsAndNavigateBack) {
    const std::filesystem::path sub = local + "Sub";
    std::filesystem::create_directories(sub);
    // The folder id comes first and the folder flag last, so "True" marks Sub as a folder.
    server.folderLists[100] = "200*" + Ticks(t) + "*Sub**True\n";
    server.folderLists[200] = "5*" + Ticks(t) + "*inner.txt**0\n";
    TDiffView view(server, prompter, dir.path(), root, 1);
    view.Init(1, 100);
    view.Refresh();
    ASSERT_EQ(Codes(view.ServerRows()).substr(0, 4), "Sub:");
    EXPECT_EQ(view.LastFolderIndex(), 0);
    ASSERT_TRUE(view.OpenFolder(0, true));
    // The folder list is expected with the current folder first and its parent after.
    EXPECT_EQ(view.FolderIdList(), (std::vector<int64_t>{200, 100}));
    EXPECT_EQ(view.LocalPath(), local + "Sub/");
    // The ".." row pairs with code 0 on both sides; inner.txt exists only on the server.
    EXPECT_EQ(Codes(view.ServerRows()), "..:0 inner.txt:1");
    EXPECT_EQ(Codes(view.LocalRows()), "..:0 -");
    ASSERT_TRUE(view.OpenFolder(0, false));
    EXPECT_EQ(view.FolderIdList(), (std::vector<int64_t>{100}));
    EXPECT_EQ(view.LocalPath(), local);
    // Row 5 does not exist, so opening it fails.
    EXPECT_FALSE(view.OpenFolder(5, false));
}

TEST_F(DiffViewTest, GetLatestStopsAtTheFirstRefusedReplacement) {
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        server.docs[i] = {"server " + std::to_string(i), t};
        // Each local copy is ten seconds newer than the server's, so every pair codes 4 and
        // replacing it needs a yes.
        Put(name, t + 10 * kSecond, "local");
    }
    Put("f1.txt.1", t, "backup");
    server.folderFiles = "1*" + Ticks(t) + "*f1.txt**0\n2*" + Ticks(t) + "*f2.txt**0\n3*" + Ticks(t) + "*f3.txt**0\n";
    TDiffView view(server, prompter, dir.path(), root, 1);
    view.Init(1, 100);
    view.Refresh();
    ASSERT_EQ(Codes(view.LocalRows()), "f1.txt:4 f1.txt.1:2 f2.txt:4 f3.txt:4");
    // Yes for f1.txt, then no; the no stops the run, so f3.txt is never asked about and f2.txt and
    // f3.txt keep "local".
    prompter.yesNo = {true, false};
    view.GetLatest({0, 1, 2, 3});
    EXPECT_EQ(ReadFile(local + "f1.txt"), "server 1");
    // Getting f1.txt also removes its ".1" backup.
    EXPECT_FALSE(std::filesystem::exists(local + "f1.txt.1"));
    EXPECT_EQ(ReadFile(local + "f2.txt"), "local");
    EXPECT_EQ(ReadFile(local + "f3.txt"), "local");
    // f1.txt.1 stays in the rows because the list is not rebuilt from disk; row 1, local only, got
    // no memo line.
    EXPECT_EQ(Codes(view.LocalRows()), "f1.txt:0 f1.txt.1:2 f2.txt:4 f3.txt:4");
    ASSERT_EQ(view.Memo().size(), 1u);
    EXPECT_EQ(view.Memo()[0], local + "f1.txt: Get successful");

    // No file row selected.
    view.GetLatest({});
    EXPECT_EQ(prompter.shown.back(), "info:You did not select any file");
}

TEST_F(DiffViewTest, UploadRespectsCheckOutsAndAsksForUncheckedFiles) {
    Put("new.txt", t);
    Put("mine.txt", t);
    Put("theirs.txt", t);
    // mine.txt is on the server with no check-out user, theirs.txt is checked out by bob,
    // server.txt has no local copy, new.txt has no server row.
    server.folderFiles =
        "1*" + Ticks(t) + "*mine.txt**0\n2*" + Ticks(t) + "*theirs.txt*bob*0\n3*" + Ticks(t) + "*server.txt**0\n";
    TDiffView view(server, prompter, dir.path(), root, 1);
    view.Init(1, 100);
    view.Refresh();
    ASSERT_EQ(Codes(view.ServerRows()), "mine.txt:0 - server.txt:1 theirs.txt:0");
    // The single no refuses uploading mine.txt, the only file not checked out to anyone.
    prompter.yesNo = {false};
    view.Upload({0, 1, 2, 3});
    // Only new.txt reaches the server; theirs.txt gets a memo line pointing to check-in and
    // server.txt is skipped.
    EXPECT_EQ(server.uploadedPaths, std::vector<std::string>{local + "new.txt"});
    EXPECT_EQ(prompter.shown, std::vector<std::string>{"yesno:" + view.Texts().WLS_NoChecked});
    ASSERT_EQ(view.Memo().size(), 2u);
    EXPECT_EQ(view.Memo()[0], local + "new.txt: Upload successful");
    EXPECT_EQ(view.Memo()[1], local + "theirs.txt: " + view.Texts().WLS_UseCheckin);
    EXPECT_EQ(Codes(view.ServerRows()), "mine.txt:0 new.txt:0 server.txt:1 theirs.txt:0");
    // folderFiles does not list new.txt, so its row and its Id above 0 come from the key the
    // upload returned (9001 from nextKey).
    EXPECT_GT(view.ServerRows()[1].Item.Id, 0);
}

TEST_F(DiffViewTest, CheckoutAndCheckinReportIntoTheMemoAndRefresh) {
    server.docs[1] = {"one", t};
    server.folderFiles = "1*" + Ticks(t) + "*one.txt**0\n";
    TDiffView view(server, prompter, dir.path(), root, 1);
    view.Init(1, 100);
    view.Refresh();
    ASSERT_TRUE(view.Checkout({0}, false, false));
    EXPECT_EQ(ReadFile(local + "one.txt"), "one");
    ASSERT_EQ(view.Memo().size(), 1u);
    EXPECT_EQ(view.Memo()[0], local + "one.txt: Successfully checked out");
    EXPECT_EQ(Codes(view.LocalRows()), "one.txt:0");  // refreshed after the operation

    // Check-in takes only rows with a check-out user.
    EXPECT_FALSE(view.Checkin({0}));
    server.folderFiles = "1*" + Ticks(t) + "*one.txt*me*0\n";
    view.Refresh();
    EXPECT_TRUE(view.Checkin({0}));
    EXPECT_EQ(view.Memo().back(), local + "one.txt: Successfully checked in");
}

}  // namespace
}  // namespace zt
