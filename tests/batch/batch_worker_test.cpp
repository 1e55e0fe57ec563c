// The worker and the batch centre together, against a scripted server.
#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "batch/batch_center.h"
#include "common/textfile.h"
#include "common/unicode.h"
#include "fake_remote.h"
#include "temp_env.h"

using namespace zt;
using zt::test::FakeClock;
using zt::test::FakeRemote;
namespace fs = std::filesystem;

namespace {

// A zero time leaves the file with its current time; any other time sets both its access and
// modification times.
void WriteFile(const std::string& path, const std::string& content, TDateTime when = 0) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (when != 0) {
        struct utimbuf t {
            DateTimeToUnix(when), DateTimeToUnix(when)
        };
        utime(path.c_str(), &t);
    }
}

std::string ReadLog(const std::string& path) { return LoadTextFile(path); }

// Uploads that take ms milliseconds each; counts the calls and the most under way at once.
struct SlowRemote : FakeRemote {
    explicit SlowRemote(int ms) : delayMs(ms) {}
    int delayMs;
    std::atomic<int> now{0}, most{0}, calls{0};
    uint8_t UploadFile(int32_t o, const std::string& s, int64_t& k, const TTidyFile& f, int64_t d,
                       const TTransferHooks& h, std::string& e) override {
        int n = ++now;
        ++calls;
        // compare_exchange_weak reloads m when it fails, so the loop ends once most is at least n
        // or n has been stored.
        for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // The delay comes before the base upload, so the upload is counted as under way for the
        // whole delay.
        uint8_t c = FakeRemote::UploadFile(o, s, k, f, d, h, e);
        --now;
        return c;
    }
};

// Each test sets remote, the clock choice and the in-flight limits before MakeCenter, which reads
// them once.
class Batch : public ::testing::Test {
protected:
    test::TempHome home;
    std::string root = home.dir().file("work");
    std::string indexDir = home.dir().file("index");
    std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
    FakeClock clock;
    bool useFakeClock = false;
    int inFlight = kDefaultFilesInFlight;
    int inFlightMax = kDefaultFilesInFlightMax;
    platform::TQueueExecutor queue;
    std::vector<std::string> shown;
    std::unique_ptr<TBatchCenter> center;

