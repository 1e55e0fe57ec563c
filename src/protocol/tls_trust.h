// Which TLS servers the client trusts. A server is trusted when its certificate chain verifies against
// the system's certificate authorities and names the host, or when it shows the public key pinned for
// its address (trust on first use, as SSH treats host keys). A pin is the SHA-256 of the certificate's
// public key (SubjectPublicKeyInfo, DER) as "sha256//" + base64, the form libcurl's pinned public key
// option takes, so the same pin guards the framed exchange, the file channel and the HTTPS endpoints.
//
// Pins live in "known_servers" in the config folder (mode 0600), one line per server:
// "HOST PORT sha256//BASE64". A pinned server must show exactly its pin; a verified chain does not
// replace a pin (a changed key is refused until the user trusts the new one).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/transport.h"

typedef struct x509_st X509;

namespace zt {

// The pin of a certificate's public key; empty when it has none.
std::string PublicKeyPin(X509* cert);
// The pin of the first certificate in a PEM file; empty when there is none.
std::string PemCertificatePin(const std::string& path);
// True for "sha256//" followed by the 44 base64 characters of a SHA-256 digest.
bool IsValidPin(std::string_view pin);

// The pins stored on disk.
class TTrustStore {
public:
    // The default file: GetConfigPath() + "known_servers".
    TTrustStore();
    explicit TTrustStore(std::string path) : FPath(std::move(path)) {}

    const std::string& Path() const { return FPath; }
    // The pin stored for host:port (host without regard to ASCII case); empty when none.
    std::string Pin(std::string_view host, int port) const;
    // Stores (or replaces) the pin of host:port; false when the host, the port or the pin is not
    // valid or the file cannot be written.
    bool Store(std::string_view host, int port, std::string_view pin);
    // Removes the pin of host:port; true when none is left.
    bool Forget(std::string_view host, int port);

private:
    std::string FPath;
};

// The process's trust rules beside the store: a run without verification (ztcli --insecure) and pins
// given for this run only (ztcli --pin, test peers), which stand in for the stored pin of their
// server. Thread-safe: batch workers connect from their own threads.
class TTlsTrust {
public:
    static TTlsTrust& Instance();

    void SetInsecure(bool insecure);
    bool Insecure() const;
    // The key host:port must show in this run. An empty host with port 0 names every server: the
    // only key accepted in this run.
    void PinForRun(std::string_view host, int port, std::string_view pin);
    void ForgetRunPin(std::string_view host, int port);
    void ClearRunPins();
    // The pin host:port must show: this run's, else the stored one; empty when none.
    std::string ExpectedPin(std::string_view host, int port) const;

private:
    mutable std::mutex FLock;
    bool FInsecure = false;
    std::map<std::pair<std::string, int>, std::string> FRunPins;
};

// How a server's certificate was judged.
enum class TCertVerdict {
    Verified,  // the chain verifies against the system store and names the host; nothing pinned
    Pinned,    // the server shows its pinned key
    Insecure,  // not checked (insecure run)
    Unknown,   // not verifiable and nothing pinned: the user must decide whether to trust it
    Changed,   // the key differs from the pinned one: refused
};

struct TPeerCertificate {
    TCertVerdict Verdict = TCertVerdict::Unknown;
    std::string Pin;          // the key the server showed
    std::string ExpectedPin;  // the pinned key, when one is
    std::string Problem;      // why the chain did not verify (OpenSSL's text), when it did not
    bool Accepted() const {
        return Verdict == TCertVerdict::Verified || Verdict == TCertVerdict::Pinned ||
               Verdict == TCertVerdict::Insecure;
    }
};

// The judgement of the certificate the server showed on a finished client handshake of ssl (made with
// a context that loads the system store and a session that names host, see transport.cpp).
TPeerCertificate JudgePeer(SSL* ssl, const std::string& host, int port);

// The text of a refused certificate, naming the server and both keys.
std::string CertificateRefusal(const TPeerCertificate& peer, const std::string& host, int port);

// A server certificate that is not trusted. Its kind is Network, so callers that only report
// errors keep doing so.
class TCertificateError : public TTransferError {
public:
    TCertificateError(TPeerCertificate peer, const std::string& host, int port)
        : TTransferError(TTransferErrorKind::Network, CertificateRefusal(peer, host, port)), FPeer(std::move(peer)) {}
    const TPeerCertificate& Peer() const { return FPeer; }

private:
    TPeerCertificate FPeer;
};

// Where the system's certificate authorities are, as the verifying connections read them (the
// SSL_CERT_FILE and SSL_CERT_DIR environment variables name others), for clients that load their own.
std::string SystemAuthorityFile();
std::string SystemAuthorityFolder();

// Opens a TLS connection to host:port and closes it again, to see the server's certificate: a
// judgement of Unknown or Changed is returned, not raised. Connection failures raise TTransferError.
TPeerCertificate ProbeServerCertificate(const std::string& host, int port, int timeoutMs = kDefaultConnectTimeoutMs);

}  // namespace zt
