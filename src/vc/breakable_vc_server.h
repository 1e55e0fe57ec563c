// The server calls of version control, latest versions and batch download with the transfer
// progress and Cancel of the inner port (vc_server.h), plus the rules of a cancelled operation:
// once Cancel is pressed the running transfer stops after its current block and counts as failed
// (a stopped download is never a success), and later transfers and locks are not started; unlocks
// still run, so a cancelled check-out gives its lock back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "protocol/robot_client.h"
#include "protocol/transfer_progress.h"
#include "vc/robot_vc_server.h"

namespace zt {

class TBreakableVcServer : public TVcServer {
public:
    TBreakableVcServer(const TRobotClientSettings& settings, int language);
    // Over any other implementation (tests); no progress is reported then.
    TBreakableVcServer(TVcServer& inner, int language);
    ~TBreakableVcServer() override;

    // Progress of the running transfer: total and done bytes.
    std::function<void(int64_t all, int64_t done)> OnProgress;
    // A transfer starts: the local path it reads or writes.
    std::function<void(const std::string& localPath)> OnTransferStart;

    void Break() { FTransfer.Cancel(); }
    bool IsBroken() const { return FTransfer.Cancelled(); }
    void ResetBreak() { FTransfer.Reset(); }
    // The text a cancelled call reports.
    const std::string& CancelledText() const { return FCancelledText; }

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
    bool Cancelled();  // true (and the cancel text becomes the error) when the flag is set
    template <class F>
    int Transfer(const std::string& localPath, F&& call);

    std::unique_ptr<TRobotVcServer> FOwn;
    TVcServer& FInner;
    void Hook();
    TTransferProgress FTransfer;  // the inner port's progress and break flag
    bool FCancelled = false;
    int64_t FSkippedLock = -1;
    std::string FCancelledText;
};

}  // namespace zt
