// ztserver --demo as a child process of a benchmark, on an ephemeral loopback port, with its data
// in the folder given; stopped when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/robot_client.h"

namespace zt::bench {

struct TZtServerChild {
    pid_t pid = -1;
    int port = 0;
    bool Start(const std::string& data) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::string bin = std::string(ZT_BENCH_BINARY_DIR) + "/server/ztserver";
            execl(bin.c_str(), "ztserver", "--data", data.c_str(), "--port", "0", "--host", "127.0.0.1", "--demo",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string text;
        char c;
        while (read(fds[0], &c, 1) == 1) {
            if (c == '\n') {
                size_t p = text.rfind(':');
                if (text.find("listening on") != std::string::npos && p != std::string::npos) {
                    port = std::atoi(text.c_str() + p + 1);
                    break;
                }
                text.clear();
            } else {
                text += c;
            }
        }
        close(fds[0]);
        return port > 0;
    }
    // Starts the server and signs user in (password = name): the session's user id; empty (with
    // the error printed) when either failed.
    std::string StartAndSignIn(const std::string& data, const std::string& user) {
        if (!Start(data)) {
            std::fprintf(stderr, "ztserver did not start\n");
            return std::string();
        }
        return SignIn(user);
    }
    std::string SignIn(const std::string& user) const {
        TRobotTcpClient login;
        login.SetHost("127.0.0.1");
        login.SetPort(port);
        int32_t id = 0;
        std::string name, session;
        if (login.Login(user, user, id, name, session, "", "", "") != 'V') {
            std::fprintf(stderr, "sign-in failed: %s\n", login.GetLastError().c_str());
            return std::string();
        }
        return session;
    }
    ~TZtServerChild() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace zt::bench
