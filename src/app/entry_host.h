// The real TEntryHost: the settings store, the process mutex, the registry and desktop entries, the
// hand-off file and the instance channel.
#pragma once

#include <functional>
#include <optional>

#include "app/entry_trust.h"
#include "app/program_entry.h"
#include "platform/desktop.h"
#include "platform/instance_channel.h"
#include "platform/process_mutex.h"

namespace zt {

// Full path of the running program.
std::string GetExeFileName();

class TSystemEntryHost : public TEntryHost, public TUrlHost {
public:
    // runner: how "xdg-mime" is run at "-r" (the system runner by default).
    explicit TSystemEntryHost(platform::CommandRunner runner = platform::RunSystemCommand);

    bool CreateProcessMutex() override;
    void RegisterUrlProtocol() override;
    bool RegisterViewerControl(bool doRegister) override;
    void ApplyLanguage(int language) override;
    void ApplyServer(const std::string& host, int port, bool ssl) override;
    std::string DecryptIdentityToken(const std::string& hex) override;
    void ApplyIdentity(int userId, const std::string& encryptUserId, const std::string& userName) override;
    void ReloadSettings() override;
    bool WriteHandOff(const TWebCmd& command) override;
    bool WriteUrlHandOff(const std::string& url) override;
    bool FindRunningInstance(const std::vector<std::string>& classNames) override;
    void PostToRunningInstance(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
    void SleepMs(int ms) override;

    // The URL side, for the running instance: the state comes from the settings, the session from
    // FSignedIn; the token questions go to the server's "/TokenCheck" endpoint (5 s at most).
    TEntryState CurrentEntryState() override;
    void RememberTrustedServer(const TServerId& server) override;
    void RememberSignedTokenServer(const TServerId& server) override;
    int SignedTokenOffer(const TServerId& server) override;
    bool CheckSignedToken(const TServerId& server, const std::string& tokenHex) override;
    // True while a user is signed in (the settings' user is then the session's).
    std::function<bool()> FSignedIn;

    // Wakes the instance found (1135 with 513, 100 ms, 1280): also used when this process lost the
    // race to become the instance.
    void WakeRunningInstance();

private:
    platform::CommandRunner FRunner;
    platform::ProcessMutex FMutex;
    std::optional<platform::TInstanceHandle> FFound;
};

}  // namespace zt
