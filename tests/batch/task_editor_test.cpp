// The task editor's rules without its window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "batch/batch_center.h"
#include "batch/task_editor.h"
#include "fake_remote.h"
#include "temp_env.h"

using namespace zt;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a file can be written into a nested path that does not
// exist yet; the file is opened in binary mode and truncated, so its content is exactly `content`.
void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Shorthand so the test tables can name file types by extension instead of by packed code.
uint32_t C(const char* ext) { return PackExtCode(ext); }

// Each test gets its own temporary home. The callbacks record every error and question the editor
// shows, and `answer` decides what every yes/no question returns. `lastUpload` and `workRoot`
// start as "<unset>", so a test can tell whether the editor called those setters at all.
class Editor : public ::testing::Test {
protected:
    test::TempHome home;
    std::string root = home.dir().file("work");
    std::string indexDir = home.dir().file("index");
    // `MakeRemote` returns this same instance each time, so a test can read `remote->uploads`
    // after a run.
    std::shared_ptr<test::FakeRemote> remote = std::make_shared<test::FakeRemote>();
    std::vector<std::string> errors, questions;
    bool answer = true;
    std::string lastUpload = "<unset>", workRoot = "<unset>";

    // Both paths end in "/": `WorkRoot` is root + "/wr/", and `ConfigPath` is the "cfg" folder +
    // "/". `FormFromTask` expects the "cfg" folder + "/work/" when the work root is empty.
    TTaskEditorEnv Env(THS_Language lang = HSL_ENG) {
        TTaskEditorEnv env;
        env.Language = lang;
        env.UserIdStr = "ID";
        env.WorkRoot = root + "/wr/";
        env.ConfigPath = home.dir().file("cfg") + "/";
        env.IndexFolder = indexDir;
        // The callbacks capture `this`, so an editor built from this env must not outlive the
        // fixture.
        env.MakeRemote = [this] { return remote; };
        env.ShowError = [this](const std::string& s) { errors.push_back(s); };
        env.AskYesNo = [this](const std::string& s) {
            questions.push_back(s);
            return answer;
        };
        env.SetLastUploadPath = [this](const std::string& s) { lastUpload = s; };
        env.SetWorkRoot = [this](const std::string& s) { workRoot = s; };
        return env;
    }
    // Owner 100001 and folder 55 give the hint "100001-55". The folder name "Target" has no
    // trailing backslash, and `Save` stores it as "Target\\".
    TBatchTransport UploadTask(const std::string& src) {
        TBatchTransport t;
        InitBatchTransport(t);
        t.DestOwnerId = 100001;
        t.DestFolderId = 55;
        t.DestFolderName = "Target";
        t.SourceFolderName = src;
        return t;
    }
    // The source path is "\\Public\\Docs", and a saved download keeps only its last part,
    // "Docs\\".
    TBatchTransport DownloadTask() {
        TBatchTransport t;
        InitBatchTransport(t);
        t.TranStyle = TS_Download;
        t.SourceOwnerId = 100001;
        t.SourceFolderId = 7;
        t.SourceFolderName = "\\Public\\Docs";
        return t;
    }
};

}  // namespace

TEST(FileTypes, TextParsesIntoCodesAndBack) {
    struct Case {
        const char* text;
        TFileTypeArray codes;
    } cases[] = {
        {"doc, xls", {C("doc"), C("xls")}},
        {"*.doc,*.XLS", {C("doc"), C("xls")}},
        {"*.docx", {C("docx")}},
        {"*.abcdef", {C("abcd")}},  // at most four characters after the dot
        {"*", {}},
        {"doc,*", {}},  // "*" empties the list, also after other items
        {"*.*", {}},
        {" , ,", {}},  // items without a code are skipped, not kept as 0
        {"", {}},
    };
    // Each text must parse into exactly its listed codes, in the listed order.
    for (const auto& c : cases) EXPECT_EQ(ParseFileTypeText(c.text), c.codes) << c.text;
    // An empty list means every type and prints as "*.*", and printing then parsing gives the same
    // codes back.
    EXPECT_EQ(FileTypeText({}), "*.*");
    EXPECT_EQ(FileTypeText({C("doc"), C("shtml")}), "*.doc,*.shtml");
    EXPECT_EQ(ParseFileTypeText(FileTypeText({C("pdf"), C("js")})), (TFileTypeArray{C("pdf"), C("js")}));
}

