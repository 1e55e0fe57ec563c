#include "signin/signin_backend.h"

#include "common/clientconfig.h"

#if __has_include("signin/signin_request.h")
#include "signin/signin_request.h"
#define ZT_HAVE_SIGNIN_REQUEST 1
#endif

namespace zt {

TSignInReply TRobotSignInBackend::RequestSignIn(const std::string& host, int port, bool ssl,
                                                const std::string& name, const std::string& password) {
    TSignInReply out;
#ifdef ZT_HAVE_SIGNIN_REQUEST
    TSignInRequestResult r = zt::RequestSignIn(host, port, ssl, name, password, FLanguage);
    out.Ok = r.Ok;
    out.ErrorText = r.ErrorText;
    out.UserName = r.UserName;
    out.Identity = r.Identity;
    out.UserId = r.UserId;
#else
    out.ErrorText = "Sign-in is not available in this build.";
#endif
    return out;
}

void TRobotSignInBackend::StoreSignIn(const std::string& host, int port, bool ssl, int32_t userId,
                                      const std::string& identity, const std::string& userName,
                                      const std::string& password) {
#ifdef ZT_HAVE_SIGNIN_REQUEST
    zt::StoreSignIn(ClientConfig(), host, port, ssl, userId, identity, userName, password);
#else
    TClientConfigX& c = ClientConfig();
    c.SetStartStyle(SS_NONE);
    c.SetIsSSL(ssl);
    c.SetServerHost(host);
    c.SetServerPort(port);
    c.SetUserName(userName);
    c.SetEncryptUserID(identity);
    c.SetUserId(userId);
    c.Save();
#endif
}

}  // namespace zt
