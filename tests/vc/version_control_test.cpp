// Check-out, check-in and cancel against a scripted server; the records and the working-folder
// mapping.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/inifile.h"
#include "fake_vc_server.h"
#include "temp_env.h"
#include "vc/hint_log.h"
#include "vc/version_control.h"

namespace zt {
namespace {

using test::FakeVcServer;
using test::ReadFile;
using test::RecordingOpener;
using test::RecordingReporter;
using test::ScriptedPrompter;
using test::WriteFile;

// TDateTime counts days, so one second is 1/86400 of a unit.
constexpr double kSecond = 1.0 / 86400.0;

class VersionControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini = dir.path() + "/cfg";
        work = dir.path() + "/work/";
        server.docs[11] = {"server one", base};
        server.docs[12] = {"server two", base};
    }
    // Builds a fresh instance over the shared fake server, reporter and prompter. Records live
    // under the ini folder, so instances see each other's records.
    TVersionControl Vc(ShellOpener* opener = nullptr) {
        return TVersionControl(server, reporter, prompter, ini, 1, opener);
    }
    // Empty when the file has no CheckoutPath for the key, which is how the tests detect an erased
    // record.
    std::string Record(int64_t key) {
        return TIniFile(ini + "/checkout_record.ini").ReadString(std::to_string(key), "CheckoutPath");
    }

    test::TempDir dir;
    std::string ini, work;
    TDateTime base = NowDateTime() - 1.0;  // a day ago, on whole-ish seconds
    FakeVcServer server;
    RecordingReporter reporter;
    ScriptedPrompter prompter;
};

TEST_F(VersionControlTest, CheckoutDownloadsRecordsAndOpensASingleFile) {
    RecordingOpener opener;
    auto vc = Vc(&opener);
    ASSERT_TRUE(vc.Checkout({"11"}, {"one.txt"}, work, false, true));
    const std::string local = work + "one.txt";
    EXPECT_EQ(ReadFile(local), "server one");
    TDateTime t = 0;
    ASSERT_TRUE(LocalFileModifyTime(local, t));
    // The downloaded file takes the server document's time, within a hundredth of a second.
    EXPECT_NEAR(t, base, 0.01 * kSecond);
    EXPECT_EQ(Record(11), local);
    ASSERT_EQ(reporter.rows.size(), 1u);
    EXPECT_EQ(reporter.rows[0].name, local);
    EXPECT_EQ(reporter.rows[0].text, "Successfully checked out");
    // The monitor is shown once, and no question is asked for a file that did not exist locally.
    EXPECT_EQ(reporter.shown, 1);
    EXPECT_EQ(opener.opened, std::vector<std::string>{local});
    EXPECT_TRUE(prompter.shown.empty());

    // Several files open the folder instead.
    opener.opened.clear();
    ASSERT_TRUE(vc.Checkout({"11", "12"}, {"one.txt", "two.txt"}, work, false, true));
    EXPECT_EQ(opener.opened, std::vector<std::string>{work});
}

TEST_F(VersionControlTest, ProposedFolderPrefersTheMappingThenTheLastPathThenTheRoot) {
    // In this reply, folder id 20 is the folder that holds the document.
    server.pathReplies[11] = "[PathStr]Org/A/one.txt[/PathStr][PathIdStr]20[/PathIdStr]";
    auto vc = Vc();
    // With no mapping for folder 20, the last path wins over the root, and an empty last path
    // falls back to the root.
    EXPECT_EQ(vc.ProposedFolder(11, "/last/", "/root/"), "/last/");
    EXPECT_EQ(vc.ProposedFolder(11, "", "/root/"), "/root/");
    TIniFile(ini + "/workpath_record.ini").WriteString("20", "WorkPath", "/mapped/a/");
    EXPECT_EQ(vc.ProposedFolder(11, "/last/", "/root/"), "/mapped/a/");
}

