#include "common/wait_guard.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

// The sanitizers' symbolizer, when the program runs with one: it names static functions too.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out, size_t outSize) __attribute__((weak));

namespace zt {

namespace detail {
thread_local bool tInterfaceThread = false;
}

namespace {

constexpr size_t kMaxKept = 200;
constexpr int kFrames = 12;  // callers shown (the recorder's own frames are skipped)

struct TWaitLog {
    std::mutex Lock;
    std::vector<TInterfaceWait> Kept;
    std::set<std::string> Logged;
    bool AnyLogged = false;
#ifdef NDEBUG
    int Mode = 0;
#else
    int Mode = 1;
#endif
};

TWaitLog& Log() {
    static TWaitLog* log = new TWaitLog;  // used until the very end of the program
    return *log;
}

// The function at pc (and its file and line where known); a pc inside inlined code names each
// function, innermost first, on lines of its own.
std::string FrameName(void* pc) {
    if (__sanitizer_symbolize_pc) {
        char buf[1024] = {0};
        __sanitizer_symbolize_pc(pc, "%f %L", buf, sizeof buf - 1);
        // One frame per inlined function, each ended by a zero byte; an empty one ends them.
        std::string out;
        for (const char* f = buf; *f && f < buf + sizeof buf - 1; f += std::strlen(f) + 1) {
            if (std::strncmp(f, "zt::NoteBlockingWait", 20) == 0) continue;  // the hook itself
            if (!out.empty()) out += '\n';
            out += f;
        }
        if (!out.empty()) return out;
    }
    Dl_info info{};
    if (dladdr(pc, &info) && info.dli_sname) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                    std::free);
        return status == 0 && name ? name.get() : info.dli_sname;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", pc);
    return buf;
}

std::string CallerStack() {
    void* pcs[kFrames + 3];
    const int n = backtrace(pcs, kFrames + 3);
    std::string out;
    // Frames 0 and 1 are this function and the recorder; the rest are the blocking point's callers.
    for (int i = 2; i < n; ++i) {
        // A return address points after the call: one byte back lands inside the calling line.
        out += FrameName(static_cast<char*>(pcs[i]) - 1);
        out += '\n';
    }
    return out;
}

}  // namespace

void MarkInterfaceThread(bool on) { detail::tInterfaceThread = on; }

bool IsInterfaceThread() { return detail::tInterfaceThread; }

void detail::RecordInterfaceWait(const char* what) {
    TInterfaceWait w{what ? what : "", CallerStack()};
    TWaitLog& log = Log();
    std::lock_guard<std::mutex> l(log.Lock);
    const std::string kind = w.What + " " + w.Stack.substr(0, w.Stack.find('\n'));
    const bool write = log.Mode == 1 ? log.Logged.insert(kind).second : log.Mode == 0 && !log.AnyLogged;
    if (write) {
        log.AnyLogged = true;
        std::fprintf(stderr, "%s%s", kInterfaceWaitMark, InterfaceWaitsText({w}).c_str());
        std::fflush(stderr);
    }
    if (log.Kept.size() < kMaxKept) log.Kept.push_back(std::move(w));
}

std::vector<TInterfaceWait> TakeInterfaceWaits() {
    TWaitLog& log = Log();
    std::lock_guard<std::mutex> l(log.Lock);
    std::vector<TInterfaceWait> out;
    out.swap(log.Kept);
    return out;
}

void SetInterfaceWaitLogging(int mode) {
    TWaitLog& log = Log();
    std::lock_guard<std::mutex> l(log.Lock);
    log.Mode = mode;
}

std::string InterfaceWaitsText(const std::vector<TInterfaceWait>& waits) {
    std::string out;
    for (const auto& w : waits) {
        out += w.What + "\n";
        size_t start = 0;
        while (start < w.Stack.size()) {
            size_t end = w.Stack.find('\n', start);
            if (end == std::string::npos) end = w.Stack.size();
            out += "    " + w.Stack.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    return out;
}

}  // namespace zt
