/*
 * Covers the text form of a batch task and the store of tasks. A task written by
 * BatchTransportToText and read back by TextToBatchTransport gives the same text again. Missing or
 * damaged values fall back to defaults, some of them taken from the time passed in. Folder names
 * gain the separator of the side they are on. The TBatchTranConfig store keeps tasks in [Cond_N]
 * sections of a UTF-16LE file, and sets, adds, deletes and counts them by Id.
 */
#include "batch/batch_transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/filetype.h"
#include "common/textfile.h"
#include "common/unicode.h"
#include "temp_env.h"

using namespace zt;

namespace {

// Builds an upload task with a fixed creation time and a fixed destination, so that only the id
// and the source differ between tasks.
TBatchTransport UploadTask(int32_t id, const std::string& src) {
    TBatchTransport t;
    InitBatchTransport(t, EncodeDateTime(2024, 5, 6, 7, 8, 9));
    t.Id = id;
    t.DestOwnerId = 100001;
    t.DestFolderId = 77;
    t.DestFolderName = "Projects\\";
    t.SourceFolderName = src;
    return t;
}

}  // namespace

TEST(BatchTransport, TextRoundTripKeepsEveryWrittenField) {
    TBatchTransport t = UploadTask(12345, "/data/in/");
    t.TranStyle = TS_Download;
    t.SourceOwnerId = 100002;
    // 9000000000 does not fit in 32 bits, so the read-back checks that the full 64-bit id is kept.
    t.SourceFolderId = 9000000000LL;
    t.MinSize = 1024;
    t.MaxSize = 1 << 30;
    t.Types = {ExtToCode("doc"), ExtToCode("pdf")};
    // 1899-12-30 is day zero of TDateTime, so the value holds only the time of day and is written
    // as 08:30:00.
    t.TaskStartTime = EncodeDateTime(1899, 12, 30, 8, 30, 0);
    t.TaskCyc = 1.5;
    t.IncludeRootPath = false;
    t.KeepClientNewFile = false;
    t.SC = 3;
    t.ExtInfo = "[Opr]Remark[/Opr][Remark]r[/Remark]";
    t.FilePrtParams = "p=1";
    t.St = ST_Waiting;
    std::string text = BatchTransportToText(t);
    EXPECT_NE(text.find("[TaskCyc]1.50[/TaskCyc]\r\n"), std::string::npos);
    EXPECT_NE(text.find("[TaskStartTime]08:30:00[/TaskStartTime]"), std::string::npos);
    EXPECT_NE(text.find("[SubFolder]-1[/SubFolder]"), std::string::npos);
    // MaxSize is written twice; the last copy is the one that follows TaskCyc.
    EXPECT_EQ(text.rfind("[MaxSize]"), text.find("[MaxSize]", text.find("[TaskCyc]")));  // second copy
    TBatchTransport r = TextToBatchTransport(text);
    // The parsed task, written out again, gives exactly the same text, so no written field is lost
    // or changed.
    EXPECT_EQ(BatchTransportToText(r), text);
    EXPECT_EQ(r.Types, t.Types);
    EXPECT_EQ(r.SourceFolderId, 9000000000LL);
    EXPECT_DOUBLE_EQ(r.TaskCyc, 1.5);
}

// Each damaged value is paired with the default it must read as; now supplies the dates and times
// that cannot be read.
TEST(BatchTransport, DefaultsForMissingAndDamagedValues) {
    TDateTime now = EncodeDateTime(2024, 1, 2, 3, 4, 5);
    TBatchTransport t = TextToBatchTransport(
        "[Id]x[/Id][St]x[/St][SubFolder][/SubFolder][IncludeRootPath]abc[/IncludeRootPath]"
        "[TaskCyc]2,5[/TaskCyc][KeepNewFileOfDownload]FALSE[/KeepNewFileOfDownload]"
        "[Dc_Types][Count]3[/Count][Ty0]7[/Ty0][Ty1]zz[/Ty1][/Dc_Types][FileStartDate]2024-13-01[/FileStartDate]"
        "[MinSize]99999999999999999999[/MinSize][TaskStartTime]25:00[/TaskStartTime]",
        now);
    EXPECT_EQ(t.Id, 0);
    // An unreadable state reads as completed.
    EXPECT_EQ(t.St, ST_Completed);
    EXPECT_TRUE(t.IsIncludeSubFolder);
    EXPECT_FALSE(t.IncludeRootPath);
    EXPECT_DOUBLE_EQ(t.TaskCyc, 2.5);  // a locale's decimal comma is still read
    EXPECT_FALSE(t.KeepClientNewFile);
    // The count says three types: "zz" reads as 0, and the missing third entry is filled with 0.
    EXPECT_EQ(t.Types, (TFileTypeArray{7, 0, 0}));
    // Month 13 is not a date, so the file start date falls back to now.
    EXPECT_DOUBLE_EQ(t.FileStartDate, now);
    EXPECT_EQ(t.MinSize, 0);
    // 25:00 is not a time, so the start time is now's time of day, now minus its whole days.
    EXPECT_NEAR(t.TaskStartTime, now - std::floor(now), 1e-9);
    // A missing end time reads as 36500 days before now.
    EXPECT_NEAR(t.RunEndTime, now - 36500, 1e-9);
    // A damaged type count does not allocate without bound.
    TBatchTransport big = TextToBatchTransport("[Dc_Types][Count]2000000000[/Count][/Dc_Types]", now);
    EXPECT_LE(big.Types.size(), 100000u);
}