    void MakeCenter(bool onlyTimeCheck = false) {
        TBatchCenterEnv env;
        env.OnlyTimeCheck = onlyTimeCheck;
        // The lambda reads remote when the centre asks for it, so a remote assigned before
        // MakeCenter is the one used.
        env.MakeRemote = [this] { return remote; };
        // A null clock leaves the centre on its own clock; a set one uses the test's FakeClock,
        // whose time the test sets.
        env.clock = useFakeClock ? &clock : nullptr;
        env.StoreFile = home.dir().file("btr.sys");
        env.IndexFolder = indexDir;
        // With EndDelaySteps 0 a finished run-once worker ends without waiting.
        env.EndDelaySteps = 0;
        env.FilesInFlight = inFlight;
        env.FilesInFlightMax = inFlightMax;
        env.ShowMessage = [this](const std::string& s) { shown.push_back(s); };
        center = std::make_unique<TBatchCenter>(env, queue);
    }
    void TearDown() override {
        // The queue is shut down before the centre, so no queued call runs while the centre goes
        // away.
        queue.Shutdown();
        if (center) center->Shutdown();
    }
    // Handles messages until pred holds or the time is up.
    bool PumpUntil(const std::function<bool()>& pred, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // The predicate is checked after each 20 ms pump, and false comes back when ms
            // milliseconds pass first.
            queue.Pump(20);
            if (pred()) return true;
        }
        return false;
    }
    TBatchTransport Upload(const std::string& src, bool includeRoot = true) {
        TBatchTransport t;
        InitBatchTransport(t);
        t.DestOwnerId = 100001;
        t.DestFolderId = 55;
        t.DestFolderName = "Target\\";
        // The task stores the source folder with a trailing "/".
        t.SourceFolderName = src + "/";
        t.IncludeRootPath = includeRoot;
        return t;
    }
    uint8_t StoredState(int32_t id) { return center->Store().GetTask(id).St; }
    // Files of the task that its index records as transferred.
    size_t RecordedDone(int32_t id) {
        TFileIndex check;
        check.FTaskId = id;
        check.Init(indexDir);
        check.Load();
        size_t recorded = 0;
        check.ListFiles([&](const TTidyFile& f, void*) { recorded += f.Dealed == 100; }, nullptr);
        return recorded;
    }
    // Each upload is given as name@subfolder, sorted, so the checks do not depend on the order of
    // the uploads.
    std::vector<std::string> Subfolders() {
        std::vector<std::string> out;
        for (auto& u : remote->uploads) out.push_back(fs::path(u.path).filename().string() + "@" + u.subFolder);
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(Batch, FolderUploadWithSubFoldersAndRootPath) {
    WriteFile(root + "/src/a.txt", "a");
    WriteFile(root + "/src/sub/b.txt", "bb");
    WriteFile(root + "/src/sub/deep/c.txt", "ccc");
    // A name ending in _kx0 is the form a file moved aside takes, so it must not be uploaded.
    WriteFile(root + "/src/sub/c_kx0.txt", "moved aside");
    fs::create_directories(root + "/src/empty");
    MakeCenter();
    auto task = Upload(root + "/src");
    task.ExtInfo = "[Opr]Remark[/Opr][Remark]r[/Remark]";
    int32_t id = center->AppendTask(task);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(PumpUntil([&] { return center->ActiveRunOnceCount() == 0; }));
    // With IncludeRootPath every subfolder starts with the source's own name, src.
    EXPECT_EQ(Subfolders(), (std::vector<std::string>{"a.txt@src\\", "b.txt@src\\sub\\", "c.txt@src\\sub\\deep\\"}));
    EXPECT_EQ(remote->uploads[0].owner, 100001);
    EXPECT_EQ(remote->uploads[0].folder, 55);
    // The empty folder is created on the server in one call, since no file in it would create it.
    ASSERT_EQ(remote->createdFolders.size(), 1u);
    EXPECT_NE(std::find(remote->createdFolders[0].begin(), remote->createdFolders[0].end(), "src\\empty\\"),
              remote->createdFolders[0].end());
    // ExtInfo went with each of the three uploads, and one file message was sent for the run.
    EXPECT_EQ(remote->extInfos.size(), 3u);
    EXPECT_EQ(remote->fileMsgs, 1);
    EXPECT_EQ(StoredState(id), ST_Completed);
    // A finished run-once task has no worker left.
    EXPECT_EQ(center->FindWorker(id), nullptr);
    // The finished run-once task's index journals go when its worker ends; the log stays.
    center->Shutdown();
    EXPECT_FALSE(fs::exists(indexDir + "/" + std::to_string(id) + ".fln"));
    std::string log = ReadLog(indexDir + "/" + std::to_string(id) + ".log");
    EXPECT_NE(log.find("All transfer tasks completed!"), std::string::npos);
    EXPECT_NE(log.find("3 files need to be processed"), std::string::npos);
}

// huge.doc is 2 MB plus one byte: it passes the task's 3 MB maximum, but the server allows 2 MB.
TEST_F(Batch, UploadWithoutRootPathAndWithFiltersAndServerLimits) {
    WriteFile(root + "/src/a.doc", std::string(3000, 'a'));
    WriteFile(root + "/src/sub/b.doc", "b");
    WriteFile(root + "/src/sub/c.pdf", "c");
    WriteFile(root + "/src/huge.doc", std::string(2 * 1024 * 1024 + 1, 'h'));
    remote->maxMb = 2;
    MakeCenter();
    auto task = Upload(root + "/src", false);
    task.Types = {ExtToCode("doc")};
    task.MinSize = 1;
    task.MaxSize = 3 * 1024 * 1024;
    int32_t id = center->AppendTask(task);
    ASSERT_TRUE(PumpUntil([&] { return center->ActiveRunOnceCount() == 0; }));
    // Without the root path, files at the top of the source have an empty subfolder; c.pdf is left
    // out by the doc filter.
    EXPECT_EQ(Subfolders(), (std::vector<std::string>{"a.doc@", "b.doc@sub\\"}));
    center->Shutdown();
    std::string log = ReadLog(indexDir + "/" + std::to_string(id) + ".log");
    // In the log the file name runs straight into the failure text.
    EXPECT_NE(log.find("huge.doc"
                       "Upload failed, because the file size exceeds the upload file size limit(2 M)!"),
              std::string::npos);
}

TEST_F(Batch, FailureStopsTheTaskInStateSixAndKeepsWhatWasSent) {
    WriteFile(root + "/src/1.txt", "1");
    WriteFile(root + "/src/2.txt", "2");
    WriteFile(root + "/src/3.txt", "3");
    inFlight = 1;  // one file after the other: the third waits for the decision on the second
    MakeCenter();
    // Keys are hash-ordered: script a failure for whichever file comes second.
    TFileIndex probe;
    probe.FTaskId = 1;
    probe.Init(home.dir().file("probe"));
    probe.Load();
    probe.AppendFileInfo(TSearchFiles::GetAllFiles(root + "/src", true));
    std::string first = fs::path(probe.GetTidyFile(0).Path).filename();
    std::string second = fs::path(probe.GetTidyFile(0).Path).filename();
    remote->script[second] = {6};
    int32_t id = center->AppendTask(Upload(root + "/src"));
    // Code 6 puts the stored task into ST_Error and suspends its worker.
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Error; }));
    auto w = center->FindWorker(id);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->GetSuspendedEx());
    // UploadCount counts only uploads that succeeded; the scripted failure is not among them.
    EXPECT_EQ(remote->UploadCount(), 1u);
    EXPECT_NE(w->GetErrorLog().find("text of 6"), std::string::npos);
    // The status journal records the first file as transferred.
    TFileIndex check;
    check.FTaskId = id;
    check.Init(indexDir);
    check.Load();
    int done = 0;
    check.ListFiles(
        [&](const TTidyFile& f, void*) {
            if (f.Dealed == 100) {
                ++done;
                EXPECT_EQ(fs::path(f.Path).filename(), first);
            }
        },
        nullptr);
    EXPECT_EQ(done, 1);
    // The first failure of the worker's life saved the log.
    EXPECT_TRUE(fs::exists(indexDir + "/" + std::to_string(id) + ".log"));
    // Starting again retries the failed file and finishes.
    center->SetTaskState(id, ST_Processing);
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed; }));
    EXPECT_EQ(remote->UploadCount(), 3u);
}

