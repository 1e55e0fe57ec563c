// ztserver: the reference document server.
#include "admin.h"
#include "protocol/tls_trust.h"
#include "server.h"
#include "srv_util.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Wake descriptor of the running server, set only after Start succeeds; while it is -1 a signal
// changes nothing.
int gWakeFd = -1;

// Writing one byte is the handler's only work, since write may be called inside a signal handler;
// a failed write is ignored because nothing can be done about it here.
void OnSignal(int) {
    if (gWakeFd >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = write(gWakeFd, &c, 1);
    }
}

// Shown on stdout for --help and on stderr, after the reason, for every bad command line.
const char* kUsage =
    "usage: ztserver --data DIR [--port N] [--host ADDR] [--tls] [--cert FILE --key FILE] [--demo]\n"
    "                [--signed-tokens] [--threads N] [--read-timeout MS] [--keep-time MS]\n"
    "       ztserver admin --data DIR AREA VERB [ARGUMENTS]   (ztserver admin --help lists the verbs)\n"
    "       ztserver --help | --version\n"
    "Serves the framed protocol, the file channel and the web endpoints on one port until SIGTERM or\n"
    "SIGINT. The first line on stdout is \"ztserver listening on HOST:PORT\".\n"
    "  --data DIR         data folder (created, mode 0700)\n"
    "  --port N           port, 0 for a free one (default 8090)\n"
    "  --host ADDR        address to listen on (default 127.0.0.1)\n"
    "  --tls              accept TLS with a self-signed certificate made in DIR/tls\n"
    "  --cert, --key      use this PEM certificate and key (implies --tls)\n"
    "  --demo             seed the demo organisation into an empty data folder\n"
    "  --signed-tokens    issue signed identity tokens (key in DIR/token.key) and check them\n"
    "  --threads N        connection threads (default 32)\n"
    "  --read-timeout MS  longest wait for a peer's bytes (default 60000)\n"
    "  --keep-time MS     how long a connection stays open for the client's next file after a\n"
    "                     download (default 5000; 0 closes it after every file)\n"
    "Exit status: 0 stopped by a signal or help shown, 1 cannot start (port taken, data folder\n"
    "unusable), 2 bad command line. Administration verbs: 0 done, 1 failed, 2 bad usage or value.\n";

// Returns 2, the bad-command-line status, so that callers can write "return Usage(...)" as main's
// exit.
int Usage(const std::string& why = "") {
    if (!why.empty()) std::fprintf(stderr, "ztserver: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// "ztserver admin --data DIR VERB..." or "ztserver --data DIR VERB...".
int Admin(int argc, char** argv, int from) {
    std::string dir;
    std::vector<std::string> rest;
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        // Only a --data that comes before the first verb word names the folder; a later one is
        // passed to the verb. For "--data /d users add --data x", dir is /d and rest is users,
        // add, --data, x.
        if (a == "--data" && rest.empty()) {
            if (i + 1 >= argc) return Usage("--data needs a folder");
            dir = argv[++i];
        } else {
            rest.push_back(a);
        }
    }
    // With no --data, dir stays empty and RunAdmin decides what that means.
    return zt::srv::RunAdmin(dir, rest, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    zt::srv::TServerOptions opt;
    // An explicit "admin" word skips all server options and starts the verb parsing after it.
    if (argc >= 2 && std::string(argv[1]) == "admin") return Admin(argc, argv, 2);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("ztserver %s\n", ZT_VERSION_TEXT);
            return 0;
        }
        // A bare word anywhere switches to administration, which parses again from argv[1]. For
        // "--data /d users list", the server loop first stores /d, then meets "users", and Admin
        // picks up --data itself. An empty argument is not a verb: it ends as an unknown option.
        if (!a.empty() && a[0] != '-') return Admin(argc, argv, 1);  // a verb: administration
        // On success i moves onto the value, so the loop's ++i goes to the next option; null means
        // the option was last.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--data") {
            auto v = next();
            if (!v) return Usage();
            opt.dataDir = v;
        } else if (a == "--port") {
            auto v = next();
            if (!v) return Usage();
            auto n = zt::srv::ParseI64(v);
            // Port 0 passes, asking for any free port.
            if (!n || *n < 0 || *n > 65535) return Usage("the port must be 0 to 65535");
            opt.port = static_cast<int>(*n);
        } else if (a == "--host") {
            auto v = next();
            if (!v) return Usage();
            opt.host = v;
        } else if (a == "--tls") {
            opt.tls = true;
        } else if (a == "--cert") {
            auto v = next();
            if (!v) return Usage();
            opt.certFile = v;
            // --cert turns TLS on, while --key alone does not.
            opt.tls = true;
        } else if (a == "--key") {
            auto v = next();
            if (!v) return Usage();
            opt.keyFile = v;
        } else if (a == "--demo") {
            opt.demo = true;
        } else if (a == "--signed-tokens") {
            opt.signedTokens = true;
        } else if (a == "--threads") {
            auto v = next();
            if (!v) return Usage();
            auto n = zt::srv::ParseI64(v);
            if (!n || *n < 1 || *n > 1024) return Usage("--threads takes 1 to 1024");
            opt.threads = static_cast<int>(*n);
        } else if (a == "--read-timeout") {
            auto v = next();
            if (!v) return Usage();
            auto n = zt::srv::ParseI64(v);
            if (!n || *n < 100 || *n > 3600000) return Usage("--read-timeout takes 100 to 3600000 ms");
            opt.readTimeoutMs = static_cast<int>(*n);
        } else if (a == "--keep-time") {
            auto v = next();
            if (!v) return Usage();
            auto n = zt::srv::ParseI64(v);
            if (!n || *n < 0 || *n > 3600000) return Usage("--keep-time takes 0 to 3600000 ms");
            opt.keepMs = static_cast<int>(*n);
        } else {
            return Usage("unknown option " + a);
        }
    }
    // Checked after the loop, so --data may appear anywhere among the options.
    if (opt.dataDir.empty()) return Usage("--data DIR is required");
    // A write to a peer that has gone must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    zt::srv::TZtServer server(opt);
    std::string error;
    // A negative result means the server could not start, and error holds the reason.
    int port = server.Start(error);
    if (port < 0) {
        std::fprintf(stderr, "ztserver: %s\n", error.c_str());
        return 1;
    }
    // Set before the handlers are installed, so an installed handler always finds a real
    // descriptor.
    gWakeFd = server.WakeFd();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Prints the bound port, which is the chosen free port when --port was 0.
    std::printf("ztserver listening on %s:%d%s\n", opt.host.c_str(), port, opt.tls ? " (TLS)" : "");
    // What a client shows before it trusts a self-signed certificate, for the administrator to compare.
    if (server.TlsContext())
        std::printf("ztserver certificate public key %s\n",
                    zt::PublicKeyPin(SSL_CTX_get0_certificate(server.TlsContext())).c_str());
    // A process reading stdout through a pipe gets these lines now, not when the buffer fills.
    std::fflush(stdout);
    server.Run();
    // Reached once Run returns after a signal or a failure in the server's event loop.
    std::printf("ztserver stopped\n");
    std::fflush(stdout);
    return 0;
}
