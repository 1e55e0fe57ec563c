// TVcServer over the protocol client: each instance owns one TRobotTcpClient (each command opens
// and closes its own connection) made from the given settings. Commands that raise are caught
// here; their error text becomes GetLastError().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/owner_executor.h"
#include "protocol/robot_client.h"
#include "vc/vc_server.h"

namespace zt {

class TRobotVcServer : public TVcServer {
public:
    explicit TRobotVcServer(const TRobotClientSettings& settings);
    ~TRobotVcServer() override;

    TRobotTcpClient& Client() { return *FClient; }

    std::string GetServerPath(bool isFolder, int64_t key) override;
    int LockFile(int64_t key) override;
    int UnLockFile(bool isCancel, int64_t key) override;
    bool GetLastModifyTime(int64_t key, TDateTime& out) override;
    int CanDownloadFile(int64_t key) override;
    int IsInWriteAudit(int64_t key) override;
    int DownloadFile(const std::string& localPath, const std::string& cond, int64_t key) override;
    int UploadFile2(const std::string& localPath, const std::string& cond, int64_t key) override;
    int UploadFile(int32_t ownerId, int64_t folderId, const std::string& localPath, int64_t& newKey) override;
    std::string GetFolderFiles(int32_t ownerId, int64_t folderId) override;
    std::string GetNewVer(int32_t ownerId, bool includeSub, int64_t folderId) override;
    std::string GetLastError() override;

private:
    class TTransferScope;
    std::unique_ptr<TRobotTcpClient> FClient;
    std::string FOwnError;  // the error of a call that raised
};

// The settings of the global settings store with the read timeout of version-control clients.
TRobotClientSettings VcClientSettings(int readTimeoutMs = 120000);

class TJob;
// Asks the server for a folder's path (its path reply) on a job of its own and returns the job,
// started: apply gets the reply on the owner's thread, empty when the server did not answer. The
// work holds copies only, so a window that goes may abandon the job instead of waiting for it.
std::unique_ptr<TJob> StartFolderPathJob(OwnerExecutor& owner, const std::string& name,
                                         const TRobotClientSettings& settings, int64_t folderId,
                                         std::function<void(const std::string& reply)> apply);

}  // namespace zt
