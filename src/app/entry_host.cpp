/*
 * Implements the entry host on top of the client settings store, a process mutex, the desktop's
 * URL registration, hand-off files and the instance channel. Most setters write through
 * ClientConfig() and call Save() at once, so each call leaves the settings file current. For the
 * URL trust checks, the settings are read into a TEntryState, two semicolon-separated server lists
 * are kept under extra keys, and a server's /TokenCheck endpoint is asked about signed tokens.
 * FindRunningInstance stores the instance it finds, and the posting methods send only to that
 * stored instance, so a search must come first.
 */
#include "app/entry_host.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/strutil.h"
#include "common/unicode.h"
#include "platform/registry.h"
#include "protocol/ssl_http.h"

namespace zt {

std::string GetExeFileName() {
    char buf[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length; a failure
    // or a zero length gives an empty path.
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

bool TSystemEntryHost::WriteUrlHandOff(const std::string& url) {
    return WriteUrlHandOffFile(UrlHandOffFilePath(), url);
}

namespace {

constexpr const char* kTrustedServersKey = "UrlTrustedServers";
constexpr const char* kSignedTokenServersKey = "SignedTokenServers";
constexpr int kTokenCheckTimeoutMs = 5000;

std::vector<std::string> ServerList(const std::string& value) {
    std::vector<std::string> out;
    // Empty items are dropped, so an empty stored value, or one with doubled or trailing
    // semicolons, yields only real server keys.
    for (const std::string& item : SplitByString(value, ";"))
        if (!item.empty()) out.push_back(item);
    return out;
}

void AddToServerList(const char* key, const TServerId& server) {
    TClientConfigX& c = ClientConfig();
    std::string list = c.GetValueEx(key);
    const std::string item = ServerKey(server);
    // Entries are compared by ServerKey, so the same host in other letter case, with the same port
    // and SSL flag, is not added twice; a key already present returns without saving.
    for (const std::string& known : ServerList(list))
        if (known == item) return;
    // Example: the list "a#80#0" plus server b, port 443 with SSL, becomes "a#80#0;b#443#1".
    c.SetValueEx(key, list.empty() ? item : list + ";" + item);
    c.Save();
}

// One GET of the server's token endpoint; the trimmed body, or nothing when the server did not
// answer (a server without the endpoint answers "0").
std::optional<std::string> TokenEndpoint(const TServerId& server, const std::string& query) {
    // An empty host after trimming, or a port of zero or less, gives no answer without any
    // request.
    if (TrimControl(server.Host).empty() || server.Port <= 0) return std::nullopt;
    TSSLHttp http(1, server.Ssl);
    http.ReadTimeout = kTokenCheckTimeoutMs;
    http.MaxTextSize = 4096;
    const std::string url = std::string(server.Ssl ? "https://" : "http://") + TrimControl(server.Host) + ":" +
                            std::to_string(server.Port) + "/TokenCheck?" + query;
    try {
        return TrimControl(http.Get(url));
    } catch (const THttpError& e) {
        // Only a 404 status becomes "0"; any other THttpError counts as no answer.
        if (e.kind() == THttpError::Kind::Status && e.status() == 404) return std::string("0");
        return std::nullopt;
    }
}

}  // namespace

TEntryState TSystemEntryHost::CurrentEntryState() {
    TClientConfigX& c = ClientConfig();
    TEntryState st;
    st.Server = {c.ServerHost(), c.ServerPort(), c.IsSSL()};
    st.Language = c.SysLanguage();
    // An unset FSignedIn counts as nobody signed in, so the settings' user then fills the
    // remembered fields and the session fields stay empty.
    if (FSignedIn && FSignedIn()) {
        st.SessionUserId = c.UserId();
        st.SessionUserName = c.UserName();
    } else {
        st.RememberedUserId = c.UserId();
        st.RememberedLogin = c.LoginName();
    }
    st.TrustedServers = ServerList(c.GetValueEx(kTrustedServersKey));
    st.SignedTokenServers = ServerList(c.GetValueEx(kSignedTokenServersKey));
    return st;
}

void TSystemEntryHost::RememberTrustedServer(const TServerId& server) { AddToServerList(kTrustedServersKey, server); }

void TSystemEntryHost::RememberSignedTokenServer(const TServerId& server) {
    AddToServerList(kSignedTokenServersKey, server);
}

int TSystemEntryHost::SignedTokenOffer(const TServerId& server) {
    auto reply = TokenEndpoint(server, "opr=config");
    if (!reply) return -1;
    // -1 means the server gave no answer; any reply other than exactly "1", including the "0" that
    // stands for a 404, gives 0.
    return *reply == "1" ? 1 : 0;
}

bool TSystemEntryHost::CheckSignedToken(const TServerId& server, const std::string& tokenHex) {
    // The token is hexadecimal text: it travels in the query as it is.
    for (char ch : tokenHex)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    // No answer or any body other than "1" refuses the token.
    auto reply = TokenEndpoint(server, "opr=check&token=" + tokenHex);
    return reply && *reply == "1";
}

bool TSystemEntryHost::FindRunningInstance(const std::vector<std::string>& classNames) {
    FFound = platform::FindRunningInstance(classNames);
    return FFound.has_value();
}

void TSystemEntryHost::PostToRunningInstance(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    // FFound is only set by FindRunningInstance, so nothing is sent until a search has succeeded.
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
    // The pause separates the tray message from the raise, which is always sent last.
    SleepMs(100);
    PostToRunningInstance(UM_BRINGTOFRONT, 0, 0);
}

}  // namespace zt
