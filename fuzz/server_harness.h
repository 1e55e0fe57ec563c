// Runs the document server's connection handler on bytes from a fuzz target: the bytes go into one
// end of a socket pair, the handler serves the other end, and whatever it answers is read and
// dropped. The server works on a demo data folder under /tmp with one fixed session for user 2, so
// that inputs can reach the paths behind a sign-in.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "server.h"

namespace zt::fuzz {

inline constexpr const char* kFuzzSession = "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";

inline srv::TZtServer& FuzzServer() {
    static srv::TZtServer* server = [] {
        static char tmpl[] = "/tmp/zt-fuzz-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) std::abort();
        // The data folder goes when the run ends normally (a crash leaves it for a look).
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
        srv::TServerOptions opt;
        opt.dataDir = dir;
        auto* s = new srv::TZtServer(opt);
        std::string error;
        if (!s->Store().Open(dir, error)) {
            std::fprintf(stderr, "fuzz: %s\n", error.c_str());
            std::abort();
        }
        srv::SeedDemo(s->Store());
        s->Store().Db().Exec("INSERT OR IGNORE INTO sessions(token, usr, created) VALUES(?, 2, 0)",
                             {std::string(kFuzzSession)});
        return s;
    }();
    return *server;
}

// Stored uploads pile up under the data folder; every so many runs they are dropped (the records
// then point at missing files, which the server must handle as well).
inline void TrimFuzzStore() {
    static unsigned runs = 0;
    if (++runs % 500) return;
    const std::string& dir = FuzzServer().Store().DataDir();
    std::error_code ec;
    for (const char* sub : {"/blobs", "/partial", "/tmp"}) {
        std::filesystem::remove_all(dir + sub, ec);
        std::filesystem::create_directories(dir + sub, ec);
    }
}

// Serves one connection whose peer sends bytes and then closes its sending side.
inline void ServeBytes(const std::string& bytes) {
    srv::TZtServer& server = FuzzServer();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    std::thread peer([fd = sv[1], &bytes] {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        char sink[65536];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        close(fd);
    });
    {
        srv::TConnection conn(sv[0], 200);
        conn.SetDeadline(2000);
        server.Serve(conn);
        conn.Flush();
    }
    peer.join();
    TrimFuzzStore();
}

}  // namespace zt::fuzz
