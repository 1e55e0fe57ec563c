// The server calls that check-out, check-in, the difference view, latest versions and batch
// download make. The production implementation runs each call on a TRobotTcpClient created from the
// settings; tests script it.
#pragma once

#include <cstdint>
#include <string>

#include "common/datetime.h"
#include "protocol/transfer_progress.h"

namespace zt {

class TVcServer {
public:
    virtual ~TVcServer() = default;
    // Command 78: the whole reply (tags "PathStr" and "PathIdStr"); empty when the call failed.
    virtual std::string GetServerPath(bool isFolder, int64_t key) = 0;
    // Command 76: 1 locked (checked out), 14 locked by someone else, other codes refused; 0 failed.
    virtual int LockFile(int64_t key) = 0;
    // Command 75: 1 unlocked.
    virtual int UnLockFile(bool isCancel, int64_t key) = 0;
    // Command 77: the server's modification time; false when the reply is empty or malformed.
    virtual bool GetLastModifyTime(int64_t key, TDateTime& out) = 0;
    // Command 51: 10 download allowed.
    virtual int CanDownloadFile(int64_t key) = 0;
    // Command 46: 1 the document waits for approval of a change; 0 otherwise or on failure.
    virtual int IsInWriteAudit(int64_t key) = 0;
    // File channel 2: 10 downloaded.
    virtual int DownloadFile(const std::string& localPath, const std::string& cond, int64_t key) = 0;
    // File channel 3: a new version of a document; 3 accepted.
    virtual int UploadFile2(const std::string& localPath, const std::string& cond, int64_t key) = 0;
    // File channel 1: a new document from a local file into a server folder; sets newKey.
    virtual int UploadFile(int32_t ownerId, int64_t folderId, const std::string& localPath, int64_t& newKey) = 0;
    // Command 40: the folder's file list text; empty when the call failed.
    virtual std::string GetFolderFiles(int32_t ownerId, int64_t folderId) = 0;
    // Command 63: the latest-version list; empty when the call failed.
    virtual std::string GetNewVer(int32_t ownerId, bool includeSub, int64_t folderId) = 0;
    // The last error text of the client (result-code message or connection error).
    virtual std::string GetLastError() = 0;

    // Progress and Cancel of the transfers run through this port (DownloadFile, UploadFile2,
    // UploadFile): per-block progress, the end of each file, and a Cancel that stops the transfer
    // within one block (protocol/transfer_progress.h); a cancelled transfer returns 0 with the
    // error text saying so. nullptr: none. The caller keeps it alive while it is set.
    void SetProgress(TTransferProgress* progress) { FProgress = progress; }
    TTransferProgress* Progress() const { return FProgress; }
    // Cancel was asked for: an operation over several files stops before the next one.
    bool TransferCancelled() const { return FProgress && FProgress->Cancelled(); }

private:
    TTransferProgress* FProgress = nullptr;
};

// Receives the per-file outcome rows of an operation: the activity monitor, or the difference view
// when the operation was started from it.
class TVcReporter {
public:
    virtual ~TVcReporter() = default;
    virtual void Report(const std::string& name, const std::string& text) = 0;
    // Before an operation starts reporting: show the monitor, bring it to the front and scroll it
    // to its end. The difference view does nothing here.
    virtual void ShowMonitor() {}
    // When an operation has ended: the difference view reloads (message 1164).
    virtual void Refresh() {}
};

}  // namespace zt
