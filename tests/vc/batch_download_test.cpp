// The batch download run: naming, the ".1" clean-up, the open rule and the monitor.
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "fake_vc_server.h"
#include "temp_env.h"
#include "vc/batch_download.h"

namespace zt {
namespace {

using test::FakeVcServer;
using test::ReadFile;
using test::RecordingOpener;
using test::RecordingReporter;
using test::WriteFile;

// Key 77 is the fallback these cases expect: the part after the last '/' or '\' is kept, and the
// key is used when that part is empty, only dots and spaces, holds a NUL or tab, or is over 255
// bytes (256 'n' falls back, 255 passes).
TEST(BatchDownloadNames, LastPartOfTheListedNameOrTheKey) {
    struct Case {
        std::string listed;
        std::string want;
    };
    const Case cases[] = {{"dir/report.pdf", "report.pdf"},
                          {"report.pdf", "report.pdf"},
                          {"a/b\\c.txt", "c.txt"},
                          {"dir/", "77"},
                          {"..", "77"},
                          {"", "77"},
                          {"../../.config/autostart/x.desktop", "x.desktop"},
                          {"/etc/passwd", "passwd"},
                          {"C:\\Windows\\a.ini", "a.ini"},
                          {"...", "77"},
                          {" . . ", "77"},
                          {std::string("a\0b.txt", 7), "77"},
                          {"tab\tname", "77"},
                          {std::string(256, 'n'), "77"},
                          {std::string(255, 'n'), std::string(255, 'n')}};
    for (const auto& c : cases) EXPECT_EQ(BatchDownloadFileName(c.listed, 77), c.want) << c.listed;
    // A doubled trailing slash is expected to come back as one, and a blank folder as empty.
    EXPECT_EQ(BatchDownloadTarget("/tmp/x//"), "/tmp/x/");
    EXPECT_EQ(BatchDownloadTarget("  "), "");
}

class BatchDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing '/' lets each test append a bare file name to target.
        target = dir.path() + "/";
        server.docs[1] = {"one", NowDateTime()};
        server.docs[2] = {"two", NowDateTime()};
        server.docs[3] = {"three", NowDateTime()};
        server.docs[4] = {"tool", NowDateTime()};
    }
    test::TempDir dir;
    std::string target;
    FakeVcServer server;
    RecordingReporter monitor;
    RecordingOpener opener;
};

TEST_F(BatchDownloadTest, SingleFileIsOpenedAndTheFileItReplacesIsKept) {
    // Both "report.pdf.1" and "report.pdf.bak" already exist, so the kept copy must take a third
    // name, "report.pdf.1.bak", without overwriting either.
    WriteFile(target + "report.pdf.1", "old backup");
    WriteFile(target + "report.pdf", "mine");
    WriteFile(target + "report.pdf.bak", "earlier backup");
    TBatchDownload run(server, monitor, 1, &opener);
    run.Init({"1"}, {"dir/report.pdf"});
    EXPECT_EQ(run.OpenCaption(), "Open the file");
    // Before Run the label already carries both numbers, with 0 done.
    EXPECT_EQ(run.CountLabel(), "There are 1 files needed to download. 0 of them have been downloaded.");
    const auto r = run.Run(target, true);
    EXPECT_EQ(ReadFile(target + "report.pdf"), "one");
    // Nothing of the user's is lost: the replaced file is kept beside, earlier backups stay.
    EXPECT_EQ(ReadFile(target + "report.pdf.1.bak"), "mine");
    EXPECT_EQ(ReadFile(target + "report.pdf.bak"), "earlier backup");
    EXPECT_EQ(ReadFile(target + "report.pdf.1"), "old backup");
    EXPECT_EQ(opener.opened, std::vector<std::string>{target + "report.pdf"});
    // The backup notice comes first, then the download's own row.
    ASSERT_EQ(monitor.rows.size(), 2u);
    EXPECT_EQ(monitor.rows[0].text, "The existing file was kept as: " + target + "report.pdf.1.bak");
    EXPECT_EQ(monitor.rows[1].name, target + "report.pdf");
    EXPECT_EQ(monitor.rows[1].text, "Successfully downloaded");
    EXPECT_TRUE(r.Close);
    // No file failed, so the monitor is never shown.
    EXPECT_FALSE(r.MonitorShown);
    // FileKey is expected to list each key followed by a comma: "1,".
    EXPECT_EQ(run.FileKey(), "1,");
}

