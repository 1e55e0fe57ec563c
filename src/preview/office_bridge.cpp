/*
 * Runs a LibreOffice bridge script as a child process and talks to it over a Unix socket pair, one
 * text line per command and per reply. Start picks python, soffice and a profile slot, which is
 * held by an flock on a numbered lock file. It then forks the script into its own process group
 * and waits for READY. Command writes a line and waits in ReadLine, which uses Pump to read bytes
 * into FBuffer, split complete lines into FLines and move "EVENT " lines to FEvents. TakeEvents
 * drains what has arrived without blocking. Kill signals the group, reaps the child and releases
 * the socket and slot lock.
 */
#include "preview/office_bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/folders.h"
#include "common/textfile.h"
#include "common/wait_guard.h"
#include "preview/office_convert.h"
#include "preview/preview_select.h"

namespace zt {

namespace {

// Longest unterminated text Pump keeps; at 65537 bytes with no newline the stream is treated as
// ended.
constexpr size_t kMaxBridgeLine = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Milliseconds until deadline, clamped to 0..INT_MAX so the value can go straight to poll; a
// deadline already past gives 0.
int Remaining(Clock::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms > INT_MAX ? INT_MAX : ms);
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// Resolves symlinks so the folder of the real soffice binary is found; if realpath fails, the path
// is returned unchanged.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// LibreOffice can show windows when its program folder holds a window-system plug-in other than the
// headless one, and this session has a display.
bool OfficeHasWindows(const std::string& soffice) {
    // With neither an X11 nor a Wayland display set there can be no windows, whatever plug-ins
    // exist.
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!w || !*w)) return false;
    std::string dir = ExtractParentPath(RealPath(soffice));
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        // Any name starting "libvclplug_" without "svp" counts; one match is enough, though the
        // loop still reads the whole folder.
        if (n.rfind("libvclplug_", 0) == 0 && n.find("svp") == std::string::npos) found = true;
    }
    ::closedir(d);
    return found;
}

}  // namespace

// Tries the python beside the real soffice first, then two system pythons. The first executable
// one whose "import uno" exits with status 0 within 30 s wins. call_once runs the probe once per
// process, so an empty result is cached too.
std::string OfficePython() {
    static std::once_flag once;
    static std::string found;
    std::call_once(once, [] {
        std::vector<std::string> candidates;
        std::string soffice = FindSofficeProgram();
        if (!soffice.empty()) candidates.push_back(ExtractParentPath(RealPath(soffice)) + "python");
        candidates.push_back("/usr/bin/python3");
        candidates.push_back("/usr/local/bin/python3");
        for (const std::string& p : candidates) {
            if (IsExecutable(p) && RunQuietProcess({p, "-c", "import uno"}, 30000).Status == 0) {
                found = p;
                return;
            }
        }
    });
    return found;
}

// Checks run in order and reason gets only the first failure; on success reason is left untouched.
bool OfficeBridgeAvailable(bool headless, std::string* reason) {
    auto fail = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    std::string soffice = FindSofficeProgram();
    if (soffice.empty()) return fail("LibreOffice is not installed");
    if (OfficePython().empty()) return fail("LibreOffice's Python bridge (python3-uno) is not installed");
    if (!headless && !OfficeHasWindows(soffice)) return fail("LibreOffice cannot open windows on this desktop");
    return true;
}

// Rewrites the script when it is missing, larger than 1 MiB or different from the built-in text. A
// failed write is swallowed, so the path is returned either way.
std::string OfficeBridgeScriptPath() {
    std::string path = GetConfigPath() + "office_bridge.py";
    std::string now;
    if (!ReadFileBytes(path, now, 1024 * 1024) || now != OfficeBridgeScript()) {
        try {
            WriteFileAtomic(path, OfficeBridgeScript(), 0644);
        } catch (const std::exception&) {
        }
    }
    return path;
}

TOfficeBridge::TOfficeBridge(TOfficeBridgeOptions options) : FOptions(std::move(options)) {}

TOfficeBridge::~TOfficeBridge() { Quit(); }

