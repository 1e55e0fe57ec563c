/*
 * Adapts the protocol-level sign-in request and the settings store to TSignInBackend: the direct
 * request runs the same call that the threaded path hands out, and a successful sign-in is written
 * to ClientConfig().
 */
#include "signin/signin_backend.h"

#include "common/clientconfig.h"
#include "signin/signin_request.h"

namespace zt {

TSignInReply TRobotSignInBackend::RequestSignIn(const std::string& host, int port, bool ssl, const std::string& name,
                                                const std::string& password) {
    // Builds the call and runs it at once on this thread, so both paths turn the request result
    // into a reply the same way.
    return SignInCall(host, port, ssl, name, password)();
}

std::function<TSignInReply()> TRobotSignInBackend::SignInCall(const std::string& host, int port, bool ssl,
                                                              const std::string& name, const std::string& password) {
    // Captures the arguments and the language by value and not this, so the call can still run
    // after the backend is gone.
    return [host, port, ssl, name, password, language = FLanguage] {
        TSignInRequestResult r = zt::RequestSignIn(host, port, ssl, name, password, language);
        TSignInReply out;
        out.Ok = r.Ok;
        out.ErrorText = r.ErrorText;
        out.UserName = r.UserName;
        out.Identity = r.Identity;
        out.UserId = r.UserId;
        return out;
    };
}

void TRobotSignInBackend::StoreSignIn(const std::string& host, int port, bool ssl, int32_t userId,
                                      const std::string& identity, const std::string& userName,
                                      const std::string& password) {
    zt::StoreSignIn(ClientConfig(), host, port, ssl, userId, identity, userName, password);
}

}  // namespace zt
