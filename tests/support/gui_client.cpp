/*
 * Drives the client program on a private X display for window tests. Prepare starts the X server
 * (FX), openbox, and either a server process with a signed-in sandbox or a temporary home, then
 * saves the client config. Launch starts the client with its log in the scratch folder. Window
 * lookup, input and screen grabs run xdotool, xwininfo and ImageMagick's import through Tool,
 * which gathers their output before a deadline and records failures in FError through Fail. Image
 * holds 8-bit RGB pixels from a PPM grab and counts differing or dark pixels and bands of rows
 * inside clipped rectangles.
 */
#include "gui_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/clientconfig.h"
#include "common/wait_guard.h"
#include "interface_waits.h"
#include "tied_child.h"
#include "xdg_sandbox.h"

// The process environment, copied by ChildEnvironment for every child started here.
extern char** environ;

namespace zt::test {

namespace {

// Fixed tool paths, which Missing checks before anything is started.
const char* const kXdotool = "/usr/bin/xdotool";
const char* const kOpenbox = "/usr/bin/openbox";
const char* const kImport = "/usr/bin/import";
const char* const kXwininfo = "/usr/bin/xwininfo";

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The current environment without the variables a test run may set for its own windows.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // A prefix test: inherited QT_ and ASAN_OPTIONS entries are dropped, so the values passed
        // in extra are the only ones the child sees.
        if (kv.rfind("QT_", 0) == 0 || kv.rfind("ASAN_OPTIONS=", 0) == 0) continue;
        env.push_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts argv[0] with stdout and stderr to logFile (or /dev/null when empty), in a process group of
// its own (ending it ends what it started too) and tied to the test (a test that dies takes it along);
// -1 on failure.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& logFile) {
    int log = kChildDevNull;
    if (!logFile.empty()) {
        log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) return -1;
    }
    const pid_t pid = SpawnTied(argv, &env, {kChildDevNull, log, log}, true);
    // Only the parent's copy of the log is closed here; SpawnTied has already handed it to the
    // child.
    if (log >= 0) ::close(log);
    return pid;
}

// The client's environment: the test's (sandboxed home, display, runtime folder), the X platform and
// the program's info logging.
std::vector<std::string> ClientEnvironment() {
    // These replace the QT_ and ASAN_OPTIONS variables that ChildEnvironment removed.
    return ChildEnvironment(
        {"QT_QPA_PLATFORM=xcb", "QT_LOGGING_RULES=zt.*.info=true", "ASAN_OPTIONS=detect_leaks=0", "NO_AT_BRIDGE=1"});
}

// An extended regular expression that matches exactly text.
std::string ExactPattern(const std::string& text) {
    std::string p = "^";
    for (char c : text) {
        // Extended-regex metacharacters are escaped. For example, "Save (copy)" becomes ^Save
        // \(copy\)$, so xdotool matches the title exactly rather than as a pattern.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) p += '\\';
        p += c;
    }
    return p + "$";
}

std::vector<GuiClient::Window> ParseWindows(const std::string& out) {
    std::vector<GuiClient::Window> ids;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) ids.push_back(std::strtoul(line.c_str(), nullptr, 10));
    return ids;
}

}  // namespace

// ---- Image ----

uint32_t Image::Pixel(int x, int y) const {
    // Coordinates outside the image give 0, which Dark counts as dark for any positive level.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    // Three bytes a pixel, row by row. In a 4-pixel-wide image, (2, 1) starts at byte (1*4+2)*3 =
    // 18 and comes back as 0xRRGGBB.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

namespace {
// Intersects r with the image. For r {-5, 0, 10, 10} in an 8x8 image, the result is {0, 0, 5, 8}.
// A rectangle wholly outside gives a width or height of zero or less, so the loops that use it do
// nothing.
GuiRect Clip(const GuiRect& r, int width, int height) {
    GuiRect c;
    c.x = std::max(r.x, 0);
    c.y = std::max(r.y, 0);
    c.width = std::min(r.x + r.width, width) - c.x;
    c.height = std::min(r.y + r.height, height) - c.y;
    return c;
}
int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
// A pixel is dark when even its brightest channel is below level.
bool Dark(uint32_t p, int level) { return std::max({Channel(p, 0), Channel(p, 8), Channel(p, 16)}) < level; }
// Some channel of a and b differs by more than tolerance.
bool Differs(uint32_t a, uint32_t b, int tolerance) {
    for (int s : {0, 8, 16})
        if (std::abs(Channel(a, s) - Channel(b, s)) > tolerance) return true;
    return false;
}
}  // namespace

Image Image::Crop(const GuiRect& r) const {
    GuiRect c = Clip(r, width, height);
    Image out;
    // A rectangle that misses the image gives an empty, zero-sized image.
    if (c.Empty()) return out;
    out.width = c.width;
    out.height = c.height;
    out.rgb.reserve(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3);
    for (int y = c.y; y < c.y + c.height; ++y) {
        const auto* row = rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + c.x) * 3;
        out.rgb.insert(out.rgb.end(), row, row + static_cast<size_t>(c.width) * 3);
    }
    return out;
}

