#include "tied_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zt::test {

namespace {

std::vector<char*> Pointers(std::vector<std::string>& items) {
    std::vector<char*> p;
    for (auto& s : items) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

pid_t SpawnTied(const std::vector<std::string>& argv, const std::vector<std::string>* env, TiedChildIo io,
                bool newGroup) {
    if (argv.empty()) return -1;
    // Everything the child needs is built before the fork: after it, only calls that are safe in a
    // copy of a threaded process.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env ? *env : std::vector<std::string>{};
    auto a = Pointers(args);
    auto e = Pointers(vars);
    char* const* envp = env ? e.data() : environ;
    const pid_t parent = ::getpid();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return -1;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
        if (newGroup) ::setpgid(0, 0);
        const int fds[3] = {io.in, io.out, io.err};
        for (int target = 0; target < 3; ++target) {
            int fd = fds[target];
            if (fd == kChildInherit) continue;
            if (fd == kChildDevNull) fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
            if (fd < 0) ::_exit(127);
            if (fd != target) ::dup2(fd, target);
        }
        ::execve(a[0], a.data(), envp);
        const char failed = 1;
        (void)!::write(ready[1], &failed, 1);  // tells the parent that the program could not start
        ::_exit(127);
    }
    ::close(ready[1]);
    char failed = 0;
    ssize_t n;
    do n = ::read(ready[0], &failed, 1);  // returns 0 once the exec closed the pipe
    while (n < 0 && errno == EINTR);
    ::close(ready[0]);
    if (n > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return -1;
    }
    if (newGroup) ::setpgid(pid, pid);  // also from here: a kill of the group right away finds it
    return pid;
}

}  // namespace zt::test