TEST_F(VersionControlTest, NewerLocalCopyIsOnlyOverwrittenOnRequest) {
    const std::string local = work + "one.txt";
    // Runs once declining and once accepting the overwrite. The local copy is 10 seconds newer
    // than the server's, which triggers the question.
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        WriteFile(local, "local work");
        SetLocalFileModifyTime(local, base + 10 * kSecond);
        server.calls.clear();
        prompter.shown.clear();
        prompter.yesNo = {answer};
        auto vc = Vc();
        ASSERT_TRUE(vc.Checkout({"11"}, {"one.txt"}, work, false, false));
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_NE(prompter.shown[0].find("An newer file exists locally"), std::string::npos);
        EXPECT_EQ(ReadFile(local), answer ? "server one" : "local work");
        // Declining keeps the local text, makes no download and logs one "can" call instead, while
        // accepting downloads. Either way the record points at the local file.
        EXPECT_EQ(server.Count("download"), answer ? 1 : 0);
        EXPECT_EQ(server.Count("can"), answer ? 0 : 1);
        EXPECT_EQ(Record(11), local);
    }
    // Within 5 seconds: downloaded without a question.
    WriteFile(local, "local work");
    SetLocalFileModifyTime(local, base + 4 * kSecond);
    prompter.shown.clear();
    // A copy 4 seconds newer is inside the tolerance, so the server copy overwrites it.
    ASSERT_TRUE(Vc().Checkout({"11"}, {"one.txt"}, work, false, false));
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(ReadFile(local), "server one");
}

TEST_F(VersionControlTest, KeepLocalModeKeepsAnExistingFileAndStillRecordsIt) {
    const std::string local = work + "one.txt";
    WriteFile(local, "mine");
    ::chmod(local.c_str(), 0444);
    // In keep-local mode (fourth argument true) the read-only mode set above must still be lifted,
    // even though the file is not downloaded.
    ASSERT_TRUE(Vc().Checkout({"11", "12"}, {"one.txt", "two.txt"}, work, true, false));
    EXPECT_EQ(ReadFile(local), "mine");
    EXPECT_EQ(ReadFile(work + "two.txt"), "server two");  // missing locally: downloaded
    EXPECT_EQ(Record(11), local);
    EXPECT_EQ(Record(12), work + "two.txt");
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);  // the read-only attribute is cleared
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(VersionControlTest, FailedCheckoutsReleaseOnlyTheirOwnLocks) {
    server.lockCode[11] = 14;     // locked by someone else
    server.downloadCode[12] = 4;  // download refused after the lock was taken
    EXPECT_FALSE(Vc().Checkout({"11", "12"}, {"one.txt", "two.txt"}, work, false, false));
    // Document 11's lock failed, so it holds no lock to release. Document 12 was locked before its
    // download failed, so it is unlocked once.
    EXPECT_EQ(server.Count("unlock 11"), 0);
    EXPECT_EQ(server.Count("unlock 12"), 1);
    ASSERT_EQ(reporter.rows.size(), 2u);
    // A failed row names the document by its given name, not by a local path.
    EXPECT_EQ(reporter.rows[0].name, "one.txt");
    EXPECT_EQ(reporter.rows[0].text, "message of code 14");
    EXPECT_EQ(reporter.rows[1].text, "message of code 4");
    // Neither failure leaves a record.
    EXPECT_EQ(Record(11), "");
    EXPECT_EQ(Record(12), "");
}

