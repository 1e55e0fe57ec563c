#include "app/entry_host.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "platform/registry.h"

namespace zt {

std::string GetExeFileName() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TSystemEntryHost::TSystemEntryHost(platform::CommandRunner runner) : FRunner(std::move(runner)) {}

bool TSystemEntryHost::CreateProcessMutex() { return FMutex.Create(kProcessMutexName); }

void TSystemEntryHost::RegisterUrlProtocol() {
    platform::Registry reg;
    platform::RegisterUrlProtocol(GetExeFileName(), reg, FRunner);
}

bool TSystemEntryHost::RegisterViewerControl(bool) {
    // The separate viewer control is a Windows component; there is none to register here.
    return false;
}

void TSystemEntryHost::ApplyLanguage(int language) {
    ClientConfig().SetSysLanguage(static_cast<THS_Language>(language));
    ClientConfig().Save();
}

void TSystemEntryHost::ApplyServer(const std::string& host, int port, bool ssl) {
    TClientConfigX& c = ClientConfig();
    c.SetServerHost(host);
    c.SetServerPort(port);
    c.SetIsSSL(ssl);
    c.Save();
}

std::string TSystemEntryHost::DecryptIdentityToken(const std::string& hex) { return DecryptText(hex, 1); }

void TSystemEntryHost::ApplyIdentity(int userId, const std::string& encryptUserId, const std::string& userName) {
    TClientConfigX& c = ClientConfig();
    c.SetUserId(userId);
    c.SetEncryptUserID(encryptUserId);
    c.SetUserName(userName);
    c.SetStartStyle(SS_ACTIVTX);
    c.Save();
}

void TSystemEntryHost::ReloadSettings() { RecreateClientConfig(); }

bool TSystemEntryHost::WriteHandOff(const TWebCmd& command) { return WriteHandOffFile(HandOffFilePath(), command); }

bool TSystemEntryHost::FindRunningInstance(const std::vector<std::string>& classNames) {
    FFound = platform::FindRunningInstance(classNames);
    return FFound.has_value();
}

void TSystemEntryHost::PostToRunningInstance(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    if (!FFound) return;
    // The desktop's activation token of this start goes ahead of the raise, so that a compositor that
    // asks for one lets the running instance come to the front.
    if (msg == UM_BRINGTOFRONT) {
        if (std::string token = platform::ActivationTokenFromEnvironment(); !token.empty())
            platform::PostActivationToken(*FFound, token);
    }
    platform::PostToInstance(*FFound, msg, wParam, lParam);
}

void TSystemEntryHost::SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void TSystemEntryHost::WakeRunningInstance() {
    if (!FindRunningInstance({kMainWindowClass, kBatchProgramWindowClass})) return;
    PostToRunningInstance(UM_TRAY, 0, kTrayLeftButtonDown);
    SleepMs(100);
    PostToRunningInstance(UM_BRINGTOFRONT, 0, 0);
}

}  // namespace zt