TEST_F(Batch, SeveralFilesInFlightEndTheirTransfersBeforeAFailureIsDecided) {
    // Uploads that take a while, so that several overlap; the most at once is counted.
    auto slow = std::make_shared<SlowRemote>(50);
    remote = slow;
    for (int i = 0; i < 8; ++i) WriteFile(root + "/src/f" + std::to_string(i) + ".txt", std::to_string(i));
    TFileIndex probe;
    probe.FTaskId = 1;
    probe.Init(home.dir().file("probe"));
    probe.Load();
    probe.AppendFileInfo(TSearchFiles::GetAllFiles(root + "/src", true));
    probe.GetTidyFile(0);
    const std::string second = fs::path(probe.GetTidyFile(0).Path).filename();
    remote->script[second] = {6};
    MakeCenter();
    int32_t id = center->AppendTask(Upload(root + "/src"));
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Error; }));
    // Overlap happened, and never more than the default in-flight limit.
    EXPECT_GE(slow->most.load(), 2);
    EXPECT_LE(slow->most.load(), kDefaultFilesInFlight);
    // Every file that was in flight beside the failed one has come back and is recorded, and no
    // more are handed out while the centre decides.
    const size_t sent = remote->UploadCount();
    EXPECT_GE(sent, 1u);
    EXPECT_LT(sent, 8u);
    // Every upload that succeeded before the failure is recorded as transferred in the index.
    EXPECT_EQ(RecordedDone(id), sent);
    // After 200 ms the count is still the same, so no new file is handed out while the task waits
    // in ST_Error.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(remote->UploadCount(), sent);  // waiting for the decision
    center->SetTaskState(id, ST_Processing);
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed; }));
    EXPECT_EQ(remote->UploadCount(), 8u);
    std::vector<std::string> names;
    for (auto& u : remote->uploads) names.push_back(fs::path(u.path).filename());
    std::sort(names.begin(), names.end());
    // After sorting, std::unique returns the end only when no name appears twice.
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());  // none twice
}

TEST_F(Batch, LanesTakingTheirNextFileKeepTheLimitAndStopAtAFailure) {
    // Many more files than lanes, so that lanes go from one file to the next by themselves; one file
    // in the middle fails. The lanes never exceed the limit, the hand-out stops until the centre
    // decides, and every file is sent once in the end.
    auto slow = std::make_shared<SlowRemote>(5);
    remote = slow;
    inFlight = inFlightMax = 3;
    for (int i = 0; i < 30; ++i) WriteFile(root + "/src/f" + std::to_string(i) + ".txt", std::to_string(i));
    // f15.txt fails once; afterwards the script has no more codes for it.
    remote->script["f15.txt"] = {6};
    MakeCenter();
    int32_t id = center->AppendTask(Upload(root + "/src"));
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Error; }));
    const size_t sent = remote->UploadCount();
    EXPECT_LT(sent, 30u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(remote->UploadCount(), sent);  // nothing more while the centre decides
    // Files finished by other lanes while the failure was decided are recorded, and the count
    // matches.
    EXPECT_EQ(RecordedDone(id), sent);
    center->SetTaskState(id, ST_Processing);
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed; }));
    EXPECT_EQ(remote->UploadCount(), 30u);
    // 31 calls are the 30 successes plus the one call that failed.
    EXPECT_EQ(slow->calls.load(), 31);  // the failed file once more, no other twice
    EXPECT_GE(slow->most.load(), 2);
    EXPECT_LE(slow->most.load(), 3);
}

