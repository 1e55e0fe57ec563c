// Batch tasks against a real ztserver on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "batch/batch_center.h"
#include "batch/batch_robot.h"
#include "common/textfile.h"
#include "cutting_proxy.h"
#include "protocol/frame.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

using namespace zt;
namespace fs = std::filesystem;

namespace {

// The demo data: user "demo" (id 2) and its folder "Projects".
constexpr int32_t kDemoUser = 2;
constexpr int64_t kProjects = 103;

// Parent folders are made first. A nonzero time sets both access and modify time; 0 leaves the
// time the write gave.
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

// Reads raw bytes, so files compare byte for byte with what was written.
std::string Read(const std::string& path) {
    std::string s;
    ReadFileBytes(path, s);
    return s;
}

// Now is moved by the test in day units, driving the centre's schedule. TickMs follows the real
// steady clock, so waits still pass in real time.
class ScriptedClock : public Clock {
public:
    // Atomic so the test thread can move it while the centre reads it.
    std::atomic<double> now{0};
    double Now() override { return now.load(); }
    uint64_t TickMs() override {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
};

// Counts the uploads and downloads that reach the server, by file name.
class CountingRemote : public TRobotBatchRemote {
public:
    using TRobotBatchRemote::TRobotBatchRemote;
    // Transfers of several files in flight call in at once, so the counts are guarded.
    std::mutex m;
    // Keyed by file name alone, so equal names in different folders share a count.
    std::map<std::string, int> uploads, downloads;
    std::vector<int> downloadCodes;
    std::atomic<int> slowMs{0};  // a pause after every block, to watch a transfer in progress
    // When slowMs is set, each block's OnWorkEx hook is wrapped to sleep first and then run the
    // original.
    uint8_t UploadFile(int32_t o, const std::string& s, int64_t& k, const TTidyFile& f, int64_t d,
                       const TTransferHooks& hooks, std::string& e) override {
        TTransferHooks h = hooks;
        if (slowMs > 0)
            h.OnWorkEx = [this, inner = hooks.OnWorkEx] {
                std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
                if (inner) inner();
            };
        uint8_t c = TRobotBatchRemote::UploadFile(o, s, k, f, d, h, e);
        std::lock_guard<std::mutex> l(m);
        // Only an upload whose result is 3 is counted.
        if (c == 3) ++uploads[fs::path(f.Path).filename().string()];
        return c;
    }
    uint8_t DownloadFile(const std::string& p, bool keep, int64_t key, const TTransferHooks& h,
                         std::string& e) override {
        uint8_t c = TRobotBatchRemote::DownloadFile(p, keep, key, h, e);
        std::lock_guard<std::mutex> l(m);
        // Every download result is kept, and only a result of 10 counts the file.
        downloadCodes.push_back(c);
        if (c == 10) ++downloads[fs::path(p).filename().string()];
        return c;
    }
    int Uploads() {
        std::lock_guard<std::mutex> l(m);
        int n = 0;
        for (auto& kv : uploads) n += kv.second;
        return n;
    }
};

class BatchE2E : public ::testing::Test {
protected:
    // The session id from the wire login is what the transfers sign in with. The work folder lies
    // under the sandbox's home.
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        sandbox = std::make_unique<test::ZtClientSandbox>(server);
        test::WireTarget t;
        t.host = server.Host();
        t.port = server.Port();
        session = test::WireLogin(t, "demo", "demo");
        ASSERT_FALSE(session.empty());
        params.Host = server.Host();
        params.Port = server.Port();
        params.UserId = session;
        params.Language = 1;
        remote = std::make_shared<CountingRemote>(params);
        work = sandbox->Home().dir().path() + "/work";
    }
    void TearDown() override { StopCenter(); }
    // The queue is shut down before the centre, and the centre is dropped so the next MakeCenter
    // starts clean.
    void StopCenter() {
        if (!center) return;
        queue->Shutdown();
        center->Shutdown();
        center.reset();
    }
    // Any earlier centre is stopped first. MakeRemote hands out the shared remote, so counts add
    // up over every task of this centre. FilesInFlight is only overridden when maxInFlight is set.
    void MakeCenter(bool onlyTimeCheck = false, Clock* clock = nullptr) {
        StopCenter();
        queue = std::make_unique<platform::TQueueExecutor>();
        TBatchCenterEnv env;
        env.OnlyTimeCheck = onlyTimeCheck;
        env.MakeRemote = [this] { return remote; };
        env.clock = clock;
        env.EndDelaySteps = 0;
        if (maxInFlight > 0) env.FilesInFlight = env.FilesInFlightMax = maxInFlight;
        env.ShowMessage = [this](const std::string& s) { shown.push_back(s); };
        center = std::make_unique<TBatchCenter>(env, *queue);
    }
    // The queue is pumped in slices of 20, checking the predicate after each, until it holds or ms
    // pass.
    bool PumpUntil(const std::function<bool()>& pred, int ms = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            queue->Pump(20);
            if (pred()) return true;
        }
        return false;
    }
    uint8_t St(int32_t id) { return center->Store().GetTask(id).St; }
    // The server starts again on its data folder; a new centre, signed in again, runs task id once more.
    // Signs in as demo on s and points the transfers at it.
    void UseServer(test::ZtServerProcess& s) {
        // Only the port changes, and a fresh remote restarts the counts from zero.
        test::WireTarget target;
        target.host = s.Host();
        target.port = s.Port();
        params.Port = s.Port();
        params.UserId = test::WireLogin(target, "demo", "demo");
        remote = std::make_shared<CountingRemote>(params);
    }
    void RestartServerAndResume(int32_t id) {
        // The same process object starts again on its data folder. The task is first started for
        // all robots, then set to processing.
        ASSERT_TRUE(server.Start()) << server.Error();
        UseServer(server);
        StopCenter();
        MakeCenter();
        center->UMRobotStartAll();
        center->SetTaskState(id, ST_Processing);
    }
    // The destination is demo's Projects. With includeRoot the source folder's own name is kept
    // under it, so a later download lands in dl/Projects/<name>.
    TBatchTransport UploadTask(const std::string& src, bool includeRoot = true) {
        TBatchTransport t;
        InitBatchTransport(t);
        t.DestOwnerId = kDemoUser;
        t.DestFolderId = kProjects;
        t.DestFolderName = "Projects\\";
        t.SourceFolderName = src + "/";
        t.IncludeRootPath = includeRoot;
        return t;
    }
    TBatchTransport DownloadTask(const std::string& dest) {
        TBatchTransport t;
        InitBatchTransport(t);
        t.TranStyle = TS_Download;
        t.SourceOwnerId = kDemoUser;
        t.SourceFolderId = kProjects;
        t.SourceFolderName = "Projects\\";
        t.DestFolderName = dest + "/";
        t.IncludeRootPath = true;
        return t;
    }
    // Waits for the end state and for no run-once work left. EXPECT rather than ASSERT keeps the
    // id returned even on a timeout.
    int32_t RunOnce(const TBatchTransport& t, uint8_t endState = ST_Completed) {
        int32_t id = center->AppendTask(t);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(PumpUntil([&] { return St(id) == endState && center->ActiveRunOnceCount() == 0; }))
            << "state " << int(St(id));
        return id;
    }