TEST_F(VersionControlTest, NamesNeverLeaveTheCheckoutFolder) {
    // Only the last component counts; a name without one is refused before anything is locked.
    EXPECT_TRUE(Vc().Checkout({"11", "12", "13"}, {"../escape.txt", "/etc/passwd", "a/.."}, work, false, false));
    EXPECT_EQ(server.Count("lock"), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/escape.txt"));
    EXPECT_EQ(ReadFile(work + "escape.txt"), "server one");
    EXPECT_TRUE(std::filesystem::exists(work + "passwd"));
    ASSERT_EQ(reporter.rows.size(), 3u);
    // The refused row keeps the raw name.
    EXPECT_EQ(reporter.rows[2].name, "a/..");
    EXPECT_EQ(reporter.rows[2].text, "Invalid file name");
}

TEST_F(VersionControlTest, CancelKeepsTheLocalFileAndDropsTheRecord) {
    auto vc = Vc();
    ASSERT_TRUE(vc.Checkout({"11", "12"}, {"one.txt", "two.txt"}, work, false, false));
    reporter.rows.clear();
    // An unlock reply of 0 counts as a failure for document 12: its row shows that code and its
    // record stays.
    server.unlockCode[12] = 0;
    EXPECT_TRUE(vc.CancelCheckout({"11", "12"}, {"one.txt", "two.txt"}));
    // Cancelling neither deletes nor changes the downloaded file.
    EXPECT_EQ(ReadFile(work + "one.txt"), "server one");
    EXPECT_EQ(Record(11), "");
    EXPECT_EQ(Record(12), work + "two.txt");
    ASSERT_EQ(reporter.rows.size(), 2u);
    EXPECT_EQ(reporter.rows[0].text, "Checkout cancelled");
    EXPECT_EQ(reporter.rows[1].text, "message of code 0");
}

TEST_F(VersionControlTest, CheckinResultCodes) {
    struct Case {
        int code;
        bool recordErased, unlocked, succeeded;
        std::string text;
    };
    // Upload codes 3 and 29 count as success. Codes 15 and 16 fail but still erase the record and
    // unlock. Code 7 fails and leaves both record and lock alone. Only code 3 gets the plain
    // success text.
    const Case cases[] = {
        {3, true, false, true, "Successfully checked in"}, {15, true, true, false, "message of code 15"},
        {16, true, true, false, "message of code 16"},     {29, true, false, true, "message of code 29"},
        {7, false, false, false, "message of code 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto vc = Vc();
        // Each case checks out afresh, and DelCheckoutPath at the end clears the record so no case
        // inherits the previous one.
        ASSERT_TRUE(vc.Checkout({"11"}, {"one.txt"}, work, false, false));
        reporter.rows.clear();
        server.calls.clear();
        server.uploadCode[11] = c.code;
        EXPECT_EQ(vc.BathCheckin({"11"}, {"one.txt"}), c.succeeded);
        // The upload is sent once, with the recorded local path.
        EXPECT_EQ(server.Count("upload2 11 " + work + "one.txt"), 1);
        EXPECT_EQ(Record(11).empty(), c.recordErased);
        EXPECT_EQ(server.Count("unlock"), c.unlocked ? 1 : 0);
        ASSERT_EQ(reporter.rows.size(), 1u);
        EXPECT_EQ(reporter.rows[0].name, work + "one.txt");
        EXPECT_EQ(reporter.rows[0].text, c.text);
        vc.DelCheckoutPath(11);
    }
}

TEST_F(VersionControlTest, CheckinWithoutRecordOrFileAsksAboutTheWriteAudit) {
    auto vc = Vc();
    // Only document 12 has a write audit set, and it also has no record.
    server.writeAudit[12] = 1;
    ASSERT_TRUE(vc.Checkout({"11"}, {"one.txt"}, work, false, false));
    std::filesystem::remove(work + "one.txt");  // recorded, but the file is gone
    reporter.rows.clear();
    // Document 11 has a record but no file, and 12 has neither, so nothing is uploaded and the
    // call returns false.
    EXPECT_FALSE(vc.BathCheckin({"11", "12"}, {"one.txt", "two.txt"}));
    EXPECT_EQ(server.Count("upload2"), 0);
    ASSERT_EQ(reporter.rows.size(), 2u);
    EXPECT_EQ(reporter.rows[0].name, "one.txt");
    EXPECT_EQ(reporter.rows[0].text, "Failed to check in due to a missing local file");
    EXPECT_EQ(reporter.rows[1].text, "The file is in the process of Edit audit.");
}

TEST_F(VersionControlTest, CheckinOfAnAsmRecordUploadsItsHighestNumberedVersion) {
    const std::string local = work + "part.asm";
    WriteFile(local, "a");
    // Suffixes compare as numbers, so .12 beats .3. The non-numeric .x7 and the folder .99 are
    // ignored.
    WriteFile(local + ".3", "3");
    WriteFile(local + ".12", "12");
    WriteFile(local + ".x7", "x");
    std::filesystem::create_directories(local + ".99");  // folders do not count
    // The record points at the plain .asm name, yet the upload uses the numbered sibling.
    TIniFile(ini + "/checkout_record.ini").WriteString("11", "CheckoutPath", local);
    ASSERT_TRUE(Vc().BathCheckin({"11"}, {"part.asm"}));
    EXPECT_EQ(server.uploadedPaths, std::vector<std::string>{local + ".12"});

    // The .asm extension is matched without regard to case, and with no numbered sibling .0 is
    // appended. Other extensions come back unchanged.
    EXPECT_EQ(ResolveNumberedVersion(work + "PART.ASM"), work + "PART.ASM.0");  // none beside it
    EXPECT_EQ(ResolveNumberedVersion(work + "part.txt"), work + "part.txt");
}

TEST(WorkFolderMapping, NearestMappedAncestorPlusTheRemainingNames) {
    test::TempDir dir;
    TIniFile ini(dir.file("workpath_record.ini"));
    // A mapping stored without a trailing slash gets one in the result, as the "/w/a/" results
    // show.
    ini.WriteString("20", "WorkPath", "/w/a");
    ini.WriteString("30", "WorkPath", "/w/b/");
    // PathStr: the owner's name, then the folders; PathIdStr: the folders' ids.
    struct Case {
        std::string reply;
        std::string want;
        int names;
    };
    // Each folder id pairs with the name after the owner's. In the first case 30 (B) is the
    // nearest mapped ancestor, so "/w/b/" plus the remaining C gives "/w/b/C/". The second case
    // accepts backslashes and a trailing separator, and since 31 and 40 are unmapped, 20 gives
    // "/w/a/" plus B/C. No mapped id gives "", a ".." name is dropped from the result, and a reply
    // without PathIdStr gives "". The count of names includes the owner's name and "..".
    const Case cases[] = {
        {"[PathStr]Org/A/B/C[/PathStr][PathIdStr]20/30/40[/PathIdStr]", "/w/b/C/", 4},
        {"[PathStr]Org\\A\\B\\C[/PathStr][PathIdStr]20\\31\\40\\[/PathIdStr]", "/w/a/B/C/", 4},
        {"[PathStr]Org/A/B/C[/PathStr][PathIdStr]21/31/41[/PathIdStr]", "", 4},
        {"[PathStr]Org/A/../C[/PathStr][PathIdStr]20/31/41[/PathIdStr]", "/w/a/C/", 4},
        {"[PathStr]Org/A[/PathStr]", "", 2},
    };
    // A document's path may end in its own name, which is no folder.
    EXPECT_EQ(MapWorkFolder("[PathStr]Org/A/B/doc.txt[/PathStr][PathIdStr]20/31[/PathIdStr]", ini, nullptr, true),
              "/w/a/B/");
    // The call above passes true for a document path, so its last name doc.txt is not a folder and
    // ids 20/31 give "/w/a/" plus B.
    for (const auto& c : cases) {
        int names = -1;
        EXPECT_EQ(MapWorkFolder(c.reply, ini, &names), c.want) << c.reply;
        EXPECT_EQ(names, c.names) << c.reply;
    }
}

// The working-folder dialog's line and proposal from the folder's path reply: folder 0 needs no
// reply, no answer names the folder by its id and proposes the work root, and a hostile path stays
// under the work root.
TEST(WorkFolderMapping, CheckOutFolderViewFromThePathReply) {
    test::TempDir dir;
    TIniFile(dir.file("workpath_record.ini")).WriteString("20", "WorkPath", "/w/a");
    const std::string root = "/root/";
    struct Case {
        int64_t folder;
        std::string reply;
        int language;
        TCheckOutFolderView want;
    };
    // Folder 0 ignores the reply and proposes the root, and language 2 selects the Chinese texts.
    // An unmapped folder 21 proposes the root plus its server path, and an empty reply names
    // folder 22 by id. ".." and "." are dropped from 23's path, which keeps it under the root.
    const Case cases[] = {
        {0, "[PathStr]Org/A[/PathStr][PathIdStr]20[/PathIdStr]", 1, {"All server folders (the work root)", root}},
        {0, "", 2, {"所有服务器文件夹（工作根目录）", root}},
        {20, "[PathStr]Org/A[/PathStr][PathIdStr]20[/PathIdStr]", 1, {"Server folder: Org/A", "/w/a/"}},
        {21, "[PathStr]Org/B[/PathStr][PathIdStr]21[/PathIdStr]", 2, {"服务器文件夹：Org/B", root + "Org/B/"}},
        {22, "", 1, {"Server folder: #22", root}},
        {23, "[PathStr]../../etc/./x[/PathStr][PathIdStr]23[/PathIdStr]", 1, {"Server folder: etc/x", root + "etc/x/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const TCheckOutFolderView v = CheckOutFolderView(c.reply, dir.path(), c.folder, root, c.language);
        EXPECT_EQ(v.Target, c.want.Target);
        EXPECT_EQ(v.Proposal, c.want.Proposal);
    }
}

TEST(WorkFolderMapping, SetWorkPathCreatesTheFolderOnlyWhenTheUserAgrees) {
    test::TempDir dir;
    ScriptedPrompter prompter;
    const std::string target = dir.file("new/place");
    prompter.yesNo = {false};
    // Declining to create the missing folder makes the call fail and leaves nothing on disk.
    EXPECT_FALSE(SetWorkPath(dir.path(), 42, target, prompter, 1));
    EXPECT_FALSE(LocalFolderExists(target));
    prompter.yesNo = {true};
    // Surrounding spaces are trimmed, the folder is created, and the mapping is stored with a
    // trailing slash.
    EXPECT_TRUE(SetWorkPath(dir.path(), 42, "  " + target + "  ", prompter, 1));
    EXPECT_TRUE(LocalFolderExists(target));
    EXPECT_EQ(TIniFile(dir.file("workpath_record.ini")).ReadString("42", "WorkPath"), target + "/");
    // A blank path is refused.
    EXPECT_FALSE(SetWorkPath(dir.path(), 42, "   ", prompter, 1));
    // Items are trimmed, and empty ones are dropped.
    EXPECT_EQ(SplitCommaList(" 1, ,2,3 ,"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(IniStore, KeepsOtherContentMatchesWithoutCaseAndRewritesAtomically) {
    test::TempDir dir;
    const std::string path = dir.file("checkout_record.ini");
    WriteFile(path, "; kept comment\r\n[Other]\r\nX = 1\r\n\r\n[11]\r\ncheckoutpath=/old\r\n");
    TIniFile ini(path);
    // Section and key names match without regard to case.
    EXPECT_EQ(ini.ReadString("other", "x"), "1");
    EXPECT_EQ(ini.ReadString("11", "CheckoutPath"), "/old");
    ini.WriteString("11", "CheckoutPath", "/new/line\nbreak");
    ini.WriteString("12", "CheckoutPath", "/二/file.txt");
    // Erasing a section that does not exist is harmless.
    ini.EraseSection("missing");
    TIniFile again(path);
    // Line breaks are removed from stored values, so the file keeps one line per key.
    EXPECT_EQ(again.ReadString("11", "CheckoutPath"), "/new/linebreak");
    EXPECT_EQ(again.ReadString("12", "checkoutpath"), "/二/file.txt");
    EXPECT_EQ(again.ReadString("Other", "X"), "1");
    again.EraseSection("11");
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("; kept comment"), std::string::npos);
    EXPECT_EQ(text.find("[11]"), std::string::npos);
    // Sections come back in file order, with 11 gone and 12 appended.
    EXPECT_EQ(TIniFile(path).ReadSections(), (std::vector<std::string>{"Other", "12"}));
    // Only the record file is left in the folder (no temporary files).
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    // An instance that read the file earlier does not undo another's change when it writes.
    TIniFile stale(path);
    TIniFile(path).WriteString("13", "CheckoutPath", "/c");
    stale.WriteString("14", "CheckoutPath", "/d");
    EXPECT_EQ(TIniFile(path).ReadString("13", "CheckoutPath"), "/c");
}

class FixedClock : public Clock {
public:
    // A fixed clock lets the test set each row's time exactly, and TickMs always returns 0.
    double now = 0;
    double Now() override { return now; }
    uint64_t TickMs() override { return 0; }
};

TEST(HintLog, RowsAccumulateInOrderWithTheirTimes) {
    FixedClock clock;
    THintLogModel log(&clock);
    int painted = 0, shown = 0;
    log.OnRowAdded = [&](const THintRow&) { ++painted; };
    log.OnShow = [&] { ++shown; };
    // The monitor is shown once here, and the reports below do not show it again.
    log.ShowMonitor();
    const char* times[] = {"2024-03-05 10:00:01", "2024-03-05 10:00:02", "2024-03-05 10:00:03"};
    for (int i = 0; i < 3; ++i) {
        clock.now = TextToDateTime(times[i]);
        log.Report("f" + std::to_string(i), "Successfully checked out");
    }
    ASSERT_EQ(log.Rows().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.Rows()[static_cast<size_t>(i)].FileName, "f" + std::to_string(i));
        // The row's time is the clock's value formatted back to the same text.
        EXPECT_EQ(log.Rows()[static_cast<size_t>(i)].Time, times[i]);
    }
    EXPECT_EQ(painted, 3);
    EXPECT_EQ(shown, 1);
    // Language 2 gives the Chinese column header.
    EXPECT_EQ(THintTexts::For(2).ColHint, "提示信息");
}

}  // namespace
}  // namespace zt
