/*
 * Asks about a TLS server whose certificate cannot be verified and stores the user's answer.
 * OfferServerTrust fetches the certificate through RequestUntilStopped, which yields nothing once
 * stop wins. It then passes the certificate to OfferPeerTrust. OfferPeerTrust asks only about an
 * Unknown verdict that carries a pin, and writes the pin to TTrustStore when the user agrees.
 */
#include "signin/server_trust.h"

#include <exception>

#include "common/vocabulary.h"
#include "protocol/job_request.h"
#include "protocol/tls_trust.h"

namespace zt {

TServerTrustTexts TServerTrustTexts::For(int language) {
    if (language == HSL_CN) {
        return {
            "服务器证书",
            "无法验证服务器 %s 的证书",
            "如果确认这是您的服务器（请与系统管理员核对下面的公钥指纹），可以信任它：以后与这个服务器的连接只接受这个公钥。",
            "公钥指纹：",
            "信任",
            "取消"};
    }
    return {"Server certificate",
            "The certificate of server %s cannot be verified",
            "If this is your server (check the public key fingerprint below with its administrator), you may trust "
            "it: from then on, connections to this server accept this key only.",
            "Public key fingerprint:",
            "Trust",
            "Cancel"};
}

std::string TServerTrustQuestion::Text(const TServerTrustTexts& texts) const {
    std::string intro = texts.Intro;
    const std::string where = Host + ":" + std::to_string(Port);
    // Only the first %s is replaced: host srv and port 443 give "srv:443". The Problem text then
    // follows in parentheses.
    if (auto at = intro.find("%s"); at != std::string::npos) intro.replace(at, 2, where);
    if (!Problem.empty()) intro += " (" + Problem + ")";
    return intro + "\n\n" + texts.Advice;
}

bool OfferServerTrust(const std::string& host, int port, const std::function<bool(const TServerTrustQuestion&)>& ask,
                      std::stop_token stop) {
    TPeerCertificate peer;
    try {
        // The probe holds copies only: when stop comes first it is left to end on its own timeout.
        auto probed =
            RequestUntilStopped<TPeerCertificate>(stop, [host, port] { return ProbeServerCertificate(host, port); });
        if (!probed) return false;
        peer = std::move(*probed);
    } catch (const std::exception&) {
        return false;  // not reachable over TLS: the failure's own text says why
    }
    // A stop that arrives after the probe has finished still ends here, so no question is asked
    // once stop is requested.
    if (stop.stop_requested()) return false;
    return OfferPeerTrust(peer, host, port, ask);
}

bool OfferPeerTrust(const TPeerCertificate& peer, const std::string& host, int port,
                    const std::function<bool(const TServerTrustQuestion&)>& ask) {
    // Certificates with any verdict other than Unknown, and those without a pin, leave nothing to
    // ask.
    if (peer.Verdict != TCertVerdict::Unknown || peer.Pin.empty()) return false;
    const TServerTrustQuestion q{host, port, peer.Pin, peer.Problem};
    if (!ask || !ask(q)) return false;
    // The result of Store is returned, so a failed store reports false and the caller does not
    // retry.
    return TTrustStore().Store(host, port, peer.Pin);
}

}  // namespace zt