TEST_F(Batch, StrainOutsideTheFilesHalvesTheFilesInFlight) {
    // Uploads that take a while; after the tenth has started, the remote reports a failed connection
    // opened ahead (a refused or reset connect). No upload that starts after the worker has seen it
    // has more than half the files in flight beside it.
    struct StrainedRemote : FakeRemote {
        // now is the number of uploads under way; started numbers each upload; startedWhenSeen
        // keeps the value of started at the first report of strain.
        std::atomic<int> now{0}, started{0}, mostAfter{0}, startedWhenSeen{-1};
        std::atomic<bool> seen{false};
        std::mutex toldLock;
        std::vector<int> told;
        uint8_t UploadFile(int32_t o, const std::string& s, int64_t& k, const TTidyFile& f, int64_t d,
                           const TTransferHooks& h, std::string& e) override {
            const int n = ++now;
            const int index = ++started;
            // Files handed out before the worker saw the strain may still be starting.
            const int before = startedWhenSeen.load();
            // Up to one full set of files may already have been handed out when the strain was
            // reported, so only uploads past before + kDefaultFilesInFlight count toward
            // mostAfter.
            if (before >= 0 && index > before + kDefaultFilesInFlight)
                for (int m = mostAfter.load(); n > m && !mostAfter.compare_exchange_weak(m, n);) {
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            uint8_t c = FakeRemote::UploadFile(o, s, k, f, d, h, e);
            --now;
            return c;
        }
        // Reports one strain each time it is asked once ten uploads have started; the
        // compare-exchange from -1 stores the start count only the first time.
        int64_t StrainCount() override {
            if (started >= 10) {
                int expected = -1;
                startedWhenSeen.compare_exchange_strong(expected, started.load());
                seen = true;
                return 1;
            }
            return 0;
        }
        // Keeps every in-flight value the worker passes to the remote, in order.
        void SetFilesInFlight(int n) override {
            std::lock_guard<std::mutex> l(toldLock);
            told.push_back(n);
        }
    };
    auto strained = std::make_shared<StrainedRemote>();
    remote = strained;
    // The maximum equals the starting value, so the limit never grows back after being halved.
    inFlightMax = kDefaultFilesInFlight;  // no growth meanwhile
    for (int i = 0; i < 40; ++i) WriteFile(root + "/src/f" + std::to_string(i) + ".txt", std::to_string(i));
    MakeCenter();
    int32_t id = center->AppendTask(Upload(root + "/src"));
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed; }));
    EXPECT_EQ(remote->UploadCount(), 40u);
    EXPECT_TRUE(strained->seen.load());
    EXPECT_GE(strained->mostAfter.load(), 1);
    EXPECT_LE(strained->mostAfter.load(), kDefaultFilesInFlight / 2);
    std::lock_guard<std::mutex> l(strained->toldLock);
    ASSERT_GE(strained->told.size(), 2u);
    // The first value passed is the default, the last is half of it.
    EXPECT_EQ(strained->told.front(), kDefaultFilesInFlight);
    EXPECT_EQ(strained->told.back(), kDefaultFilesInFlight / 2);
}

TEST_F(Batch, ConnectionFailuresResumeTwiceThenStop) {
    struct Case {
        std::vector<int> codes;
        uint8_t endState;
        int uploads;
    };
    // 2 and 127 are resumed while fewer than three connection failures happened.
    std::vector<Case> cases = {{{2, 127, 2}, ST_Completed, 1}, {{2, 2, 2}, ST_Error, 0}, {{5}, ST_Error, 0}};
    useFakeClock = false;
    int n = 0;
    for (const auto& c : cases) {
        remote = std::make_shared<FakeRemote>();
        // Each case has its own source folder and a fresh remote, so the scripts and upload counts
        // of the cases do not mix.
        std::string src = root + "/c" + std::to_string(n++);
        WriteFile(src + "/x.txt", "x");
        remote->script["x.txt"] = c.codes;
        MakeCenter();
        int32_t id = center->AppendTask(Upload(src));
        ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == c.endState; })) << n;
        EXPECT_EQ(static_cast<int>(remote->UploadCount()), c.uploads) << n;
        // The centre is shut down before its log is read, and reset so that the next case's
        // MakeCenter builds a new one.
        center->Shutdown();
        if (c.endState == ST_Completed) {
            EXPECT_NE(ReadLog(indexDir + "/" + std::to_string(id) + ".log").find("Automatically re-link"),
                      std::string::npos);
        }
        center.reset();
    }
}

