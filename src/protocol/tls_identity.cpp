/*
 * Creates a self-signed P-256 identity with OpenSSL and offers it as a TLS server context or as
 * PEM files. The constructor builds the key and certificate in one chain of checked steps and
 * keeps them only when every step succeeds. The other methods refuse to act unless Valid().
 */
#include "protocol/tls_identity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>

namespace zt {

TTlsIdentity::TTlsIdentity(const std::string& commonName, int validDays) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Version value 2 means an X.509 v3 certificate.
    bool ok = key && cert && X509_set_version(cert, 2) == 1;
    if (ok) {
        unsigned char serial[8];
        ok = RAND_bytes(serial, sizeof serial) == 1;
        // Clearing the top bit keeps the 8-byte serial positive in its DER integer encoding.
        serial[0] &= 0x7F;  // a positive serial number
        BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
        ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
        BN_free(bn);
    }
    if (ok) {
        // Backdating an hour lets peers whose clocks run slightly behind accept it at once.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * validDays);
        X509_NAME* name = X509_get_subject_name(cert);
        // Setting the issuer to the subject name and signing with the certificate's own key make
        // it self-signed.
        ok = X509_set_pubkey(cert, key) == 1 &&
             X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
             X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    // On any failure both objects are freed and the members stay null, so Valid() is false.
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return;
    }
    FKey = key;
    FCert = cert;
}

TTlsIdentity::~TTlsIdentity() {
    X509_free(FCert);
    EVP_PKEY_free(FKey);
}

void AllowSessionResumption(SSL_CTX* ctx) {
    static const unsigned char kSessionContext[] = "zt";
    // sizeof minus one leaves out the terminating NUL of the id context.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    // Clearing SSL_OP_NO_TICKET turns session tickets on.
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 1);
    SSL_CTX_set_max_early_data(ctx, 0);
    SSL_CTX_set_recv_max_early_data(ctx, 0);
}

SSL_CTX* TTlsIdentity::NewServerContext() const {
    if (!Valid()) return nullptr;
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    if (c && SSL_CTX_use_certificate(c, FCert) == 1 && SSL_CTX_use_PrivateKey(c, FKey) == 1) {
        AllowSessionResumption(c);
        return c;
    }
    SSL_CTX_free(c);
    return nullptr;
}

bool TTlsIdentity::WritePem(const std::string& certPath, const std::string& keyPath) const {
    if (!Valid()) return false;
    FILE* kf = std::fopen(keyPath.c_str(), "wb");
    if (!kf) return false;
    // The mode is set on the open descriptor before any key bytes are written, and it also applies
    // when an existing file is overwritten.
    fchmod(fileno(kf), 0600);
    bool ok = PEM_write_PrivateKey(kf, FKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fclose(kf) == 0 && ok;
    // The certificate is written only when the key file was written and closed without error.
    FILE* cf = ok ? std::fopen(certPath.c_str(), "wb") : nullptr;
    ok = cf && PEM_write_X509(cf, FCert) == 1;
    if (cf) ok = std::fclose(cf) == 0 && ok;
    return ok;
}

}  // namespace zt
