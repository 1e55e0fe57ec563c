// The server operations a batch worker needs, behind a small interface so that the worker can be
// driven by a scripted server in tests. The real implementation (TRobotBatchRemote) makes a fresh
// protocol client for every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/filetype.h"
#include "common/tidyfile.h"

namespace zt {

// Hooks of one transfer: progress (file size, bytes done), file done, after every block, and the
// stop flag (1 asks the transfer to stop).
struct TTransferHooks {
    std::function<void(int64_t all, int64_t done)> OnTransmitState;
    std::function<void(int64_t all, int64_t done)> OnTransmitOver;
    std::function<void()> OnWorkEx;
    std::atomic<int32_t>* PIsBreak = nullptr;
};

class TBatchRemote {
public:
    virtual ~TBatchRemote() = default;
    // Largest upload in megabytes; 200 when the query fails.
    virtual int64_t GetMaxFileSize() = 0;
    // The type codes the server accepts; false when the query failed.
    virtual bool GetFileType(TFileTypeArray& types) = 0;
    // Result code of the upload; newKey the stored document's key; errorText the client's last error.
    virtual uint8_t UploadFile(int32_t destOwnerId, const std::string& subFolderName, int64_t& newKey,
                               const TTidyFile& file, int64_t destFolderId, const TTransferHooks& hooks,
                               std::string& errorText) = 0;
    virtual void UpdateFileExtInfo(const std::string& fieldAndValue, int64_t fileKey) = 0;
    // Command 41: creates the folders (relative, "\"-separated, each ending in "\") under the target.
    virtual void CreateFolders(int32_t ownerId, int64_t folderId, const std::vector<std::string>& folders) = 0;
    // Command 74 with an empty key.
    virtual void SendFileMsg(int32_t ownerId) = 0;
    // Command 66 with the task text, each file line handed to onFileLine as it arrives; false (and
    // failText) when the request failed, perhaps after some lines were handed out.
    virtual bool GetDownloadFiles(const std::string& cond, const std::function<void(std::string_view)>& onFileLine,
                                  std::string& errorTxt, std::string& folderInfo, std::string& failText) = 0;
    // keepClientNewFile: the download that first checks that the server's copy is not older
    // (code 52 otherwise); else a download that replaces the local file.
    virtual uint8_t DownloadFile(const std::string& localPath, bool keepClientNewFile, int64_t fileKey,
                                 const TTransferHooks& hooks, std::string& errorText) = 0;
    // The message of a result code in the worker's language.
    virtual std::string CodeText(int code) = 0;
    // The most files the worker may have in flight from now on: the remote may keep connections
    // open ahead of need for them.
    virtual void SetFilesInFlight(int) {}
    // Signs of strain met outside a file's result so far (a connection opened ahead that was refused,
    // reset or timed out); the worker backs off when the count grows.
    virtual int64_t StrainCount() { return 0; }
};

}  // namespace zt
