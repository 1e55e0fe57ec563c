/*
 * Holds a named lock file in the runtime folder under a shared flock from Create until Release or
 * destruction, and lets any process probe whether some descriptor still holds that lock.
 */
#include "platform/process_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/xdg.h"

namespace zt::platform {

std::string ProcessMutex::LockPath(const std::string& name) {
    std::string dir = RuntimeFolder();
    // An empty runtime folder, or a name that is empty or contains '/', gives an empty path, which
    // makes Create and HeldByAnyone fail.
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
    return dir + "/" + name + ".lock";
}

ProcessMutex::~ProcessMutex() { Release(); }

bool ProcessMutex::Create(const std::string& name) {
    // Releasing first means a second Create drops the earlier lock instead of leaking its
    // descriptor.
    Release();
    std::string path = LockPath(name);
    if (path.empty()) return false;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // Shared locks coexist, so many holders can create the same mutex; only the exclusive probe in
    // HeldByAnyone is blocked by them.
    if (flock(fd, LOCK_SH) != 0) {
        close(fd);
        return false;
    }
    FFd = fd;
    return true;
}

void ProcessMutex::Release() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
}

bool ProcessMutex::HeldByAnyone(const std::string& name) {
    std::string path = LockPath(name);
    if (path.empty()) return false;
    // Without O_CREAT a missing lock file means no one holds the mutex.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A shared lock held by anyone (also through another descriptor of this process) blocks an
    // exclusive one.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    // Any failure of flock, not only a conflict, counts as held; a granted exclusive lock is
    // dropped again by this close.
    close(fd);
    return held;
}

}  // namespace zt::platform
