// The batch worker's server operations over the real protocol client: every call makes a fresh
// TRobotTcpClient from the server parameters and frees it afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "batch/batch_remote.h"

namespace zt {

class TRobotTcpClient;
class TConnectionPool;

// Spare connections kept open ahead of need for a task with n files in flight.
int PoolSparesFor(int filesInFlight);

// Whether plain connections opened ahead pay for themselves (a TLS connect, a handshake, always
// does). A spare costs a hand-off to an opener thread and back; where a file's whole exchange takes
// a moment (a server close by) a connect of one's own costs less, and spares only make both ends
// busier. The gauge follows a running average of the time
// files take: spares are wanted from the start (the link is not known yet) and while the average is
// above kSparesWorthUs; below kSparesRestUs they rest. Any thread.
class TSparesGauge {
public:
    static constexpr int64_t kSparesRestUs = 2000;
    static constexpr int64_t kSparesWorthUs = 4000;
    // One file's exchange took us microseconds; true when the advice changed.
    bool Note(int64_t us);
    bool Worth() const { return FWorth.load(); }

private:
    std::atomic<int64_t> FAverageUs{kSparesWorthUs};
    std::atomic<bool> FWorth{true};
};

struct TBatchServerParams {
    std::string Host;
    int Port = 0;
    bool IsSSL = false;
    std::string UserId;  // the session identity (EncryptUserID)
    int Language = 1;
    int TimeoutOverrideMs = -1;  // replaces every read time-out when set
};

// The parameters from the settings store.
TBatchServerParams BatchServerParamsFromSettings();

// File transfers take their connections from a pool that opens them ahead of need (once the worker
// says how many files it has in flight, and while the gauge finds them worth it); every other
// command connects itself.
class TRobotBatchRemote : public TBatchRemote {
public:
    explicit TRobotBatchRemote(TBatchServerParams params);
    ~TRobotBatchRemote() override;
    int64_t GetMaxFileSize() override;
    bool GetFileType(TFileTypeArray& types) override;
    uint8_t UploadFile(int32_t destOwnerId, const std::string& subFolderName, int64_t& newKey, const TTidyFile& file,
                       int64_t destFolderId, const TTransferHooks& hooks, std::string& errorText) override;
    void UpdateFileExtInfo(const std::string& fieldAndValue, int64_t fileKey) override;
    void CreateFolders(int32_t ownerId, int64_t folderId, const std::vector<std::string>& folders) override;
    void SendFileMsg(int32_t ownerId) override;
    bool GetDownloadFiles(const std::string& cond, const std::function<void(std::string_view)>& onFileLine,
                          std::string& errorTxt, std::string& folderInfo, std::string& failText) override;
    uint8_t DownloadFile(const std::string& localPath, bool keepClientNewFile, int64_t fileKey,
                         const TTransferHooks& hooks, std::string& errorText) override;
    std::string CodeText(int code) override;
    void SetFilesInFlight(int n) override;
    int64_t StrainCount() override;

private:
    std::unique_ptr<TRobotTcpClient> Make(int timeoutMs);
    // Same, taking its connection from the pool when there is one open.
    std::unique_ptr<TRobotTcpClient> MakePooled(int timeoutMs);
    // A client for one file transfer: hooks set, connections from the pool when there is one;
    // moved is set once a block has moved.
    std::unique_ptr<TRobotTcpClient> MakeTransfer(const TTransferHooks& hooks, bool pooled,
                                                  std::shared_ptr<bool> moved);
    // Runs a transfer; one that failed on a connection opened ahead before a byte of the file moved
    // (the server closed it in between) runs once more on a connection of its own.
    uint8_t Transfer(const TTransferHooks& hooks, std::string& errorText,
                     const std::function<uint8_t(TRobotTcpClient&)>& run);
    TBatchServerParams P;
    std::unique_ptr<TConnectionPool> FPool;
    // Tells the pool how many spares to keep: the files in flight, or none while the gauge says rest.
    void ApplySpares();
    TSparesGauge FGauge;
    std::mutex FSparesLock;
    int FInFlight = 0;      // what the worker last said (FSparesLock)
    TFileTypeArray FTypes;  // the types asked along with the size, for the next GetFileType
    bool FHaveTypes = false;
};

}  // namespace zt