TEST_F(BatchDownloadTest, SeveralFilesOpenTheFolderAndTheCountReachesAll) {
    TBatchDownload run(server, monitor, 1, &opener);
    run.Init({"1", "2", "3"}, {"a/1.txt", "b/2.txt", "3.txt"});
    EXPECT_EQ(run.OpenCaption(), "Open the path");
    std::vector<std::string> labels;
    std::vector<size_t> done;
    // The middle argument is the running count of finished files: 1, 2, 3 for three files.
    run.OnFileDone = [&](size_t, size_t d, const std::string& l) {
        done.push_back(d);
        labels.push_back(l);
    };
    run.Run(target, true);
    // With more than one file, the opener gets the target folder and no file path.
    EXPECT_EQ(opener.opened, std::vector<std::string>{target});
    // Every label carries both numbers, and the last one counts every file.
    EXPECT_EQ(done, (std::vector<size_t>{1, 2, 3}));
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "There are 3 files needed to download. 1 of them have been downloaded.");
    EXPECT_EQ(labels[2], "There are 3 files needed to download. 3 of them have been downloaded.");
}

TEST_F(BatchDownloadTest, CountLabelBeforeTheRunShowsBothNumbersInBothLanguages) {
    // Each language builds its own run; only the label text differs.
    for (const auto& [lang, want] :
         {std::pair<int, std::string>{HSL_CN, "共有下载文件2个,已经完成0个"},
          {HSL_ENG, "There are 2 files needed to download. 0 of them have been downloaded."}}) {
        TBatchDownload run(server, monitor, lang, &opener);
        run.Init({"1", "2"}, {"a.txt", "b.txt"});
        EXPECT_EQ(run.CountLabel(), want);
    }
}

TEST_F(BatchDownloadTest, OneFailureShowsTheMonitorAndStillCloses) {
    WriteFile(target + "gone.txt", "mine");
    TBatchDownload run(server, monitor, 1, &opener);
    // Key 99 has no document, so the fake's DownloadFile returns 0 and sets its last error to
    // "message of code 0", which becomes the failed row's text.
    run.Init({"99", "2"}, {"gone.txt", "two.txt"});
    const auto r = run.Run(target, true);
    EXPECT_EQ(r.Succeeded, 1);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_TRUE(r.MonitorShown);
    EXPECT_EQ(monitor.shown, 1);
    EXPECT_TRUE(r.Close);
    ASSERT_EQ(monitor.rows.size(), 3u);  // kept as a backup, failed, downloaded
    EXPECT_EQ(monitor.rows[1].text, "message of code 0");
    // The failed download gives the user's file back.
    EXPECT_EQ(ReadFile(target + "gone.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(target + "gone.txt.bak"));
    // The one file that arrived is opened, not the first listed one that failed.
    EXPECT_EQ(opener.opened, std::vector<std::string>{target + "two.txt"});
}

TEST_F(BatchDownloadTest, ProgramsOpenTheFolderAndCancelSkipsTheRest) {
    TBatchDownload run(server, monitor, 1, &opener);
    // Key 4 is listed under a ".EXE" name; the folder is opened, not the program.
    run.Init({"4"}, {"x/setup.EXE"});
    run.Run(target, true);
    EXPECT_EQ(opener.opened, std::vector<std::string>{target});

    opener.opened.clear();
    // A refused open is expected to end the run with a "Failed to open file" row.
    opener.result = false;
    std::atomic<int> brk{0};
    TBatchDownload cancelled(server, monitor, 1, &opener);
    cancelled.Init({"1", "2", "3"}, {"1.txt", "2.txt", "3.txt"});
    // Setting brk when index 1 starts lets file 0 finish and file 1, already started, finish too;
    // file 2 never starts, giving 2 downloads and 2 successes.
    cancelled.OnFileStart = [&](size_t i, const std::string&) {
        if (i == 1) brk = 1;
    };
    // Calls and rows are cleared so the counts below cover only the cancelled run.
    server.calls.clear();
    monitor.rows.clear();
    const auto r = cancelled.Run(target, true, &brk);
    EXPECT_EQ(server.Count("download"), 2);  // the one running when cancelled ends; no more start
    EXPECT_EQ(r.Succeeded, 2);
    EXPECT_EQ(monitor.rows.back().text, "Failed to open file");

    TBatchDownload empty(server, monitor, 1, &opener);
    empty.Init({}, {});
    // With no keys the run reports Close as false.
    EXPECT_FALSE(empty.Run(target, true).Close);
}

}  // namespace
}  // namespace zt