TEST_F(Batch, QuickConnectionFailureIsReportedAsCode101) {
    useFakeClock = true;
    clock.now = NowDateTime();
    // With stepMs 0 the fake clock does not move, so the failed connect takes no time at all.
    clock.stepMs = 0;  // the failure comes back at once
    WriteFile(root + "/src/x.txt", "x");
    remote->script["x.txt"] = {2};
    MakeCenter();
    int32_t id = center->AppendTask(Upload(root + "/src"));
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed; }));
    // A connection failure that takes no time is reported under code 101, not the scripted 2, and
    // the retry still completes the task.
    EXPECT_NE(center->LastErrorLog(id).find("text of 101"), std::string::npos);
    auto log = ReadLog(indexDir + "/" + std::to_string(id) + ".log");
    EXPECT_NE(log.find("Transmission failures:"), std::string::npos);
}

TEST_F(Batch, PauseTakesEffectInsideATransfer) {
    WriteFile(root + "/src/big.bin", std::string(20000, 'b'));
    std::atomic<int> blocks{0};
    std::atomic<bool> paused{false};
    std::promise<void> reached;
    // blocks holds the index of the latest block plus one.
    remote->onBlock = [&](int i) {
        blocks = i + 1;
        if (i == 3) {
            reached.set_value();
            // The pause comes meanwhile, however late the test's thread runs (the limit is for a
            // test that stopped early).
            for (int n = 0; n < 2000 && !paused; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    MakeCenter();
    int32_t id = center->AppendTask(Upload(root + "/src"));
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    center->SetTaskState(id, ST_Paused);
    paused = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int seen = blocks.load();
    // The transfer stops within a couple of blocks of the pause and stays still for another 300
    // ms.
    EXPECT_LE(seen, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(blocks.load(), seen);
    EXPECT_EQ(StoredState(id), ST_Paused);
    center->SetTaskState(id, ST_Processing);
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed; }));
    // After the resume the transfer reaches block index 20 and counts as one upload.
    EXPECT_EQ(blocks.load(), 21);
    EXPECT_EQ(remote->UploadCount(), 1u);
}

// The worker is built directly with the fake clock, so ScheduleGate is called with times the test
// sets.
TEST_F(Batch, ScheduleGateOfPeriodicTasks) {
    useFakeClock = true;
    TBatchWorkerEnv env;
    env.Remote = remote;
    env.clock = &clock;
    auto w = std::make_shared<TCustomBathFileDeal>(env);
    TBatchTransport t;
    InitBatchTransport(t);
    t.TaskCyc = 1.0;
    t.TaskStartTime = EncodeDateTime(1899, 12, 30, 8, 0, 0);
    TDateTime day = EncodeDateTime(2024, 3, 4);
    // TaskCyc 1.0 is one hour, the slots start at 08:00, and the last run ended at 08:20.
    t.RunEndTime = day + 8.0 / 24 + 20.0 / 1440;  // the last run ended at 08:20
    w->SetTaskInfo(t);
    struct Case {
        int h, m;
        bool last, pass;
    };
    // Without last, a run is allowed one cycle after the end (9:19 no, 9:20 yes); with last, only
    // from a whole hour to three minutes past (9:25 no, 10:00 to 10:03 yes, 10:04 no).
    for (const auto& c : std::vector<Case>{{9, 19, false, false},
                                           {9, 20, false, true},
                                           {9, 25, true, false},
                                           {10, 0, true, true},
                                           {10, 3, true, true},
                                           {10, 4, true, false},
                                           {7, 59, false, false}}) {
        // 9:20 becomes day + 560/1440; hours before 8 are put on the next day, so 7:59 is day + 1
        // + 479/1440, before that day's 08:00 start.
        clock.now = day + (c.h * 60 + c.m) / 1440.0 + (c.h < 8 ? 1 : 0);
        EXPECT_EQ(w->ScheduleGate(c.last), c.pass) << c.h << ":" << c.m;
        // A pass sets the worker to processing, and any other result to waiting.
        EXPECT_EQ(w->TaskState(), c.pass ? ST_Processing : ST_Waiting);
    }
    // A TaskCyc of -1 passes the gate at any time.
    t.TaskCyc = -1;
    w->SetTaskInfo(t);
    EXPECT_TRUE(w->ScheduleGate(true));
}

TEST_F(Batch, SecondPeriodicRunSendsOnlyChangedFiles) {
    useFakeClock = true;
    // floor(now) - 1 is midnight yesterday, and + 10/24 makes it 10:00; the files were last
    // changed at 9:30.
    TDateTime base = std::floor(NowDateTime()) - 1 + 10.0 / 24;  // yesterday 10:00
    clock.now = base;
    WriteFile(root + "/src/a.txt", "a", base - 0.5 / 24);
    WriteFile(root + "/src/b.txt", "b", base - 0.5 / 24);
    WriteFile(root + "/src/c.txt", "c", base - 0.5 / 24);
    MakeCenter();
    auto task = Upload(root + "/src");
    task.TaskCyc = 1.0;
    task.TaskStartTime = 0;
    int32_t id = center->AppendTask(task);
    ASSERT_TRUE(PumpUntil([&] { return remote->UploadCount() == 3 && StoredState(id) == ST_Processing; }));
    // The first run has sent all three files and the worker waits for its next slot.
    ASSERT_TRUE(PumpUntil([&] { return center->FindWorker(id)->TaskState() == ST_Waiting; }));
    EXPECT_NE(center->FindWorker(id), nullptr);
    // Half an hour later one file changes and one is new; the next slot is an hour after the end.
    WriteFile(root + "/src/b.txt", "b2", base + 0.5 / 24);
    WriteFile(root + "/src/d.txt", "d", base + 0.5 / 24);
    // At 10:45 the hour after the end has not passed, so after 500 ms nothing more was sent.
    clock.now = base + 0.75 / 24;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(remote->UploadCount(), 3u);
    // At 11:00:30 the slot has passed: only the changed b.txt and the new d.txt are sent, so the
    // count goes from 3 to 5.
    clock.now = base + 1.0 / 24 + 0.5 / 1440;
    ASSERT_TRUE(PumpUntil([&] { return remote->UploadCount() == 5; }));
    // The wait shows that no further upload follows the two.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Subfolders(),
              (std::vector<std::string>{"a.txt@src\\", "b.txt@src\\", "b.txt@src\\", "c.txt@src\\", "d.txt@src\\"}));
}

