// A loopback TCP proxy for transfer tests that cuts a connection after a given number of bytes in
// one direction (to exercise resume), or lets each connection carry one exchange only, and otherwise
// forwards both ways unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

class CuttingProxy {
public:
    // Forwards 127.0.0.1:Port() to host:port.
    CuttingProxy(std::string host, int port);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    int Port() const { return port_; }
    // The next connection is closed (both sides) once `bytes` bytes have passed from the client to
    // the server (upstream) or from the server to the client (downstream). Later connections pass.
    void CutNext(int64_t bytes, bool upstream);
    // Bytes forwarded in each direction by the most recent connection that has ended.
    int64_t LastUpstreamBytes() const { return lastUp_; }
    int64_t LastDownstreamBytes() const { return lastDown_; }
    int Connections() const { return connections_; }
    // From now on each connection carries one exchange, as a server does that closes after it or
    // ignores what follows: client bytes that start with `opening` after the server has sent bytes
    // on that connection are not forwarded. With closeAfterMs >= 0 the connection is closed that
    // long after they came; with -1 it stays open, silent, until the client closes it.
    void OneExchangePerConnection(std::string opening, int closeAfterMs);
    // Requests held back by OneExchangePerConnection.
    int RefusedRequests() const { return refused_; }

private:
    void AcceptLoop();
    void Pump(int client);

    std::string host_;
    int targetPort_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    int64_t cutBytes_ = -1;
    bool cutUp_ = true;
    std::atomic<int64_t> lastUp_{0}, lastDown_{0};
    std::atomic<int> connections_{0};
    std::string oneOpening_;  // empty: every request passes
    int oneCloseAfterMs_ = -1;
    std::atomic<int> refused_{0};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

}  // namespace zt::test
