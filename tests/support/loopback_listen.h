// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for tests' own peers.
#pragma once

namespace zt::test {

// The listening descriptor (close-on-exec), or -1; port receives the port chosen.
int ListenOnLoopback(int backlog, int& port);

}  // namespace zt::test