TEST_F(Batch, DownloadCreatesFoldersMovesDeletedFilesAndRefusesEscapes) {
    std::string dest = root + "/dl";
    TDateTime serverTime = EncodeDateTime(2024, 2, 3, 4, 5, 6);
    // gone.txt is a day older than the server time, same.txt has the same time, and kept.txt is a
    // day newer.
    WriteFile(dest + "/Docs/gone.txt", "old local copy", serverTime - 1);
    WriteFile(dest + "/Docs/same.txt", "same", serverTime);
    WriteFile(dest + "/Docs/kept.txt", "newer local copy", serverTime + 1);
    auto line = [&](int key, const std::string& path, const std::string& dt = "2024-02-03 04:05:06",
                    bool deleted = false) {
        // Builds one line of the server's file list: key, folder, time, size, path and deleted
        // flag.
        return "[K]" + std::to_string(key) + "[/K][Fd]9[/Fd][Dt]" + dt + "[/Dt][Sz]100[/Sz][P]" + path + "[/P][D]" +
               (deleted ? "True" : "False") + "[/D]\r\n";
    };
    // The list holds normal files, a deleted file, a path that climbs out of the destination, a
    // time in another format, a file with the local time, a deleted file that is newer locally,
    // and a key of 0.
    remote->fileTxt = line(11, "/Docs/a.txt") + line(12, "/Docs/sub/b.txt") +
                      line(13, "/Docs/gone.txt", "2024-02-03 04:05:06", true) + line(14, "/Docs/../../evil.txt") +
                      line(15, "/Docs/bad.txt", "2024/02/03") + line(16, "/Docs/same.txt") +
                      line(17, "/Docs/kept.txt", "2024-02-03 04:05:06", true) + line(0, "/Docs/zero.txt");
    // One folder inside the destination and one whose path climbs out of it.
    remote->folderInfo = "/Docs/empty\r\n/Docs/../../outside\r\n";
    MakeCenter(true);
    TBatchTransport t;
    InitBatchTransport(t);
    t.TranStyle = TS_Download;
    t.SourceOwnerId = 100001;
    t.SourceFolderId = 9;
    t.SourceFolderName = "Docs";
    t.DestFolderName = dest;
    t.IncludeRootPath = true;
    // Writing and reading the task adds the separators a stored task has: "Docs\\" and a trailing
    // "/" on the destination.
    t = TextToBatchTransport(BatchTransportToText(t));  // as stored: separators added
    int32_t id = center->AppendTask(t);
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed; }));
    std::vector<std::string> got = remote->downloads;
    std::sort(got.begin(), got.end());
    // Only a.txt, bad.txt and sub/b.txt are downloaded: same.txt has the server's time, and the
    // deleted, escaping and zero-key entries are not downloaded.
    EXPECT_EQ(got, (std::vector<std::string>{dest + "/Docs/a.txt", dest + "/Docs/bad.txt", dest + "/Docs/sub/b.txt"}));
    EXPECT_TRUE(fs::is_directory(dest + "/Docs/empty"));
    EXPECT_FALSE(fs::exists(root + "/outside"));
    EXPECT_FALSE(fs::exists(root + "/evil.txt"));
    EXPECT_FALSE(fs::exists(dest + "/Docs/gone.txt"));
    // The deleted file is moved aside as gone_kx0.txt, not removed.
    EXPECT_TRUE(fs::exists(dest + "/Docs/gone_kx0.txt"));
    EXPECT_TRUE(fs::exists(dest + "/Docs/kept.txt"));  // newer than the server's: stays
    std::string errors = center->LastErrorLog(id);
    EXPECT_NE(errors.find("evil.txt"), std::string::npos);
    EXPECT_NE(errors.find("outside"), std::string::npos);
    // Each refused entry, both escaping paths and the zero key, is named in the error log.
    EXPECT_NE(errors.find("zero.txt"), std::string::npos);
}

