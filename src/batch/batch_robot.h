// The batch worker's server operations over the real protocol client: every call makes a fresh
// TRobotTcpClient from the server parameters and frees it afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "batch/batch_remote.h"

namespace zt {

class TRobotTcpClient;
class TConnectionPool;

// Spare connections kept open ahead of need for a task with n files in flight.
int PoolSparesFor(int filesInFlight);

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
// says how many files it has in flight); every other command connects itself.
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
    bool GetDownloadFiles(const std::string& cond, std::string& fileTxt, std::string& errorTxt, std::string& folderInfo,
                          std::string& failText) override;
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
    TFileTypeArray FTypes;  // the types asked along with the size, for the next GetFileType
    bool FHaveTypes = false;
};

}  // namespace zt
