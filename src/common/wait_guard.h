// The interface thread never waits on the network, a socket, another process or a long disk
// operation: those waits belong to jobs. The window program marks its main thread as the interface
// thread at start; each blocking point of the core calls NoteBlockingWait("what") first, and a call
// made on the marked thread is recorded with a short stack of its callers. Window tests fail when
// anything was recorded; the program writes the first record to its error output (every new one in
// a build with checks).
#pragma once

#include <string>
#include <vector>

namespace zt {

// How each record starts in the error output.
inline constexpr const char* kInterfaceWaitMark = "interface thread waits: ";

// Marks (or unmarks) the calling thread as the interface thread.
void MarkInterfaceThread(bool on = true);
bool IsInterfaceThread();

struct TInterfaceWait {
    std::string What;   // the blocking point ("socket connect", "HTTP request" ...)
    std::string Stack;  // its callers, innermost first, one per line
};

namespace detail {
extern thread_local bool tInterfaceThread;
void RecordInterfaceWait(const char* what);
}  // namespace detail

// A blocking point: on the interface thread the call is recorded (at most a few hundred are kept).
inline void NoteBlockingWait(const char* what) {
    if (detail::tInterfaceThread) detail::RecordInterfaceWait(what);
}

// The records so far; they are cleared.
std::vector<TInterfaceWait> TakeInterfaceWaits();
// Whether records are written to the error output: -1 never (tests read them), 0 the first one only,
// 1 every new kind (what + innermost caller). The default: 1 in builds with checks, 0 otherwise.
void SetInterfaceWaitLogging(int mode);

// The records as lines for a message: "what" and the stack indented under it.
std::string InterfaceWaitsText(const std::vector<TInterfaceWait>& waits);

}  // namespace zt