TEST_F(Batch, FailedDownloadListIsRetriedNotTakenForAnEmptyFolder) {
    // A list may fail after some of its lines arrived (and were indexed): nothing is transferred
    // from a list cut off, and the complete list of a later try transfers each file once.
    struct Case {
        int fails, cutAfter;
        uint8_t end;
    };
    // Two failed lists still end completed with both files; three end in ST_Error with nothing
    // downloaded, whether the failed lists were empty or cut after one line.
    for (auto [fails, cutAfter, end] :
         std::vector<Case>{{2, 0, ST_Completed}, {3, 0, ST_Error}, {2, 1, ST_Completed}, {3, 1, ST_Error}}) {
        remote = std::make_shared<FakeRemote>();
        remote->listFails = fails;
        remote->listCutAfter = cutAfter;
        remote->fileTxt =
            "[K]5[/K][Dt]2024-01-01 00:00:00[/Dt][Sz]1[/Sz][P]Docs/a.txt[/P]\r\n"
            "[K]6[/K][Dt]2024-01-01 00:00:00[/Dt][Sz]1[/Sz][P]Docs/b.txt[/P]\r\n";
        MakeCenter();
        TBatchTransport t;
        InitBatchTransport(t);
        t.TranStyle = TS_Download;
        t.SourceOwnerId = 100001;
        t.SourceFolderName = "Docs\\";
        // Each case downloads into its own folder named after its numbers, such as dl2-1.
        t.DestFolderName = root + "/dl" + std::to_string(fails) + "-" + std::to_string(cutAfter) + "/";
        int32_t id = center->AppendTask(t);
        ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == end; })) << fails << " " << cutAfter;
        EXPECT_EQ(remote->downloads.size(), end == ST_Completed ? 2u : 0u) << fails << " " << cutAfter;
        center->Shutdown();
        center.reset();
    }
}

TEST_F(Batch, BulkDownloadRefusedShowsTheMessage) {
    // The server refuses the list with this text.
    remote->errorTxt = "System prohibits bulk download";
    MakeCenter();
    TBatchTransport t;
    InitBatchTransport(t);
    t.TranStyle = TS_Download;
    t.SourceOwnerId = 100001;
    t.SourceFolderName = "Docs\\";
    t.DestFolderName = root + "/dl/";
    int32_t id = center->AppendTask(t);
    ASSERT_TRUE(PumpUntil([&] { return StoredState(id) == ST_Completed && !shown.empty(); }));
    // The text is shown once with "!" added, and the task ends as completed.
    EXPECT_EQ(shown, std::vector<std::string>{"System prohibits bulk download!"});
}

