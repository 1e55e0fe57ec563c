// Jobs: where their work runs, what reaches the owner and when, Cancel within one block (also
// while a question is open), and the rate and time left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/language.h"
#include "platform/owner_executor.h"
#include "protocol/job.h"

using namespace zt;
using zt::platform::TQueueExecutor;

namespace {

// Pumps the owner's queue until pred holds (or about five seconds passed).
template <class P>
bool PumpUntil(TQueueExecutor& owner, P pred) {
    for (int i = 0; i < 500 && !pred(); ++i) owner.Pump(10);
    return pred();
}

// A prompter that records on which thread it was asked.
struct RecordingPrompter : Prompter {
    std::thread::id AskedOn;
    int Asked = 0;
    void Info(const std::string&, const std::string&) override { AskedOn = std::this_thread::get_id(); }
    void Error(const std::string&, const std::string&) override {}
    bool YesNo(const std::string&, const std::string&) override {
        AskedOn = std::this_thread::get_id();
        ++Asked;
        return true;
    }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::All; }
};

}  // namespace

TEST(Job, WorkRunsOffTheOwnerThreadAndEveryReportArrivesOnIt) {
    TQueueExecutor owner;
    const auto ownerThread = std::this_thread::get_id();
    TJob job(owner);
    std::thread::id workThread, progressThread, endThread, askThread;
    std::vector<TJobProgress> seen;
    TJobEnd end{99, ""};
    RecordingPrompter prompter;
    job.OnProgress = [&](const TJobProgress& p) {
        progressThread = std::this_thread::get_id();
        seen.push_back(p);
    };
    job.OnEnd = [&](const TJobEnd& e) {
        endThread = std::this_thread::get_id();
        end = e;
    };
    bool answer = false;
    ASSERT_TRUE(job.Start([&](TJobControl& c) {
        workThread = std::this_thread::get_id();
        c.SetTotals(2, 300);
        c.StartFile("a.txt", 100);
        c.FileBytes(100, 100);
        c.EndFile();
        TJobPrompter ask(c, prompter);
        answer = ask.YesNo("Hint", "Replace b.txt?");
        c.StartFile("b.txt", 200);
        c.Transfer().Block(200, 150);  // the protocol port's block feeds the same progress
        c.EndFile();
        return TJobEnd{3, "accepted"};
    }));
    EXPECT_FALSE(job.Start([](TJobControl&) { return TJobEnd{}; }));  // one run at a time
    ASSERT_TRUE(PumpUntil(owner, [&] { return !job.Running(); }));

    EXPECT_NE(workThread, ownerThread);
    EXPECT_EQ(progressThread, ownerThread);
    EXPECT_EQ(endThread, ownerThread);
    EXPECT_EQ(prompter.AskedOn, ownerThread);
    EXPECT_TRUE(answer);
    EXPECT_EQ(end.Code, 3);
    EXPECT_EQ(end.Text, "accepted");
    ASSERT_FALSE(seen.empty());
    const TJobProgress& last = seen.back();  // delivered before the end, with the final values
    EXPECT_EQ(last.FilesDone, 2);
    EXPECT_EQ(last.FilesTotal, 2);
    EXPECT_EQ(last.BytesDone, 250);  // the second file stopped at 150 of 200
    EXPECT_EQ(last.BytesTotal, 300);
    EXPECT_EQ(last.Current, "b.txt");
    EXPECT_EQ(job.Progress().BytesDone, 250);
}

TEST(Job, AnExceptionOfTheWorkEndsTheJobWithItsText) {
    TQueueExecutor owner;
    TJob job(owner);
    TJobEnd end;
    job.OnEnd = [&](const TJobEnd& e) { end = e; };
    job.Start([](TJobControl&) -> TJobEnd { throw std::runtime_error("disk full"); });
    ASSERT_TRUE(PumpUntil(owner, [&] { return !job.Running(); }));
    EXPECT_EQ(end.Code, JR_Crashed);
    EXPECT_EQ(end.Text, "disk full");
    // The job can run again.
    EXPECT_TRUE(job.Start([](TJobControl&) { return TJobEnd{JR_Ok, "again"}; }));
    ASSERT_TRUE(PumpUntil(owner, [&] { return !job.Running(); }));
    EXPECT_EQ(end.Text, "again");
}

// A transfer as the protocol client runs it: one block at a time, the break flag read per block.
TEST(Job, CancelStopsTheTransferWithinOneBlock) {
    TQueueExecutor owner;
    TJob job(owner);
    std::atomic<int> blocks{0};
    std::atomic<int> blocksAtCancel{-1};
    TJobEnd end;
    job.OnProgress = [&](const TJobProgress& p) {
        if (p.CurrentDone >= 3 * 32768 && blocksAtCancel < 0) {
            blocksAtCancel = blocks.load();
            job.Cancel();
        }
    };
    job.OnEnd = [&](const TJobEnd& e) { end = e; };
    job.Start([&](TJobControl& c) {
        TTransferProgress& port = c.Transfer();
        const int64_t size = int64_t(1) << 30;
        c.StartFile("large.bin", size);
        for (int64_t done = 0; done < size; done += 32768) {
            if (port.Break.load() == 1) return TJobEnd{JR_Cancelled, "Cancelled"};
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++blocks;
            port.Block(size, done + 32768);
        }
        return TJobEnd{};
    });
    ASSERT_TRUE(PumpUntil(owner, [&] { return !job.Running(); }));
    EXPECT_EQ(end.Code, JR_Cancelled);
    ASSERT_GE(blocksAtCancel.load(), 3);
    EXPECT_LE(blocks.load() - blocksAtCancel.load(), 1);  // at most the block already in flight
}

