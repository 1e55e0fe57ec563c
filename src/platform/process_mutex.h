// The named process mutex: a lock file in the user's runtime folder, held with a shared flock for the
// life of the object (or the process). Like the named mutex it stands for, creating it does not test
// whether another process holds it; HeldElsewhere tells whether one does.
#pragma once

#include <string>

namespace zt::platform {

class ProcessMutex {
public:
    ProcessMutex() = default;
    ~ProcessMutex();
    ProcessMutex(const ProcessMutex&) = delete;
    ProcessMutex& operator=(const ProcessMutex&) = delete;

    // False when the lock file cannot be created or locked.
    bool Create(const std::string& name);
    bool Held() const { return FFd >= 0; }
    void Release();

    // True when some process (this one included) holds the mutex of that name.
    static bool HeldByAnyone(const std::string& name);
    static std::string LockPath(const std::string& name);

private:
    int FFd = -1;
};

}  // namespace zt::platform
