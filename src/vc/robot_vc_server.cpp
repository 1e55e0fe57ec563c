/*
 * Implements TVcServer over one owned protocol client. Each command wrapper clears FOwnError
 * first, so GetLastError reports the client's own error unless this call raised or a transfer was
 * cancelled. Transfers run inside a TTransferScope, which binds the client's transmit hooks and
 * break flag to the current progress object for one call and unbinds them afterwards.
 * StartFolderPathJob runs a path lookup on a job that builds its own server instance.
 */
#include "vc/robot_vc_server.h"

#include <exception>
#include <initializer_list>
#include <optional>

#include "common/clientconfig.h"
#include "common/hashes.h"
#include "common/tidyfile.h"
#include "common/vocabulary.h"
#include "protocol/job.h"

namespace zt {

TRobotVcServer::TRobotVcServer(const TRobotClientSettings& settings) : FClient(MakeRobotClient(settings)) {
    FClient->SetIsPostMessage(false);
}

TRobotVcServer::~TRobotVcServer() = default;

// The client's transfer hooks follow the port's progress object for one transfer.
class TRobotVcServer::TTransferScope {
public:
    explicit TTransferScope(TRobotVcServer& server) : FServer(server), FClient(*server.FClient) {
        // With no progress object the scope binds nothing, and because FProgress stays null the
        // destructor leaves the client's hooks alone too.
        TTransferProgress* p = server.Progress();
        if (!p) return;
        FProgress = p;
        // The hooks capture the progress pointer; the destructor clears them so the client does
        // not call into this progress object after the transfer.
        FClient.OnTransmitState = [p](TRobotTcpClient&, int64_t all, int64_t done) { p->Block(all, done); };
        FClient.OnTransmitOver = [p](TRobotTcpClient&, int64_t all, int64_t done) { p->End(all, done); };
        // For the length of the transfer the client holds the address of the progress object's
        // Break member.
        FClient.PIsBreak = &p->Break;
    }
    ~TTransferScope() {
        if (!FProgress) return;
        FClient.OnTransmitState = nullptr;
        FClient.OnTransmitOver = nullptr;
        FClient.PIsBreak = nullptr;
    }

