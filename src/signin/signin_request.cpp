/*
 * Sends the sign-in command through a fresh protocol client and ties the remembered password to
 * one server. StoreSignIn writes a successful reply into the settings. When login info is kept,
 * BindLoginPassword records a server key beside the stored password, and RememberedPassword later
 * compares that key with the server asked about before it loads the password.
 */
#include "signin/signin_request.h"

#include "common/adapters.h"
#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/unicode.h"
#include "platform/secret_store.h"
#include "protocol/robot_client.h"

namespace zt {

namespace {

constexpr const char* kPasswordServerKey = "LoginPasswordServer";

// The server key: for host srv.local, port 8080 without TLS it is "srv.local#8080#0". The host
// goes through TrimControl and AsciiLower, so differently cased spellings of one host match.
std::string PasswordServer(const std::string& host, int port, bool ssl) {
    return AsciiLower(TrimControl(host)) + "#" + std::to_string(port) + "#" + (ssl ? "1" : "0");
}

}  // namespace

TSignInRequestResult RequestSignIn(const std::string& host, int port, bool ssl, const std::string& name,
                                   const std::string& password, int language, int readTimeoutMs) {
    TSignInRequestResult result;
    // With no host or no positive port, the result stays Ok false with an empty ErrorText, and no
    // connection is made.
    if (host.empty() || port <= 0) return result;
    const std::string machine = EncryptText(GetAdapterAddressList(), 3);
    TRobotTcpClient client(ssl);
    client.SetHost(host);
    client.SetPort(port);
    client.SetLanguage(language);
    client.SetReadTimeout(readTimeoutMs);
    int32_t userId2 = 0;
    std::string userName, identity;
    const uint8_t type = client.Login(name, password, userId2, userName, identity, std::to_string(port), host, machine);
    // 'V' is the only reply type counted as success; any other leaves Ok false and takes the
    // client's last error.
    if (type == 'V') {
        result.Ok = true;
        result.UserName = userName;
        result.Identity = identity;
        result.UserId = userId2;
    } else {
        result.ErrorText = client.GetLastError();
    }
    return result;
}

void StoreSignIn(TClientConfigX& config, const std::string& host, int port, bool ssl, int32_t userId,
                 const std::string& identity, const std::string& userName, const std::string& password) {
    config.SetStartStyle(SS_NONE);
    config.SetIsSSL(ssl);
    config.SetServerHost(host);
    config.SetServerPort(port);
    config.SetUserName(userName);
    config.SetEncryptUserID(identity);
    config.SetUserId(userId);
    // AutoLogin follows SaveLoginInfo, so an unchecked keep-info choice also turns automatic
    // sign-in off and clears the login name and password.
    const bool keep = config.SaveLoginInfo();
    config.SetAutoLogin(keep);
    if (keep) {
        platform::StorePassword(host, port, ssl, password, config);  // the desktop keyring where there is one
        BindLoginPassword(config, host, port, ssl);
    } else {
        config.SetLoginName("");
        platform::ForgetPassword(host, port, ssl, config);
        config.SetValueEx(kPasswordServerKey, "");
    }
    config.Save();
}

void BindLoginPassword(TClientConfigX& config, const std::string& host, int port, bool ssl) {
    config.SetValueEx(kPasswordServerKey, PasswordServer(host, port, ssl));
}

std::optional<std::string> RememberedPassword(const TClientConfigX& config, const std::string& host, int port,
                                              bool ssl) {
    std::string bound = config.GetValueEx(kPasswordServerKey);
    // With no binding recorded, the password counts as belonging to the server that the settings
    // name.
    if (bound.empty()) bound = PasswordServer(config.ServerHost(), config.ServerPort(), config.IsSSL());
    if (bound != PasswordServer(host, port, ssl)) return std::nullopt;
    return platform::LoadPassword(host, port, ssl, config);
}

}  // namespace zt
