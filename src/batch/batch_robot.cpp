#include "batch/batch_robot.h"

#include <exception>

#include "common/clientconfig.h"
#include "common/tidyfile.h"
#include "protocol/result_codes.h"
#include "protocol/robot_client.h"

namespace zt {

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

std::unique_ptr<TRobotTcpClient> TRobotBatchRemote::Make(int timeoutMs) {
    auto c = std::make_unique<TRobotTcpClient>(P.IsSSL);
    c->SetHost(P.Host);
    c->SetPort(P.Port);
    c->SetUserEncryptId(P.UserId);
    c->SetLanguage(P.Language);
    c->SetReadTimeout(P.TimeoutOverrideMs > 0 ? P.TimeoutOverrideMs : timeoutMs);
    return c;
}

void TRobotBatchRemote::Hook(TRobotTcpClient& c, const TTransferHooks& h) {
    c.PIsBreak = h.PIsBreak;
    if (h.OnTransmitState)
        c.OnTransmitState = [f = h.OnTransmitState](TRobotTcpClient&, int64_t a, int64_t d) { f(a, d); };
    if (h.OnTransmitOver)
        c.OnTransmitOver = [f = h.OnTransmitOver](TRobotTcpClient&, int64_t a, int64_t d) { f(a, d); };
    if (h.OnWorkEx) c.OnWorkEx = [f = h.OnWorkEx](TRobotTcpClient&) { f(); };
}

int64_t TRobotBatchRemote::GetMaxFileSize() {
    // The type query must follow on the same client; both are asked here and the types kept.
    return Make(30000)->GetMaxFileSize();
}

bool TRobotBatchRemote::GetFileType(TFileTypeArray& types) {
    try {
        auto c = Make(30000);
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
    try {
        auto c = Make(30000);
        Hook(*c, hooks);
        uint8_t code = c->UploadFile(owner, sub, newKey, file, folder);
        errorText = c->GetLastError();
        return code;
    } catch (const std::exception& e) {
        errorText = e.what();
        return RC_OtherError;
    }
}

void TRobotBatchRemote::UpdateFileExtInfo(const std::string& v, int64_t key) {
    try {
        std::string text;
        Make(30000)->UpdateFileExtInfo(v, text, key);
    } catch (const std::exception&) {
    }
}

void TRobotBatchRemote::CreateFolders(int32_t owner, int64_t folder, const std::vector<std::string>& folders) {
    std::string text;
    for (const auto& f : folders) text += f + "\r\n";
    try {
        Make(16000)->CreateFolderTree(owner, folder, text);
    } catch (const std::exception&) {
    }
}

void TRobotBatchRemote::SendFileMsg(int32_t owner) {
    try {
        Make(3000)->SendFileMsg(owner, "");
    } catch (const std::exception&) {
    }
}

bool TRobotBatchRemote::GetDownloadFiles(const std::string& cond, std::string& fileTxt, std::string& errorTxt,
                                         std::string& folderInfo, std::string& failText) {
    try {
        std::string summary;
        auto c = Make(600000);
        c->GetDownloadFiles(cond, fileTxt, errorTxt, folderInfo, summary);
        return true;
    } catch (const std::exception& e) {
        failText = e.what();
        return false;
    }
}

uint8_t TRobotBatchRemote::DownloadFile(const std::string& local, bool keepNewer, int64_t key,
                                        const TTransferHooks& hooks, std::string& errorText) {
    try {
        auto c = Make(30000);
        Hook(*c, hooks);
        uint8_t code =
            keepNewer ? c->DownloadFile2(local, key) : c->DownloadFile(local, "[IsReplace]True[/IsReplace]", key);
        errorText = c->GetLastError();
        return code;
    } catch (const std::exception& e) {
        errorText = e.what();
        return RC_OtherError;
    }
}

std::string TRobotBatchRemote::CodeText(int code) { return ResultCodeText(static_cast<uint8_t>(code), P.Language); }

}  // namespace zt
