/*
 * Pins servers by the SHA-256 of their certificate's public key, written "sha256//" plus base64,
 * and judges TLS peers against those pins or the system chain. Pins come from a "known_servers"
 * file under the config path, one "host port pin" line each, read through a cache keyed on the
 * file's identity and times. They also come from run pins in the TTlsTrust singleton, which take
 * precedence over the file. JudgePeer combines the insecure flag, the expected pin and OpenSSL's
 * verify result into a verdict; CertificateRefusal words it, and ProbeServerCertificate connects
 * only to obtain one.
 */
#include "protocol/tls_trust.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/folders.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {

constexpr std::string_view kPinPrefix = "sha256//";
// 32 bytes are ten groups of three plus two left over, so base64 yields eleven groups of four
// characters, the last ending in one "=".
constexpr size_t kPinBase64Length = 44;  // 32 bytes
constexpr uint64_t kMaxTrustFileBytes = 1 << 20;

// A host that fits on one line of the file: printable, no blanks.
bool IsStorableHost(std::string_view host) {
    // Bytes 0x80 and above pass; only control bytes, space and DEL are refused.
    if (host.empty() || host.size() > 255) return false;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

struct TTrustLine {
    std::string Host;
    int Port = 0;
    std::string Pin;
};

// The valid lines of the file; anything else (blank, comments, damaged lines) is skipped.
std::vector<TTrustLine> ReadLines(const std::string& path) {
    std::vector<TTrustLine> lines;
    std::string bytes;
    if (!ReadFileBytes(path, bytes, kMaxTrustFileBytes)) return lines;
    std::istringstream in(bytes);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        TTrustLine l;
        std::string portText, extra;
        // A line needs exactly three whitespace-separated fields; a fourth drops it.
        if (!(fields >> l.Host >> portText >> l.Pin) || (fields >> extra)) continue;
        // At most five digits keep stoi in range; a value such as 70000 is then dropped by the
        // range check.
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        l.Port = std::stoi(portText);
        if (l.Port <= 0 || l.Port > 65535 || !IsValidPin(l.Pin) || !IsStorableHost(l.Host)) continue;
        // Hosts are stored and compared in lowercase.
        l.Host = AsciiLower(l.Host);
        lines.push_back(std::move(l));
    }
    return lines;
}

// The valid lines of the file as ReadLines gives them, parsed again only when the file changed (a
// new inode, size or modification time): a batch opens a TLS connection per file and looks up its
// server's pin on each.
std::vector<TTrustLine> CachedLines(const std::string& path) {
    struct TParsed {
        dev_t Dev = 0;
        ino_t Ino = 0;
        off_t Size = -1;
        timespec Mtime{};
        std::vector<TTrustLine> Lines;
    };
    static std::mutex lock;
    static std::map<std::string, TParsed> parsed;
    struct stat st {};
    // A missing or unreadable file means no stored pins, and nothing is cached for it.
    if (::stat(path.c_str(), &st) != 0) return {};
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = parsed.find(path);
        // A hit requires device, inode, size and modification time to the nanosecond to match; the
        // caller gets a copy of the lines.
        if (it != parsed.end() && it->second.Dev == st.st_dev && it->second.Ino == st.st_ino &&
            it->second.Size == st.st_size && it->second.Mtime.tv_sec == st.st_mtim.tv_sec &&
            it->second.Mtime.tv_nsec == st.st_mtim.tv_nsec)
            return it->second.Lines;
    }
    // Parsing runs outside the lock, so two threads may parse the same file at once; the last one
    // stores its result.
    TParsed now{st.st_dev, st.st_ino, st.st_size, st.st_mtim, ReadLines(path)};
    std::vector<TTrustLine> lines = now.Lines;
    std::lock_guard<std::mutex> l(lock);
    // Clearing the whole map once it passes 16 files keeps it bounded.
    if (parsed.size() > 16) parsed.clear();  // a few files at most (tests make one per folder)
    parsed[path] = std::move(now);
    return lines;
}

