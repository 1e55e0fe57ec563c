// Version-control operations as jobs: the server is called on the job's thread, the monitor's rows,
// the questions and the desktop's handler reach the owner's thread, and Cancel stops a transfer
// within one block and skips the files after it (their locks untouched).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "common/clientconfig.h"
#include "fake_vc_server.h"
#include "platform/owner_executor.h"
#include "protocol/job.h"
#include "temp_env.h"
#include "vc/batch_download.h"
#include "vc/breakable_vc_server.h"
#include "vc/vc_job.h"
#include "vc/version_control.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using platform::TQueueExecutor;
using test::FakeVcServer;

// Records the threads things happen on.
struct Threads {
    // Guards seen, because the job thread and the owner thread can both call Note at the same
    // time.
    std::mutex lock;
    std::set<std::thread::id> seen;
    void Note() {
        std::lock_guard<std::mutex> l(lock);
        seen.insert(std::this_thread::get_id());
    }
    // True only when exactly one distinct thread was noted and it is id, so a record with nothing
    // noted gives false.
    bool Only(std::thread::id id) {
        std::lock_guard<std::mutex> l(lock);
        return seen.size() == 1 && *seen.begin() == id;
    }
    // Needs at least one noted call, so a hook that never ran fails this check instead of passing
    // it.
    bool NoneOn(std::thread::id id) {
        std::lock_guard<std::mutex> l(lock);
        return !seen.empty() && seen.count(id) == 0;
    }
};

// A server whose downloads move in 32 KiB blocks through the port's progress object, reading its
// break flag once per block, as the protocol client does.
class BlockServer : public FakeVcServer {
public:
    Threads calls;
    int blocks = 0;
    // Each call moves 200 blocks of 32768 bytes, 6,553,600 bytes in all, and checks the break flag
    // before each block. On a break it returns 0 without reaching the base download. Otherwise the
    // base class does the real download after the last block.
    int DownloadFile(const std::string& p, const std::string& c, int64_t key) override {
        calls.Note();
        for (int i = 0; i < 200; ++i) {
            // Progress() may be null, and then the loop runs all 200 blocks without any break
            // check.
            if (Progress() && Progress()->Cancelled()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++blocks;
            // After block i=9 this reports 327,680 bytes done, which is the threshold the cancel
            // test waits for.
            if (Progress()) Progress()->Block(200 * 32768, (i + 1) * int64_t(32768));
        }
        return FakeVcServer::DownloadFile(p, c, key);
    }
    // Noting lock calls too lets the tests check that locking, not only downloading, stays off the
    // owner thread.
    int LockFile(int64_t key) override {
        calls.Note();
        return FakeVcServer::LockFile(key);
    }
};

struct OwnerReporter : test::RecordingReporter {
    Threads on;
    void Report(const std::string& n, const std::string& t) override {
        on.Note();
        RecordingReporter::Report(n, t);
    }
};

struct OwnerOpener : test::RecordingOpener {
    Threads on;
    bool Open(const std::string& p) override {
        on.Note();
        return RecordingOpener::Open(p);
    }
};

class VcJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecreateClientConfig();
        // TDateTime counts days, so each document is dated one day before now.
        inner.docs[11] = {"one", NowDateTime() - 1};
        inner.docs[12] = {"two", NowDateTime() - 1};
        inner.docs[13] = {"three", NowDateTime() - 1};
    }
    void TearDown() override { RecreateClientConfig(); }
    // Pumps the owner's queue until the job has ended.
    void RunToEnd(TJob& job) {
        // Owner-side callbacks only run inside Pump, so the test thread must keep pumping. The
        // bound of 1000 rounds stops a hung job from looping forever and lets the assert fail
        // instead.
        for (int i = 0; i < 1000 && job.Running(); ++i) owner.Pump(10);
        ASSERT_FALSE(job.Running());
    }

    test::XdgSandbox box;
    TQueueExecutor owner;
    BlockServer inner;
    // Models and job links get this wrapper, while the tests read call threads and block counts
    // from inner.
    TBreakableVcServer server{inner, 1};
    OwnerReporter monitor;
    OwnerOpener opener;
    test::ScriptedPrompter prompter;
};

