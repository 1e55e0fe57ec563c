// A worker process killed in the middle of a run, with several files in flight: the next run resumes
// without sending again what was recorded as sent, and without losing any file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "batch/batch_center.h"
#include "fake_remote.h"
#include "temp_env.h"

using namespace zt;
namespace fs = std::filesystem;

namespace {

// Uploads append the file name to a journal of their own; the uploads after the first `stallAfter`
// never return.
class RecordingRemote : public test::FakeRemote {
public:
    // A negative stallAfter turns the stall off: count_ is only incremented when stallAfter_ is at
    // least zero, so with -1 every upload records and returns.
    RecordingRemote(std::string record, int stallAfter) : record_(std::move(record)), stallAfter_(stallAfter) {}
    uint8_t UploadFile(int32_t, const std::string&, int64_t& newKey, const TTidyFile& f, int64_t, const TTransferHooks&,
                       std::string& err) override {
        // With stallAfter 5, calls 0 to 4 pass and call 5 and every later one sleeps forever, so a
        // killed run has exactly five recorded names.
        if (stallAfter_ >= 0 && count_++ >= stallAfter_)
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        {
            std::lock_guard<std::mutex> l(m_);
            // The file is reopened in append mode and flushed for each name, so the parent process
            // sees each line as soon as the upload returns; the mutex keeps lines from concurrent
            // uploads whole.
            std::ofstream(record_, std::ios::app) << fs::path(f.Path).filename().string() << "\n" << std::flush;
        }
        // Keys start at 1 and grow with each upload that returns.
        newKey = ++key_;
        err.clear();
        return 3;
    }

private:
    std::string record_;
    int stallAfter_;
    std::mutex m_;
    std::atomic<int> count_{0};
    std::atomic<int64_t> key_{0};
};

// Blank lines are skipped, and a file that does not exist yet reads as no lines.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// A nonzero addTaskFrom appends a new upload task for src; zero instead resumes whatever the store
// file already holds, as a restart does.
int RunCenter(const std::string& store, const std::string& index, std::shared_ptr<TBatchRemote> remote,
              int32_t addTaskFrom, const std::string& src) {
    platform::TQueueExecutor queue;
    TBatchCenterEnv env;
    env.MakeRemote = [remote] { return remote; };
    env.StoreFile = store;
    env.IndexFolder = index;
    env.EndDelaySteps = 0;
    TBatchCenter center(env, queue);
    if (addTaskFrom) {
        TBatchTransport t;
        InitBatchTransport(t);
        t.DestOwnerId = 100001;
        t.DestFolderId = 1;
        t.SourceFolderName = src;
        center.AppendTask(t);
    } else {
        center.UMRobotStartAll();
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (center.ActiveRunOnceCount() > 0 && std::chrono::steady_clock::now() < end) queue.Pump(50);
    queue.Shutdown();
    center.Shutdown();
    // Returns the state of the first stored task, or -1 when the store holds none.
    return center.Store().GetAllTask().empty() ? -1 : center.Store().GetAllTask()[0].St;
}

}  // namespace

TEST(BatchCrash, KilledWorkerResumesWithoutResendingOrLosingFiles) {
    test::TempHome home;
    std::string src = home.dir().file("src") + "/";
    // Ten files spread over d0, d1 and d2 (i % 3); their names f0 to f9 are unique across folders,
    // so the file name alone identifies each one in the journals.
    for (int i = 0; i < 10; ++i) {
        fs::create_directories(src + "d" + std::to_string(i % 3));
        std::ofstream(src + "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt") << "file " << i;
    }
    std::string store = home.dir().file("btr.sys"), index = home.dir().file("index");
    std::string first = home.dir().file("first.txt"), second = home.dir().file("second.txt");

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RunCenter(store, index, std::make_shared<RecordingRemote>(first, 5), 1, src);
        // _exit leaves the child without running the test framework's exit handlers, which belong
        // to the parent.
        _exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the five uploads that return, for at most 20 seconds.
    while (ReadLines(first).size() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the sixth upload is under way
    // SIGKILL gives the worker no chance to save anything, and waitpid reaps the child before the
    // store is read again.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(ReadLines(first).size(), 5u);

    // The second run never stalls and starts from the store alone, so it must finish the task from
    // what the first run recorded.
    EXPECT_EQ(RunCenter(store, index, std::make_shared<RecordingRemote>(second, -1), 0, src), ST_Completed);
    auto a = ReadLines(first), b = ReadLines(second);
    std::multiset<std::string> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    // The first run sent five files, so the resumed run must send exactly the other five.
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 10u);  // none lost
    EXPECT_EQ(all.size(), 10u);                                            // none sent twice
}