// Rewrites the whole file from the valid lines only, so comments and damaged lines do not survive
// a Store or Forget; any exception from creating the folder or writing becomes false.
bool WriteLines(const std::string& path, const std::vector<TTrustLine>& lines) {
    std::string text;
    for (const auto& l : lines) text += l.Host + " " + std::to_string(l.Port) + " " + l.Pin + "\n";
    try {
        EnsureDirectory(ExtractParentPath(path));
        WriteFileAtomic(path, text, 0600);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string VerifyProblem(long result) {
    const char* text = X509_verify_cert_error_string(result);
    return text ? text : "certificate verification failed";
}

}  // namespace

std::string PublicKeyPin(X509* cert) {
    // The certificate's own SubjectPublicKeyInfo, encoded again as it came: no key object is made.
    X509_PUBKEY* key = cert ? X509_get_X509_PUBKEY(cert) : nullptr;
    if (!key) return {};
    unsigned char* der = nullptr;
    const int len = i2d_X509_PUBKEY(key, &der);
    if (len <= 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    const bool ok = EVP_Digest(der, static_cast<size_t>(len), digest, &digestLen, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok) return {};
    unsigned char b64[64];
    // A 32-byte digest encodes to 44 characters plus a NUL, well within b64.
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digestLen));
    return std::string(kPinPrefix) + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

// Reads the first PEM certificate in the file; an unreadable file or certificate gives an empty
// pin.
std::string PemCertificatePin(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    std::string pin = PublicKeyPin(cert);
    X509_free(cert);
    return pin;
}

bool IsValidPin(std::string_view pin) {
    if (pin.size() != kPinPrefix.size() + kPinBase64Length || pin.substr(0, kPinPrefix.size()) != kPinPrefix)
        return false;
    std::string_view b64 = pin.substr(kPinPrefix.size());
    for (size_t i = 0; i < b64.size(); ++i) {
        const char c = b64[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Only the last character may be "=", and it must be; every other one must come from the
        // base64 alphabet.
        if (i == b64.size() - 1) {
            if (c != '=') return false;  // 32 bytes end in exactly one "="
        } else if (!alnum && c != '+' && c != '/') {
            return false;
        }
    }
    return true;
}

// ---- store ----

TTrustStore::TTrustStore() : FPath(GetConfigPath() + "known_servers") {}

std::string TTrustStore::Pin(std::string_view host, int port) const {
    const std::string key = AsciiLower(host);
    // Goes through the cache; the first matching line wins.
    for (const auto& l : CachedLines(FPath))
        if (l.Host == key && l.Port == port) return l.Pin;
    return {};
}

bool TTrustStore::Store(std::string_view host, int port, std::string_view pin) {
    if (!IsStorableHost(host) || port <= 0 || port > 65535 || !IsValidPin(pin)) return false;
    const std::string key = AsciiLower(host);
    // Reads the file fresh rather than through the cache; every line for this host and port gets
    // the new pin, else one line is appended.
    std::vector<TTrustLine> lines = ReadLines(FPath);
    bool found = false;
    for (auto& l : lines) {
        if (l.Host == key && l.Port == port) {
            l.Pin = std::string(pin);
            found = true;
        }
    }
    if (!found) lines.push_back(TTrustLine{key, port, std::string(pin)});
    return WriteLines(FPath, lines);
}

bool TTrustStore::Forget(std::string_view host, int port) {
    const std::string key = AsciiLower(host);
    std::vector<TTrustLine> lines = ReadLines(FPath);
    const size_t before = lines.size();
    std::erase_if(lines, [&](const TTrustLine& l) { return l.Host == key && l.Port == port; });
    // When nothing matched, nothing is written and the result is true.
    return lines.size() == before || WriteLines(FPath, lines);
}

// ---- process rules ----

TTlsTrust& TTlsTrust::Instance() {
    static TTlsTrust trust;
    return trust;
}

void TTlsTrust::SetInsecure(bool insecure) {
    std::lock_guard<std::mutex> l(FLock);
    FInsecure = insecure;
}

bool TTlsTrust::Insecure() const {
    std::lock_guard<std::mutex> l(FLock);
    return FInsecure;
}

void TTlsTrust::PinForRun(std::string_view host, int port, std::string_view pin) {
    std::lock_guard<std::mutex> l(FLock);
    // Run pins live only in memory for this process, keyed by lowercase host and port.
    FRunPins[{AsciiLower(host), port}] = std::string(pin);
}

void TTlsTrust::ForgetRunPin(std::string_view host, int port) {
    std::lock_guard<std::mutex> l(FLock);
    FRunPins.erase({AsciiLower(host), port});
}

void TTlsTrust::ClearRunPins() {
    std::lock_guard<std::mutex> l(FLock);
    FRunPins.clear();
}

std::string TTlsTrust::ExpectedPin(std::string_view host, int port) const {
    {
        std::lock_guard<std::mutex> l(FLock);
        auto it = FRunPins.find({AsciiLower(host), port});
        // A run pin stored under an empty host and port 0 applies to every server that has no run
        // pin of its own.
        if (it == FRunPins.end()) it = FRunPins.find({std::string(), 0});
        if (it != FRunPins.end()) return it->second;
    }
    // Without a run pin the file decides, read through a fresh store object.
    return TTrustStore().Pin(host, port);
}

// ---- judgement ----

TPeerCertificate JudgePeer(SSL* ssl, const std::string& host, int port) {
    TPeerCertificate peer;
    X509* cert = ssl ? SSL_get0_peer_certificate(ssl) : nullptr;
    // The peer's pin is computed even in an insecure run, so callers can still show it.
    peer.Pin = PublicKeyPin(cert);
    TTlsTrust& trust = TTlsTrust::Instance();
    if (trust.Insecure()) {
        peer.Verdict = TCertVerdict::Insecure;
        return peer;
    }
    peer.ExpectedPin = trust.ExpectedPin(host, port);
    // Without an SSL handle the result counts as an unspecified verification failure.
    const long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_ERR_UNSPECIFIED;
    if (!cert) {
        peer.Problem = "the server showed no certificate";
    } else if (verify != X509_V_OK) {
        peer.Problem = VerifyProblem(verify);
    }
    // An expected pin decides alone: a matching key is Pinned even when the chain fails, and a
    // different or missing key is Changed. Problem is filled either way so a refusal can quote it.
    if (!peer.ExpectedPin.empty()) {
        peer.Verdict = !peer.Pin.empty() && peer.Pin == peer.ExpectedPin ? TCertVerdict::Pinned : TCertVerdict::Changed;
    } else {
        // Without a pin, Verified needs a certificate that OpenSSL verified; anything else is
        // Unknown.
        peer.Verdict = cert && verify == X509_V_OK ? TCertVerdict::Verified : TCertVerdict::Unknown;
    }
    return peer;
}

std::string CertificateRefusal(const TPeerCertificate& peer, const std::string& host, int port) {
    const std::string where = host + ":" + std::to_string(port);
    const std::string shown = peer.Pin.empty() ? "(none)" : peer.Pin;
    // Changed gets the replaced-key warning; every other verdict gets the untrusted text with
    // Problem, or "not verified" when it is empty.
    if (peer.Verdict == TCertVerdict::Changed) {
        return "The certificate of server " + where + " has CHANGED: its public key is now " + shown +
               ", not the trusted " + peer.ExpectedPin +
               ". Someone may be impersonating the server, so the connection was refused. If the server's "
               "certificate was replaced on purpose, check the new fingerprint with its administrator and "
               "trust it again.";
    }
    return "The certificate of server " + where + " is not trusted (" +
           (peer.Problem.empty() ? std::string("not verified") : peer.Problem) + "). Its public key fingerprint is " +
           shown +
           ". Check it with the server's administrator, then trust it in the sign-in window or with "
           "\"ztcli trust\".";
}

namespace {
std::string FromEnvOr(const char* variable, const char* fallback) {
    const char* v = variable ? std::getenv(variable) : nullptr;
    // A set, non-empty environment variable overrides OpenSSL's built-in default.
    return v && *v ? v : (fallback ? fallback : "");
}
}  // namespace

std::string SystemAuthorityFile() { return FromEnvOr(X509_get_default_cert_file_env(), X509_get_default_cert_file()); }

std::string SystemAuthorityFolder() { return FromEnvOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()); }

TPeerCertificate ProbeServerCertificate(const std::string& host, int port, int timeoutMs) {
    TTcpConnection conn;
    conn.SetReadTimeout(timeoutMs);
    try {
        // A TCertificateError from Connect carries the already judged peer, which is returned as
        // is; other errors propagate. Otherwise the open connection is judged and then closed.
        conn.Connect(host, port, true, timeoutMs);
    } catch (const TCertificateError& e) {
        return e.Peer();
    }
    TPeerCertificate peer = JudgePeer(conn.TlsHandle(), host, port);
    conn.Close();
    return peer;
}

}  // namespace zt
