// A stop issued on the owner's thread while a worker ends its run: once while the worker sleeps out
// its end-of-run delay, once while it waits for the owner to take the end of the run (the owner is
// not pumping). Shared by the headless and the Qt executor tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "batch/batch_center.h"
#include "fake_remote.h"

namespace zt::test {

struct TStopCase {
    const char* name;
    int endDelaySteps;  // 100 ms steps slept before the worker reports the end
    bool restart;       // Restart the task (else Shutdown the centre)
};

// Runs one case; pump() handles the owner's queued work once. Returns the stop's duration in ms.
inline int64_t StopWhileEnding(const TStopCase& c, OwnerExecutor& owner, const std::function<void()>& pump,
                               const std::string& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/src");
    std::ofstream(dir + "/src/a.txt") << "a";
    auto remote = std::make_shared<FakeRemote>();
    TBatchCenterEnv env;
    env.Language = HSL_ENG;
    env.MakeRemote = [remote] { return remote; };
    env.StoreFile = dir + "/btr.sys";
    env.IndexFolder = dir + "/index";
    env.EndDelaySteps = c.endDelaySteps;
    auto center = std::make_unique<TBatchCenter>(env, owner);
    TBatchTransport t;
    InitBatchTransport(t);
    t.DestOwnerId = 100001;
    t.DestFolderId = 55;
    t.DestFolderName = "Target\\";
    t.SourceFolderName = dir + "/src/";
    const int32_t id = center->AppendTask(t);
    EXPECT_GT(id, 0);
    // The run is over once its closing line is logged; the owner takes in the events meanwhile
    // only while the worker sleeps out its delay (otherwise it would take the end as well).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (center->Snapshot(id).LastLogLine != "All transfer tasks completed!" &&
           std::chrono::steady_clock::now() < until) {
        if (c.endDelaySteps > 0) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(center->Snapshot(id).LastLogLine, "All transfer tasks completed!") << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // into the wait
    EXPECT_TRUE(center->Snapshot(id).Running) << c.name;
    const auto start = std::chrono::steady_clock::now();
    if (c.restart) center->Restart(id);
    else center->Shutdown();
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    center->Shutdown();
    center.reset();
    pump();  // events still queued for the gone centre are dropped quietly
    return ms;
}

// What "at once" means here. A stop that waits out the end-of-run delay takes about 30 s, and one that
// waits for the owner (who is not pumping) never returns; a bound far from both keeps the test about
// that fault and not about how busy the machine is.
inline constexpr int64_t kStopAtOnceMs = 5000;

inline const TStopCase kStopCases[] = {
    {"restart during the end-of-run delay", 300, true},
    {"restart while the end waits for the owner", 0, true},
    {"shutdown during the end-of-run delay", 300, false},
    {"shutdown while the end waits for the owner", 0, false},
};

}  // namespace zt::test
