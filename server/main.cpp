// ztserver: the reference document server.
#include "server.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int gWakeFd = -1;

void OnSignal(int) {
    if (gWakeFd >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = write(gWakeFd, &c, 1);
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ztserver --data DIR [--port N] [--host ADDR] [--tls] [--cert FILE --key FILE] [--demo]\n"
                 "                [--threads N] [--read-timeout MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zt::srv::TServerOptions opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--data") {
            auto v = next();
            if (!v) return Usage();
            opt.dataDir = v;
        } else if (a == "--port") {
            auto v = next();
            if (!v) return Usage();
            opt.port = std::atoi(v);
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
            opt.tls = true;
        } else if (a == "--key") {
            auto v = next();
            if (!v) return Usage();
            opt.keyFile = v;
        } else if (a == "--demo") {
            opt.demo = true;
        } else if (a == "--threads") {
            auto v = next();
            if (!v) return Usage();
            opt.threads = std::max(1, std::atoi(v));
        } else if (a == "--read-timeout") {
            auto v = next();
            if (!v) return Usage();
            opt.readTimeoutMs = std::max(100, std::atoi(v));
        } else {
            return Usage();
        }
    }
    if (opt.dataDir.empty() || opt.port < 0 || opt.port > 65535) return Usage();
    std::signal(SIGPIPE, SIG_IGN);
    zt::srv::TZtServer server(opt);
    std::string error;
    int port = server.Start(error);
    if (port < 0) {
        std::fprintf(stderr, "ztserver: %s\n", error.c_str());
        return 1;
    }
    gWakeFd = server.WakeFd();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::printf("ztserver listening on %s:%d%s\n", opt.host.c_str(), port, opt.tls ? " (TLS)" : "");
    std::fflush(stdout);
    server.Run();
    std::printf("ztserver stopped\n");
    std::fflush(stdout);
    return 0;
}