    test::ZtServerProcess server{true, false};
    std::unique_ptr<test::ZtClientSandbox> sandbox;
    std::string session, work;
    TBatchServerParams params;
    std::shared_ptr<CountingRemote> remote;
    std::unique_ptr<platform::TQueueExecutor> queue;
    std::unique_ptr<TBatchCenter> center;
    std::vector<std::string> shown;
    int maxInFlight = 0;  // files in flight at most (0: the default)
};

}  // namespace

TEST_F(BatchE2E, FolderTreeUpAndDownAgain) {
    WriteFile(work + "/src/a.txt", "alpha");
    WriteFile(work + "/src/sub/b.txt", "beta");
    WriteFile(work + "/src/sub/deep/c.bin", std::string(200000, 'c'));
    WriteFile(work + "/src/skip.tmp", "filtered out");
    fs::create_directories(work + "/src/emptydir");
    MakeCenter();
    auto up = UploadTask(work + "/src");
    // The type filter admits txt and bin only, so skip.tmp is never sent and three uploads are
    // counted.
    up.Types = {ExtToCode("txt"), ExtToCode("bin")};
    RunOnce(up);
    EXPECT_EQ(remote->Uploads(), 3);
    EXPECT_EQ(remote->uploads.count("skip.tmp"), 0u);

    auto down = DownloadTask(work + "/dl");
    int32_t id = RunOnce(down);
    std::string base = work + "/dl/Projects/src";
    EXPECT_EQ(Read(base + "/a.txt"), "alpha");
    EXPECT_EQ(Read(base + "/sub/b.txt"), "beta");
    EXPECT_EQ(Read(base + "/sub/deep/c.bin"), std::string(200000, 'c'));
    EXPECT_TRUE(fs::is_directory(base + "/emptydir"));  // made on the server by the end of the upload run
    EXPECT_EQ(center->LastErrorLog(id), "");
}