// The picker holds 32 entries, and entry 0 is "all files" with code 1.
TEST(FileTypes, PickerListAndCheckRules) {
    const auto& items = FileTypeItems();
    ASSERT_EQ(items.size(), 32u);
    // Three columns read top to bottom, the left one first.
    EXPECT_EQ(items[0].Code, 1u);
    EXPECT_EQ(items[1].Ext, "txt");
    EXPECT_EQ(items[9].Ext, "pptx");
    EXPECT_EQ(items[10].Ext, "htm");
    EXPECT_EQ(items[19].Ext, "cs");
    EXPECT_EQ(items[20].Ext, "bas");
    EXPECT_EQ(items[31].Ext, "rar");
    EXPECT_EQ(FileTypeItemText(2, HSL_CN), "Word File (*.doc)");
    EXPECT_EQ(FileTypeItemText(0, HSL_CN), "全部文件 (*.*)");

    // `GetFileTypes` returns codes in picker order, not in the order they were set. Checking entry
    // 0 empties the list, and checking a single type unchecks entry 0.
    TFileTypeChoice ch;
    ch.SetFileTypes({C("xls"), C("doc")});
    EXPECT_FALSE(ch.Checked(0));
    EXPECT_EQ(ch.GetFileTypes(), (TFileTypeArray{C("doc"), C("xls")}));  // list order
    ch.SetChecked(0, true);
    EXPECT_TRUE(ch.GetFileTypes().empty());
    EXPECT_FALSE(ch.Checked(2));
    ch.SetChecked(4, true);  // ppt unchecks "all files"
    EXPECT_EQ(ch.GetFileTypes(), (TFileTypeArray{C("ppt")}));
    // When the all-files code is among the codes set, only entry 0 is shown checked.
    ch.SetFileTypes({kAllFileTypesCode, C("doc")});
    EXPECT_TRUE(ch.Checked(0));
    EXPECT_FALSE(ch.Checked(2));
}

// The Chinese texts are checked here, and the security levels are given in ascending code order.
TEST_F(Editor, FormFromTask) {
    auto env = Env(HSL_CN);
    env.ScInfos = {{1, "公开", "Public", ""}, {2, "内部", "Internal", ""}, {3, "秘密", "Secret", ""}};
    env.VersionRemark = "1";
    {
        TTaskEditor ed(env);
        // Security levels last first, the first entry selected.
        ASSERT_EQ(ed.F.ScItems.size(), 3u);
        EXPECT_EQ(ed.F.ScItems[0].Name, "秘密");
        EXPECT_EQ(ed.F.ScItems[ed.F.ScIndex].Code, 1);
        auto t = UploadTask(root + "/src/");
        t.SC = 2;
        // Sizes are stored in bytes and shown in KB: 2048 shows as "2" and 10240 as "10".
        t.MinSize = 2048;
        t.MaxSize = 10240;
        // A period of 0.5 shows as "0.50". The start time is a fraction of a day: 8.5/24 is 08:30.
        t.TaskCyc = 0.5;
        t.TaskStartTime = 8.5 / 24;
        t.Types = {C("doc"), C("xls")};
        t.FilePrtParams = "[P]1[/P]";
        // The remark is read from the tagged `ExtInfo`, so the form shows "v2".
        t.ExtInfo = "[Opr]Remark[/Opr][Remark]v2[/Remark]";
        ed.SetTaskInfo(t);
        EXPECT_EQ(ed.F.StyleLabel, "文件夹/文件批量上传");
        EXPECT_TRUE(ed.F.DestReadOnly);
        EXPECT_TRUE(ed.F.SourceReadOnly);
        EXPECT_EQ(ed.F.DestHint, "100001-55");
        EXPECT_TRUE(ed.F.Properties && ed.F.PropertiesLinkVisible);
        EXPECT_EQ(ed.F.ScItems[ed.F.ScIndex].Code, 2);
        EXPECT_TRUE(ed.F.SizeFilter);
        EXPECT_EQ(ed.F.MinSizeKb, "2");
        EXPECT_EQ(ed.F.MaxSizeKb, "10");
        EXPECT_FALSE(ed.F.TimeFilter);
        EXPECT_TRUE(ed.F.Scheduled);
        EXPECT_EQ(ed.F.Period, "0.50");
        EXPECT_EQ(ed.F.TypeText, "*.doc,*.xls");
        EXPECT_EQ(ed.F.Remark, "v2");
        EXPECT_FALSE(ed.F.KeepLocalVisible);
    }
    {
        // Downloads propose the work root, or the configuration folder + "work/" without one.
        TTaskEditor ed(env);
        ed.SetTaskInfo(DownloadTask());
        EXPECT_EQ(ed.F.Dest, root + "/wr/");
        EXPECT_FALSE(ed.F.SourceReadOnly);
        EXPECT_FALSE(ed.F.ScEnabled);
        EXPECT_TRUE(ed.F.KeepLocalVisible);
        // Clearing `WorkRoot` affects only `ed2`, which is built after it; `ed` already holds the
        // earlier env.
        env.WorkRoot.clear();
        TTaskEditor ed2(env);
        auto single = DownloadTask();
        single.FF = FF_File;
        ed2.SetTaskInfo(single);
        EXPECT_EQ(ed2.F.Dest, home.dir().file("cfg") + "/work/");
        EXPECT_EQ(ed2.F.StyleLabel, "文件下载");
        // A single-file download turns off file selection, scheduling and the size box.
        EXPECT_FALSE(ed2.F.SelectFilesEnabled || ed2.F.ScheduleEnabled || ed2.F.SizeBoxEnabled);
    }
}

