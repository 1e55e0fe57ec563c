// The question asked when a TLS server shows a certificate the client cannot verify and has no pin
// for (a self-signed server met for the first time): the sign-in, server-address and mail test windows
// show the server's public key fingerprint once and, when the user trusts it, store it beside the server's
// address, so that every later connection (batch workers and automatic sign-in included) accepts that
// key and refuses any other.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

namespace zt {

struct TPeerCertificate;

struct TServerTrustTexts {
    std::string Caption, Intro, Advice, FingerprintLabel, TrustButton, CancelButton;
    static TServerTrustTexts For(int language);
};

struct TServerTrustQuestion {
    std::string Host;
    int Port = 0;
    std::string Pin;      // the key the server showed: "sha256//" + base64
    std::string Problem;  // why its certificate did not verify
    // The question as the dialog shows it above the fingerprint.
    std::string Text(const TServerTrustTexts& texts) const;
};

// After a TLS connection to host:port failed: looks at the server's certificate and, when it is one
// the user must decide on, asks (ask returns true to trust it) and stores its key. True when the key
// has just been trusted, so the caller tries again; false when there was nothing to ask (the server
// cannot be reached, is already trusted, or shows a changed key, which the failure's own text
// explains) or the user declined. stop (the job's, a closing dialog's) ends the wait for the server at
// once: false, nothing asked.
bool OfferServerTrust(const std::string& host, int port, const std::function<bool(const TServerTrustQuestion&)>& ask,
                      std::stop_token stop = {});

// The question of OfferServerTrust for a certificate already seen (host:port showed peer, over
// whatever kind of connection): asked only when the user must decide on it (nothing pinned, not
// verifiable); true when its key has just been trusted and stored.
bool OfferPeerTrust(const TPeerCertificate& peer, const std::string& host, int port,
                    const std::function<bool(const TServerTrustQuestion&)>& ask);

}  // namespace zt
