// A self-signed identity for the server side of a TLS connection: ztserver without a configured
// certificate, and the loopback peers of tests and benchmarks.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace zt {

// Lets clients of a server context resume their sessions: TLS 1.3 tickets (one per handshake) and
// TLS 1.2 session ids in the context's cache. Early (0-RTT) data stays refused: it could be replayed.
void AllowSessionResumption(SSL_CTX* ctx);

class TTlsIdentity {
public:
    // A fresh P-256 key and a certificate for commonName with a random serial, valid from an hour
    // ago for validDays. Valid() is false when OpenSSL could not make them.
    TTlsIdentity(const std::string& commonName, int validDays);
    ~TTlsIdentity();
    TTlsIdentity(const TTlsIdentity&) = delete;
    TTlsIdentity& operator=(const TTlsIdentity&) = delete;

    bool Valid() const { return FKey && FCert; }
    EVP_PKEY* Key() const { return FKey; }
    X509* Cert() const { return FCert; }

    // A server context presenting this identity (the caller frees it); null on failure.
    SSL_CTX* NewServerContext() const;
    // The certificate and the key as PEM files, the key readable by its owner only.
    bool WritePem(const std::string& certPath, const std::string& keyPath) const;

private:
    EVP_PKEY* FKey = nullptr;
    X509* FCert = nullptr;
};

}  // namespace zt
