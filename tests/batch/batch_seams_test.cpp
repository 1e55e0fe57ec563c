// The batch centre's seams: a stop issued on the owner's thread while a worker ends its run, and the
// value snapshot read while a worker transfers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "batch/batch_center.h"
#include "fake_remote.h"
#include "platform/owner_executor.h"
#include "stop_while_ending.h"
#include "temp_env.h"

using namespace zt;
namespace fs = std::filesystem;

// Each stop case runs in its own temporary home, and each measured time is also printed.
TEST(BatchSeams, StopWhileEndingARunReturnsAtOnceHeadless) {
    for (const auto& c : test::kStopCases) {
        test::TempHome home;
        platform::TQueueExecutor owner;
        // The pump runs the owner queue with no wait, so the stop is timed without any window
        // thread.
        const int64_t ms = test::StopWhileEnding(
            c, owner, [&] { owner.Pump(0); }, home.dir().file("run"));
        EXPECT_LT(ms, test::kStopAtOnceMs) << c.name;
        std::printf("[ figure ] headless, %s: %lld ms\n", c.name, static_cast<long long>(ms));
    }
}

// Four files of 40000 bytes each; the run is complete at 160000 bytes.
TEST(BatchSeams, SnapshotsReadWhileAnUploadRuns) {
    test::TempHome home;
    const std::string src = home.dir().file("src");
    fs::create_directories(src);
    for (int i = 0; i < 4; ++i) std::ofstream(src + "/f" + std::to_string(i) + ".bin") << std::string(40000, 'x');
    auto remote = std::make_shared<test::FakeRemote>();
    // Each block sleeps 2 ms, which makes the transfers last long enough for partial sizes to be
    // seen.
    remote->onBlock = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    platform::TQueueExecutor owner;
    TBatchCenterEnv env;
    env.Language = HSL_ENG;
    env.MakeRemote = [remote] { return remote; };
    env.StoreFile = home.dir().file("btr.sys");
    env.IndexFolder = home.dir().file("index");
    env.EndDelaySteps = 0;
    std::vector<std::string> lines;
    int64_t filesDone = 0;
    env.Hooks.OnLogLine = [&](int32_t, const std::string& line) { lines.push_back(line); };
    env.Hooks.OnFilesDone = [&](int32_t, int64_t done, int64_t) { filesDone = done; };
    TBatchCenter center(env, owner);
    TBatchTransport t;
    InitBatchTransport(t);
    t.DestOwnerId = 100001;
    t.DestFolderId = 55;
    t.DestFolderName = "Target\\";
    t.SourceFolderName = src + "/";
    const int32_t id = center.AppendTask(t);
    ASSERT_GT(id, 0);
    auto worker = center.FindWorker(id);
    ASSERT_NE(worker, nullptr);

    // A second reader hammers the worker's snapshot while the owner pumps and reads through the
    // centre: values only grow, counts stay within the run.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // The reader thread marks a snapshot bad if its task id differs, its finished count goes down,
    // exceeds the four files, or exceeds AllCount once that count is known.
    std::thread reader([&] {
        int64_t lastSize = 0, lastCount = 0;
        while (!stop) {
            TBatchTaskSnapshot s = worker->Snapshot();
            if (s.TaskId != id || s.FinishedCount < lastCount || s.FinishedCount > 4 ||
                (s.AllCount > 0 && s.FinishedCount > s.AllCount))
                ++bad;
            lastCount = s.FinishedCount;
            lastSize = std::max(lastSize, s.FinishedSize);
        }
    });
    bool sawPartial = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The owner thread pumps and reads the centre's snapshot at the same time, for at most 30
    // seconds.
    while (center.Store().GetTask(id).St != ST_Completed && std::chrono::steady_clock::now() < until) {
        owner.Pump(10);
        TBatchTaskSnapshot s = center.Snapshot(id);
        // A size above 0 but below 160000 shows a snapshot taken in the middle of the run.
        if (s.FinishedSize > 0 && s.FinishedSize < 4 * 40000) sawPartial = true;
    }
    // The reader is joined before any check, so bad is final when it is read.
    stop = true;
    reader.join();
    EXPECT_EQ(center.Store().GetTask(id).St, ST_Completed);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(sawPartial);
    EXPECT_EQ(filesDone, 4);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "All transfer tasks completed!");
    center.Shutdown();
}

// The source folder does not exist and the task is added paused, so no run changes its state or
// run times during the test.
TEST(BatchSeams, ModifyTaskKeepsStateAndRunTimes) {
    test::TempHome home;
    platform::TQueueExecutor owner;
    TBatchCenterEnv env;
    env.MakeRemote = [] { return std::make_shared<test::FakeRemote>(); };
    env.StoreFile = home.dir().file("btr.sys");
    env.IndexFolder = home.dir().file("index");
    TBatchCenter center(env, owner);
    TBatchTransport t;
    InitBatchTransport(t);
    t.DestOwnerId = 100001;
    t.DestFolderId = 55;
    t.SourceFolderName = home.dir().file("none") + "/";
    t.St = ST_Paused;
    const int32_t id = center.AppendTask(t);
    ASSERT_GT(id, 0);
    // Run times are written to both the store and the worker, so ModifyTask has something to keep
    // in both places.
    TBatchTransport stored = center.Store().GetTask(id);
    stored.RunStartTime = 45000.25;
    stored.RunEndTime = 45000.5;
    center.Store().SetTask(stored);
    center.FindWorker(id)->SetTaskInfo(stored);

    // The edit tries to change the state and clear the run times as well as the destination; only
    // the destination may take effect.
    TBatchTransport edited = stored;
    edited.St = ST_Processing;
    edited.RunStartTime = edited.RunEndTime = 0;
    edited.DestFolderId = 77;
    center.ModifyTask(edited);
    const TBatchTransport now = center.Store().GetTask(id);
    EXPECT_EQ(now.DestFolderId, 77);
    EXPECT_EQ(now.St, ST_Paused);
    EXPECT_DOUBLE_EQ(now.RunStartTime, 45000.25);
    EXPECT_DOUBLE_EQ(now.RunEndTime, 45000.5);
    EXPECT_EQ(center.FindWorker(id)->GetTaskInfo().DestFolderId, 77);
    center.Shutdown();
}
