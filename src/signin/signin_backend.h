// The sign-in backend of the desktop client: the sign-in command over the protocol client and the
// settings a successful sign-in stores.
#pragma once

#include "common/vocabulary.h"
#include "signin/session.h"

namespace zt {

class TRobotSignInBackend : public TSignInBackend {
public:
    // language: the main window's language, sent with the sign-in.
    explicit TRobotSignInBackend(int language = kDefaultLanguage) : FLanguage(language) {}
    TSignInReply RequestSignIn(const std::string& host, int port, bool ssl, const std::string& name,
                               const std::string& password) override;
    // Holds copies only: it may outlive this backend.
    std::function<TSignInReply()> SignInCall(const std::string& host, int port, bool ssl, const std::string& name,
                                             const std::string& password) override;
    void StoreSignIn(const std::string& host, int port, bool ssl, int32_t userId, const std::string& identity,
                     const std::string& userName, const std::string& password) override;

private:
    int FLanguage;
};

}  // namespace zt
