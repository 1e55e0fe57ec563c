// The file index at scale: 1,000,000 entries. Prints the cost of adding (with its journal line),
// loading the journals again, looking keys up, handing files out with their status lines, and the
// resident memory per entry.
//   index_bench [ENTRIES]
#include <malloc.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "batch/file_index.h"

using namespace zt;
using Clock = std::chrono::steady_clock;

namespace {

// Process CPU time, so that figures do not depend on how busy the machine is; wall time beside it.
struct Stamp {
    Clock::time_point wall = Clock::now();
    std::clock_t cpu = std::clock();
};
double Cpu(const Stamp& a, const Stamp& b) { return static_cast<double>(b.cpu - a.cpu) / CLOCKS_PER_SEC; }
double Wall(const Stamp& a, const Stamp& b) { return std::chrono::duration<double>(b.wall - a.wall).count(); }

// Small blocks from the heap plus large ones the allocator maps directly.
size_t HeapBytes() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::string dir = std::filesystem::temp_directory_path().string() + "/zt-index-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::mt19937_64 rng(42);
    std::vector<int64_t> keys(n);
    for (auto& k : keys) k = static_cast<int64_t>(rng() >> 2) + 1;

    // Add: a server entry per key, each with its path-file line.
    Stamp t0;
    {
        TFileIndex idx;
        idx.FTaskId = 1;
        idx.Init(dir);
        idx.Load();
        TTidyFile f{};
        for (int i = 0; i < n; ++i) {
            f.PathHash = keys[i];
            f.Size = 1000 + i;
            f.ModifyDT = 45000.5;
            f.Path =
                "\\Projects\\2024\\folder" + std::to_string(i % 1000) + "\\document-" + std::to_string(i) + ".docx";
            idx.AppendFileInfoEx(f);
        }
    }
    Stamp t1;
    // Load: best of three (wall and CPU each; a load starts from an empty index), the last load's
    // index kept for the steps below.
    size_t heap0 = HeapBytes(), heap1 = 0;
    double loadCpu = 1e9, loadWall = 1e9;
    TFileIndex idx;
    idx.FTaskId = 1;
    idx.Init(dir);
    for (int round = 0; round < 3; ++round) {
        Stamp t2;
        idx.Load();
        Stamp t3;
        loadCpu = std::min(loadCpu, Cpu(t2, t3));
        loadWall = std::min(loadWall, Wall(t2, t3));
        heap1 = HeapBytes();
    }

    // Lookup.
    std::shuffle(keys.begin(), keys.end(), rng);
    TTidyFile out;
    int found = 0;
    Stamp t4;
    for (int i = 0; i < n; ++i) found += idx.Find(keys[i], out);
    Stamp t5;

    // Hand out and record as transferred (one status line each), for a tenth of the entries.
    int m = n / 10;
    Stamp t6;
    for (int i = 0; i < m; ++i) {
        TTidyFile f = idx.GetTidyFile(0);
        idx.UpdateState(100, f.PathHash);
    }
    Stamp t7;
    uintmax_t pathBytes = std::filesystem::file_size(idx.Path_FileName);

    std::printf("entries                 %d (found %d)\n", n, found);
    std::printf("                        cpu (wall)\n");
    std::printf("add + journal line      %.2f us/entry (%.2f)\n", Cpu(t0, t1) * 1e6 / n, Wall(t0, t1) * 1e6 / n);
    std::printf("load (best of 3)        %.2f s (%.2f s), path file %.1f MB\n", loadCpu, loadWall,
                pathBytes / 1048576.0);
    std::printf("lookup                  %.3f us/key (%.3f)\n", Cpu(t4, t5) * 1e6 / n, Wall(t4, t5) * 1e6 / n);
    std::printf("hand-out + status line  %.2f us/file (%.2f)\n", Cpu(t6, t7) * 1e6 / m, Wall(t6, t7) * 1e6 / m);
    std::printf("memory                  %.0f bytes/entry (heap, paths of ~45 characters included)\n",
                (static_cast<double>(heap1) - static_cast<double>(heap0)) / n);
    idx.Clear();
    std::filesystem::remove_all(dir);
    return 0;
}
