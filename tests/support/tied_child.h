// Child processes of a test that end with it. A test program that fails hard (a crash, an abort, a
// time-out's kill) runs no destructors; a server or window manager it started would live on, holding
// the test runner's output pipe, and the runner would wait for it until its own time-out. A tied child
// gets SIGKILL from the kernel when the test program's thread that started it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zt::test {

// What a child's standard stream becomes: one of ours (a descriptor), /dev/null, or the test's own.
inline constexpr int kChildDevNull = -2;
inline constexpr int kChildInherit = -1;

struct TiedChildIo {
    int in = kChildDevNull;
    int out = kChildInherit;
    int err = kChildInherit;
};

// Starts argv[0] (a path) with argv and env (null: this process's environment), tied to the calling
// thread; with newGroup it leads a process group of its own, so that a kill of the group ends what it
// started too. -1 when it could not be started.
pid_t SpawnTied(const std::vector<std::string>& argv, const std::vector<std::string>* env, TiedChildIo io,
                bool newGroup);

}  // namespace zt::test