namespace {
// The pixels (x, y) of r (clipped to the image) for which counts(x, y) holds.
template <class Counts>
int CountPixels(const Image& img, const GuiRect& r, Counts counts) {
    const GuiRect c = Clip(r, img.width, img.height);
    int n = 0;
    for (int y = c.y; y < c.y + c.height; ++y)
        for (int x = c.x; x < c.x + c.width; ++x) n += counts(x, y) ? 1 : 0;
    return n;
}
}  // namespace

int Image::CountDiff(const Image& other, const GuiRect& r, int tolerance) const {
    // Images of different sizes cannot be compared, so the result is -1 rather than a count.
    if (other.width != width || other.height != height) return -1;
    return CountPixels(*this, r, [&](int x, int y) { return Differs(Pixel(x, y), other.Pixel(x, y), tolerance); });
}

int Image::CountDarkDiff(const Image& other, const GuiRect& r, int level) const {
    if (other.width != width || other.height != height) return -1;
    return CountPixels(*this, r,
                       [&](int x, int y) { return Dark(Pixel(x, y), level) != Dark(other.Pixel(x, y), level); });
}

int Image::CountDark(const GuiRect& r, int level) const {
    return CountPixels(*this, r, [&](int x, int y) { return Dark(Pixel(x, y), level); });
}

namespace {
// The bands of rows of c that hold a pixel for which ink is true.
template <class Ink>
std::vector<std::pair<int, int>> InkBands(const Image& img, const GuiRect& c, int gap, Ink ink) {
    std::vector<std::pair<int, int>> bands;
    for (int y = c.y; y < c.y + c.height; ++y) {
        bool any = false;
        for (int x = c.x; x < c.x + c.width && !any; ++x) any = ink(img.Pixel(x, y));
        if (!any) continue;
        // A row with ink extends the last band when it lies no more than gap rows below that
        // band's end. With gap 2, rows 10, 11 and 13 make the band (10, 13), and row 17 then
        // starts a new one.
        if (!bands.empty() && y - bands.back().second <= gap) bands.back().second = y;
        else bands.emplace_back(y, y);
    }
    return bands;
}
}  // namespace

std::vector<std::pair<int, int>> Image::DarkBands(const GuiRect& r, int level, int gap) const {
    return InkBands(*this, Clip(r, width, height), gap, [level](uint32_t p) { return Dark(p, level); });
}

std::vector<std::pair<int, int>> Image::BandsUnlike(const GuiRect& r, uint32_t background, int tolerance,
                                                    int gap) const {
    return InkBands(*this, Clip(r, width, height), gap,
                    [background, tolerance](uint32_t p) { return Differs(p, background, tolerance); });
}

// Extends only along the row and the column through (x, y); it is no flood fill. The result spans
// the horizontal run by the vertical run, and is a default rectangle for a point outside the
// image.
GuiRect Image::SameColourRun(int x, int y) const {
    GuiRect r;
    if (x < 0 || y < 0 || x >= width || y >= height) return r;
    const uint32_t c = Pixel(x, y);
    int left = x, right = x, top = y, bottom = y;
    while (left > 0 && Pixel(left - 1, y) == c) --left;
    while (right + 1 < width && Pixel(right + 1, y) == c) ++right;
    while (top > 0 && Pixel(x, top - 1) == c) --top;
    while (bottom + 1 < height && Pixel(x, bottom + 1) == c) ++bottom;
    return GuiRect{left, top, right - left + 1, bottom - top + 1};
}

// Binary PPM with maximum value 255, the form ReadPpm accepts back.
bool Image::SavePpm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<bool>(out);
}

namespace {
// Reads a binary PPM (maximum value 255), as ImageMagick writes it.
Image ReadPpm(const std::string& data) {
    Image img;
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    in >> magic;
    // Skips white space and whole '#' comment lines before each number of the header.
    auto field = [&in](int& v) {
        while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
        in >> v;
    };
    field(w);
    field(h);
    field(maxv);
    // Any other format, size or depth gives an empty image rather than a partial one.
    if (magic != "P6" || w <= 0 || h <= 0 || w > 16384 || h > 16384 || maxv != 255) return img;
    // The one white-space character before the pixels.
    in.get();  // the one white-space character before the pixels
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    const auto pos = static_cast<size_t>(in.tellg());
    // tellg gives -1 on a failed stream. The data must hold all w*h*3 pixel bytes after the
    // header.
    if (pos == static_cast<size_t>(-1) || data.size() < pos + n) return img;
    img.width = w;
    img.height = h;
    img.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    return img;
}
}  // namespace