// The job waits for an answer the owner has not given yet: Cancel (from the owner, or the job
// going away) ends the wait with the question's cancel value, and the question is never asked.
TEST(Job, CancelEndsTheWaitForAnOpenQuestion) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        TQueueExecutor owner;
        RecordingPrompter prompter;
        std::atomic<int> answer{-1};
        std::atomic<bool> asking{false};
        TJobEnd end{99, ""};
        {
            TJob job(owner);
            job.OnEnd = [&](const TJobEnd& e) { end = e; };
            job.Start([&](TJobControl& c) {
                TJobPrompter ask(c, prompter);
                asking = true;
                answer = ask.YesNo("Hint", "Continue?") ? 1 : 0;
                return TJobEnd{c.Cancelled() ? JR_Cancelled : JR_Ok, ""};
            });
            while (!asking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(answer.load(), -1);  // waiting for the owner
            if (!destroy) {
                job.Cancel();
                while (answer.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(PumpUntil(owner, [&] { return !job.Running(); }));
                EXPECT_EQ(end.Code, JR_Cancelled);
            }
        }
        EXPECT_EQ(answer.load(), 0);
        owner.Pump(0);
        EXPECT_EQ(prompter.Asked, 0);
        if (destroy) {
            EXPECT_EQ(end.Code, 99);  // a job destroyed before its end reports nothing
        }
    }
}

// Abandon: the owner does not wait for work that cannot hear the stop flag (a request waiting on a
// server); the owner and its executor may then go, and what the work hands over later reaches
// nothing (a sanitised build shows any touch of the executor gone).
TEST(Job, AbandonedWorkEndsOnItsOwnAndNeverReachesTheOwner) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    bool ended = false, progressed = false;
    {
        auto owner = std::make_unique<TQueueExecutor>();
        TJob job(*owner);
        job.OnEnd = [&](const TJobEnd&) { ended = true; };
        job.OnProgress = [&](const TJobProgress&) { progressed = true; };
        ASSERT_TRUE(job.Start([release, stopped, done](TJobControl& c) {
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *stopped = c.Cancelled();
            c.SetPhase("late");
            c.Post([] {});
            *done = true;
            return TJobEnd{};
        }));
        job.Abandon();
        EXPECT_FALSE(job.Running());
        owner->Pump(0);
        owner.reset();  // the owner goes while the work still runs
    }
    *release = true;
    while (!done->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its end is handed over (to nothing)
    EXPECT_TRUE(stopped->load());
    EXPECT_FALSE(ended);
    EXPECT_FALSE(progressed);
}

TEST(Job, RateIsSmoothedAndGivesTheTimeLeft) {
    struct Sample {
        double time;
        int64_t bytes;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        double rate;
        int64_t remaining;
        double left;
    };
    const Case cases[] = {
        {"no sample yet", {}, 0, 100, -1},
        {"one sample gives no rate", {{0, 0}}, 0, 100, -1},
        {"steady 1000 B/s", {{0, 0}, {1, 1000}, {2, 2000}}, 1000, 5000, 5},
        {"samples closer than a step are skipped", {{0, 0}, {0.1, 900}, {1, 1000}}, 1000, 1000, 1},
        {"a jump is smoothed", {{0, 0}, {1, 1000}, {2, 11000}}, 0.7 * 1000 + 0.3 * 10000, 0, 0},
        {"a stall lowers the rate without going to zero", {{0, 0}, {1, 1000}, {2, 1000}}, 700, 700, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRateMeter m;
        for (const Sample& s : c.samples) m.Sample(s.time, s.bytes);
        EXPECT_DOUBLE_EQ(m.Rate(), c.rate);
        EXPECT_DOUBLE_EQ(m.SecondsLeft(c.remaining), c.left);
    }
}

TEST(Job, RateTextBesideTheBar) {
    struct Case {
        double rate, left;
        int language;
        const char* text;
    };
    const Case cases[] = {
        {0, 10, HSL_ENG, ""},
        {512, -1, HSL_ENG, "512 B/s"},
        {1.5 * 1024 * 1024, 42, HSL_ENG, "1.5 MB/s, 0:42 left"},
        {2048, 3725, HSL_ENG, "2.0 KB/s, 1:02:05 left"},
        {1.5 * 1024 * 1024, 42, HSL_CN, "1.5 MB/秒，剩余 0:42"},
    };
    for (const Case& c : cases) {
        TJobProgress p;
        p.Rate = c.rate;
        p.SecondsLeft = c.left;
        EXPECT_EQ(JobRateText(p, c.language), c.text) << c.rate << " " << c.left;
    }
}
