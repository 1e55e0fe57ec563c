// Signed identity tokens (opt-in, --signed-tokens): the token a web page hands to the client carries
// an expiry, a nonce and an HMAC-SHA256 over the identity, the expiry and the nonce, keyed by a
// secret that only this server knows (DATA/token.key, made on first use, mode 0600). Anyone can
// encipher a token with the shared pass phrase; only this server can sign one. The client asks
// "/TokenCheck?opr=check&token=..." before it uses a signed token; each nonce passes once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zt::srv {

// How long a signed token stays valid after it is issued.
inline constexpr int64_t kSignedTokenLifetimeSeconds = 300;

// The secret of DATA/token.key (64 hex digits), made when missing; empty when it cannot be read
// or written.
std::string LoadOrCreateTokenKey(const std::string& dataDir);

// The token's plain text: "[UserId2]..[UserId]..[UserName]..[Expiry]..[Nonce]..[Sig]..", each closed.
std::string SignedTokenPlain(std::string_view key, int64_t userId, std::string_view session, std::string_view userName,
                             int64_t expiryUnix, std::string_view nonce);

// The fields of a plain text whose signature matches and whose expiry lies ahead (and not further
// than one lifetime); false otherwise.
struct TSignedToken {
    int64_t UserId = 0;
    std::string Session, UserName, Nonce;
    int64_t ExpiryUnix = 0;
};
bool VerifySignedTokenPlain(std::string_view key, std::string_view plain, int64_t nowUnix, TSignedToken& out);

// Nonces already accepted, kept until their token expires; safe from any thread.
class TNonceBook {
public:
    // True the first time a nonce is offered before its expiry.
    bool Use(const std::string& nonce, int64_t expiryUnix, int64_t nowUnix);

private:
    std::mutex lock_;
    std::map<std::string, int64_t> used_;
};

}  // namespace zt::srv