// TranStyle 1 uploads and 2 downloads; FF 2 marks a folder. Local folders end in "/", server
// folders in "\\".
TEST(BatchTransport, FolderNamesGetTheirSeparator) {
    TBatchTransport up = TextToBatchTransport("[TranStyle]1[/TranStyle][FF]2[/FF][SFN]/data[/SFN][DFN]Docs[/DFN]");
    EXPECT_EQ(up.SourceFolderName, "/data/");
    EXPECT_EQ(up.DestFolderName, "Docs\\");
    TBatchTransport down = TextToBatchTransport("[TranStyle]2[/TranStyle][FF]2[/FF][SFN]Docs[/SFN][DFN]/dl[/DFN]");
    EXPECT_EQ(down.SourceFolderName, "Docs\\");
    EXPECT_EQ(down.DestFolderName, "/dl/");
    // With FF 1 the source is a file, and its path gets no separator.
    TBatchTransport file = TextToBatchTransport("[TranStyle]1[/TranStyle][FF]1[/FF][SFN]/data/a.txt[/SFN]");
    EXPECT_EQ(file.SourceFolderName, "/data/a.txt");
}

TEST(BatchTransport, StateAndConditionTexts) {
    std::string s = "keep";
    // State 7 has no text: the call returns false and leaves the output as it was.
    EXPECT_FALSE(TaskStateText(7, HSL_ENG, s));
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(TaskStateText(6, HSL_ENG), "Task error,unable to continue");
    EXPECT_EQ(TaskStateText(9, HSL_CN), "删除的任务");
    TBatchTransport t;
    InitBatchTransport(t);
    std::string c = TaskConditionsText(t, HSL_ENG);
    for (const char* want : {"File time:No\r\n", "File size:No\r\n", "File type:\r\n", "Run time:No\r\n"})
        EXPECT_NE(c.find(want), std::string::npos) << want;
    t.TaskCyc = 2;
    t.Types = {ExtToCode("doc")};
    t.MinSize = 2048;
    t.MaxSize = 4096;
    c = TaskConditionsText(t, HSL_ENG);
    EXPECT_NE(c.find("File type:*.doc\r\n"), std::string::npos);
    EXPECT_NE(c.find("File size:2K - 4K\r\n"), std::string::npos);
    // TaskCyc 2 is shown as every 120 minutes; 2048 and 4096 bytes are shown as 2K and 4K.
    EXPECT_NE(c.find(", every 120 minute(m) to operate task \r\nFinish time:\r\n"), std::string::npos);
    EXPECT_EQ(TaskConditionsText(t, HSL_NONE).find("File"), std::string::npos);
}

// The ids come from the same creation time, so they must differ by more than the time alone.
TEST(BatchTransport, TaskNumbersMadeInTheSameSecondDiffer) {
    TDateTime now = EncodeDateTime(2024, 5, 6, 7, 8, 9);
    TBatchTransport a, b, c;
    InitBatchTransport(a, now);
    InitBatchTransport(b, now);
    InitBatchTransport(c, now);
    EXPECT_GT(a.Id, 0);
    EXPECT_NE(a.Id, b.Id);
    EXPECT_NE(b.Id, c.Id);
}

class BatchStore : public ::testing::Test {
protected:
    test::TempHome home;
    std::string file = home.dir().file("btr.sys");
};

// Without a file name the store uses btr.sys in a Temp folder that exists.
TEST_F(BatchStore, DefaultFileLivesInTheTempFolder) {
    TBatchTranConfig cfg;
    EXPECT_NE(cfg.FConfigFileName.find("Temp/btr.sys"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(cfg.FConfigFileName).parent_path()));
}

