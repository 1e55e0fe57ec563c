// HTTP(S) GET client for the server's web endpoints, on libcurl.
//
// Every request is a plain GET. With TLS the server must show its pinned public key, or, when none is
// pinned, a certificate that verifies against the system store (tls_trust.h). Failures (connection, TLS, read timeout, an HTTP status of
// 400 or above, a reply larger than the caller allows) raise THttpError; callers decide whether to
// show the message, treat it as a negative reply or ignore it.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace zt {

class THttpError : public std::runtime_error {
public:
    enum class Kind { Connect, Timeout, Tls, Status, TooLarge, Write, Cancelled, Other };
    THttpError(Kind kind, int status, const std::string& message)
        : std::runtime_error(message), FKind(kind), FStatus(status) {}
    Kind kind() const { return FKind; }
    // The HTTP status of a Status error (e.g. 404); 0 for the other kinds.
    int status() const { return FStatus; }

private:
    Kind FKind;
    int FStatus;
};

class TSSLHttp {
public:
    // Method 5 pins TLS 1.2; any other value lets the peers negotiate TLS 1.2 or 1.3. IsSSL records that the
    // caller expects TLS; the scheme of each address ("http://" or "https://") decides the
    // transport, and other schemes are refused.
    explicit TSSLHttp(uint8_t method = 1, bool isSSL = false);
    ~TSSLHttp();
    TSSLHttp(const TSSLHttp&) = delete;
    TSSLHttp& operator=(const TSSLHttp&) = delete;

    // Longest wait for the next bytes of the reply (and for the connection), in milliseconds.
    // 0 or below means the default of kDefaultReadTimeout.
    int ReadTimeout = 0;
    static constexpr int kDefaultReadTimeout = 60000;
    // Largest reply body that Get() accepts as text.
    int64_t MaxTextSize = 16 * 1024 * 1024;
    // A request under way gives up within a tenth of a second once this stop is requested (a job's
    // Cancel, a window that closes): THttpError of kind Cancelled.
    std::stop_token Stop;

    bool IsSSL() const { return FIsSSL; }
    uint8_t Method() const { return FMethod; }

    // The reply body as UTF-8 text (a UTF-8 byte-order mark is dropped; bytes that are not UTF-8
    // are replaced). Raises THttpError.
    std::string Get(const std::string& url);
    // The reply body written into out as it arrives. Raises THttpError; out may then hold part of
    // the body.
    void Get(const std::string& url, std::ostream& out);
    // The reply body into a file: written to path + ".part" and renamed over path when complete,
    // so a failed request never leaves a truncated file at path. Raises THttpError.
    void GetToFile(const std::string& url, const std::string& path);

    // HTTP status of the last request (0 when none arrived).
    int ResponseCode() const { return FResponseCode; }

private:
    void Perform(const std::string& url, std::ostream* out, std::string* text);

    uint8_t FMethod;
    bool FIsSSL;
    int FResponseCode = 0;
};

}  // namespace zt
