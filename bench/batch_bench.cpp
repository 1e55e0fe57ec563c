// Batch upload throughput against ztserver on loopback: 10,000 small files and 10 large files,
// each beside a plain copy of the same tree on the same disk.
//   batch_bench [SMALL_FILES] [LARGE_MB]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "batch/batch_center.h"
#include "batch/batch_robot.h"
#include "protocol/robot_client.h"
#include "ztserver_child.h"

using namespace zt;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Seconds elapsed since t on the steady clock, as a double, so sub-second times keep their
// fraction.
double Since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// Spreads the files over folders d0..d99 by i % 100 and returns files * size as the tree's byte
// count, e.g. 10 files of 64 MiB give 671,088,640.
int64_t MakeTree(const std::string& root, int files, int64_t size) {
    // The block is capped at 1 MiB, so a large file is written in pieces and never held whole; a
    // 2048-byte file is one 2048-byte write.
    std::string block(static_cast<size_t>(std::min<int64_t>(size, 1 << 20)), 'x');
    for (int i = 0; i < files; ++i) {
        std::string dir = root + "/d" + std::to_string(i % 100);
        fs::create_directories(dir);
        std::ofstream out(dir + "/f" + std::to_string(i) + ".dat", std::ios::binary);
        for (int64_t left = size; left > 0; left -= static_cast<int64_t>(block.size())) {
            // The first byte of every block is the file's index cast to char, so neighbouring
            // files hold different bytes.
            block[0] = static_cast<char>(i);
            // The last piece is cut to what is left of the file.
            out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, block.size())));
        }
    }
    return static_cast<int64_t>(files) * size;
}

// Runs one run-once upload task of root into the demo user's "Projects" folder.
double Upload(const TBatchServerParams& params, const std::string& root, const std::string& store) {
    platform::TQueueExecutor queue;
    TBatchCenterEnv env;
    // Each remote the center makes connects with a copy of params.
    env.MakeRemote = [params] { return std::make_shared<TRobotBatchRemote>(params); };
    env.StoreFile = store;
    env.EndDelaySteps = 0;
    TBatchCenter center(env, queue);
    TBatchTransport t;
    InitBatchTransport(t);
    t.DestOwnerId = 2;     // the demo user
    t.DestFolderId = 103;  // its "Projects"
    t.SourceFolderName = root + "/";
    auto start = SteadyClock::now();
    // The task is appended after the clock starts, so its setup counts toward the upload time.
    int32_t id = center.AppendTask(t);
    while (center.ActiveRunOnceCount() > 0) queue.Pump(50);
    double secs = Since(start);
    // A task that did not complete is only reported; its time is still returned and printed.
    if (center.Store().GetTask(id).St != ST_Completed) std::fprintf(stderr, "task %d did not complete\n", id);
    queue.Shutdown();
    center.Shutdown();
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int64_t largeMb = argc > 2 ? std::atoll(argv[2]) : 64;
    // The process id keeps concurrent runs from sharing a folder.
    std::string base = fs::temp_directory_path().string() + "/zt-batch-bench-" + std::to_string(getpid());
    fs::create_directories(base + "/home");
    // HOME and XDG_DATA_HOME point into base, so local files the run writes stay there and go with
    // the final removal.
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/home/.local/share").c_str(), 1);

    int64_t smallBytes = MakeTree(base + "/small", small, 2048);
    // largeMb << 20 is bytes: the default 64 gives 67,108,864 per file.
    int64_t largeBytes = MakeTree(base + "/large", 10, largeMb << 20);

    bench::TZtServerChild server;
    const std::string session = server.StartAndSignIn(base + "/server", "demo");
    if (session.empty()) return 1;
    TBatchServerParams params;
    params.Host = "127.0.0.1";
    params.Port = server.port;
    params.UserId = session;

    auto copyTree = [&](const std::string& from, const std::string& to) {
        auto t = SteadyClock::now();
        fs::copy(from, to, fs::copy_options::recursive);
        return Since(t);
    };
    double copySmall = copyTree(base + "/small", base + "/copy-small");
    double copyLarge = copyTree(base + "/large", base + "/copy-large");
    // Each upload gets its own store file, so the second task does not start from the first one's
    // state.
    double upSmall = Upload(params, base + "/small", base + "/btr-small.sys");
    double upLarge = Upload(params, base + "/large", base + "/btr-large.sys");

    std::printf("%-28s %10s %10s %10s\n", "", "seconds", "files/s", "MB/s");
    auto row = [](const char* what, double s, int files, int64_t bytes) {
        // The MB/s column divides by 1,048,576: 10,000 small files of 2048 bytes make 20,480,000
        // bytes, about 19.5 per run.
        std::printf("%-28s %10.2f %10.0f %10.1f\n", what, s, files / s, bytes / 1048576.0 / s);
    };
    row("batch upload, small files", upSmall, small, smallBytes);
    row("plain copy, small files", copySmall, small, smallBytes);
    row("batch upload, large files", upLarge, 10, largeBytes);
    row("plain copy, large files", copyLarge, 10, largeBytes);
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing; the exit status stays 0.
    fs::remove_all(base, ec);
    return 0;
}