// Calling Start on a bridge that is already running succeeds without doing anything.
bool TOfficeBridge::Start(std::string& error) {
    if (Running()) return true;
    std::string python = FOptions.Python.empty() ? OfficePython() : FOptions.Python;
    std::string soffice = FOptions.Soffice.empty() ? FindSofficeProgram() : FOptions.Soffice;
    if (soffice.empty()) {
        error = "LibreOffice is not installed";
        return false;
    }
    if (python.empty()) {
        error = "LibreOffice's Python bridge (python3-uno) is not installed";
        return false;
    }
    std::string profile = FOptions.ProfileDir;
    if (profile.empty()) {
        // One profile per running editor: LibreOffice hands a second start on the same profile to the
        // first instance.
        std::string root = GetConfigPath() + "lo_edit/";
        EnsureDirectory(root);
        // Slots 1 to 32 are tried in order. The flock does not block, so a slot held by another
        // editor is skipped at once. O_CLOEXEC keeps the lock descriptor out of the child, so only
        // FSlotLock in this process holds the slot until Kill closes it.
        for (int n = 1; n <= 32 && profile.empty(); ++n) {
            std::string lock = root + std::to_string(n) + ".lock";
            int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                FSlotLock = fd;
                profile = root + std::to_string(n);
            } else {
                ::close(fd);
            }
        }
        if (profile.empty()) {
            error = "too many Office editors are open";
            return false;
        }
    }
    EnsureDirectory(IncludeTrailingSlash(profile));
    std::string script = FOptions.Script.empty() ? OfficeBridgeScriptPath() : FOptions.Script;

    // The start limit goes to the script in whole seconds: the default 120000 ms becomes
    // "--timeout 120", and anything under 1000 ms becomes 0.
    std::vector<std::string> args = {python,      script,  "--soffice", soffice,
                                     "--profile", profile, "--timeout", std::to_string(FOptions.StartTimeoutMs / 1000)};
    if (FOptions.Headless) args.push_back("--headless");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int sv[2];
    // The child's end becomes its stdin and stdout; dup2 clears close-on-exec on the copies, so
    // only the duplicates survive exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = "cannot start LibreOffice";
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        error = "cannot start LibreOffice";
        return false;
    }
    // The child gets a process group of its own so that Kill can reach soffice through -pid. Both
    // parent and child call setpgid, so the group exists whichever runs first. stderr goes to
    // /dev/null, and a failed exec exits with 127.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(sv[1]);
    // All buffers are reset so nothing left from an earlier run is taken as an answer from this
    // one.
    FPid = pid;
    FFd = sv[0];
    FEnded = false;
    FBuffer.clear();
    FLines.clear();
    FEvents.clear();
    std::string line;
    // Waits 2 s beyond the script's own start limit, so an "ERR" from the script can still arrive
    // before this side gives up.
    auto deadline = Clock::now() + std::chrono::milliseconds(FOptions.StartTimeoutMs + 2000);
    // Lines other than READY or "ERR ..." are ignored while starting; ReadLine has already moved
    // EVENT lines to FEvents.
    while (ReadLine(line, Remaining(deadline))) {
        if (line == "READY") return true;
        if (line.rfind("ERR ", 0) == 0) {
            error = line.substr(4);
            Kill();
            return false;
        }
    }
    error = FAborted ? "stopped" : FEnded ? "LibreOffice ended at start" : "LibreOffice did not start in time";
    Kill();
    return false;
}

// Reads at most 4096 bytes per call. A zero-length read or a hard error marks the stream ended.
// Only complete lines move to FLines, and a partial tail waits in FBuffer for the rest.
void TOfficeBridge::Pump(int timeoutMs) {
    if (FFd < 0 || FEnded) return;
    pollfd p{FFd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) return;
    char buf[4096];
    ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        FEnded = true;
        return;
    }
    if (n < 0) return;
    FBuffer.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = FBuffer.find('\n')) != std::string::npos) {
        FLines.push_back(FBuffer.substr(0, nl));
        FBuffer.erase(0, nl + 1);
    }
    if (FBuffer.size() > kMaxBridgeLine) FEnded = true;  // not a bridge speaking
}

// Returns the first line that is not an event. Queued lines are served before the end and abort
// checks, so lines already received can still be read after the stream has ended.
bool TOfficeBridge::ReadLine(std::string& line, int timeoutMs) {
    NoteBlockingWait("office bridge reply");
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!FLines.empty()) {
            line = FLines.front();
            FLines.erase(FLines.begin());
            if (line.rfind("EVENT ", 0) == 0) {
                FEvents.push_back(line.substr(6));
                continue;
            }
            return true;
        }
        if (FEnded || FFd < 0 || FAborted) return false;
        int left = Remaining(deadline);
        if (left == 0) return false;
        // Waits in slices of at most 100 ms until the deadline.
        Pump(std::min(left, 100));  // Abort is seen within a tenth of a second
    }
}

// Sends the whole line, retrying partial writes and EINTR; MSG_NOSIGNAL turns a closed peer into
// an error instead of SIGPIPE. A failed send or a missing reply kills the bridge, but an ERR reply
// leaves it running. "OK" or "OK ..." means success; any other reply becomes error, without its
// "ERR " prefix.
bool TOfficeBridge::Command(const std::string& line, std::string& error, int timeoutMs) {
    if (!Running() || FEnded) {
        error = "LibreOffice is not running";
        return false;
    }
    std::string out = line + "\n";
    for (size_t done = 0; done < out.size();) {
        ssize_t w = ::send(FFd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = "LibreOffice ended";
            Kill();
            return false;
        }
        done += static_cast<size_t>(w);
    }
    std::string reply;
    if (!ReadLine(reply, timeoutMs)) {
        error = FEnded ? "LibreOffice ended" : "LibreOffice did not answer in time";
        Kill();
        return false;
    }
    if (reply == "OK" || reply.rfind("OK ", 0) == 0) return true;
    error = reply.rfind("ERR ", 0) == 0 ? reply.substr(4) : reply;
    return false;
}