TEST_F(BatchE2E, DownloadsShareConnectionsAndAServerThatClosesEachStillGetsEveryFile) {
    // Forty files of different sizes, each 997 bytes longer than the last and spread over three
    // folders, so a mix-up between files shows in the content.
    constexpr int kFiles = 40;
    auto name = [](int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat"; };
    auto content = [](int i) {
        return std::string(static_cast<size_t>(100 + i * 997), static_cast<char>('a' + i % 26));
    };
    for (int i = 0; i < kFiles; ++i) WriteFile(work + "/many/" + name(i), content(i));
    maxInFlight = 4;
    struct {
        const char* what;
        std::vector<std::string> args;
        bool keeps;
    } const cases[] = {{"server keeps its connections", {}, true},
                       {"server closes after every file", {"--keep-time", "0"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ZtServerOptions o;
        o.extraArgs = c.args;
        // Each case runs its own server; the upload goes to it directly and only the download goes
        // through the proxy.
        test::ZtServerProcess s(o);
        ASSERT_TRUE(s.Start()) << s.Error();
        UseServer(s);
        MakeCenter();
        RunOnce(UploadTask(work + "/many"));
        ASSERT_EQ(remote->Uploads(), kFiles);
        test::CuttingProxy proxy(s.Host(), s.Port());
        // Downloads go through the proxy, which counts connections, by giving a fresh remote its
        // port.
        params.Port = proxy.Port();
        remote = std::make_shared<CountingRemote>(params);
        MakeCenter();
        const std::string dl = work + "/dl-" + (c.keeps ? "keep" : "close");
        const int32_t id = RunOnce(DownloadTask(dl));
        EXPECT_EQ(center->LastErrorLog(id), "");
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Read(dl + "/Projects/many/" + name(i)), content(i)) << name(i);
        for (int code : remote->downloadCodes) EXPECT_EQ(code, 10);
        if (c.keeps) {
            // A keeping server lets files share connections, so fewer than half as many
            // connections as files are needed. A server closing after each file needs at least one
            // per file.
            EXPECT_LT(proxy.Connections(), kFiles / 2);
        } else {
            EXPECT_GE(proxy.Connections(), kFiles);
        }
        StopCenter();
    }
}

TEST_F(BatchE2E, AServerThatCarriesOneExchangePerConnectionCostsTheKeepingNotTheFiles) {
    constexpr int kFiles = 10;
    auto name = [](int i) { return "f" + std::to_string(i) + ".dat"; };
    auto content = [](int i) { return std::string(static_cast<size_t>(300 + i * 4099), static_cast<char>('k' + i)); };
    for (int i = 0; i < kFiles; ++i) WriteFile(work + "/one/" + name(i), content(i));
    maxInFlight = 4;
    struct {
        const char* what;
        int closeAfterMs;
    } const cases[] = {{"closes a moment after the next request came", 50},
                       {"leaves the next request unanswered on an open connection", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ZtServerProcess s;
        ASSERT_TRUE(s.Start()) << s.Error();
        UseServer(s);
        test::CuttingProxy proxy(s.Host(), s.Port());
        // The proxy carries one exchange per connection, keyed on kFileIdLine. The second case
        // never answers the next request instead of closing after 50.
        proxy.OneExchangePerConnection(kFileIdLine, c.closeAfterMs);
        params.Port = proxy.Port();
        // Each phase has a pool of its own that starts out keeping: it meets the server once. A file
        // that waited its whole read timeout would alone take 30 s.
        auto phase = [&](const TBatchTransport& t) {
            remote = std::make_shared<CountingRemote>(params);
            MakeCenter();
            const int refusedBefore = proxy.RefusedRequests();
            const auto start = std::chrono::steady_clock::now();
            const int32_t id = RunOnce(t);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
            EXPECT_EQ(center->LastErrorLog(id), "");
            // Keeping ends at the first refused request: only files already in flight meet one.
            const int refused = proxy.RefusedRequests() - refusedBefore;
            EXPECT_GE(refused, 1);
            // At least one request must be refused, but no more than the files in flight when
            // keeping stopped.
            EXPECT_LE(refused, maxInFlight);
        };
        phase(UploadTask(work + "/one"));
        EXPECT_EQ(remote->Uploads(), kFiles);
        const std::string dl = work + "/dl-one-" + std::to_string(c.closeAfterMs);
        phase(DownloadTask(dl));
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Read(dl + "/Projects/one/" + name(i)), content(i)) << name(i);
        for (int code : remote->downloadCodes) EXPECT_EQ(code, 10);
        StopCenter();
    }
}

TEST_F(BatchE2E, SecondPeriodicRunSendsOnlyChangedFiles) {
    ScriptedClock clock;
    // Days count as whole numbers, so floor less 1 plus 10/24 is yesterday at 10:00. The files are
    // dated half an hour before.
    TDateTime base = std::floor(NowDateTime()) - 1 + 10.0 / 24;  // yesterday 10:00
    clock.now = base;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(work + "/per/" + n, n, base - 0.5 / 24);
    MakeCenter(false, &clock);
    auto t = UploadTask(work + "/per");
    t.TaskCyc = 1.0;
    t.TaskStartTime = 0;
    int32_t id = center->AppendTask(t);
    ASSERT_TRUE(PumpUntil([&] {
        // The first run has sent all three files and the worker waits for its next period.
        return remote->Uploads() == 3 && center->FindWorker(id) && center->FindWorker(id)->TaskState() == ST_Waiting;
    }));
    WriteFile(work + "/per/b.txt", "b changed", base + 0.5 / 24);
    WriteFile(work + "/per/d.txt", "new", base + 0.5 / 24);
    clock.now = base + 1.0 / 24 + 1.0 / 1440;
    ASSERT_TRUE(PumpUntil([&] { return remote->Uploads() == 5; }));
    // The pause gives any extra upload time to show before the counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(remote->Uploads(), 5);
    EXPECT_EQ(remote->uploads["b.txt"], 2);
    EXPECT_EQ(remote->uploads["a.txt"], 1);
    // The changed file is the newest version on the server.
    StopCenter();
    MakeCenter();
    RunOnce(DownloadTask(work + "/dl"));
    EXPECT_EQ(Read(work + "/dl/Projects/per/b.txt"), "b changed");
}

TEST_F(BatchE2E, ExcludedFilesAreNotSent) {
    for (const char* n : {"keep.txt", "drop.txt"}) WriteFile(work + "/ex/" + n, n);
    MakeCenter();
    auto t = UploadTask(work + "/ex");
    // The task is added paused so it cannot run before the exclusions are made.
    t.St = ST_Paused;  // the editor's preview index picks the exclusions first
    int32_t id = center->AppendTask(t);
    TFileIndex preview;
    preview.FTaskId = id;
    preview.Init();
    preview.Load();
    // The index is built for the same task id and filled with every file. Removing drop.txt's
    // entry by its path hash is what keeps the run from sending it.
    preview.AppendFileInfo(TSearchFiles::GetAllFiles(work + "/ex", true));
    int64_t dropKey = 0;
    preview.ListFiles(
        [&](const TTidyFile& f, void*) {
            if (f.Path.find("drop") != std::string::npos) dropKey = f.PathHash;
        },
        nullptr);
    ASSERT_NE(dropKey, 0);
    preview.RemoveFiles({dropKey});
    center->SetTaskState(id, ST_Processing);
    ASSERT_TRUE(PumpUntil([&] { return St(id) == ST_Completed; }));
    EXPECT_EQ(remote->uploads.count("drop.txt"), 0u);
    EXPECT_EQ(remote->uploads["keep.txt"], 1);
}

TEST_F(BatchE2E, DocumentDeletedOnTheServerIsMovedAsideByTheNextDownload) {
    WriteFile(work + "/src/stay.txt", "stays");
    WriteFile(work + "/src/drop.txt", "dropped");
    MakeCenter();
    RunOnce(UploadTask(work + "/src"));
    RunOnce(DownloadTask(work + "/dl"));
    std::string base = work + "/dl/Projects/src/";
    ASSERT_EQ(Read(base + "drop.txt"), "dropped");
    // The administrator deletes drop.txt while the server runs.
    auto docs = test::RunZtServer({"admin", "--data", server.DataDir(), "documents", "list", "demo"});
    std::smatch m;
    // The id is the number that starts the listed line ending in Projects/src/drop.txt.
    ASSERT_TRUE(std::regex_search(docs.out, m, std::regex("\\n(\\d+) [^\\n]*Projects/src/drop\\.txt\\n"))) << docs.out;
    ASSERT_EQ(test::RunZtServer({"admin", "--data", server.DataDir(), "documents", "delete", m[1]}).status, 0);
    RunOnce(DownloadTask(work + "/dl"));
    EXPECT_FALSE(fs::exists(base + "drop.txt"));
    std::string aside;
    // The moved-aside copy is found by the "_kx0" in its new name.
    for (auto& e : fs::directory_iterator(base))
        if (e.path().filename().string().find("_kx0") != std::string::npos) aside = e.path().string();
    ASSERT_FALSE(aside.empty()) << "the local copy was not moved aside";
    EXPECT_EQ(Read(aside), "dropped");
    EXPECT_EQ(Read(base + "stay.txt"), "stays");
}

TEST_F(BatchE2E, DownloadKeepsNewerLocalFilesAndSkipsSameTimes) {
    WriteFile(work + "/src/one.txt", "server one");
    WriteFile(work + "/src/two.txt", "server two");
    WriteFile(work + "/src/three.txt", "server three");
    MakeCenter();
    RunOnce(UploadTask(work + "/src"));
    RunOnce(DownloadTask(work + "/dl"));
    std::string base = work + "/dl/Projects/src/";
    ASSERT_EQ(Read(base + "one.txt"), "server one");
    // one.txt: changed locally and newer; two.txt: other content but the server's time.
    int64_t size;
    TDateTime serverTwo;
    GetLocalFileSizeAndTime(base + "two.txt", size, serverTwo);
    // one.txt gets other content dated an hour ahead; two.txt gets other content with the server's
    // own time.
    WriteFile(base + "one.txt", "local edit", NowDateTime() + 1.0 / 24);
    WriteFile(base + "two.txt", "same time", serverTwo);
    remote->downloads.clear();
    StopCenter();
    // Only the time is compared in this centre, so a file with the same time is skipped whatever
    // its content.
    MakeCenter(/*onlyTimeCheck=*/true);
    RunOnce(DownloadTask(work + "/dl"));
    EXPECT_EQ(Read(base + "one.txt"), "local edit");  // KeepClientNewFile: the server's copy is older
    EXPECT_EQ(Read(base + "two.txt"), "same time");   // OnlyTimeCheck: same time, not transferred
    EXPECT_EQ(remote->downloads.count("two.txt"), 0u);
    // Without KeepClientNewFile the server's copy replaces the local one.
    auto replace = DownloadTask(work + "/dl");
    replace.KeepClientNewFile = false;
    RunOnce(replace);
    EXPECT_EQ(Read(base + "one.txt"), "server one");
}

TEST_F(BatchE2E, ServerGoneResumesTwiceThenStateSix) {
    WriteFile(work + "/gone/x.txt", "x");
    MakeCenter();
    server.Stop();
    int32_t id = center->AppendTask(UploadTask(work + "/gone"));
    // The server is stopped before the task is added, so every connect fails.
    ASSERT_TRUE(PumpUntil([&] { return St(id) == ST_Error; }));
    auto w = center->FindWorker(id);
    ASSERT_NE(w, nullptr);
    // Three failures and suspension, with two "Automatically re-link" lines in the log before the
    // error.
    EXPECT_EQ(w->CrashErrorCount(), 3);
    EXPECT_TRUE(w->GetSuspendedEx());
    std::string log = w->GetLogText();
    size_t first = log.find("Automatically re-link");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("Automatically re-link", first + 1), std::string::npos);
    // The server comes back: starting the task again finishes it.
    ASSERT_NO_FATAL_FAILURE(RestartServerAndResume(id));
    ASSERT_TRUE(PumpUntil([&] { return St(id) == ST_Completed; }));
    EXPECT_EQ(remote->uploads["x.txt"], 1);
}

namespace {

// Counts the stored files under the data folder's blobs tree. The error_code form makes a missing
// tree count as 0 rather than throw.
int CountBlobs(const std::string& dataDir) {
    int n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dataDir + "/blobs", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) ++n;
    return n;
}

std::string Ztcli() { return std::string(ZT_TEST_BINARY_DIR) + "/src/ztcli"; }

// Each argument is put in single quotes and stderr is merged into the output. The exit status is
// returned, or -1 if popen failed or the child did not exit normally.
int RunZtcli(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string cmd = Ztcli();
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string text;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts "ztcli batch run" with its output in a file.
pid_t StartRun(const std::string& outFile) {
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdout goes to the file and stderr is joined to it. _exit(127) ends the
        // child if execl fails.
        FILE* f = freopen(outFile.c_str(), "w", stdout);
        (void)f;
        dup2(fileno(stdout), 2);
        execl(Ztcli().c_str(), "ztcli", "batch", "run", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace

TEST_F(BatchE2E, ServerKilledMidRunWithSeveralFilesInFlight) {
    const int files = 80;
    for (int i = 0; i < files; ++i)
        WriteFile(work + "/mid/f" + std::to_string(i) + ".dat", std::string(200000, static_cast<char>('a' + i % 26)));
    // With a 2 ms sleep per block the uploads overlap, so the kill lands among several files.
    remote->slowMs = 2;  // uploads overlap and the kill lands among them
    const int before = CountBlobs(server.DataDir());
    MakeCenter();
    int32_t id = center->AppendTask(UploadTask(work + "/mid"));
    // A remote of its own is in use after the restart, so first keeps the counts from before the
    // kill.
    ASSERT_TRUE(PumpUntil([&] { return remote->Uploads() >= 10; }));
    server.Kill();
    ASSERT_TRUE(PumpUntil([&] { return St(id) == ST_Error; }));
    EXPECT_EQ(center->FindWorker(id)->CrashErrorCount(), 3);  // one count per decision, not per lane
    auto first = remote;
    EXPECT_LT(first->Uploads(), files);
    // The server comes back on its data folder: the task ends, no file is lost, none is answered as
    // stored twice (one whose answer the kill cut off is found unchanged), and at most the files in
    // flight at the kill were received twice.
    ASSERT_NO_FATAL_FAILURE(RestartServerAndResume(id));
    ASSERT_TRUE(PumpUntil([&] { return St(id) == ST_Completed; }));
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        // No file is counted as stored by both runs.
        EXPECT_LE(first->uploads[name] + remote->uploads[name], 1) << name;
    }
    const int stored = CountBlobs(server.DataDir()) - before;
    EXPECT_GE(stored, files);
    // Stored files lie between the file count and that count plus the default files in flight,
    // since maxInFlight is 0 here.
    EXPECT_LE(stored, files + kDefaultFilesInFlightMax);
}

TEST_F(BatchE2E, KilledZtcliResumesWithoutResendingOrLosingFiles) {
    // Enough files that the kill after the tenth lands long before the last, with every file in flight,
    // even when the poll below is slow to see the tenth (a loaded machine).
    const int files = 200;
    for (int i = 0; i < files; ++i)
        WriteFile(work + "/kill/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dat",
                  std::string(150000, static_cast<char>('a' + i % 26)));
    std::string out;
    ASSERT_EQ(RunZtcli({"server", server.Host(), std::to_string(server.Port())}, &out), 0) << out;
    ASSERT_EQ(RunZtcli({"login", "demo", "demo"}, &out), 0) << out;
    ASSERT_EQ(
        RunZtcli({"batch", "add-upload", work + "/kill", std::to_string(kDemoUser), std::to_string(kProjects)}, &out),
        0)
        << out;
    // add-upload prints the new task's id on its first line.
    std::string id = out.substr(0, out.find('\n'));
    ASSERT_EQ(RunZtcli({"batch", "list"}, &out), 0);
    EXPECT_NE(out.find(id), std::string::npos);
    int before = CountBlobs(server.DataDir());

    std::string log1 = work + "/run1.txt";
    pid_t pid = StartRun(log1);
    ASSERT_GT(pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        std::string text = Read(log1);
        // The run's progress line shows "] 10/200" once ten files are done.
        if (text.find("] 10/" + std::to_string(files)) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL gives the client no chance to save anything; the second run must rely on what was
    // already stored.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    int mid = CountBlobs(server.DataDir()) - before;
    // The kill came after ten files and before all of them were done.
    EXPECT_GE(mid, 10);
    EXPECT_LT(mid, files);

    std::string log2 = work + "/run2.txt";
    pid = StartRun(log2);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(log2);
    int after = CountBlobs(server.DataDir()) - before;
    EXPECT_GE(after, files);                             // none lost
    EXPECT_LE(after, files + kDefaultFilesInFlightMax);  // at most the files in flight at the kill went twice
    ASSERT_EQ(RunZtcli({"batch", "list"}, &out), 0);
    EXPECT_NE(out.find("Task completed"), std::string::npos) << out;
}

TEST_F(BatchE2E, CtrlCStopsCleanlyAndTheNextRunFinishes) {
    // Enough files that the interrupt lands well before the run could finish, even on a busy machine.
    const int files = 300;
    for (int i = 0; i < files; ++i) WriteFile(work + "/int/f" + std::to_string(i) + ".dat", std::string(20000, 'i'));
    std::string out;
    ASSERT_EQ(RunZtcli({"server", server.Host(), std::to_string(server.Port())}, &out), 0) << out;
    ASSERT_EQ(RunZtcli({"login", "demo", "demo"}, &out), 0) << out;
    ASSERT_EQ(
        RunZtcli({"batch", "add-upload", work + "/int", std::to_string(kDemoUser), std::to_string(kProjects)}, &out),
        0);
    int before = CountBlobs(server.DataDir());
    std::string log1 = work + "/int1.txt";
    pid_t pid = StartRun(log1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end &&
           Read(log1).find("] 5/" + std::to_string(files)) == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // SIGINT must end the run with status 0 and "stopped" in the log, leaving the task unfinished.
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(log1);
    EXPECT_NE(Read(log1).find("stopped"), std::string::npos);
    ASSERT_EQ(RunZtcli({"batch", "list"}, &out), 0);
    EXPECT_EQ(out.find("Task completed"), std::string::npos) << out;
    pid = StartRun(work + "/int2.txt");
    waitpid(pid, &status, 0);
    int after = CountBlobs(server.DataDir()) - before;
    EXPECT_GE(after, files);
    EXPECT_LE(after, files + kDefaultFilesInFlightMax);
}

TEST_F(BatchE2E, PauseInsideATransferHoldsTheBytesAndResumeFinishes) {
    // 24 MiB with each 4 KiB block's first byte set to its block number, which wraps every 256
    // blocks, so a misplaced block changes the content.
    std::string big(24 << 20, '\0');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
    WriteFile(work + "/pause/big.bin", big);
    remote->slowMs = 2;
    MakeCenter();
    int32_t id = center->AppendTask(UploadTask(work + "/pause"));
    auto done = [&] { return center->Snapshot(id).FinishedSize; };
    ASSERT_TRUE(PumpUntil([&] { return done() > 0; }));
    center->SetTaskState(id, ST_Paused);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int64_t held = done();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Two samples 700 ms apart must match: a pause inside a transfer stops the bytes moving.
    EXPECT_EQ(done(), held);
    EXPECT_LT(held, static_cast<int64_t>(big.size()));
    center->SetTaskState(id, ST_Processing);
    ASSERT_TRUE(PumpUntil([&] { return St(id) == ST_Completed; }));
    EXPECT_EQ(remote->uploads["big.bin"], 1);
    StopCenter();
    MakeCenter();
    RunOnce(DownloadTask(work + "/dl"));
    EXPECT_EQ(Read(work + "/dl/Projects/pause/big.bin"), big);
}

// A pause longer than the server waits for a quiet connection: the connections of the files in
// flight are dropped meanwhile. After the resume the task finishes; no file is answered as stored
// twice, and only the files in flight at the pause may be received again.
TEST_F(BatchE2E, PauseLongerThanTheServersPatienceResendsAtMostTheFilesInFlight) {
    server.Stop();
    // A server that waits 400 for a quiet connection; the default server is stopped first.
    test::ZtServerProcess impatient{true, false, 400};
    ASSERT_TRUE(impatient.Start()) << impatient.Error();
    UseServer(impatient);
    const int files = 40;
    for (int i = 0; i < files; ++i)
        WriteFile(work + "/slow/f" + std::to_string(i) + ".dat", std::string(200000, static_cast<char>('a' + i % 26)));
    remote->slowMs = 2;
    const int before = CountBlobs(impatient.DataDir());
    MakeCenter();
    const int32_t id = center->AppendTask(UploadTask(work + "/slow"));
    ASSERT_TRUE(PumpUntil([&] { return remote->Uploads() >= 5; }));
    center->SetTaskState(id, ST_Paused);
    PumpUntil([] { return false; }, 1500);  // three times the server's patience
    center->SetTaskState(id, ST_Processing);
    ASSERT_TRUE(PumpUntil([&] { return St(id) == ST_Completed; })) << "state " << int(St(id));
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        // Each file is counted once, even those in flight when the pause began.
        EXPECT_EQ(remote->uploads[name], 1) << name;
    }
    const int stored = CountBlobs(impatient.DataDir()) - before;
    EXPECT_GE(stored, files);
    EXPECT_LE(stored, files + kDefaultFilesInFlightMax);
    StopCenter();
}
