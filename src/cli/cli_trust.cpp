// ztcli trust: shows the TLS certificate of the stored server (or of HOST PORT) and trusts its public
// key, so that later connections accept it (trust on first use). A key that differs from the trusted
// one is only replaced with --replace, after the user has checked it.
#include <iostream>

#include "cli/cli_common.h"
#include "common/clientconfig.h"
#include "protocol/tls_trust.h"

namespace zt::cli {
namespace {

const char* kTrustUsage = "trust [HOST PORT] [--replace]";

int Trust(const Options& options, const std::vector<std::string>& raw) {
    const TArgs args = ParseArgs(raw, {}, {"--replace"});
    if (!args.ok || (args.positional.size() != 0 && args.positional.size() != 2)) return UsageError(kTrustUsage);
    std::string host = ClientConfig().ServerHost();
    int port = ClientConfig().ServerPort();
    if (args.positional.size() == 2) {
        const auto p = ParseInt32(args.positional[1]);
        if (args.positional[0].empty() || !p || *p <= 0 || *p > 65535) return UsageError(kTrustUsage);
        host = args.positional[0];
        port = *p;
    }
    if (host.empty()) {
        PrintError("no server address stored (ztcli server HOST PORT --ssl)");
        return kExitFailed;
    }
    TTlsTrust::Instance().SetInsecure(false);  // the certificate is what this command is about
    TPeerCertificate peer;
    try {
        peer = ProbeServerCertificate(host, port, options.timeoutMs > 0 ? options.timeoutMs : kDefaultConnectTimeoutMs);
    } catch (const std::exception& e) {
        PrintError(e.what());
        return kExitFailed;
    }
    const std::string where = host + ":" + std::to_string(port);
    std::cout << "Server " << where << " public key: " << peer.Pin << std::endl;
    switch (peer.Verdict) {
        case TCertVerdict::Verified:
            std::cout << "Its certificate verifies against the system's certificate authorities; nothing to trust."
                      << std::endl;
            return kExitOk;
        case TCertVerdict::Pinned:
        case TCertVerdict::Insecure: std::cout << "Already trusted." << std::endl; return kExitOk;
        case TCertVerdict::Changed:
            if (!args.Has("--replace")) {
                PrintError(CertificateRefusal(peer, host, port) + " Run \"ztcli trust --replace\" to trust it.");
                return kExitFailed;
            }
            break;
        case TCertVerdict::Unknown: break;
    }
    TTrustStore store;
    if (peer.Pin.empty() || !store.Store(host, port, peer.Pin)) {
        PrintError("cannot store the key in " + store.Path());
        return kExitFailed;
    }
    std::cout << "Trusted: stored in " << store.Path() << std::endl;
    return kExitOk;
}

Registrar rTrust{"trust", kTrustUsage, Trust};

}  // namespace
}  // namespace zt::cli