// ---- GuiClient ----

GuiClient::GuiClient(GuiClientOptions options)
    : FOptions(std::move(options)),
      FX(std::to_string(FOptions.screenWidth) + "x" + std::to_string(FOptions.screenHeight) + "x24") {}

// The client is stopped first so its log is complete before the waits are read from it.
GuiClient::~GuiClient() {
    StopClient(3000);
    // The client writes each wait its interface thread made on the network or a program
    // (common/wait_guard.h): a window flow that makes one fails.
    if (const auto waits = CountedWaits(WaitsInLog(Log()), false); !waits.empty())
        ADD_FAILURE() << "the client waited on its interface thread:\n" << InterfaceWaitsText(waits);
    // Released in this order; the members themselves end when the object does, FX last.
    StopProcess(FWmPid, 2000);
    FSandbox.reset();
    FHome.reset();
    FServer.reset();
    FRuntimeEnv.reset();
    // FX (the X server) ends last, with the object.
}

std::string GuiClient::ClientPath() {
    // A non-empty ZT_GUI_CLIENT replaces the built client.
    if (const char* other = std::getenv("ZT_GUI_CLIENT"); other && *other) return other;
    return ZT_TEST_BINARY_DIR "/src/ZtClient";
}

std::string GuiClient::Missing() {
    std::string missing;
    for (const char* tool : {"/usr/bin/Xvfb", kXdotool, kOpenbox, kImport, kXwininfo})
        if (!Executable(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    if (!Executable(ClientPath())) missing += std::string(missing.empty() ? "" : ", ") + ClientPath();
    // An empty result means every tool and the client can be run.
    return missing.empty() ? missing : "not available: " + missing + " (scripts/install-deps.sh, build ZtClient)";
}

bool GuiClient::Fail(const std::string& why) {
    FError = why;
    return false;
}

// Sends SIGTERM to the whole process group and checks every 20 ms. If the group outlives timeoutMs
// it gets SIGKILL and a blocking wait. Setting pid to -1 makes a second call do nothing.
void GuiClient::StopProcess(pid_t& pid, int timeoutMs) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);  // the process group: the program and what it started
    int status = 0;
    bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs, 20);
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

// The child's stdout goes to a pipe and its stderr to /dev/null. The parent closes its write end
// so the read sees end-of-file when the child exits. Reading stops at end-of-file, at the deadline
// or on a poll error. The child then has 2 s to end before it is killed.
bool GuiClient::Tool(const std::vector<std::string>& argv, std::string* out, int timeoutMs) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe failed");
    std::vector<std::string> args = argv, env = ChildEnvironment({});
    const pid_t pid = SpawnTied(args, &env, {kChildDevNull, fds[1], kChildDevNull}, false);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return Fail("cannot start " + args[0]);
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[65536];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 2000, 5)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return Fail(args[0] + " did not end in time");
    }
    // Output is handed back before the status is checked, so callers still get what a tool printed
    // when it exits with a non-zero status.
    if (out) *out = std::move(text);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail(args[0] + (args.size() > 1 ? " " + args[1] : std::string()) + " failed");
    return true;
}

// The predicate is tested once more after the deadline, so a timeout of 0 still checks once.
bool GuiClient::WaitUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return pred();
}

