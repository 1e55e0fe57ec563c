/*
 * Forwards each loopback connection it accepts to host_:targetPort_, on a thread of its own, and
 * can end a connection early or hold back a second request on it. The constructor opens the
 * listener and starts AcceptLoop. AcceptLoop polls in 100 ms steps so that it notices stop_, and
 * it adds a Pump thread to pumps_ under mu_ for each accepted socket. CutNext and
 * OneExchangePerConnection set fields under mu_ that each Pump copies once when it starts. The
 * byte counts of a connection reach the atomic lastUp_ and lastDown_ only when its Pump ends.
 */
#include "cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "loopback_listen.h"

namespace zt::test {

CuttingProxy::CuttingProxy(std::string host, int port) : host_(std::move(host)), targetPort_(port) {
    listenFd_ = ListenOnLoopback(16, port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

CuttingProxy::~CuttingProxy() {
    // stop_ is set first so that the accept and pump loops leave within one 100 ms poll. Shutting
    // the listener wakes a blocked poll. The acceptor is joined before mu_ is taken because it
    // also appends to pumps_ under mu_.
    stop_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    close(listenFd_);
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& t : pumps_) t.join();
}

void CuttingProxy::CutNext(int64_t bytes, bool upstream) {
    std::lock_guard<std::mutex> lk(mu_);
    cutBytes_ = bytes;
    cutUp_ = upstream;
}

void CuttingProxy::OneExchangePerConnection(std::string opening, int closeAfterMs) {
    std::lock_guard<std::mutex> lk(mu_);
    oneOpening_ = std::move(opening);
    oneCloseAfterMs_ = closeAfterMs;
}

void CuttingProxy::AcceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard<std::mutex> lk(mu_);
        pumps_.emplace_back([this, c] { Pump(c); });
    }
}

void CuttingProxy::Pump(int client) {
    ++connections_;
    int64_t cut;
    bool up;
    std::string opening;
    int closeAfterMs;
    {
        std::lock_guard<std::mutex> lk(mu_);
        cut = cutBytes_;
        up = cutUp_;
        // Resetting to -1 makes the cut apply once: only the first Pump to copy it gets the
        // budget, and later connections pass whole.
        cutBytes_ = -1;
        opening = oneOpening_;
        closeAfterMs = oneCloseAfterMs_;
    }
    bool refusing = false;  // a second request came: nothing more is forwarded upstream
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(targetPort_));
    inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    int64_t nUp = 0, nDown = 0;
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char buf[16384];
        bool open = true;
        while (open && !stop_) {
            // A silent connection no longer hears the server (not even its close).
            pollfd p[2] = {{client, POLLIN, 0}, {refusing ? -1 : server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                // Once refusing, the server slot is never read, even if poll reported it.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)) || (i == 1 && refusing)) continue;
                bool isUp = i == 0;
                int64_t& count = isUp ? nUp : nDown;
                size_t want = sizeof buf;
                // The read never goes past the cut. With cut 1000 and 990 bytes already counted,
                // want is 10.
                if (cut >= 0 && isUp == up) want = static_cast<size_t>(std::min<int64_t>(want, cut - count));
                // A budget of 0 reads nothing, and n 0 is treated like a closed peer.
                ssize_t n = want ? recv(p[i].fd, buf, want, 0) : 0;
                if (n <= 0) {
                    open = false;
                    break;
                }
                // Only the start of one received chunk is compared with opening, and only after
                // the server has sent something. So the first request passes and a later one that
                // starts a chunk is caught.
                if (isUp && !refusing && !opening.empty() && nDown > 0 &&
                    std::string_view(buf, static_cast<size_t>(n)).substr(0, opening.size()) == opening) {
                    refusing = true;
                    ++refused_;
                    // With a delay, both sides are closed after it. With -1 only the server side
                    // is shut, and the client's later bytes are read and dropped by the check
                    // below.
                    if (closeAfterMs >= 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs));
                        open = false;
                        break;
                    }
                    shutdown(server, SHUT_RDWR);
                }
                if (refusing && isUp) continue;
                if (send(isUp ? server : client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) open = false;
                count += n;
                // Reaching the budget closes both sides at once rather than waiting for the next
                // empty read.
                if (cut >= 0 && isUp == up && count >= cut) open = false;
            }
        }
    }
    // Written only when the connection ends, so these describe the most recent Pump to finish.
    lastUp_ = nUp;
    lastDown_ = nDown;
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
    close(client);
    close(server);
}

}  // namespace zt::test