    // A transfer stopped by Cancel is a failure, whatever code the server gave before the data
    // phase: the result then becomes 0 and the error text says so.
    int Result(int code, std::initializer_list<int> success) {
        // Example: an upload the user cancelled, for which the client still returned RC_CanUpload,
        // becomes RC_Unknown with the cancel text. A code outside the success list passes through
        // unchanged, and so does any code when nothing was cancelled.
        if (!FProgress || !FProgress->Cancelled()) return code;
        for (int s : success)
            if (code == s) {
                // FOwnError is set here so that GetLastError reports the cancel instead of the
                // client's last error.
                FServer.FOwnError = FClient.Language() == HSL_CN ? "传输已取消" : "Transfer cancelled";
                return RC_Unknown;
            }
        return code;
    }

private:
    TRobotVcServer& FServer;
    TRobotTcpClient& FClient;
    TTransferProgress* FProgress = nullptr;
};

std::string TRobotVcServer::GetServerPath(bool isFolder, int64_t key) {
    // Clearing first makes GetLastError fall back to the client's error for this call.
    FOwnError.clear();
    std::string text;
    FClient->GetServerPath(isFolder, text, key);
    return text;
}

int TRobotVcServer::LockFile(int64_t key) {
    FOwnError.clear();
    return FClient->LockFile(key);
}

int TRobotVcServer::UnLockFile(bool isCancel, int64_t key) {
    FOwnError.clear();
    return FClient->UnLockFile(isCancel, key);
}

bool TRobotVcServer::GetLastModifyTime(int64_t key, TDateTime& out) {
    FOwnError.clear();
    try {
        // This method and the next two catch exceptions; the thrown text becomes FOwnError and the
        // result is false.
        FClient->GetLastModifyTime(out, key);
        return true;
    } catch (const std::exception& e) {
        FOwnError = e.what();
        return false;
    }
}

int TRobotVcServer::CanDownloadFile(int64_t key) {
    FOwnError.clear();
    try {
        return FClient->CanDownloadFile(key);
    } catch (const std::exception& e) {
        FOwnError = e.what();
        // A raise returns 0 and leaves its text in FOwnError.
        return 0;
    }
}

int TRobotVcServer::IsInWriteAudit(int64_t key) {
    FOwnError.clear();
    try {
        return FClient->IsInWriteAudit(key);
    } catch (const std::exception& e) {
        FOwnError = e.what();
        return 0;
    }
}

int TRobotVcServer::DownloadFile(const std::string& localPath, const std::string& cond, int64_t key) {
    FOwnError.clear();
    TTransferScope scope(*this);
    // The scope is built before the client call so the hooks are in place for the whole transfer.
    // Result runs while the scope still lives, so it reads Cancelled before the destructor
    // unbinds.
    return scope.Result(FClient->DownloadFile(localPath, cond, key), {RC_CanDownload});
}

int TRobotVcServer::UploadFile2(const std::string& localPath, const std::string& cond, int64_t key) {
    FOwnError.clear();
    TTransferScope scope(*this);
    // A plain accept and a pending approval both count as success, so either one becomes the
    // cancel error when the user stopped the upload.
    return scope.Result(FClient->UploadFile2(localPath, cond, key), {RC_CanUpload, RC_PendingApproval});
}

int TRobotVcServer::UploadFile(int32_t ownerId, int64_t folderId, const std::string& localPath, int64_t& newKey) {
    FOwnError.clear();
    TTidyFile file = MakeLocalTidyFile(localPath);
    // The file's path hash is the 64-bit name hash of the local path; newKey starts at 0 and is
    // filled by the client call.
    file.PathHash = static_cast<int64_t>(NameHash64(localPath));
    newKey = 0;
    TTransferScope scope(*this);
    return scope.Result(FClient->UploadFile(ownerId, "", newKey, file, folderId), {RC_CanUpload, RC_PendingApproval});
}

std::string TRobotVcServer::GetFolderFiles(int32_t ownerId, int64_t folderId) {
    FOwnError.clear();
    std::string text;
    FClient->GetFolderFilesText(ownerId, folderId, false, text);
    return text;
}

std::string TRobotVcServer::GetNewVer(int32_t ownerId, bool includeSub, int64_t folderId) {
    FOwnError.clear();
    std::string text;
    FClient->GetNewVer(ownerId, includeSub, text, "", folderId);
    return text;
}

// The text of a raised or cancelled call wins; otherwise the client's last error is returned.
std::string TRobotVcServer::GetLastError() { return FOwnError.empty() ? FClient->GetLastError() : FOwnError; }

TRobotClientSettings VcClientSettings(int readTimeoutMs) {
    // Starts from the global configuration's client settings and overrides only the read timeout.
    TRobotClientSettings s = RobotClientSettings(ClientConfig());
    s.ReadTimeout = readTimeoutMs;
    return s;
}

std::unique_ptr<TJob> StartFolderPathJob(OwnerExecutor& owner, const std::string& name,
                                         const TRobotClientSettings& settings, int64_t folderId,
                                         std::function<void(const std::string& reply)> apply) {
    // The reply lives in a shared string so that both the work on the job's thread and OnEnd reach
    // it without touching the caller's objects.
    auto reply = std::make_shared<std::string>();
    auto job = std::make_unique<TJob>(owner);
    job->Name = name;
    // A job that did not end Ok hands apply an empty string, so to apply a failure looks the same
    // as an empty path.
    job->OnEnd = [reply, apply = std::move(apply)](const TJobEnd& end) { apply(end.Ok() ? *reply : std::string()); };
    job->Start([reply, settings, folderId](TJobControl&) {
        // Each job builds a fresh server from copied settings, so its client is shared with no
        // other thread.
        TRobotVcServer server(settings);
        *reply = server.GetServerPath(true, folderId);
        return TJobEnd{};
    });
    return job;
}

}  // namespace zt