// Runs in order: tools, scratch folder, runtime folder, X server, window manager, then the server
// and sandbox or the home, and finally the config. Each failure returns through Fail with its
// reason.
bool GuiClient::Prepare() {
    if (std::string why = Missing(); !why.empty()) return Fail(why);
    FScratch = std::make_unique<TempDir>("zt-gui");
    // The instance channel's sockets live in the runtime folder: a private one, so that this client
    // never meets another test's (or a person's) running instance.
    const std::string runtime = FScratch->file("run");
    ::mkdir(runtime.c_str(), 0700);
    // Set before the X server and the other children start, so they all inherit the private
    // folder.
    FRuntimeEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime);
    if (!FX.Start()) return Fail(FX.Error());

    // The window manager: focus and activation as on a desktop, frames around dialogs. One that ends
    // at once (it may meet the display too early) is started once more.
    const std::string wmLog = FScratch->file("openbox.log");
    std::string out;
    // The wait succeeds when xdotool sees at least one desktop, or stops early when openbox has
    // ended and FWmPid is -1. An early end on the first attempt leads to one more start. A timeout
    // with openbox still running, or an end on the second attempt, fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
        StopProcess(FWmPid, 1000);
        FWmPid = Spawn({kOpenbox, "--sm-disable"}, ChildEnvironment({}), wmLog);
        if (FWmPid <= 0) return Fail("openbox did not start");
        int status = 0;
        const bool took = WaitUntil(
            [&] {
                if (::waitpid(FWmPid, &status, WNOHANG) == FWmPid) {
                    FWmPid = -1;
                    return true;  // ended: try again
                }
                return Tool({kXdotool, "get_num_desktops"}, &out, 2000) && std::atoi(out.c_str()) > 0;
            },
            30000, 100);
        if (took && FWmPid > 0) break;
        if (attempt == 1 || FWmPid > 0)
            return Fail("openbox did not take the display " + FX.Display() + ": " + ReadWholeFile(wmLog));
    }

    if (FOptions.server) {
        FServer = std::make_unique<ZtServerProcess>(true);
        if (!FServer->Start()) return Fail("ztserver: " + FServer->Error());
        FSandbox = std::make_unique<ZtClientSandbox>(*FServer);
        if (!FOptions.user.empty()) {
            if (!FSandbox->SignIn(FOptions.user, FOptions.password))
                return Fail("sign-in refused for " + FOptions.user);
            // The session is handed over as a browser would: the client starts signed in.
            ClientConfig().SetStartStyle(SS_ACTIVTX);
        }
    } else {
        FHome = std::make_unique<TempHome>();
    }
    // The language is saved last, once the sandbox or temporary home is in place.
    ClientConfig().SetSysLanguage(static_cast<THS_Language>(FOptions.language));
    ClientConfig().Save();
    // Failed xdotool calls in the window-manager wait may have set FError; a successful run clears
    // them.
    FError.clear();
    return true;
}

bool GuiClient::Launch(const std::vector<std::string>& args) {
    if (!FScratch) return Fail("Prepare() first");
    // Only one tracked client at a time; StartAgain starts others without tracking them.
    if (FClientPid > 0) return Fail("the client runs already");
    FLogPath = FScratch->file("client.log");
    const std::string program = FOptions.program.empty() ? ClientPath() : FOptions.program;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    FClientPid = Spawn(argv, ClientEnvironment(), FLogPath);
    if (FClientPid <= 0) return Fail("cannot start " + program);
    return true;
}

// Starts another instance that appends to the same log. It waits up to timeoutMs for it to exit
// and returns its exit status. It returns -1 on failure to start, on a signal, or on a timeout,
// which also kills the instance's process group.
int GuiClient::StartAgain(const std::vector<std::string>& args, int timeoutMs) {
    if (!FScratch) return -1;
    const std::string program = FOptions.program.empty() ? ClientPath() : FOptions.program;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, ClientEnvironment(), FLogPath.empty() ? FScratch->file("client.log") : FLogPath);
    if (pid <= 0) return -1;
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reaps a client that has ended and forgets its pid, so later calls return false without waiting.
bool GuiClient::ClientRunning() {
    if (FClientPid <= 0) return false;
    int status = 0;
    if (::waitpid(FClientPid, &status, WNOHANG) == FClientPid) {
        FClientPid = -1;
        return false;
    }
    return true;
}

int GuiClient::WaitClientExit(int timeoutMs) {
    if (FClientPid <= 0) return -1;
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(FClientPid, &status, WNOHANG) == FClientPid; }, timeoutMs)) return -1;
    FClientPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGTERM goes to the client alone so it can shut down on its own. After it ends, the group gets
// SIGKILL to remove what it started.
int GuiClient::StopClient(int timeoutMs) {
    if (FClientPid <= 0) return -1;
    const pid_t pid = FClientPid;
    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs, 20);
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FClientPid = -1;
        return -1;
    }
    ::kill(-pid, SIGKILL);  // helpers the client left behind (viewers, converters)
    FClientPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole log is read again on each call; WaitLog polls this every 50 ms.
std::string GuiClient::Log() const { return FLogPath.empty() ? std::string() : ReadWholeFile(FLogPath); }

bool GuiClient::WaitLog(const std::string& text, int timeoutMs) const {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs, 50);
}

std::vector<GuiClient::Window> GuiClient::Windows(const std::string& title) {
    std::string out;
    // xdotool ends with status 1 when nothing matches.
    Tool({kXdotool, "search", "--onlyvisible", "--name", ExactPattern(title)}, &out, 5000);
    // Tool's result is not used because a search without matches exits with status 1; the output,
    // empty then, still gives the list.
    return ParseWindows(out);
}

