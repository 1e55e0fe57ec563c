/*
 * Wraps another TVcServer and adds cancellation. One transfer-progress object, handed to the inner
 * server, carries both block progress and the break flag. Transfer calls check the flag before and
 * after the inner call and return 0 when it is set, while calls that move no file clear the
 * cancelled state so their own errors show through. That state decides whether GetLastError
 * returns the cancel text or the inner server's error.
 */
#include "vc/breakable_vc_server.h"

namespace zt {

namespace {

// Language 2 gets the Chinese text; any other value gets English.
std::string CancelText(int language) { return language == 2 ? "操作已取消" : "Cancelled"; }

}  // namespace

// FOwn is declared before FInner, so the owned server exists by the time FInner is bound to it.
TBreakableVcServer::TBreakableVcServer(const TRobotClientSettings& settings, int language)
    : FOwn(std::make_unique<TRobotVcServer>(settings)), FInner(*FOwn), FCancelledText(CancelText(language)) {
    Hook();
}

TBreakableVcServer::TBreakableVcServer(TVcServer& inner, int language)
    : FInner(inner), FCancelledText(CancelText(language)) {
    Hook();
}

void TBreakableVcServer::Hook() {
    // OnProgress is read on every block, so it can be set after construction.
    FTransfer.OnBlock = [this](int64_t all, int64_t done) {
        if (OnProgress) OnProgress(all, done);
    };
    FInner.SetProgress(&FTransfer);
}

// Detaches the progress object so the inner server, which may outlive this wrapper, keeps no
// pointer to it.
TBreakableVcServer::~TBreakableVcServer() { FInner.SetProgress(nullptr); }

bool TBreakableVcServer::Cancelled() {
    // Stores the flag, so a cancelled call's GetLastError returns the cancel text.
    FCancelled = IsBroken();
    return FCancelled;
}

template <class F>
int TBreakableVcServer::Transfer(const std::string& localPath, F&& call) {
    // With the flag set, the inner call is not made and OnTransferStart does not fire.
    if (Cancelled()) return 0;
    if (OnTransferStart) OnTransferStart(localPath);
    const int code = call();
    // A transfer stopped by the flag may still carry the code of its opening: it did not finish.
    if (Cancelled()) return 0;
    return code;
}

std::string TBreakableVcServer::GetServerPath(bool isFolder, int64_t key) {
    // Clears the cancelled state so the error of this call comes from the inner server.
    FCancelled = false;
    return FInner.GetServerPath(isFolder, key);
}

int TBreakableVcServer::LockFile(int64_t key) {
    // Only a lock skipped by the most recent LockFile call is remembered.
    FSkippedLock = -1;
    if (Cancelled()) {
        FSkippedLock = key;
        return 0;
    }
    return FInner.LockFile(key);
}

int TBreakableVcServer::UnLockFile(bool isCancel, int64_t key) {
    // No lock was taken for a check-out that never started: an earlier lock of the user stays.
    if (key == FSkippedLock) return 1;
    const bool keep = FCancelled;  // the error text of the cancelled call survives the unlock
    const int code = FInner.UnLockFile(isCancel, key);
    FCancelled = keep;
    return code;
}

bool TBreakableVcServer::GetLastModifyTime(int64_t key, TDateTime& out) {
    FCancelled = false;
    return FInner.GetLastModifyTime(key, out);
}

// A cancelled request returns 0 without asking the server.
int TBreakableVcServer::CanDownloadFile(int64_t key) {
    if (Cancelled()) return 0;
    return FInner.CanDownloadFile(key);
}

int TBreakableVcServer::IsInWriteAudit(int64_t key) {
    FCancelled = false;
    return FInner.IsInWriteAudit(key);
}

int TBreakableVcServer::DownloadFile(const std::string& localPath, const std::string& cond, int64_t key) {
    return Transfer(localPath, [&] { return FInner.DownloadFile(localPath, cond, key); });
}

int TBreakableVcServer::UploadFile2(const std::string& localPath, const std::string& cond, int64_t key) {
    return Transfer(localPath, [&] { return FInner.UploadFile2(localPath, cond, key); });
}

int TBreakableVcServer::UploadFile(int32_t ownerId, int64_t folderId, const std::string& localPath, int64_t& newKey) {
    newKey = 0;
    const int code = Transfer(localPath, [&] { return FInner.UploadFile(ownerId, folderId, localPath, newKey); });
    // A key the inner server assigned before the cancel is dropped, so a caller testing newKey > 0
    // sees a failure.
    if (FCancelled) newKey = 0;
    return code;
}

std::string TBreakableVcServer::GetFolderFiles(int32_t ownerId, int64_t folderId) {
    FCancelled = false;
    return FInner.GetFolderFiles(ownerId, folderId);
}

std::string TBreakableVcServer::GetNewVer(int32_t ownerId, bool includeSub, int64_t folderId) {
    FCancelled = false;
    return FInner.GetNewVer(ownerId, includeSub, folderId);
}

std::string TBreakableVcServer::GetLastError() { return FCancelled ? FCancelledText : FInner.GetLastError(); }

}  // namespace zt
