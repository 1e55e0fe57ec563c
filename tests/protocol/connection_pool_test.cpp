#include "protocol/connection_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include "loopback_listen.h"

namespace zt {
namespace {

class TTestClock : public Clock {
public:
    std::atomic<uint64_t> ms{1000};
    double Now() override { return 0; }
    uint64_t TickMs() override { return ms.load(); }
};

// A listening socket on loopback; connections complete in the kernel's backlog. With closeAll, a
// thread accepts every connection and closes it at once (a server that drops idle connections).
class TListenerSocket {
public:
    explicit TListenerSocket(bool closeAll = false) {
        FFd = test::ListenOnLoopback(64, FPort);
        if (closeAll)
            FThread = std::thread([this] {
                for (;;) {
                    int c = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) return;
                    close(c);
                    ++FClosed;
                }
            });
    }
    ~TListenerSocket() {
        shutdown(FFd, SHUT_RDWR);
        if (FThread.joinable()) FThread.join();
        close(FFd);
    }
    int Port() const { return FPort; }
    int Closed() const { return FClosed.load(); }  // connections closed by the thread so far

private:
    int FFd = -1;
    int FPort = 0;
    std::atomic<int> FClosed{0};
    std::thread FThread;
};

bool Until(const std::function<bool()>& cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

TEST(ConnectionPool, OpensAheadOnlyWhileAskedAndClosesUnusedSparesAfterTwoSeconds) {
    TListenerSocket server;
    TTestClock clock;
    std::atomic<int> opens{0};
    TConnectionPool pool(
        [&] {
            auto c = std::make_unique<TTcpConnection>();
            c->Connect("127.0.0.1", server.Port(), false);
            ++opens;
            return c;
        },
        &clock);
    pool.SetSpares(2);
    Settle();
    EXPECT_EQ(opens.load(), 0);  // nothing before the first request
    EXPECT_EQ(pool.Take(), nullptr);
    ASSERT_TRUE(Until([&] { return pool.IdleCount() == 2; }));
    auto c = pool.Take();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(pool.TakenCount(), 1);
    ASSERT_TRUE(Until([&] { return pool.IdleCount() == 2; }));  // refilled
    EXPECT_EQ(opens.load(), 3);

    clock.ms += kPoolIdleMs - 1;
    EXPECT_EQ(pool.CloseIdle(), 0);
    clock.ms += 1;
    EXPECT_EQ(pool.CloseIdle(), 2);
    Settle();
    EXPECT_EQ(pool.IdleCount(), 0);  // no request for two seconds: nothing is opened again
    EXPECT_EQ(opens.load(), 3);

    // A spare that waited two seconds is never handed out, even before the pool closed it.
    EXPECT_EQ(pool.Take(), nullptr);
    ASSERT_TRUE(Until([&] { return pool.IdleCount() == 2; }));
    clock.ms += kPoolIdleMs;
    EXPECT_EQ(pool.Take(), nullptr);

    pool.SetSpares(0);
    EXPECT_EQ(pool.IdleCount(), 0);
}

TEST(ConnectionPool, NeverHandsOutASpareTheServerClosed) {
    TListenerSocket server(true);
    TTestClock clock;
    std::atomic<int> opens{0};
    TConnectionPool pool(
        [&]() -> std::unique_ptr<TTcpConnection> {
            if (opens++ > 0) throw TTransferError(TTransferErrorKind::SocketError, "refused");
            auto c = std::make_unique<TTcpConnection>();
            c->Connect("127.0.0.1", server.Port(), false);
            return c;
        },
        &clock);
    pool.SetSpares(1);
    EXPECT_EQ(pool.Take(), nullptr);
    ASSERT_TRUE(Until([&] { return pool.IdleCount() == 1; }));
    ASSERT_TRUE(Until([&] { return server.Closed() == 1; }));  // the server has closed it meanwhile
    EXPECT_EQ(pool.Take(), nullptr);
}

std::unique_ptr<TTcpConnection> Open(int port) {
    auto c = std::make_unique<TTcpConnection>();
    c->Connect("127.0.0.1", port, false);
    return c;
}

TEST(ConnectionPool, KeptConnectionsGoOutNewestFirstInsteadOfSparesWhileYoungAndOpen) {
    TListenerSocket server;
    TTestClock clock;
    std::atomic<int> opens{0};
    TConnectionPool pool(
        [&] {
            ++opens;
            return Open(server.Port());
        },
        &clock);
    pool.SetSpares(1);
    auto a = Open(server.Port());
    auto b = Open(server.Port());
    const int fdA = a->Fd(), fdB = b->Fd();
    pool.Keep(std::move(a));
    pool.Keep(std::move(b));
    auto first = pool.Take();
    auto second = pool.Take();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Fd(), fdB);
    EXPECT_EQ(second->Fd(), fdA);
    Settle();
    EXPECT_EQ(opens.load(), 0);  // no spare opened while kept connections serve

    // A kept connection older than the spares' time is closed, not handed out; spares come back.
    pool.Keep(std::move(first));
    clock.ms += kPoolIdleMs;
    EXPECT_EQ(pool.Take(), nullptr);
    EXPECT_TRUE(pool.Keeping());
    ASSERT_TRUE(Until([&] { return pool.IdleCount() == 1; }));
}

TEST(ConnectionPool, AServerThatClosesAKeptConnectionEndsTheKeeping) {
    TListenerSocket closing(true);
    TListenerSocket server;
    TTestClock clock;
    TConnectionPool pool([&] { return Open(server.Port()); }, &clock);
    auto gone = Open(closing.Port());
    pool.Keep(std::move(gone));
    ASSERT_TRUE(Until([&] { return closing.Closed() == 1; }));  // the server has closed it meanwhile
    EXPECT_EQ(pool.Take(), nullptr);
    EXPECT_FALSE(pool.Keeping());
    pool.Keep(Open(server.Port()));  // closed at once from now on
    EXPECT_EQ(pool.Take(), nullptr);
}

TEST(ConnectionPool, StopKeepingClosesTheKeptConnectionsAndSparesServeAgainAtOnce) {
    TListenerSocket server;
    TTestClock clock;
    TConnectionPool pool([&] { return Open(server.Port()); }, &clock);
    pool.SetSpares(1);
    pool.Keep(Open(server.Port()));
    pool.Keep(Open(server.Port()));
    bool kept = false;
    auto taken = pool.Take(&kept);
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(kept);

    pool.StopKeeping();  // the taken one failed before its answer
    EXPECT_FALSE(pool.Keeping());
    pool.Keep(std::move(taken));  // closed, not kept
    // The clock stands still: spares come although a kept connection was just handed out.
    ASSERT_TRUE(Until([&] { return pool.IdleCount() == 1; }));
    auto spare = pool.Take(&kept);
    ASSERT_NE(spare, nullptr);
    EXPECT_FALSE(kept);
}

TEST(ConnectionPool, FailedPreOpensAreReportedAndPaced) {
    TTestClock clock;
    std::atomic<int> reported{0};
    TConnectionPool pool(
        []() -> std::unique_ptr<TTcpConnection> {
            throw TTransferError(TTransferErrorKind::SocketError, "Connection refused");
        },
        &clock);
    pool.OnOpenFailed = [&] { ++reported; };
    pool.SetSpares(1);
    EXPECT_EQ(pool.Take(), nullptr);
    ASSERT_TRUE(Until([&] { return reported.load() >= 1; }));
    Settle();
    // One failure, then a pause before the next attempt (the clock stands still).
    EXPECT_EQ(pool.FailedCount(), 1);
    clock.ms += 1000;
    ASSERT_TRUE(Until([&] { return pool.FailedCount() >= 2; }));
    Settle();
    EXPECT_EQ(pool.FailedCount(), 2);
    EXPECT_EQ(reported.load(), 2);
}

}  // namespace
}  // namespace zt
