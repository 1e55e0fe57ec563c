// Progress and Cancel of a synchronous transfer that a window runs (check-out, check-in, latest
// versions, batch download, single upload and download).
//
// How a window uses it:
//
//   TTransferProgress progress;
//   progress.OnBlock = [&](int64_t all, int64_t done) {
//       bar->setValue(...);                  // on the transferring thread, once per 32 KiB block
//       QCoreApplication::processEvents();   // so that Cancel can be clicked
//   };
//   server.SetProgress(&progress);           // TVcServer (vc/vc_server.h) and its kin
//   cancelButton -> progress.Cancel();       // the transfer stops within one block
//   ... run the operation ...
//   server.SetProgress(nullptr);
//
// While a transfer runs through a port with a progress object, TTransferBusy::Any() is true: the
// main window's timer then skips its polling of web commands (a Cancel's processEvents() would
// otherwise start a second command from inside the first).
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

// The one busy guard of synchronous transfers: alive while a port runs a transfer for a window.
class TTransferBusy {
public:
    TTransferBusy();
    ~TTransferBusy();
    TTransferBusy(const TTransferBusy&) = delete;
    TTransferBusy& operator=(const TTransferBusy&) = delete;
    // True while any guard lives (any thread).
    static bool Any();
};

}  // namespace zt
