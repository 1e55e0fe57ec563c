// The sign-in request (command 84) and what a successful sign-in stores in the settings. The
// sign-in dialog, automatic sign-in and "ztcli login" use these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zt {

class TClientConfigX;

struct TSignInRequestResult {
    bool Ok = false;
    // The client's error text on failure: the server's reply for 'R' and 'X', else the error the
    // exchange recorded (the connection error); empty when no server was given.
    std::string ErrorText;
    std::string UserName;
    std::string Identity;  // "UserId" of the reply: the session identity
    int32_t UserId = 0;    // "UserId2"
};

// Signs in to host:port (TLS with ssl) with the machine identity (the adapter address list,
// enciphered) in "Mac" and the server's address and port as "BindingIp" and "BindingPort". Nothing
// is sent when host is empty or port is not above 0.
TSignInRequestResult RequestSignIn(const std::string& host, int port, bool ssl, const std::string& name,
                                   const std::string& password, int language, int readTimeoutMs = 20000);

// Stores a successful sign-in and saves the settings: start style none, the server, the user name,
// identity and id; AutoLogin := SaveLoginInfo; with SaveLoginInfo the login name stays and the
// password is stored (enciphered) bound to host, port and TLS, without it both are cleared.
void StoreSignIn(TClientConfigX& config, const std::string& host, int port, bool ssl, int32_t userId,
                 const std::string& identity, const std::string& userName, const std::string& password);

// The remembered password belongs to the server it was entered for (host without regard to case,
// port, TLS): BindLoginPassword records that server beside it, and RememberedPassword gives the
// password only for that same server, else nothing. A password stored before bindings existed
// belongs to the server the settings name.
void BindLoginPassword(TClientConfigX& config, const std::string& host, int port, bool ssl);
std::optional<std::string> RememberedPassword(const TClientConfigX& config, const std::string& host, int port,
                                              bool ssl);

}  // namespace zt
