/*
 * Lets a starting client find an instance of the same user that is already running, and hand it
 * window messages or an activation token. They travel over a Unix stream socket in the runtime
 * folder, one socket per class name. The running instance's InstanceChannel listens on its own
 * thread (Listen, Run), reads each connection in Serve within a half-second deadline, and posts
 * messages to its MessageSink. Stop wakes that thread through a pipe, joins it and removes the
 * socket. Each frame starts with a four-byte tag: "ZTM1" carries a message number and two 64-bit
 * parameters, little-endian; "ZTA1" carries a two-byte length and the token.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "common/unicode.h"
#include "common/wait_guard.h"
#include "platform/xdg.h"

namespace zt::platform {

namespace {

// One budget in milliseconds serves several uses: the connecting side's send and receive timeout,
// the poster's wait for the close, and each served connection's whole reading time.
constexpr int kReadTimeoutMs = 500;
// Serve stops after this many frames on one connection, even when more arrive within the deadline.
constexpr int kMaxMessagesPerConnection = 64;

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, so a path filling it completely is refused;
    // the memset has already supplied the zero.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED reports the other end's user id; a failed or short read counts as a different
    // user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == getuid();
}

// Connects to the socket at path; -1 when nobody listens there. The listener must be this user. A
// listener that does not accept (its backlog full) is given up after a short wait instead of
// blocking the starting process.
int ConnectTo(const std::string& path) {
    sockaddr_un addr{};
    if (!MakeAddress(path, addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    bool connected = false;
    // A non-blocking connect to a full backlog fails with EAGAIN; twenty tries 50 ms apart give up
    // after about a second. Any other error, such as no listener, ends the loop at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            connected = true;
            break;
        }
        if (errno != EAGAIN && errno != EINTR) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected || !PeerIsSameUser(fd)) {
        close(fd);
        return -1;
    }
    // Once connected, the socket returns to blocking mode, and timeouts bound each send and
    // receive: tv is 0 s plus 500000 µs.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{kReadTimeoutMs / 1000, (kReadTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void PutLe(std::string& out, uint64_t v, int bytes) {
    // For example, PutLe(out, 0x0102, 2) appends byte 02 and then byte 01.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t GetLe(const std::string& in, size_t pos, int bytes) {
    uint64_t v = 0;
    // Each byte passes through unsigned char first, so values above 0x7F are not sign-extended
    // into higher bits.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    return v;
}

}  // namespace

std::string EncodeInstanceMessage(uint32_t msg, int64_t wParam, int64_t lParam) {
    // The frame is 4 tag bytes, 4 message bytes and two 8-byte parameters, 24 in all; negative
    // parameters travel as their two's-complement bits and decode unchanged.
    std::string out = "ZTM1";
    PutLe(out, msg, 4);
    PutLe(out, static_cast<uint64_t>(wParam), 8);
    PutLe(out, static_cast<uint64_t>(lParam), 8);
    return out;
}

bool DecodeInstanceMessage(const std::string& bytes, uint32_t& msg, int64_t& wParam, int64_t& lParam) {
    // A frame of the wrong size or tag is rejected before any output is written.
    if (bytes.size() != kInstanceMessageSize || bytes.compare(0, 4, "ZTM1") != 0) return false;
    msg = static_cast<uint32_t>(GetLe(bytes, 4, 4));
    wParam = static_cast<int64_t>(GetLe(bytes, 8, 8));
    lParam = static_cast<int64_t>(GetLe(bytes, 16, 8));
    return true;
}

bool IsActivationToken(const std::string& token) {
    // A token is 1 to kMaxActivationToken printable ASCII characters, excluding space (0x21 to
    // 0x7E).
    if (token.empty() || token.size() > kMaxActivationToken) return false;
    for (char c : token)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

std::string EncodeActivationToken(const std::string& token) {
    // An invalid token gives an empty result, which PostActivationToken treats as failure.
    if (!IsActivationToken(token)) return {};
    std::string out = "ZTA1";
    PutLe(out, token.size(), 2);
    return out + token;
}

std::string ActivationTokenFromEnvironment() {
    const char* v = std::getenv("XDG_ACTIVATION_TOKEN");
    // A token that fails IsActivationToken is ignored, just like an unset variable.
    return v && IsActivationToken(v) ? std::string(v) : std::string();
}

std::string InstanceSocketPath(const std::string& className) {
    std::string dir = RuntimeFolder();
    if (dir.empty() || className.empty()) return {};
    std::string name;
    // Class "Zt.Main" becomes ztclient-zt_main.sock; every character outside a-z, 0-9, _ and -
    // turns into _, so names differing only there map to the same socket.
    for (char c : AsciiLower(className)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        name += ok ? c : '_';
    }
    return dir + "/ztclient-" + name + ".sock";
}

std::optional<TInstanceHandle> FindRunningInstance(const std::vector<std::string>& classNames) {
    std::optional<TInstanceHandle> found;
    // Every class is probed, and the last one that answers is returned.
    for (const auto& cls : classNames) {
        std::string path = InstanceSocketPath(cls);
        int fd = ConnectTo(path);
        if (fd < 0) continue;
        close(fd);  // the listener sees a connection without a message and drops it
        found = TInstanceHandle{cls, path};
    }
    return found;
}

namespace {

// Sends one encoded message and waits until the instance has read it and closed, so that two posts
// keep their order.
bool SendToInstance(const TInstanceHandle& to, const std::string& bytes) {
    NoteBlockingWait("instance channel post");
    int fd = ConnectTo(to.SocketPath);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes);
    // Half-closing lets the listener see the end after the frame; the sender then waits up to 500
    // ms for the listener's close, signalled by readability, before closing itself.
    shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    if (ok && poll(&p, 1, kReadTimeoutMs) > 0) {
        char c;
        (void)!recv(fd, &c, 1, 0);
    }
    close(fd);
    // The result says whether the frame was written, not whether the instance acted on it.
    return ok;
}

}  // namespace

bool PostToInstance(const TInstanceHandle& to, uint32_t msg, int64_t wParam, int64_t lParam) {
    return SendToInstance(to, EncodeInstanceMessage(msg, wParam, lParam));
}

bool PostActivationToken(const TInstanceHandle& to, const std::string& token) {
    const std::string bytes = EncodeActivationToken(token);
    return !bytes.empty() && SendToInstance(to, bytes);
}

std::string InstanceChannel::TakeActivationToken() {
    std::lock_guard<std::mutex> g(FTokenLock);
    // The token is handed out once: taking it leaves an empty string for the next call.
    return std::exchange(FActivationToken, std::string());
}

InstanceChannel::~InstanceChannel() { Stop(); }

bool InstanceChannel::Listen(const std::string& className, MessageSink& sink) {
    // A channel that is already listening is stopped first, so one object holds at most one
    // socket.
    Stop();
    std::string path = InstanceSocketPath(className);
    sockaddr_un addr{};
    if (!MakeAddress(path, addr)) return false;
    // If anyone answers on the path, an instance of this class is live, and its socket is left
    // alone.
    if (int fd = ConnectTo(path); fd >= 0) {
        close(fd);
        return false;  // a live instance of this class
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return false;  // never remove what is not ours
        unlink(path.c_str());                     // stale socket of an ended instance
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // With umask 0077, bind creates the socket accessible only to its owner; the old mask is
    // restored right after.
    mode_t old = umask(0077);
    int b = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    // The backlog is 16; pipe2 creates the stop pipe that Run and Serve poll alongside the
    // sockets.
    if (b != 0 || listen(fd, 16) != 0 || pipe2(FStopPipe, O_CLOEXEC) != 0) {
        close(fd);
        return false;
    }
    FPath = path;
    FListenFd = fd;
    // sink is kept by pointer and used from the listener thread until Stop joins it.
    FSink = &sink;
    FThread = std::thread([this] { Run(); });
    return true;
}

void InstanceChannel::Stop() {
    if (FListenFd < 0) return;
    (void)!write(FStopPipe[1], "x", 1);
    if (FThread.joinable()) FThread.join();
    close(FListenFd);
    close(FStopPipe[0]);
    close(FStopPipe[1]);
    FListenFd = -1;
    FStopPipe[0] = FStopPipe[1] = -1;
    // Remove the socket only while it is still ours (a later instance may have replaced it).
    struct stat st {};
    if (lstat(FPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(FPath.c_str());
    FPath.clear();
}

void InstanceChannel::Run() {
    for (;;) {
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        // The poll has no timeout: only a connection or the stop byte wakes it.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is checked first, so a stop wins over pending connections.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int c = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // A connection from another user is closed without reading any of it.
        if (PeerIsSameUser(c)) Serve(c);
        close(c);
    }
}

void InstanceChannel::Serve(int fd) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers every frame of the connection, so both 500 ms and
    // kMaxMessagesPerConnection bound it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    // Exactly n more bytes within the connection's time; false on an end, a stop or the time limit.
    auto read = [&](size_t n, std::string& out) {
        out.clear();
        char chunk[256];
        while (out.size() < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) return false;
            pollfd fds[2] = {{fd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
            // A time-out (poll returns 0), an error or the stop byte each end the read.
            if (poll(fds, 2, left) <= 0 || fds[1].revents) return false;
            // At most the missing count is read, so bytes of the next frame stay in the socket.
            ssize_t got = recv(fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
            if (got <= 0) return false;
            out.append(chunk, static_cast<size_t>(got));
        }
        return true;
    };
    std::string head, rest;
    for (int count = 0; count < kMaxMessagesPerConnection; ++count) {
        // A connection that ends cleanly after its last frame also returns here.
        if (!read(4, head)) return;
        if (head == "ZTA1") {
            if (!read(2, rest)) return;
            // For example, length bytes 05 00 give n = 5; five token bytes are then read and
            // checked.
            const size_t n = GetLe(rest, 0, 2);
            if (n == 0 || n > kMaxActivationToken || !read(n, rest) || !IsActivationToken(rest)) return;
            std::lock_guard<std::mutex> g(FTokenLock);
            // A newer token replaces one that has not been taken yet.
            FActivationToken = rest;
            continue;
        }
        uint32_t msg;
        int64_t w, l;
        // Any other head is taken as the start of a message frame; the rest of the frame is read,
        // and DecodeInstanceMessage checks the tag and size.
        if (!read(kInstanceMessageSize - 4, rest) || !DecodeInstanceMessage(head + rest, msg, w, l))
            return;  // malformed: drop the connection
        // The 64-bit parameters reach the sink as intptr_t.
        FSink->Post(msg, static_cast<intptr_t>(w), static_cast<intptr_t>(l));
    }
}

}  // namespace zt::platform
