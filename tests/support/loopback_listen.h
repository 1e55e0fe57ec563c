// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for tests' own peers.
#pragma once

namespace zt::test {

// The listening descriptor (close-on-exec), or -1; port receives the port chosen.
int ListenOnLoopback(int backlog, int& port);

// A port on 127.0.0.1 bound but never listened on, for as long as this lives: connections to it are
// refused, and no socket of a test running beside (a server, a client's own end) can take the port.
class TRefusedPort {
public:
    TRefusedPort();
    ~TRefusedPort();
    TRefusedPort(const TRefusedPort&) = delete;
    TRefusedPort& operator=(const TRefusedPort&) = delete;
    int Port() const { return FPort; }

private:
    int FFd = -1;
    int FPort = 0;
};

}  // namespace zt::test