// Each case starts from a valid upload task, changes one thing, and must fail with exactly one
// message. `Fid` is 1 when the save rules refused after the checks had passed, and -1 when a check
// refused first. Either way no new task id is given and the editor is not marked completed.
TEST_F(Editor, ChecksRefuseWithTheirMessages) {
    fs::create_directories(root + "/src");
    struct Case {
        const char* what;
        std::function<void(TTaskEditor&)> change;
        std::string message;
        bool atSave;  // refused by the save rules after the checks passed
    };
    // The first case compares against the literal text; every other case uses the Chinese text
    // table.
    const auto T = TaskEditTexts(HSL_CN);
    std::vector<Case> cases = {
        {"size 10 to 5",
         [](TTaskEditor& e) {
             e.F.SizeFilter = true;
             e.F.MinSizeKb = "10";
             e.F.MaxSizeKb = "5";
         },
         "错误的文件大小！", false},
        {"size not a number",
         [](TTaskEditor& e) {
             e.F.SizeFilter = true;
             e.F.MinSizeKb = "x";
             e.F.MaxSizeKb = "5";
         },
         T.WLS_ErrSize, false},
        {"end before start",
         [](TTaskEditor& e) {
             e.F.TimeFilter = true;
             // Dates are day numbers, so a start of 45000 after an end of 44000 is refused.
             e.F.MinDate = 45000;
             e.F.MaxDate = 44000;
         },
         T.WLS_ErrTime, false},
        {"missing folder", [&](TTaskEditor& e) { e.F.Source = root + "/nope"; }, T.WLS_NoFolder, false},
        {"missing file",
         [&](TTaskEditor& e) {
             // A file task whose source is a folder counts as a missing file.
             e.FOldTaskInfo.FF = FF_File;
             e.F.Source = root + "/src";
         },
         T.WLS_NoFile, false},
        {"no server folder", [](TTaskEditor& e) { e.FOldTaskInfo.DestFolderId = -1; }, T.WLS_SelSvrFolder, false},
        {"no target",
         [](TTaskEditor& e) {
             // Folder id 0 without the root folder included fails only at save. Folder id -1
             // already fails at the checks, as the case above shows.
             e.FOldTaskInfo.DestFolderId = 0;
             e.F.IncludeRoot = false;
         },
         T.WLS_SelDFolder, true},
        {"no owner", [](TTaskEditor& e) { e.FOldTaskInfo.DestOwnerId = 0; }, T.WLS_SelOwner, true},
        {"no source owner",
         [](TTaskEditor& e) {
             e.FOldTaskInfo.TranStyle = TS_Download;
             e.FOldTaskInfo.SourceOwnerId = 0;
         },
         T.WLS_SelSOwner, true},
    };
    // Fresh errors and a fresh editor for each case, so messages from earlier cases do not pile
    // up.
    for (const auto& c : cases) {
        errors.clear();
        TTaskEditor ed(Env(HSL_CN));
        ed.SetTaskInfo(UploadTask(root + "/src"));
        c.change(ed);
        EXPECT_FALSE(ed.Save()) << c.what;
        EXPECT_EQ(errors, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(ed.Fid, c.atSave ? 1 : -1) << c.what;
        EXPECT_EQ(ed.FNewTaskInfo.Id, -1) << c.what;
        EXPECT_FALSE(ed.FIsCompleted) << c.what;
    }
}

TEST_F(Editor, SaveBuildsTheTaskAndTheSettings) {
    fs::create_directories(root + "/src");
    auto env = Env();
    env.VersionRemark = "1";
    TTaskEditor ed(env);
    ed.SetTaskInfo(UploadTask(root + "/src"));
    ed.F.SizeFilter = true;
    ed.F.MinSizeKb = "1";
    ed.F.MaxSizeKb = "5";
    ed.F.TypeText = "  *.doc,*.XLS ";
    ed.F.Scheduled = true;
    ed.F.Period = "0.5";
    // Day 45000 plus 08:30; only the 8.5/24 part reaches `TaskStartTime`.
    ed.F.Begin = 45000 + 8.5 / 24;  // only the time of day counts
    ed.F.Remark = "second draft";
    ASSERT_TRUE(ed.Save());
    const auto& t = ed.FNewTaskInfo;
    // Sizes entered in KB are stored as bytes: 1 becomes 1024 and 5 becomes 5120.
    EXPECT_EQ(t.MinSize, 1024);
    EXPECT_EQ(t.MaxSize, 5120);
    EXPECT_EQ(t.Types, (TFileTypeArray{C("doc"), C("xls")}));
    // The shown text is trimmed but keeps its case, while the stored codes match those of
    // lower-case extensions.
    EXPECT_EQ(ed.F.TypeText, "*.doc,*.XLS");
    EXPECT_EQ(t.SourceFolderName, root + "/src/");
    EXPECT_EQ(t.DestFolderName, "Target\\");
    EXPECT_EQ(t.ExtInfo, "[Opr]Remark[/Opr][Remark]second draft[/Remark]");
    EXPECT_DOUBLE_EQ(t.TaskCyc, 0.5);
    EXPECT_NEAR(t.TaskStartTime, 8.5 / 24, 1e-9);
    // An end date before the start date is how a task records that the time filter is off.
    EXPECT_LT(t.FileEndDate, t.FileStartDate);  // time filter off
    EXPECT_EQ(lastUpload, root + "/src/");
    // An upload does not touch the work root.
    EXPECT_EQ(workRoot, "<unset>");

    // The engine reads the schedule as saved: the stored text keeps it, and the worker's gate opens
    // at 08:30 and not before.
    TBatchTransport back = TextToBatchTransport(BatchTransportToText(t));
    EXPECT_NEAR(back.TaskCyc, 0.5, 1e-9);
    // The last run ended on day 45000, so the gate is checked on day 45001. At 08:24 (8.4/24) it
    // stays shut; one minute (1.0/1440) past 08:30 it opens.
    back.RunEndTime = 45000;
    test::FakeClock clock;
    TBatchWorkerEnv we;
    we.clock = &clock;
    we.Remote = remote;
    TCustomBathFileDeal w(we);
    w.SetTaskInfo(back);
    clock.now = 45001 + 8.4 / 24;
    EXPECT_FALSE(w.ScheduleGate(false));
    clock.now = 45001 + 8.5 / 24 + 1.0 / 1440;
    EXPECT_TRUE(w.ScheduleGate(false));

    // A remark left at its prompt is not stored; a run-once task gets period -1.
    TTaskEditor ed2(env);
    ed2.SetTaskInfo(UploadTask(root + "/src"));
    // The English prompt counts as "no remark".
    EXPECT_EQ(ed2.F.Remark, "Enter the file version overview...");
    ASSERT_TRUE(ed2.Save());
    EXPECT_EQ(ed2.FNewTaskInfo.ExtInfo, "");
    EXPECT_EQ(ed2.FNewTaskInfo.TaskCyc, -1.0);
    // The last upload path is stored even when the checks fail.
    TTaskEditor ed3(env);
    // The source folder does not exist, so `Save` fails, yet the last upload path is still
    // recorded.
    ed3.SetTaskInfo(UploadTask(root + "/other/"));
    EXPECT_FALSE(ed3.Save());
    EXPECT_EQ(lastUpload, root + "/other/");
}

// The missing target is asked about once. "No" makes `Save` fail and creates nothing. "Yes"
// creates the folder, sets it as the work root without a trailing slash, and stores it as the
// task's target with one.
TEST_F(Editor, DownloadTargetIsAskedForAndBecomesTheWorkRoot) {
    auto env = Env();
    env.WorkRoot.clear();
    for (bool yes : {false, true}) {
        answer = yes;
        questions.clear();
        TTaskEditor ed(env);
        ed.SetTaskInfo(DownloadTask());
        ed.F.Dest = root + "/new/place";
        EXPECT_EQ(ed.Save(), yes);
        EXPECT_EQ(questions, std::vector<std::string>{"Local save path does not exist, whether new path?"});
        EXPECT_EQ(fs::is_directory(root + "/new/place"), yes);
        if (yes) {
            EXPECT_EQ(workRoot, root + "/new/place");
            EXPECT_EQ(ed.FNewTaskInfo.DestFolderName, root + "/new/place/");
            EXPECT_EQ(ed.FNewTaskInfo.SourceFolderName, "Docs\\");
        }
    }
}

TEST_F(Editor, SelectSomeFilesExcludesTheUncheckedRowsAndCancelCleansUpNewTasksOnly) {
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) WriteFile(root + "/src/" + n, n);
    auto env = Env();
    TTaskEditor ed(env);
    auto task = UploadTask(root + "/src");
    ed.SetTaskInfo(task);
    std::vector<TSelectRow> rows;
    std::string count;
    // Rows come sorted by key, with every file checked and counted.
    ASSERT_TRUE(ed.PrepareSelection(rows, count));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(count, "Total files 5");
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].Key, rows[i].Key);  // key order
    for (auto& r : rows) EXPECT_TRUE(r.Checked);
    std::set<std::string> left{rows[1].Name, rows[3].Name};
    // The keys passed are the files to leave out; `left` keeps their names for the check after the
    // run.
    ed.ApplySelection({rows[1].Key, rows[3].Key});
    ASSERT_TRUE(ed.Save());

    // A second preview shows the two as excluded and unchecked.
    {
        TTaskEditor again(env);
        // A second editor opened on the saved task shows the same two files as unchecked, with the
        // state "Deleted".
        again.SetTaskInfo(ed.FNewTaskInfo);
        ASSERT_TRUE(again.PrepareSelection(rows, count));
        int unchecked = 0;
        for (auto& r : rows)
            if (!r.Checked) {
                ++unchecked;
                EXPECT_EQ(r.StateText, "Deleted");
            }
        EXPECT_EQ(unchecked, 2);
        // Applying the same two keys again keeps the exclusion at those two files.
        again.ApplySelection({rows[1].Key, rows[3].Key});
    }

    // The task runs and transfers only the others.
    platform::TQueueExecutor owner;
    TBatchCenterEnv cenv;
    cenv.MakeRemote = [this] { return remote; };
    cenv.StoreFile = home.dir().file("btr.sys");
    cenv.IndexFolder = indexDir;
    // No end-of-run delay, so the run-once task ends soon after its files are sent.
    cenv.EndDelaySteps = 0;
    TBatchCenter center(cenv, owner);
    int32_t id = center.AppendTask(ed.FNewTaskInfo);
    ASSERT_GT(id, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (center.ActiveRunOnceCount() > 0 && std::chrono::steady_clock::now() < end) owner.Pump(20);
    std::set<std::string> sent;
    // Only file names are compared: five files minus the two left out leaves three uploads.
    for (auto& u : remote->uploads) sent.insert(fs::path(u.path).filename().string());
    EXPECT_EQ(sent.size(), 3u);
    for (auto& n : left) EXPECT_EQ(sent.count(n), 0u) << n;
    // The centre is shut down before the executor that delivers its events.
    center.Shutdown();
    owner.Shutdown();

    // Cancel removes a new task's preview files, never an existing task's records.
    for (bool isNew : {false, true}) {
        auto e = env;
        e.IsNewTask = isNew;
        TTaskEditor c(e);
        auto t = UploadTask(root + "/src");
        c.SetTaskInfo(t);
        ASSERT_TRUE(c.PrepareSelection(rows, count));
        const std::string fln = indexDir + "/" + std::to_string(t.Id) + ".fln";
        ASSERT_TRUE(fs::exists(fln));
        c.Cancel();
        EXPECT_EQ(fs::exists(fln), !isNew);
        EXPECT_EQ(c.Fid, -1);
    }
}

// Without a user id the editor refuses with a single message.
TEST_F(Editor, NotSignedInClosesWithItsMessage) {
    auto env = Env();
    env.UserIdStr.clear();
    TTaskEditor ed(env);
    EXPECT_FALSE(ed.CheckSignedIn());
    EXPECT_EQ(errors, std::vector<std::string>{"login qarn system first!"});
}
