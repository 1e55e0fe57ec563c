/*
 * Runs one HTTP(S) GET through libcurl's multi interface and delivers the body to a string, a
 * stream or a file. Perform sets up an easy handle and applies TTlsTrust's rules: the pinned key,
 * else the system chain, else no checks in an insecure run. It then drives the transfer in a
 * polling loop that watches the stop token and an idle timer. WriteBody and HeaderSeen record
 * activity, the status and the body in a TransferState shared with that loop. After the loop, the
 * flags they set and libcurl's result become one THttpError, chosen in a fixed order.
 */
#include "protocol/ssl_http.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/unicode.h"
#include "common/wait_guard.h"
#include "protocol/curl_api.h"
#include "protocol/tls_trust.h"

namespace zt {

namespace {

// The functions of libcurl, inside a transfer (Perform has made sure that it is loaded).
const TCurlApi& Curl() { return *CurlApi(); }

// Lets unique_ptr release the easy handle; at the end of Perform the multi handle, declared after
// it, is cleaned up first.
struct EasyDeleter {
    void operator()(CURL* h) const { Curl().EasyCleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { Curl().MultiCleanup(m); }
};

// Shared by both callbacks and Perform's loop for one transfer and kept on Perform's stack; each
// caller shown sets exactly one of out and text.
struct TransferState {
    CURL* easy = nullptr;
    std::ostream* out = nullptr;
    std::string* text = nullptr;
    int64_t maxText = 0;
    std::chrono::steady_clock::time_point lastActivity;
    long status = 0;         // known once the first body bytes arrive
    std::string statusLine;  // "HTTP/1.1 404 Not Found" of the last reply
    bool tooLarge = false;
    bool writeFailed = false;
};

// Body callback; returning CURL_WRITEFUNC_ERROR makes libcurl abort with a write error, which
// Perform then reports through tooLarge or writeFailed instead.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<TransferState*>(user);
    const size_t n = size * count;
    st->lastActivity = std::chrono::steady_clock::now();
    // The status is fetched once, on the first chunk, and kept for the rest of the body.
    if (st->status == 0) Curl().EasyGetinfo(st->easy, CURLINFO_RESPONSE_CODE, &st->status);
    // Bodies of 400+ replies are consumed and dropped so the transfer completes and Perform can
    // raise a Status error.
    if (st->status >= 400) return n;  // an error page is not the caller's data
    if (st->text) {
        // Example: with the default limit of 16777216, 16777200 bytes held and a 32-byte chunk,
        // 16777232 exceeds it, so the whole chunk is refused and none of it is appended.
        if (static_cast<int64_t>(st->text->size() + n) > st->maxText) {
            st->tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        st->text->append(data, n);
        return n;
    }
    if (st->out) {
        st->out->write(data, static_cast<std::streamsize>(n));
        if (!*st->out) {
            st->writeFailed = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return n;
}

// Header callback, called once per header line. A line starting "HTTP/" is a status line; a later
// reply overwrites an earlier one, so the last is kept, cut to 200 bytes and stripped of its line
// ending.
size_t HeaderSeen(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<TransferState*>(user);
    const size_t n = size * count;
    st->lastActivity = std::chrono::steady_clock::now();
    if (n >= 5 && std::string_view(data, 5) == "HTTP/") {
        std::string line(data, std::min<size_t>(n, 200));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        st->statusLine = line;
    }
    return n;
}

// Perform's own idle timeout never reaches this mapping; only libcurl's timeout becomes Timeout
// here, and every result not listed is Other.
THttpError::Kind KindOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return THttpError::Kind::Connect;
        case CURLE_OPERATION_TIMEDOUT: return THttpError::Kind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_USE_SSL_FAILED: return THttpError::Kind::Tls;
        default: return THttpError::Kind::Other;
    }
}

// Host and port of an address (the scheme's default port when none is given); false when the address
// does not parse.
bool HostAndPort(const std::string& url, std::string& host, int& port) {
    const TCurlApi& C = Curl();
    CURLU* u = C.Url();
    if (!u) return false;
    bool ok = C.UrlSet(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* h = nullptr;
    char* p = nullptr;
    ok = ok && C.UrlGet(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
         C.UrlGet(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        host = h;
        // An IPv6 address comes in brackets; the trust store keeps it without them.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        port = std::atoi(p);
    }
    C.Free(h);
    C.Free(p);
    C.UrlCleanup(u);
    return ok;
}

// The same trust as the framed exchange: the server's pinned key when there is one (libcurl enforces
// it; the chain is then not asked for), else a chain that verifies against the system store and names
// the host; nothing in an insecure run.
void ApplyTrust(CURL* h, const std::string& url, std::string& pin) {
    const TCurlApi& C = Curl();
    std::string host;
    int port = 0;
    const bool insecure = TTlsTrust::Instance().Insecure();
    // pin is an out parameter so Perform can quote the expected key in a refusal; when the address
    // does not parse, no pin is looked up and the chain is checked.
    if (!insecure && HostAndPort(url, host, port)) pin = TTlsTrust::Instance().ExpectedPin(host, port);
    const bool checkChain = !insecure && pin.empty();
    // With a pin, chain and name checks are off and libcurl compares the server's key to pin
    // alone; VERIFYHOST 2 requires the certificate to name the host.
    C.EasySetopt(h, CURLOPT_SSL_VERIFYPEER, checkChain ? 1L : 0L);
    C.EasySetopt(h, CURLOPT_SSL_VERIFYHOST, checkChain ? 2L : 0L);
    if (!pin.empty()) C.EasySetopt(h, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
}

// A refused certificate told the way the framed exchange tells it.
std::string TrustFailureText(CURLcode rc, const std::string& url, const std::string& pin, const std::string& detail) {
    std::string host;
    int port = 0;
    // Without a host:port to name, libcurl's own text is kept.
    if (!HostAndPort(url, host, port)) return detail;
    const std::string where = host + ":" + std::to_string(port);
    if (rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        return "The certificate of server " + where + " has CHANGED: its public key is not the trusted " + pin +
               ". Someone may be impersonating the server, so the connection was refused.";
    }
    return "The certificate of server " + where + " is not trusted (" + detail +
           "). Trust it in the sign-in window or with \"ztcli trust\".";
}

}  // namespace

TSSLHttp::TSSLHttp(uint8_t method, bool isSSL) : FMethod(method), FIsSSL(isSSL) {}

TSSLHttp::~TSSLHttp() = default;

std::string TSSLHttp::Get(const std::string& url) {
    std::string body;
    Perform(url, nullptr, &body);
    // Drops a UTF-8 byte-order mark before AnsiToUtf8 converts the rest.
    if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
        static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
        body.erase(0, 3);
    return AnsiToUtf8(body);
}

void TSSLHttp::Get(const std::string& url, std::ostream& out) { Perform(url, &out, nullptr); }

void TSSLHttp::GetToFile(const std::string& url, const std::string& path) {
    const std::string part = path + ".part";
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        if (!f) throw THttpError(THttpError::Kind::Write, 0, "Cannot create file " + part);
        try {
            Perform(url, &f, nullptr);
            // Flushing pushes buffered bytes out so a failed write is seen before the file is
            // renamed.
            f.flush();
            if (!f) throw THttpError(THttpError::Kind::Write, 0, "Cannot write file " + part);
        } catch (...) {
            f.close();
            std::error_code ec;
            std::filesystem::remove(part, ec);
            throw;
        }
    }
    std::error_code ec;
    // The error_code form turns a rename failure into ec instead of an exception, so the part file
    // can still be removed.
    std::filesystem::rename(part, path, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
        throw THttpError(THttpError::Kind::Write, 0, "Cannot write file " + path);
    }
}

void TSSLHttp::Perform(const std::string& url, std::ostream* out, std::string* text) {
    NoteBlockingWait("HTTP request");
    // Reset first so a request that fails before any reply reports 0.
    FResponseCode = 0;
    std::string unavailable;
    // When libcurl cannot be loaded, unavailable holds the reason, which becomes the error text.
    const TCurlApi* api = CurlApi(&unavailable);
    if (!api) throw THttpError(THttpError::Kind::Other, 0, unavailable);
    const TCurlApi& C = *api;
    std::unique_ptr<CURL, EasyDeleter> easy(C.EasyInit());
    std::unique_ptr<CURLM, MultiDeleter> multi(C.MultiInit());
    if (!easy || !multi) throw THttpError(THttpError::Kind::Other, 0, "HTTP client not available");

    // The same value bounds the connect phase and the idle time between received bytes.
    const int timeoutMs = ReadTimeout > 0 ? ReadTimeout : kDefaultReadTimeout;
    TransferState st;
    st.easy = easy.get();
    st.out = out;
    st.text = text;
    st.maxText = MaxTextSize;
    // libcurl writes a detailed failure message here; the buffer lives as long as this call, as
    // long as the handle.
    char errbuf[CURL_ERROR_SIZE] = {0};

    CURL* h = easy.get();
    C.EasySetopt(h, CURLOPT_URL, url.c_str());
    C.EasySetopt(h, CURLOPT_HTTPGET, 1L);
    // Only http and https are allowed, on the first request and on each redirect, with at most
    // five hops.
    C.EasySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    C.EasySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    C.EasySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    C.EasySetopt(h, CURLOPT_MAXREDIRS, 5L);
    C.EasySetopt(h, CURLOPT_PROXY, "");  // no proxy from the environment
    // Stops libcurl from using signals, as multi-threaded programs need.
    C.EasySetopt(h, CURLOPT_NOSIGNAL, 1L);
    C.EasySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    C.EasySetopt(h, CURLOPT_ERRORBUFFER, errbuf);
    C.EasySetopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    C.EasySetopt(h, CURLOPT_WRITEDATA, &st);
    C.EasySetopt(h, CURLOPT_HEADERFUNCTION, &HeaderSeen);
    C.EasySetopt(h, CURLOPT_HEADERDATA, &st);
    C.EasySetopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; ZtClient)");
    C.EasySetopt(h, CURLOPT_TCP_NODELAY, 0L);  // Nagle stays on, as the TLS transport asks
    std::string pin;
    ApplyTrust(h, url, pin);
    // OR-ing the minimum version with the maximum limits the handshake to exactly TLS 1.2.
    if (FMethod == 5) {
        C.EasySetopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    } else {
        C.EasySetopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));  // 1.2 or newer
    }