// Returns the first match. After timeoutMs it returns 0 and records the failure in FError.
GuiClient::Window GuiClient::FindWindow(const std::string& title, int timeoutMs) {
    Window found = 0;
    WaitUntil(
        [&] {
            auto ids = Windows(title);
            if (!ids.empty()) found = ids.front();
            return found != 0;
        },
        timeoutMs, 100);
    if (!found) Fail("no visible window titled \"" + title + "\"");
    return found;
}

std::vector<GuiClient::Window> GuiClient::ClientWindows() {
    std::string out;
    // With no client running there is nothing to search by pid.
    if (FClientPid <= 0) return {};
    Tool({kXdotool, "search", "--onlyvisible", "--pid", std::to_string(FClientPid)}, &out, 5000);
    return ParseWindows(out);
}

std::string GuiClient::WindowTitle(Window w) {
    std::string out;
    if (!Tool({kXdotool, "getwindowname", std::to_string(w)}, &out)) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Reads xwininfo's "key: value" lines, with the key stripped of leading spaces. Fields that are
// missing stay as in a default GuiRect.
GuiRect GuiClient::WindowRect(Window w) {
    // xwininfo's absolute corner is right for framed windows too (the window manager's frame apart).
    std::string out;
    GuiRect r;
    if (!Tool({kXwininfo, "-id", std::to_string(w)}, &out)) return r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        const int v = std::atoi(line.c_str() + colon + 1);
        if (key == "Absolute upper-left X") r.x = v;
        else if (key == "Absolute upper-left Y") r.y = v;
        else if (key == "Width") r.width = v;
        else if (key == "Height") r.height = v;
    }
    return r;
}

GuiClient::Window GuiClient::ActiveWindow() {
    std::string out;
    if (!Tool({kXdotool, "getactivewindow"}, &out)) return 0;
    return std::strtoul(out.c_str(), nullptr, 10);
}

bool GuiClient::Activate(Window w) {
    return Tool({kXdotool, "windowactivate", "--sync", std::to_string(w)}, nullptr, 5000);
}

bool GuiClient::MoveTo(Window w, int x, int y) {
    return Tool({kXdotool, "mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)});
}

// Repeats at least once, with 80 ms between presses.
bool GuiClient::Click(Window w, int x, int y, int button, int count) {
    if (!MoveTo(w, x, y)) return false;
    // A short rest lets the program see the pointer arrive before the press, as with a hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return Tool(
        {kXdotool, "click", "--repeat", std::to_string(std::max(count, 1)), "--delay", "80", std::to_string(button)});
}

bool GuiClient::MouseDown(int button) { return Tool({kXdotool, "mousedown", std::to_string(button)}); }

bool GuiClient::MouseUp(int button) { return Tool({kXdotool, "mouseup", std::to_string(button)}); }

// Each word of keys is a separate key or chord for xdotool, sent 60 ms apart.
bool GuiClient::Key(const std::string& keys) {
    std::vector<std::string> argv{kXdotool, "key", "--delay", "60"};
    std::istringstream in(keys);
    std::string k;
    while (in >> k) argv.push_back(k);
    return Tool(argv);
}

// The "--" keeps text that starts with '-' from being read as an option.
bool GuiClient::Type(const std::string& text) { return Tool({kXdotool, "type", "--delay", "30", "--", text}); }

// Grabs the root window as 8-bit PPM on stdout, allowing 20 s. A grab that cannot be parsed comes
// back empty with the reason in FError.
Image GuiClient::Grab() {
    std::string out;
    if (!Tool({kImport, "-silent", "-window", "root", "-depth", "8", "ppm:-"}, &out, 20000)) return {};
    Image img = ReadPpm(out);
    if (img.Empty()) Fail("the screen grab could not be read");
    return img;
}

bool GuiClient::SaveScreenshot(const std::string& path) {
    return Tool({kImport, "-silent", "-window", "root", path}, nullptr, 20000);
}

// The sandbox's path is used when there is one. Otherwise the folder is Zt/ under the temporary
// home's data folder, or empty before Prepare.
std::string GuiClient::ConfigPath() const {
    if (FSandbox) return FSandbox->ConfigPath();
    return FHome ? FHome->dataHome() + "/Zt/" : std::string();
}

std::string GuiClient::Home() const {
    if (FSandbox) return FSandbox->Home().home();
    return FHome ? FHome->home() : std::string();
}

}  // namespace zt::test
