/*
 * Connects the batch worker's server calls to the robot protocol client: TRobotBatchRemote builds
 * a new TRobotTcpClient for each call from server parameters read out of the client settings. File
 * transfers go through Transfer, which can draw connections from a shared TConnectionPool and
 * times each file. Each time goes to TSparesGauge, which decides whether keeping spare connections
 * open ahead of need pays off. SetFilesInFlight and ApplySpares both set the pool's spare count
 * under FSparesLock from the gauge's verdict and the in-flight count. A pooled transfer that fails
 * before any progress is run once more on a new, unpooled client.
 */
#include "batch/batch_robot.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/clientconfig.h"
#include "common/tidyfile.h"
#include "protocol/connection_pool.h"
#include "protocol/result_codes.h"
#include "protocol/robot_client.h"

namespace zt {

// Host, port, TLS flag, user id and language come from ClientConfig; the other fields keep their
// defaults.
TBatchServerParams BatchServerParamsFromSettings() {
    auto& cfg = ClientConfig();
    TBatchServerParams p;
    p.Host = cfg.ServerHost();
    p.Port = cfg.ServerPort();
    p.IsSSL = cfg.IsSSL();
    p.UserId = cfg.EncryptUserID();
    p.Language = static_cast<int>(cfg.SysLanguage());
    return p;
}

// Every file in flight takes a new connection when it starts: as many spares as files in flight
// let each find one already open.
int PoolSparesFor(int filesInFlight) { return std::clamp(filesInFlight, 1, kPoolMaxSpares); }

// Keeps a moving average of transfer times in which each sample weighs 1/8: an average of 8000 us
// and a sample of 16000 us give 9000 us. Negative times count as 0. Returns true only when the
// verdict flips: off when the average drops below kSparesRestUs, on when it rises above
// kSparesWorthUs, unchanged between the two.
bool TSparesGauge::Note(int64_t us) {
    int64_t avg = FAverageUs.load();
    int64_t next;
    do {
        next = avg + (std::max<int64_t>(0, us) - avg) / 8;
    } while (!FAverageUs.compare_exchange_weak(avg, next));
    if (next < kSparesRestUs) return FWorth.exchange(false);
    if (next > kSparesWorthUs) return !FWorth.exchange(true);
    return false;
}

TRobotBatchRemote::TRobotBatchRemote(TBatchServerParams params) : P(std::move(params)) {
    // The pool opens its connections through Make with a 30 s timeout, so they carry this remote's
    // host and settings.
    FPool = std::make_unique<TConnectionPool>([this] { return Make(30000)->OpenConnection(); });
}

// The pool goes first, inside the body, while P, which its opener uses through this, is still
// alive.
TRobotBatchRemote::~TRobotBatchRemote() { FPool.reset(); }

void TRobotBatchRemote::SetFilesInFlight(int n) {
    std::lock_guard<std::mutex> l(FSparesLock);
    FInFlight = n;
    // n is kept for ApplySpares; spares are only requested while the gauge says they are worth it.
    FPool->SetSpares(FGauge.Worth() ? PoolSparesFor(n) : 0);
}

void TRobotBatchRemote::ApplySpares() {
    std::lock_guard<std::mutex> l(FSparesLock);
    // Nothing changes until SetFilesInFlight has given a positive count.
    if (FInFlight > 0) FPool->SetSpares(FGauge.Worth() ? PoolSparesFor(FInFlight) : 0);
}

int64_t TRobotBatchRemote::StrainCount() { return FPool->FailedCount(); }

std::unique_ptr<TRobotTcpClient> TRobotBatchRemote::Make(int timeoutMs) {
    auto c = std::make_unique<TRobotTcpClient>(P.IsSSL);
    c->SetHost(P.Host);
    c->SetPort(P.Port);
    c->SetUserEncryptId(P.UserId);
    c->SetLanguage(P.Language);
    // A positive TimeoutOverrideMs replaces every caller's timeout.
    c->SetReadTimeout(P.TimeoutOverrideMs > 0 ? P.TimeoutOverrideMs : timeoutMs);
    return c;
}

std::unique_ptr<TRobotTcpClient> TRobotBatchRemote::MakePooled(int timeoutMs) {
    auto c = Make(timeoutMs);
    TConnectionPool* pool = FPool.get();
    // A transfer that read its whole reply leaves its connection for the next file, when the
    // server keeps it open; a server that closes it, or leaves the next request unanswered, ends
    // the keeping.
    const bool keeping = pool->Keeping();
    // The keeper and failure hook are set only while the pool is keeping; one failed kept
    // connection stops keeping for all later clients.
    if (keeping) {
        c->SetConnectionKeeper([pool](std::unique_ptr<TTcpConnection> conn) { pool->Keep(std::move(conn)); });
        c->OnKeptFailed = [pool] { pool->StopKeeping(); };
    }
    // Without keeping or spares, the client is given no connection source.
    if (keeping || pool->Spares() > 0) c->SetConnectionSource([pool](bool& kept) { return pool->Take(&kept); });
    return c;
}

std::unique_ptr<TRobotTcpClient> TRobotBatchRemote::MakeTransfer(const TTransferHooks& h, bool pooled,
                                                                 std::shared_ptr<bool> moved) {
    // The 30 s read timeout is the same for pooled and unpooled clients.
    auto c = pooled ? MakePooled(30000) : Make(30000);
    c->PIsBreak = h.PIsBreak;
    c->OnTransmitState = [f = h.OnTransmitState, moved](TRobotTcpClient&, int64_t a, int64_t d) {
        *moved = true;
        if (f) f(a, d);
    };
    if (h.OnTransmitOver)
        c->OnTransmitOver = [f = h.OnTransmitOver](TRobotTcpClient&, int64_t a, int64_t d) { f(a, d); };
    if (h.OnWorkEx) c->OnWorkEx = [f = h.OnWorkEx](TRobotTcpClient&) { f(); };
    return c;
}

uint8_t TRobotBatchRemote::Transfer(const TTransferHooks& hooks, std::string& errorText,
                                    const std::function<uint8_t(TRobotTcpClient&)>& run) {
    // Exceptions from building or running the client become RC_OtherError, with the exception text
    // in errorText.
    try {
        auto moved = std::make_shared<bool>(false);
        auto c = MakeTransfer(hooks, true, moved);
        const auto start = std::chrono::steady_clock::now();
        uint8_t code = run(*c);
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        // Over TLS a connect is a handshake, worth opening ahead however quick the files are.
        // A kept connection that failed says nothing of how quick the files are.
        if (!P.IsSSL && !c->KeptConnectionFailed() && FGauge.Note(us)) ApplySpares();
        // A retry needs a network error or a failed kept connection, a pooled connection, no
        // progress and no stop request (PIsBreak 1). It runs on an unpooled client, so it happens
        // at most once.
        if ((code == RC_NetError || c->KeptConnectionFailed()) && c->ConnectionWasPooled() && !*moved &&
            !(hooks.PIsBreak && hooks.PIsBreak->load() == 1)) {
            c = MakeTransfer(hooks, false, moved);
            code = run(*c);
        }
        // errorText comes from whichever client ran last.
        errorText = c->GetLastError();
        return code;
    } catch (const std::exception& e) {
        errorText = e.what();
        return RC_OtherError;
    }
}

int64_t TRobotBatchRemote::GetMaxFileSize() {
    // The type query must follow on the same client: both are asked here and the types kept for
    // GetFileType (one exchange pair, not two).
    auto c = Make(30000);
    const int64_t mb = c->GetMaxFileSize();
    try {
        std::vector<int32_t> t;
        c->GetFileType(t);
        FTypes.assign(t.begin(), t.end());
        FHaveTypes = true;
    } catch (const std::exception&) {
        FHaveTypes = false;
    }
    return mb;
}

bool TRobotBatchRemote::GetFileType(TFileTypeArray& types) {
    // The cached types are served once; the flag is cleared, so the next call queries the server
    // again.
    if (FHaveTypes) {
        FHaveTypes = false;
        types = FTypes;
        return true;
    }
    try {
        auto c = Make(30000);
        // The type query again follows a max-size query on the same client.
        c->GetMaxFileSize();
        std::vector<int32_t> t;
        c->GetFileType(t);
        types.assign(t.begin(), t.end());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

uint8_t TRobotBatchRemote::UploadFile(int32_t owner, const std::string& sub, int64_t& newKey, const TTidyFile& file,
                                      int64_t folder, const TTransferHooks& hooks, std::string& errorText) {
    return Transfer(hooks, errorText,
                    [&](TRobotTcpClient& c) { return c.UploadFile(owner, sub, newKey, file, folder); });
}

void TRobotBatchRemote::UpdateFileExtInfo(const std::string& v, int64_t key) {
    // Any failure is swallowed, and the worker learns nothing of it.
    try {
        std::string text;
        MakePooled(30000)->UpdateFileExtInfo(v, text, key);
    } catch (const std::exception&) {
    }
}

void TRobotBatchRemote::CreateFolders(int32_t owner, int64_t folder, const std::vector<std::string>& folders) {
    std::string text;
    // Each folder becomes one line ending in "\r\n", so two folders give two lines.
    for (const auto& f : folders) text += f + "\r\n";
    try {
        MakePooled(16000)->CreateFolderTree(owner, folder, text);
    } catch (const std::exception&) {
    }
}

void TRobotBatchRemote::SendFileMsg(int32_t owner) {
    try {
        // Uses a 3 s timeout; any failure is ignored.
        MakePooled(3000)->SendFileMsg(owner, "");
    } catch (const std::exception&) {
    }
}

bool TRobotBatchRemote::GetDownloadFiles(const std::string& cond,
                                         const std::function<void(std::string_view)>& onFileLine, std::string& errorTxt,
                                         std::string& folderInfo, std::string& failText) {
    try {
        std::string summary;
        // An unpooled client with a 600 s timeout; the summary text is read and then discarded.
        auto c = Make(600000);
        c->GetDownloadFiles(cond, onFileLine, errorTxt, folderInfo, summary);
        return true;
    } catch (const std::exception& e) {
        failText = e.what();
        return false;
    }
}

uint8_t TRobotBatchRemote::DownloadFile(const std::string& local, bool keepNewer, int64_t key,
                                        const TTransferHooks& hooks, std::string& errorText) {
    return Transfer(hooks, errorText, [&](TRobotTcpClient& c) {
        // keepNewer selects DownloadFile2; otherwise DownloadFile runs with the replace flag set.
        return keepNewer ? c.DownloadFile2(local, key) : c.DownloadFile(local, "[IsReplace]True[/IsReplace]", key);
    });
}

// The code is cut to uint8_t, so 300 is looked up as 44.
std::string TRobotBatchRemote::CodeText(int code) { return ResultCodeText(static_cast<uint8_t>(code), P.Language); }

}  // namespace zt
