// The batch worker's server operations over the real protocol client: every call makes a fresh
// TRobotTcpClient from the server parameters and frees it afterwards.
#pragma once

#include <memory>
#include <string>

#include "batch/batch_remote.h"

namespace zt {

class TRobotTcpClient;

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

class TRobotBatchRemote : public TBatchRemote {
public:
    explicit TRobotBatchRemote(TBatchServerParams params) : P(std::move(params)) {}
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

private:
    std::unique_ptr<TRobotTcpClient> Make(int timeoutMs);
    void Hook(TRobotTcpClient& c, const TTransferHooks& hooks);
    TBatchServerParams P;
};

}  // namespace zt
