#include "xvfb_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace zt::test {

namespace {
const char* const kXvfb = "/usr/bin/Xvfb";
bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}
// Whether a server accepts connections on the socket: the file is there from the server's bind, a
// moment before it listens, and a client that comes in between is refused.
bool Accepts(const std::string& sock) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}
// The process that holds an X display's lock file (its process id as text), or 0 while there is none.
pid_t LockOwner(const std::string& lock) {
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
}
}  // namespace

XvfbDisplay::XvfbDisplay(std::string screen) : FScreen(std::move(screen)) {}

XvfbDisplay::~XvfbDisplay() {
    FEnv.reset();
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 250 && ::waitpid(FPid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(FPid, &status, WNOHANG) == 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
        }
    }
}

bool XvfbDisplay::Available() const {
    if (::access(kXvfb, X_OK) == 0) return true;
    const_cast<XvfbDisplay*>(this)->FError = "Xvfb is not installed (the test needs an X server)";
    return false;
}

bool XvfbDisplay::Start() {
    if (!Available()) return false;
    for (int n = 90; n < 190; ++n) {
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (Exists(sock) || Exists(lock)) continue;
        std::string display = ":" + std::to_string(n);
        pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes its display along
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl(kXvfb, kXvfb, display.c_str(), "-screen", "0", FScreen.c_str(), "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;  // lost the race for this number, or failed
                break;
            }
            // Two tests may pick the same free number at once: only one server gets its lock, and
            // the socket is the winner's. The display is ours when the lock names our server.
            const pid_t owner = LockOwner(lock);
            if (owner > 0 && owner != pid) break;  // lost the race: ours ends; the next number
            if (owner == pid && Accepts(sock)) {
                FPid = pid;
                FDisplay = display;
                FEnv = std::make_unique<ScopedEnv>("DISPLAY", display);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    FError = "Xvfb did not start";
    return false;
}

}  // namespace zt::test