    C.MultiAddHandle(multi.get(), h);
    st.lastActivity = std::chrono::steady_clock::now();
    int running = 1;
    bool timedOut = false;
    bool cancelled = false;
    CURLcode rc = CURLE_OK;
    // Each round checks the stop token, lets libcurl progress, collects the finished message, then
    // waits in poll at most 100 ms, so a stop request is seen within about a tenth of a second.
    while (true) {
        if (Stop.stop_requested()) {
            cancelled = true;
            break;
        }
        if (C.MultiPerform(multi.get(), &running) != CURLM_OK) {
            // A multi-level failure has no per-transfer result; it is reported as
            // CURLE_FAILED_INIT, which maps to Other.
            rc = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        bool done = false;
        while (CURLMsg* m = C.MultiInfoRead(multi.get(), &queued)) {
            if (m->msg == CURLMSG_DONE) {
                rc = m->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        // Idle time counts from the last header or body bytes, not from the start, so a slow but
        // steady download never times out.
        const auto idle =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.lastActivity)
                .count();
        if (idle >= timeoutMs) {
            timedOut = true;
            break;
        }
        // Example: timeoutMs 60000 and idle 59950 give a 50 ms wait, so the loop wakes as the
        // limit is reached; otherwise it waits 100 ms.
        const int wait = static_cast<int>(std::min<long long>(100, timeoutMs - idle));
        C.MultiPoll(multi.get(), nullptr, 0, wait, nullptr);
    }
    long status = 0;
    // Read while the handle is still attached; it is 0 when no reply arrived.
    C.EasyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    C.MultiRemoveHandle(multi.get(), h);
    FResponseCode = static_cast<int>(status);

    // The loop's and callbacks' own causes come first: an oversized or unwritable body also leaves
    // a libcurl write error in rc, and the flags give the real reason.
    if (cancelled) throw THttpError(THttpError::Kind::Cancelled, 0, "Cancelled.");
    if (timedOut) throw THttpError(THttpError::Kind::Timeout, 0, "Read timed out.");
    if (st.tooLarge) throw THttpError(THttpError::Kind::TooLarge, 0, "The reply is larger than allowed.");
    if (st.writeFailed) throw THttpError(THttpError::Kind::Write, 0, "Cannot write the reply.");
    if (rc != CURLE_OK) {
        std::string msg = errbuf[0] ? std::string(errbuf) : std::string(C.EasyStrerror(rc));
        // A refused chain or a pin mismatch is reworded with host, port and the expected pin.
        if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
            msg = TrustFailureText(rc, url, pin, msg);
        throw THttpError(KindOf(rc), 0, msg);
    }
    // Reached only after a successful transfer; HeaderSeen's status line becomes the message, or
    // "HTTP/1.1 <code>" when none was seen.
    if (status >= 400) {
        // The form the platform's HTTP client reports: "HTTP/1.1 404 Not Found".
        const std::string line = st.statusLine.empty() ? "HTTP/1.1 " + std::to_string(status) : st.statusLine;
        throw THttpError(THttpError::Kind::Status, static_cast<int>(status), line);
    }
}

}  // namespace zt