TEST_F(VcJobTest, CheckOutRunsOnTheJobThreadAndReportsOnTheOwnerThread) {
    const std::string folder = box.Root() + "/co/";
    TCheckoutDialog model(server, monitor, prompter, box.Root() + "/cfg", 1, ClientConfig(), &opener);
    model.Init({"11", "12"}, {"one.txt", "two.txt"});
    model.SetFolder(folder);
    TJob job(owner);
    // Starts with code 99 so the check below proves that OnEnd really ran.
    TJobEnd end{99, ""};
    std::vector<TJobProgress> seen;
    job.OnProgress = [&](const TJobProgress& p) { seen.push_back(p); };
    job.OnEnd = [&](const TJobEnd& e) { end = e; };
    job.Start([&](TJobControl& c) {
        TVcJobLink link(c, server);
        return link.End(model.Run(c, TCheckoutDialog::TOp::CheckOut, false, true));
    });
    RunToEnd(job);
    EXPECT_EQ(end.Code, JR_Ok);
    // The test thread pumps the owner queue, so its id stands for the owner thread here.
    EXPECT_TRUE(inner.calls.NoneOn(std::this_thread::get_id()));
    EXPECT_TRUE(monitor.on.Only(std::this_thread::get_id()));
    EXPECT_TRUE(opener.on.Only(std::this_thread::get_id()));
    ASSERT_EQ(monitor.rows.size(), 2u);
    EXPECT_EQ(monitor.rows[1].text, "Successfully checked out");
    EXPECT_EQ(opener.opened.size(), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().FilesTotal, 2);
    EXPECT_EQ(seen.back().FilesDone, 2);
    // Two files of 200 blocks each give 2 × 6,553,600 = 13,107,200 bytes.
    EXPECT_EQ(seen.back().BytesDone, 2 * 200 * 32768);
}

TEST_F(VcJobTest, CancelStopsTheRunningDownloadWithinOneBlockAndSkipsTheRest) {
    TCheckoutDialog model(server, monitor, prompter, box.Root() + "/cfg", 1, ClientConfig());
    model.Init({"11", "12", "13"}, {"one.txt", "two.txt", "three.txt"});
    model.SetFolder(box.Root() + "/co/");
    TJob job(owner);
    TJobEnd end;
    int blocksAtCancel = -1;
    job.OnProgress = [&](const TJobProgress& p) {
        // Fires at most once, when the current file has passed 10 blocks. The block count is read
        // right after Cancel.
        if (blocksAtCancel < 0 && p.CurrentDone >= 10 * 32768) {
            job.Cancel();
            blocksAtCancel = inner.blocks;
        }
    };
    job.OnEnd = [&](const TJobEnd& e) { end = e; };
    job.Start([&](TJobControl& c) {
        TVcJobLink link(c, server);
        return link.End(model.Run(c, TCheckoutDialog::TOp::CheckOut));
    });
    RunToEnd(job);
    EXPECT_EQ(end.Code, JR_Cancelled);
    EXPECT_EQ(end.Text, "Cancelled");
    ASSERT_GE(blocksAtCancel, 10);
    // The block already in flight may finish, but the loop's next flag check must return.
    EXPECT_LE(inner.blocks - blocksAtCancel, 1);
    EXPECT_EQ(inner.Count("lock 11"), 1);
    EXPECT_EQ(inner.Count("unlock 11"), 1);  // the stopped file's lock is given back
    EXPECT_EQ(inner.Count("lock 12"), 0);    // the rest are not started
    ASSERT_FALSE(monitor.rows.empty());
    EXPECT_EQ(monitor.rows[0].text, "Cancelled");
}

TEST_F(VcJobTest, BatchDownloadHooksRunOnTheOwnerThreadInOrder) {
    TBatchDownload run(server, monitor, 1, &opener);
    run.Init({"11", "12"}, {"a/one.txt", "two.txt"});
    std::vector<std::string> events;
    Threads hooks;
    run.OnFileStart = [&](size_t i, const std::string&) {
        hooks.Note();
        events.push_back("start " + std::to_string(i));
    };
    // The done hook's second argument counts from 1, while the start hook's index counts from 0,
    // as the expected events show.
    run.OnFileDone = [&](size_t, size_t i, const std::string&) {
        hooks.Note();
        events.push_back("done " + std::to_string(i));
    };
    const std::string target = box.Root() + "/dl/";
    TJob job(owner);
    TBatchDownload::TResult result;
    job.Start([&](TJobControl& c) {
        TVcJobLink link(c, server);
        result = run.Run(c, target, true);
        // The job reports success only if no file failed.
        return link.End(result.Failed == 0);
    });
    RunToEnd(job);
    EXPECT_EQ(result.Succeeded, 2);
    EXPECT_TRUE(hooks.Only(std::this_thread::get_id()));
    EXPECT_TRUE(monitor.on.Only(std::this_thread::get_id()));
    EXPECT_TRUE(opener.on.Only(std::this_thread::get_id()));
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "done 1", "start 1", "done 2"}));
    // "a/one.txt" lands directly in the target, so only the last name component is used.
    EXPECT_EQ(test::ReadFile(target + "one.txt"), "one");
}

}  // namespace
}  // namespace zt
