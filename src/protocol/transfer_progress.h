// The per-block progress and break flag of a transfer, as the protocol client reports and reads
// them on the transferring thread. A job owns one (TJobControl::Transfer, protocol/job.h) and hands
// it to the server port it runs (TVcServer::SetProgress and kin): the blocks become the job's
// progress, and the job's Cancel sets the flag, so the transfer stops within one block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zt {

class TTransferProgress {
public:
    // Asks the running transfer, and those after it in the same operation, to stop.
    void Cancel() { Break.store(1); }
    bool Cancelled() const { return Break.load() == 1; }
    // Clears Cancel and the values for the next operation.
    void Reset();

    // Values of the current file, readable from any thread.
    int64_t FileSize() const { return FFileSize.load(); }
    int64_t FileDone() const { return FFileDone.load(); }
    bool FileEnded() const { return FEnded.load(); }

    // Called by the transfer on its own thread.
    void Block(int64_t all, int64_t done);
    void End(int64_t all, int64_t done);

    // The window's hooks, called on the transferring thread: once per block, and when a file's data
    // phase ended.
    std::function<void(int64_t all, int64_t done)> OnBlock;
    std::function<void(int64_t all, int64_t done)> OnEnd;

    // The flag the protocol client reads once per block (1: stop).
    std::atomic<int32_t> Break{0};

private:
    std::atomic<int64_t> FFileSize{0};
    std::atomic<int64_t> FFileDone{0};
    std::atomic<bool> FEnded{false};
};

}  // namespace zt
