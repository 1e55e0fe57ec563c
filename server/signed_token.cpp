/*
 * Signs and checks identity tokens with HMAC-SHA256 and keeps the secret key on disk.
 * SignedTokenPlain signs a newline-joined message of the fields and emits them as tags.
 * VerifySignedTokenPlain parses those tags back, rebuilds the same message and recomputes the
 * signature, so a token passes only if every field is exactly what was signed. TNonceBook is the
 * separate step after verification that lets each nonce through only once until its expiry.
 */
#include "signed_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/tagtext.h"
#include "srv_util.h"

namespace zt::srv {

namespace {

// Two lowercase digits per byte, high nibble first: the byte 0xA7 becomes "a7".
std::string Hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

// Every signed field, each on its own line, so that no field can borrow from the next.
std::string SignedMessage(int64_t userId, std::string_view session, std::string_view userName, int64_t expiryUnix,
                          std::string_view nonce) {
    // The nonce is the only field without a trailing newline; ids and expiry are written in
    // decimal, so user 7 starts the message with the prefix line and then "7\n".
    std::string m = "zt-token-1\n" + std::to_string(userId) + "\n";
    m.append(session);
    m += "\n";
    m.append(userName);
    m += "\n" + std::to_string(expiryUnix) + "\n";
    m.append(nonce);
    return m;
}

// An HMAC failure yields an empty string, and verification treats an empty expected signature as a
// rejection.
std::string Sign(std::string_view key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len))
        return {};
    return Hex(mac, len);
}

}  // namespace

// Only a first line of exactly 64 characters is taken as the key; anything else is replaced by a
// fresh key of 32 random bytes (64 hex digits). The key goes to a temporary file created under
// umask 077 and set to 0600, then renamed over the path, so readers never see a half-written key.
// Any failure returns empty.
std::string LoadOrCreateTokenKey(const std::string& dataDir) {
    const std::string path = dataDir + "/token.key";
    std::string key;
    if (std::ifstream in{path}; in) {
        std::getline(in, key);
        if (key.size() == 64) return key;
    }
    key = RandomHex(32);
    const std::string tmp = path + ".tmp";
    const mode_t old = ::umask(077);
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << key << "\n";
        if (!out.flush()) key.clear();
    }
    ::umask(old);
    std::error_code ec;
    if (key.empty() || ::chmod(tmp.c_str(), 0600) != 0) {
        std::filesystem::remove(tmp, ec);
        return {};
    }
    std::filesystem::rename(tmp, path, ec);
    return ec ? std::string() : key;
}

std::string SignedTokenPlain(std::string_view key, int64_t userId, std::string_view session, std::string_view userName,
                             int64_t expiryUnix, std::string_view nonce) {
    const std::string sig = Sign(key, SignedMessage(userId, session, userName, expiryUnix, nonce));
    // The tag named UserId carries the session, while UserId2 carries the numeric user id.
    return TagField("UserId2", std::to_string(userId)) + TagField("UserId", session) + TagField("UserName", userName) +
           TagField("Expiry", std::to_string(expiryUnix)) + TagField("Nonce", nonce) + TagField("Sig", sig);
}

bool VerifySignedTokenPlain(std::string_view key, std::string_view plain, int64_t nowUnix, TSignedToken& out) {
    // With no key, every token is refused.
    if (key.empty()) return false;
    // Missing or unparsable numbers become 0. The fields are written into out even when the check
    // below fails.
    out.UserId = I64Def(GetTagValue(plain, "UserId2", false), 0);
    out.Session = GetTagValue(plain, "UserId", false);
    out.UserName = GetTagValue(plain, "UserName", false);
    out.ExpiryUnix = I64Def(GetTagValue(plain, "Expiry", false), 0);
    out.Nonce = GetTagValue(plain, "Nonce", false);
    const std::string sig = GetTagValue(plain, "Sig", false);
    const std::string want = Sign(key, SignedMessage(out.UserId, out.Session, out.UserName, out.ExpiryUnix, out.Nonce));
    // The size check comes before the constant-time comparison, which needs equal lengths.
    if (out.UserId <= 0 || out.Nonce.empty() || want.empty() || sig.size() != want.size() ||
        CRYPTO_memcmp(sig.data(), want.data(), want.size()) != 0)
        return false;
    // With now = 1000, an expiry of 1300 passes, while 1301 (beyond one lifetime) and 1000 (not
    // ahead) fail.
    return out.ExpiryUnix > nowUnix && out.ExpiryUnix <= nowUnix + kSignedTokenLifetimeSeconds;
}

bool TNonceBook::Use(const std::string& nonce, int64_t expiryUnix, int64_t nowUnix) {
    std::lock_guard<std::mutex> guard(lock_);
    // Every call first drops the entries whose expiry has passed, which walks the whole map.
    for (auto it = used_.begin(); it != used_.end();) it = it->second <= nowUnix ? used_.erase(it) : std::next(it);
    if (expiryUnix <= nowUnix) return false;
    // emplace reports false when the nonce is already recorded, so a second use is refused.
    return used_.emplace(nonce, expiryUnix).second;
}

}  // namespace zt::srv
