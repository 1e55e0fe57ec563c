// The batch manager's logic as the window sees it, against a scripted server: what a task shows in
// the tree, the grid and the menu must be what the store holds, at every moment of its run.
#include "batch/batch_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "batch/batch_center.h"
#include "fake_remote.h"
#include "platform/system_clock.h"
#include "temp_env.h"

using namespace zt;
using zt::test::FakeRemote;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 40;

struct TEndCase {
    const char* name;
    TTranStyle style;
    int doneNode;
};

class BatchViewEnd : public ::testing::TestWithParam<TEndCase> {
protected:
    test::TempHome home;
    std::string root = home.dir().file("work");
    std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
    std::unique_ptr<TBatchView> view;

    // The window's own settings: the centre's defaults, apart from where it keeps its files.
    void MakeView() {
        TBatchCenterEnv env;
        env.MakeRemote = [this] { return remote; };
        env.StoreFile = home.dir().file("btr.sys");
        env.IndexFolder = home.dir().file("index");
        env.FilesInFlight = 4;
        env.FilesInFlightMax = 4;
        view = std::make_unique<TBatchView>(env, HSL_ENG);
    }
    void TearDown() override {
        if (view) view->Shutdown(4000);
    }
    TBatchTransport Task() {
        TBatchTransport t;
        InitBatchTransport(t);
        if (GetParam().style == TS_Upload) {
            for (int i = 0; i < kFiles; ++i)
                std::ofstream(fs::path(root + "/src") / ("f" + std::to_string(i) + ".txt")) << std::string(2500, 'x');
            t.DestOwnerId = 100001;
            t.DestFolderId = 55;
            t.DestFolderName = "Target\\";
            t.SourceFolderName = root + "/src/";
        } else {
            for (int i = 0; i < kFiles; ++i)
                remote->fileTxt += "[K]" + std::to_string(500 + i) + "[/K][Sz]100[/Sz][Dt]2024-01-02 03:04:05[/Dt][P]" +
                                   "Projects\\f" + std::to_string(i) + ".txt[/P]\r\n";
            t.TranStyle = TS_Download;
            t.SourceOwnerId = 100001;
            t.SourceFolderId = 55;
            t.SourceFolderName = "Projects\\";
            t.DestFolderName = root + "/dl/";
        }
        return t;
    }
    size_t Transfers() {
        std::lock_guard<std::mutex> l(remote->m);
        return GetParam().style == TS_Upload ? remote->uploads.size() : remote->downloads.size();
    }
    std::set<std::string> Distinct() {
        std::lock_guard<std::mutex> l(remote->m);
        std::set<std::string> out;
        for (auto& u : remote->uploads) out.insert(u.path);
        for (auto& d : remote->downloads) out.insert(d);
        return out;
    }
    bool PumpUntil(const std::function<bool()>& pred, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            view->Pump();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// A task paused in the middle of its run and started again: when it appears in its completed list it
// is stored as completed, offers no pause, shows its end time, and that end time is the time its
// last file was answered. Every file went to the server once.
TEST_P(BatchViewEnd, ACompletedTaskIsStoredAndShownAsSuchFromItsLastFile) {
    const TEndCase& c = GetParam();
    fs::create_directories(root + "/src");
    std::atomic<double> lastBlock{0};
    remote->onBlock = [&](int) {
        lastBlock = platform::SystemClock().Now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a run long enough to pause
    };
    MakeView();
    const int32_t id = view->AppendTask(Task());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(PumpUntil([&] { return Transfers() >= kFiles / 3; }));
    view->SelectNode(c.style == TS_Upload ? TN_Uploading : TN_Downloading);
    view->SelectRow(id);
    ASSERT_TRUE(view->Pause());
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(view->Center().Store().GetTask(id).St, ST_Paused);
    EXPECT_EQ(view->Snapshot(id).Task.St, ST_Paused);
    ASSERT_TRUE(view->Start());

    bool listed = false;
    ASSERT_TRUE(PumpUntil([&] {
        view->SelectNode(c.doneNode);
        const auto& rows = view->Rows();
        listed = std::find(rows.begin(), rows.end(), id) != rows.end();
        return listed;
    })) << c.name;
    const double shownAt = platform::SystemClock().Now();
    const TBatchTransport stored = view->Center().Store().GetTask(id);
    EXPECT_EQ(stored.St, ST_Completed) << c.name;
    view->SelectRow(id);
    EXPECT_FALSE(view->Enables().Pause) << c.name;
    EXPECT_FALSE(view->Row(id).Cells[7].empty()) << c.name;
    EXPECT_EQ(view->Snapshot(id).Task.St, ST_Completed) << c.name;
    EXPECT_LT(std::fabs(stored.RunEndTime - lastBlock.load()) * 86400.0, 1.0) << c.name;
    EXPECT_LT((shownAt - lastBlock.load()) * 86400.0, 2.0) << c.name;
    EXPECT_EQ(Transfers(), static_cast<size_t>(kFiles)) << c.name;
    EXPECT_EQ(Distinct().size(), static_cast<size_t>(kFiles)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Tasks, BatchViewEnd,
                         ::testing::Values(TEndCase{"upload", TS_Upload, TN_UploadDone},
                                           TEndCase{"download", TS_Download, TN_DownloadDone}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