// SetTask adds a task with a new Id and replaces one whose Id is already stored, keeping its
// position.
TEST_F(BatchStore, SetAddDelAndTaskCount) {
    TBatchTranConfig cfg(file);
    auto a = UploadTask(11, "/a/"), b = UploadTask(22, "/b/");
    cfg.SetTask(a);
    cfg.SetTask(b);
    a.SourceFolderName = "/a2/";
    cfg.SetTask(a);  // in place
    auto all = cfg.GetAllTask();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Id, 11);
    EXPECT_EQ(all[0].SourceFolderName, "/a2/");
    EXPECT_EQ(cfg.GetTask(22).SourceFolderName, "/b/");
    // An unknown Id gives a task whose Id is 0.
    EXPECT_EQ(cfg.GetTask(33).Id, 0);
    cfg.DelTask(11);
    // With no counter stored the count reads as 0, so the delete takes it to -1, and the saved
    // file keeps -1.
    EXPECT_EQ(cfg.GetTaskCount(), -1);  // no counter before: it reads 0, then goes down
    EXPECT_EQ(cfg.GetAllTask().size(), 1u);
    ASSERT_TRUE(cfg.Save());
    TBatchTranConfig again(file);
    EXPECT_EQ(again.GetAllTask().size(), 1u);
    EXPECT_EQ(again.GetTaskCount(), -1);
    // The file is UTF-16LE with a BOM.
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(file, bytes));
    // The saved file starts with the bytes FF FE, the UTF-16LE byte order mark.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
}

// Unlike SetTask, AddTask gives the second task a new positive Id when its Id is taken, writes
// that Id back into b, and counts both tasks.
TEST_F(BatchStore, AddTaskNeverOverwritesAnotherTask) {
    TBatchTranConfig cfg(file);
    auto a = UploadTask(5, "/a/"), b = UploadTask(5, "/b/");
    cfg.AddTask(a);
    cfg.AddTask(b);
    EXPECT_NE(a.Id, b.Id);
    EXPECT_GT(b.Id, 0);
    EXPECT_EQ(cfg.GetAllTask().size(), 2u);
    EXPECT_EQ(cfg.GetTaskCount(), 2);
}

// Task 2 is an upload with no source and is dropped; task 3 is a download with no source name and
// stays, so two remain.
TEST_F(BatchStore, GetAllTaskDropsInvalidTasksAndOptimizeRewrites) {
    TBatchTranConfig cfg(file);
    cfg.SetTask(UploadTask(1, "/a/"));
    cfg.SetTask(UploadTask(2, ""));  // upload without source
    auto d = UploadTask(3, "");
    d.TranStyle = TS_Download;
    d.SourceOwnerId = 100001;
    d.DestFolderName = "/dl/";
    cfg.SetTask(d);
    cfg.SetTaskCount(3);
    auto all = cfg.GetAllTask();
    ASSERT_EQ(all.size(), 2u);
    // Optimize rewrites the text from the list: no TaskCount entry, sections in list order from
    // [Cond_1], a blank line between sections; a store read fresh from the file also sees two
    // tasks.
    cfg.Optimize(all);
    EXPECT_EQ(cfg.FConfigStr.find("TaskCount"), std::string::npos);
    EXPECT_EQ(cfg.FConfigStr.substr(0, 9), "[Cond_1]\r");
    EXPECT_NE(cfg.FConfigStr.find("[/Cond_1]\r\n\r\n[Cond_3]\r\n"), std::string::npos);
    TBatchTranConfig again(file);
    EXPECT_EQ(again.GetAllTask().size(), 2u);
}

// Each case writes raw bytes over the file and expects only the complete sections to be read.
TEST_F(BatchStore, DamagedFilesGiveWhatCanBeRead) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t tasks;
    };
    std::string good = "[Cond_1]" + BatchTransportToText(UploadTask(1, "/a/")) + "[/Cond_1]\r\n";
    std::vector<Case> cases = {
        {"empty", "", 0},
        {"garbage", std::string("\x00\x01\xFF\xFE\x00[[[", 9), 0},
        {"unclosed second", good + "[Cond_2][Id]2[/Id][TranStyle]1", 1},
        {"truncated first", good.substr(0, good.size() / 2), 0},
        {"closing before opening", "[/Cond_9]" + good, 1},
        {"odd UTF-16", "\xFF\xFE" + Utf8ToUtf16LeBytes(good) + "x", 1},
    };
    // The stream is closed at the end of its block, before the store reads the file.
    for (const auto& c : cases) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        TBatchTranConfig cfg(file);
        EXPECT_EQ(cfg.GetAllTask().size(), c.tasks) << c.name;
    }
}
