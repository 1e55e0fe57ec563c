/*
 * Turns text into upper-case hex AES-ECB ciphertext and back through OpenSSL's EVP interface with
 * padding switched off. Encryption converts the UTF-8 text with Utf8ToAnsi, zero-fills the last
 * 16-byte block and hex-encodes the result. Decryption turns the hex back into bytes, deciphers
 * whole blocks, strips trailing zero bytes and converts back with AnsiToUtf8. RunAes is the only
 * caller of the library, and each public entry checks CipherOf first, so a bad key kind returns
 * empty text before any work is done.
 */
#include "common/cipher.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/unicode.h"

namespace zt {

namespace {

const EVP_CIPHER* CipherOf(int keyKind) {
    switch (keyKind) {
        case 1: return EVP_aes_128_ecb();
        case 2: return EVP_aes_192_ecb();
        case 3: return EVP_aes_256_ecb();
        default: return nullptr;
    }
}

// Runs the whole-block data through AES-ECB without padding; false on any library error.
bool RunAes(bool encrypt, int keyKind, std::string_view keyText, const std::string& in, std::string& out) {
    const EVP_CIPHER* cipher = CipherOf(keyKind);
    if (cipher == nullptr || in.size() % 16 != 0) return false;
    unsigned char key[32] = {};
    const size_t keyLen = static_cast<size_t>(8 * (keyKind + 1));  // 16, 24, 32
    const std::string keyBytes = Utf8ToAnsi(keyText);
    // The key text is cut at the key length, and a shorter text leaves the rest of key[] as zero
    // bytes.
    for (size_t i = 0; i < keyLen && i < keyBytes.size(); ++i) key[i] = static_cast<unsigned char>(keyBytes[i]);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Leaves room for one extra block, which an EVP update may write. The resize below keeps only
    // the n1 + n2 bytes that were written, which equals in.size() when padding is off.
    out.assign(in.size() + 16, '\0');
    int n1 = 0;
    int n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
        return false;
    }
    out.resize(static_cast<size_t>(n1 + n2));
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EncryptTextWithKey(std::string_view plain, std::string_view key, int keyKind) {
    std::string bytes = Utf8ToAnsi(plain);
    if (bytes.empty() || CipherOf(keyKind) == nullptr) return {};
    // Rounds up to whole blocks with zero bytes, so 20 bytes become 32. DecryptTextWithKey strips
    // these zeros again, which means a plain text that ends in zero bytes comes back shorter.
    bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
    std::string enc;
    if (!RunAes(true, keyKind, key, bytes, enc)) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(enc.size() * 2);
    for (char c : enc) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string DecryptTextWithKey(std::string_view hex, std::string_view key, int keyKind) {
    if (CipherOf(keyKind) == nullptr) return {};
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    // The loop bound has already skipped an odd last hex digit. This line drops bytes past the
    // last whole block: 40 hex digits give 20 bytes, and only the first 16 are deciphered.
    bytes.resize(bytes.size() / 16 * 16);
    if (bytes.empty()) return {};
    std::string plain;
    if (!RunAes(false, keyKind, key, bytes, plain)) return {};
    while (!plain.empty() && plain.back() == '\0') plain.pop_back();
    return AnsiToUtf8(plain);
}

std::string EncryptText(std::string_view plain, int keyKind) {
    return EncryptTextWithKey(plain, kCipherPassPhrase, keyKind);
}

std::string DecryptText(std::string_view hex, int keyKind) {
    return DecryptTextWithKey(hex, kCipherPassPhrase, keyKind);
}

}  // namespace zt
