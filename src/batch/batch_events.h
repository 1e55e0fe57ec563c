// What the batch engine tells the outside, in its own words: the worker's events to its centre, the
// centre's hooks for its owner (a window, ztcli), and the value snapshot of a task that windows
// poll. Events carry the task number and copied values, never a worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "batch/batch_transport.h"

namespace zt {

// A worker's events. The worker hands each one to the owner executor, so they arrive on the
// centre's thread, in the order the worker raised them.
class TBatchWorkerEvents {
public:
    virtual ~TBatchWorkerEvents() = default;
    virtual void FileStarted(int32_t taskId, const std::string& path) = 0;
    virtual void LogLine(int32_t taskId, const std::string& line) = 0;
    // A file was recorded as done: finished of all files of the run.
    virtual void FilesDone(int32_t taskId, int64_t finished, int64_t all) = 0;
    // A transfer failed with lastCode; the worker waits for the centre's decision.
    virtual void TaskError(int32_t taskId, int32_t lastCode) = 0;
    // The run is over; the worker waits until this has been handled (or it is stopped).
    virtual void RunOver(int32_t taskId) = 0;
    // The server refused a bulk download.
    virtual void BulkDownloadRefused(int32_t taskId) = 0;
};

// A task's values as a window shows them. Copied under the worker's locks: safe to read from any
// thread while the worker runs.
struct TBatchTaskSnapshot {
    int32_t TaskId = 0;
    uint8_t State = ST_Unknown;
    bool Running = false;       // the worker's thread is alive
    bool Paused = false;        // the worker is suspended
    int64_t AllCount = 0;       // files of the run
    int64_t FinishedCount = 0;  // files done in the run
    int64_t FinishedSize = 0;   // bytes done, the file in flight included
    double Rate = 0;            // KiB per second since the run (re)started
    double Scale = 0;           // share of the run's bytes done, 0 to about 1
    int64_t FileSize = 0;       // the file in transfer (or the last one done): its size
    int64_t FileDone = 0;       // and its bytes moved so far
    std::string LastLogLine;
};

// The hooks of the centre's owner, given when the centre is built and called on the owner's
// thread. Any of them may be empty.
struct TBatchCenterHooks {
    std::function<void(int32_t id, const std::string& path)> OnFileStarted;
    std::function<void(int32_t id, const std::string& line)> OnLogLine;
    std::function<void(int32_t id, int64_t finished, int64_t all)> OnFilesDone;
    // After an error or the end of a run changed a task's state.
    std::function<void(int32_t id)> OnTaskChanged;
};

}  // namespace zt