TEST_F(Batch, HandOffTextStatesAndDustbin) {
    MakeCenter();
    // OwnerId 0 is refused with a message, and a non-numeric OwnerId is refused too; neither is
    // stored.
    EXPECT_EQ(center->AppendTask(std::string("[TranStyle]1[/TranStyle][OwnerId]0[/OwnerId]")), 0);
    EXPECT_EQ(shown.back(), "Incorrect task data!");
    EXPECT_EQ(center->AppendTask(std::string("[TranStyle]2[/TranStyle][OwnerId]x[/OwnerId]")), 0);
    EXPECT_EQ(center->Store().GetAllTask().size(), 0u);
    // The editor sees the prepared task and may cancel.
    TBatchTransport seen;
    bool accept = false;
    TBatchCenterEnv env;
    env.MakeRemote = [this] { return remote; };
    env.StoreFile = home.dir().file("btr2.sys");
    env.IndexFolder = indexDir;
    env.EndDelaySteps = 0;
    env.IsIncludeRoot = false;
    env.ShowMessage = [this](const std::string& s) { shown.push_back(s); };
    // The editor records the task as prepared, then makes it a paused task with a source folder
    // that does not exist, and accepts or cancels as accept says.
    env.EditTask = [&](TBatchTransport& t) {
        seen = t;
        t.SourceFolderName = root + "/none/";
        t.St = ST_Paused;
        return accept;
    };
    TBatchCenter c2(env, queue);
    // An upload with no SourceId has no target folder, so the message is shown before the editor
    // is asked.
    EXPECT_EQ(c2.AppendTask(std::string("[TranStyle]1[/TranStyle][OwnerId]100001[/OwnerId]")), 0);
    EXPECT_EQ(shown.back(), "Select the target folder, and then upload! ");
    EXPECT_EQ(c2.AppendTask(std::string("[TranStyle]1[/TranStyle][OwnerId]100001[/OwnerId][SourceId]7[/SourceId]")), 0);
    // The SourceId of the text becomes the destination folder id, named "...", and the cancel
    // leaves no task.
    EXPECT_EQ(seen.DestFolderId, 7);
    EXPECT_EQ(seen.DestFolderName, "...");
    accept = true;
    int32_t id = c2.AppendTask(std::string("[TranStyle]1[/TranStyle][OwnerId]100001[/OwnerId][SourceId]7[/SourceId]"));
    ASSERT_GT(id, 0);
    ASSERT_NE(c2.FindWorker(id), nullptr);  // paused worker
    // The editor's paused state holds: the worker exists but is suspended.
    EXPECT_TRUE(c2.FindWorker(id)->GetSuspendedEx());
    // Delete moves it to the dustbin and ends its worker; delete again removes it.
    c2.Delete(id);
    EXPECT_EQ(c2.Store().GetTask(id).St, ST_Deleted);
    EXPECT_EQ(c2.FindWorker(id), nullptr);
    fs::create_directories(indexDir);
    std::ofstream(indexDir + "/" + std::to_string(id) + ".ivd") << "1\r\n";
    // Restart removes the task's .ivd file and gives it a worker again.
    c2.Restart(id);
    EXPECT_FALSE(fs::exists(indexDir + "/" + std::to_string(id) + ".ivd"));
    EXPECT_NE(c2.FindWorker(id), nullptr);
    c2.Delete(id);
    // A task that is already marked deleted is removed from the store by the next delete, so its
    // lookup gives Id 0.
    c2.Delete(id);
    EXPECT_EQ(c2.Store().GetTask(id).Id, 0);
    c2.Shutdown(3000);
}

TEST_F(Batch, StartAllRunsOnceAndSkipsFinishedTasks) {
    WriteFile(root + "/src/a.txt", "a");
    {
        // The store is saved and closed at the end of its block, before the centre opens the same
        // file.
        TBatchTranConfig store(home.dir().file("btr.sys"));
        auto a = Upload(root + "/src");
        a.Id = 1;
        a.St = ST_Processing;
        auto b = Upload(root + "/src");
        b.Id = 2;
        b.St = ST_Completed;
        // Task 3 is an upload with no source, which the store drops when it lists the tasks.
        auto c = Upload("");
        c.Id = 3;
        c.SourceFolderName.clear();
        store.SetTask(a);
        store.SetTask(b);
        store.SetTask(c);
        store.Save();
    }
    MakeCenter();
    center->UMRobotStartAll();
    // Only the processing task gets a worker; the completed one is skipped.
    EXPECT_EQ(center->Workers().size(), 1u);
    EXPECT_EQ(center->Store().GetAllTask().size(), 2u);  // the invalid task left the file
    center->UMRobotStartAll();
    // A second start adds no worker; the first may already have ended.
    EXPECT_LE(center->Workers().size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return StoredState(1) == ST_Completed; }));
    // The file went to the server once although start was called twice.
    EXPECT_EQ(remote->UploadCount(), 1u);
}