namespace {
// Commands are framed by newlines, so text holding CR or LF would split into extra commands; the
// callers refuse it.
bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }
}  // namespace

bool TOfficeBridge::Load(const std::string& path, std::string& error) {
    if (!OneLine(path)) {
        error = "bad file name";
        return false;
    }
    return Command("LOAD " + path, error, FOptions.CommandTimeoutMs);
}

bool TOfficeBridge::Store(std::string& error) { return Command("STORE", error, FOptions.CommandTimeoutMs); }

bool TOfficeBridge::Close(std::string& error) { return Command("CLOSE", error, FOptions.CommandTimeoutMs); }

bool TOfficeBridge::Dispatch(const std::string& command, std::string& error) {
    if (!OneLine(command)) {
        error = "bad command";
        return false;
    }
    return Command("DISPATCH " + command, error, FOptions.CommandTimeoutMs);
}

bool TOfficeBridge::Insert(const std::string& text, std::string& error) {
    if (!OneLine(text)) {
        error = "bad text";
        return false;
    }
    return Command("INSERT " + text, error, FOptions.CommandTimeoutMs);
}

// Pump(0) reads at most one chunk without waiting, and lines that are not events are dropped here.
// Once the stream has ended the bridge is killed and "gone" is appended, unless the last event is
// already "gone".
std::vector<std::string> TOfficeBridge::TakeEvents() {
    if (Running() && !FEnded) Pump(0);
    std::string line;
    while (!FLines.empty()) {
        line = FLines.front();
        FLines.erase(FLines.begin());
        if (line.rfind("EVENT ", 0) == 0) FEvents.push_back(line.substr(6));
    }
    if (Running() && FEnded) {
        Kill();
        if (FEvents.empty() || FEvents.back() != "gone") FEvents.push_back("gone");
    }
    std::vector<std::string> out;
    out.swap(FEvents);
    return out;
}

void TOfficeBridge::Quit() {
    if (!Running()) {
        Kill();  // what a failed start may hold (the profile slot)
        return;
    }
    // QUIT gets 20 s. Then waitpid is polled every 20 ms for up to 10 s. Once the script is
    // reaped, or waitpid fails, what remains of its group is killed. If the 10 s pass first, Kill
    // kills the group and waits.
    if (!FEnded) {
        std::string error;
        Command("QUIT", error, 20000);
        if (!Running()) return;  // it did not answer and has been killed
    }
    // The script ends after QUIT; give it a moment, then end the whole group.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < deadline) {
        pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == FPid || r < 0) {
            ::kill(-FPid, SIGKILL);  // whatever of the group is left
            FPid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
}

namespace {

// The bridges ending on threads of their own, until the process waits for them.
struct TQuittingBridges {
    // Wait swaps the list out under the lock and joins outside it, so QuitOfficeBridgeLater is not
    // blocked during the joins. Threads added meanwhile are left for the next Wait or the
    // destructor.
    std::mutex Lock;
    std::vector<std::thread> Threads;
    ~TQuittingBridges() { Wait(); }
    void Wait() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> l(Lock);
            threads.swap(Threads);
        }
        for (std::thread& t : threads) t.join();
    }
};

// A function-local static: its destructor runs at process exit and joins any threads still listed.
TQuittingBridges& QuittingBridges() {
    static TQuittingBridges bridges;
    return bridges;
}

}  // namespace

// The thread owns a shared_ptr, so the bridge lives until the thread ends even if the caller drops
// its copy. Because held is declared first, the explicit reset destroys the bridge while the lock
// is still held.
void QuitOfficeBridgeLater(std::shared_ptr<TOfficeBridge> bridge, std::shared_ptr<std::mutex> lock, bool store) {
    if (!bridge) return;
    std::thread t([bridge = std::move(bridge), lock = std::move(lock), store]() mutable {
        std::unique_lock<std::mutex> held;
        if (lock) held = std::unique_lock<std::mutex>(*lock);
        std::string error;
        if (store && bridge->Running()) bridge->Store(error);
        bridge->Quit();
        bridge.reset();
    });
    TQuittingBridges& q = QuittingBridges();
    std::lock_guard<std::mutex> l(q.Lock);
    q.Threads.push_back(std::move(t));
}

void WaitForOfficeBridges() { QuittingBridges().Wait(); }

// Sends SIGKILL to the group and to the pid itself, then waits for the child, retrying on EINTR.
// Every step checks and resets its own handle, so repeated calls are harmless, and FEnded is
// always left set.
void TOfficeBridge::Kill() {
    if (FPid > 0) {
        ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (FSlotLock >= 0) {
        ::close(FSlotLock);
        FSlotLock = -1;
    }
    FEnded = true;
}

}  // namespace zt
