/*
 * Tests the single-instance machinery: an InstanceChannel listens on a per-class Unix socket in
 * the runtime folder, FindRunningInstance locates it, and PostToInstance and PostActivationToken
 * write fixed frames that the channel decodes and passes to a MessageSink. RecordingSink collects
 * those messages under a lock for later checks, and XdgSandbox gives each test its own runtime
 * folder. Further tests cover TMessageLoop's queued posts and blocking sends, ProcessMutex lock
 * files, and the refusal of a runtime folder others can write.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "common/vocabulary.h"
#include "platform/instance_channel.h"
#include "platform/message_loop.h"
#include "platform/process_mutex.h"
#include "platform/xdg.h"
#include "temp_env.h"
#include "xdg_sandbox.h"

namespace zt::platform {
namespace {

using Msg = std::tuple<uint32_t, intptr_t, intptr_t>;

// Collects posted messages from any thread.
class RecordingSink : public MessageSink {
public:
    // Appends under the lock, since the channel delivers from its own thread; arrival order is
    // kept.
    void Post(uint32_t m, intptr_t w, intptr_t l) override {
        std::lock_guard<std::mutex> g(lock);
        got.emplace_back(m, w, l);
    }
    // A send is recorded like a post and always answers 0.
    intptr_t Send(uint32_t m, intptr_t w, intptr_t l) override {
        Post(m, w, l);
        return 0;
    }
    // Polls every 10 ms for up to 300 rounds, about three seconds, until n messages arrived, then
    // returns a copy; on timeout it returns whatever arrived so the comparison shows what is
    // missing.
    std::vector<Msg> WaitFor(size_t n) {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (got.size() >= n) return got;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> g(lock);
        return got;
    }
    std::mutex lock;
    std::vector<Msg> got;
};

// Connects a plain stream socket to the path without the channel's client code, so tests can write
// arbitrary bytes; returns -1 when connect fails. The path is cut to leave room for sun_path's
// terminating NUL.
int RawConnect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A frame has a fixed size and starts with an eight-byte header compared byte for byte; decoding
// round-trips -1 and INT64_MAX, and rejects other leading bytes or a frame one byte short.
TEST(InstanceChannel, MessageWireForm) {
    std::string b = EncodeInstanceMessage(UM_TRAY, 0, kTrayLeftButtonDown);
    ASSERT_EQ(b.size(), kInstanceMessageSize);
    EXPECT_EQ(b.substr(0, 8), std::string("ZTM1\x6f\x04\0\0", 8));
    uint32_t m;
    int64_t w, l;
    ASSERT_TRUE(DecodeInstanceMessage(EncodeInstanceMessage(7, -1, INT64_MAX), m, w, l));
    EXPECT_EQ(std::tie(m, w, l), std::make_tuple(7u, int64_t{-1}, INT64_MAX));
    EXPECT_FALSE(DecodeInstanceMessage("XTM1" + b.substr(4), m, w, l));
    EXPECT_FALSE(DecodeInstanceMessage(b.substr(1), m, w, l));
}

TEST(InstanceChannel, FindsTheInstanceByClassAndDeliversPostsInOrder) {
    test::XdgSandbox box;
    EXPECT_FALSE(FindRunningInstance(std::vector<std::string>{"TQARNClientFrm"}).has_value());
    RecordingSink sink;
    InstanceChannel ch;
    ASSERT_TRUE(ch.Listen("TQARNClientFrm", sink));
    // The socket lives directly in the sandbox's runtime folder.
    EXPECT_EQ(ch.SocketPath().rfind(box.RuntimeDir() + "/", 0), 0u);

    InstanceChannel second;
    // Class names match regardless of case, so a second listener for the same class in other case
    // is refused.
    EXPECT_FALSE(second.Listen("tqarnclientfrm", sink));  // one live instance per class

    // Only the class that listens is found, though the list names two.
    auto found = FindRunningInstance({"TQARNClientFrm", "TBatchFileDealMainFrm2"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->ClassName, "TQARNClientFrm");
    EXPECT_TRUE(PostToInstance(*found, UM_TRAY, 0, kTrayLeftButtonDown));
    EXPECT_TRUE(PostToInstance(*found, UM_BRINGTOFRONT, 0, 0));
    // Both posts arrive, in the order sent.
    EXPECT_EQ(sink.WaitFor(2), (std::vector<Msg>{{UM_TRAY, 0, kTrayLeftButtonDown}, {UM_BRINGTOFRONT, 0, 0}}));

    // Stop removes the socket file; afterwards the instance is not found and posts to the old
    // address fail.
    ch.Stop();
    EXPECT_FALSE(test::PathExists(found->SocketPath));
    EXPECT_FALSE(FindRunningInstance(std::vector<std::string>{"TQARNClientFrm"}).has_value());
    EXPECT_FALSE(PostToInstance(*found, UM_BRINGTOFRONT, 0, 0));
}

// A socket file bound but never listened on, as left behind by a crashed instance, must not stop
// Listen; with both classes live, the later name in the list is reported.
TEST(InstanceChannel, LastMatchingClassWinsAndStaleSocketsAreReplaced) {
    test::XdgSandbox box;
    RecordingSink a, b;
    InstanceChannel ca, cb;
    // A socket left behind by an instance that ended without cleaning up.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = InstanceSocketPath("TQARNClientFrm");
        std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Closing the descriptor leaves the bound file on disk.
        close(fd);
    }
    ASSERT_TRUE(ca.Listen("TQARNClientFrm", a));
    ASSERT_TRUE(cb.Listen("TBatchFileDealMainFrm2", b));
    auto found = FindRunningInstance({"TQARNClientFrm", "TBatchFileDealMainFrm2"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->ClassName, "TBatchFileDealMainFrm2");
}

// Free text, a truncated frame and 1000 zero bytes each go on their own connection and are
// dropped; only the genuine post afterwards reaches the sink.
TEST(InstanceChannel, MalformedMessagesAreIgnored) {
    test::XdgSandbox box;
    RecordingSink sink;
    InstanceChannel ch;
    ASSERT_TRUE(ch.Listen("TQARNClientFrm", sink));
    for (std::string junk : {std::string("hello world, this is not a message"),
                             EncodeInstanceMessage(1, 2, 3).substr(0, 10), std::string(1000, '\0')}) {
        int fd = RawConnect(ch.SocketPath());
        ASSERT_GE(fd, 0);
        (void)!write(fd, junk.data(), junk.size());
        close(fd);
    }
    // A connection that never sends does not block the channel for long.
    int idle = RawConnect(ch.SocketPath());
    auto to = FindRunningInstance(std::vector<std::string>{"TQARNClientFrm"});
    ASSERT_TRUE(to.has_value());
    EXPECT_TRUE(PostToInstance(*to, UM_BRINGTOFRONT, 0, 0));
    EXPECT_EQ(sink.WaitFor(1), (std::vector<Msg>{{UM_BRINGTOFRONT, 0, 0}}));
    close(idle);
}

TEST(InstanceChannel, ActivationTokenWireFormAndEnvironment) {
    // Six header bytes precede the token, so the 13-character token gives 19 bytes, and the
    // longest allowed token gives 6 + kMaxActivationToken.
    EXPECT_EQ(EncodeActivationToken("kwin-12:ab_CD"), std::string("ZTA1\x0d\0kwin-12:ab_CD", 19));
    const std::string longest(kMaxActivationToken, 'x');
    EXPECT_EQ(EncodeActivationToken(longest).size(), 6 + kMaxActivationToken);
    // Rejected: empty, one over the limit, a space, a newline, an embedded NUL, and non-ASCII
    // bytes; each encodes to an empty string, and the environment reader refuses the same values.
    for (const std::string& bad : {std::string(), longest + "x", std::string("a b"), std::string("a\nb"),
                                   std::string("a\0b", 3), std::string("\xc3\xa9")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(EncodeActivationToken(bad), "");
        if (bad.find('\0') != std::string::npos) continue;  // not an environment value
        test::ScopedEnv env("XDG_ACTIVATION_TOKEN", bad);
        EXPECT_EQ(ActivationTokenFromEnvironment(), "");
    }
    test::ScopedEnv env("XDG_ACTIVATION_TOKEN", std::string("abc123"));
    EXPECT_EQ(ActivationTokenFromEnvironment(), "abc123");
}

TEST(InstanceChannel, ActivationTokenIsKeptForTheNextRaiseOnly) {
    test::XdgSandbox box;
    RecordingSink sink;
    InstanceChannel ch;
    ASSERT_TRUE(ch.Listen("TQARNClientFrm", sink));
    // Bad token frames: a length above the limit, a zero length, a character outside printable ASCII,
    // a frame cut short. None is kept and the channel goes on serving.
    for (std::string junk : {std::string("ZTA1\xff\xff") + std::string(600, 'a'), std::string("ZTA1\0\0", 6),
                             std::string("ZTA1\x03\0a b", 9), std::string("ZTA1\x10\0abc", 9)}) {
        int fd = RawConnect(ch.SocketPath());
        ASSERT_GE(fd, 0);
        (void)!write(fd, junk.data(), junk.size());
        close(fd);
    }
    auto to = FindRunningInstance(std::vector<std::string>{"TQARNClientFrm"});
    ASSERT_TRUE(to.has_value());
    // A token with spaces is refused on the sending side and never written.
    EXPECT_FALSE(PostActivationToken(*to, "not a token"));
    EXPECT_TRUE(PostActivationToken(*to, "first"));
    EXPECT_TRUE(PostActivationToken(*to, "token-2"));
    EXPECT_TRUE(PostToInstance(*to, UM_BRINGTOFRONT, 0, 0));
    EXPECT_EQ(sink.WaitFor(1), (std::vector<Msg>{{UM_BRINGTOFRONT, 0, 0}}));
    // The later token replaced the earlier one, and taking it clears it, so a following raise gets
    // none.
    EXPECT_EQ(ch.TakeActivationToken(), "token-2");
    EXPECT_EQ(ch.TakeActivationToken(), "");
}

// A listener with backlog 0 that never accepts; filler connections fill its queue until connect
// fails, and FindRunningInstance must then give up within five seconds.
TEST(InstanceChannel, AHungListenerDoesNotBlockTheStartingProcess) {
    test::XdgSandbox box;
    std::string path = InstanceSocketPath("TQARNClientFrm");
    int srv = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(srv, 0), 0);  // never accepts
    std::vector<int> filler;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so once the backlog is full connect fails at once and ends the loop
        // instead of hanging.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            break;
        }
        filler.push_back(fd);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FindRunningInstance({"TQARNClientFrm"}).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int fd : filler) close(fd);
    close(srv);
}

TEST(InstanceChannel, OtherUsersAreIgnored) {
    // Switching uid in the child needs root.
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::XdgSandbox box;
    RecordingSink sink;
    InstanceChannel ch;
    ASSERT_TRUE(ch.Listen("TQARNClientFrm", sink));
    // Even with the folder and socket opened to everybody, a message from another uid is dropped.
    chmod(box.Root().c_str(), 0711);
    chmod(box.RuntimeDir().c_str(), 0711);
    chmod(ch.SocketPath().c_str(), 0777);
    pid_t pid = fork();
    if (pid == 0) {
        // The child drops to uid and gid 65534 before connecting; exit codes 3 and 4 mark a failed
        // switch or connect, and either fails the status check below.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = RawConnect(ch.SocketPath());
        if (fd < 0) _exit(4);
        std::string m = EncodeInstanceMessage(1136, 0, 0);
        // The listener may drop the connection before or while we write: either way the message
        // must not arrive, so a refused write is as good as a completed one.
        (void)!send(fd, m.data(), m.size(), MSG_NOSIGNAL);
        close(fd);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A post from this user still arrives, and as the only message, so the other uid's frame was
    // dropped.
    auto to = FindRunningInstance(std::vector<std::string>{"TQARNClientFrm"});
    ASSERT_TRUE(to.has_value());
    EXPECT_TRUE(PostToInstance(*to, UM_BRINGTOFRONT, 0, 0));
    EXPECT_EQ(sink.WaitFor(1), (std::vector<Msg>{{UM_BRINGTOFRONT, 0, 0}}));
}

// Posts wait in the queue until Pump, which returns how many it handled; a Send on the loop's own
// thread runs the handler at once and returns its value.
TEST(MessageLoop, PostsWaitForThePumpAndSendsBlockTheWorker) {
    TMessageLoop loop;
    std::vector<Msg> handled;
    auto sink = loop.CreateSink([&](uint32_t m, intptr_t w, intptr_t l) {
        handled.emplace_back(m, w, l);
        return static_cast<intptr_t>(m + w + l);
    });
    sink->Post(1, 2, 3);
    sink->Post(4, 5, 6);
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(sink->Send(10, 0, 0), 10);  // on the loop's thread: handled at once
    EXPECT_EQ(loop.Pump(), 2u);
    EXPECT_EQ(handled, (std::vector<Msg>{{10, 0, 0}, {1, 2, 3}, {4, 5, 6}}));

    std::atomic<intptr_t> result{-1};
    // A Send from another thread blocks until the loop handles it; the handler returns 100 + 20 +
    // 3 = 123.
    std::thread worker([&] { result = sink->Send(100, 20, 3); });
    // Waits up to 1000 per round and repeats until something has been handled.
    while (loop.WaitAndPump(1000) == 0) {
    }
    worker.join();
    EXPECT_EQ(result.load(), 123);
    EXPECT_EQ(handled.back(), Msg(100, 20, 3));
}

// Quit releases a waiting Send with 0 and drops the queued post unhandled; a post queued for a
// sink destroyed before the pump still counts in Pump's total but its handler never runs.
TEST(MessageLoop, DestroyedSinkAndQuitReleaseWaitingSenders) {
    TMessageLoop loop;
    int calls = 0;
    auto sink = loop.CreateSink([&](uint32_t, intptr_t, intptr_t) { return ++calls; });
    sink->Post(1, 0, 0);
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = sink->Send(2, 0, 0); });
    while (true) {  // wait until the send is queued
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (loop.Quitting()) break;
        loop.Quit();
    }
    worker.join();
    EXPECT_EQ(result.load(), 0);
    // After Quit nothing is left to pump and the handler was never called.
    EXPECT_EQ(loop.Pump(), 0u);
    EXPECT_EQ(calls, 0);

    TMessageLoop loop2;
    auto gone = loop2.CreateSink([&](uint32_t, intptr_t, intptr_t) { return ++calls; });
    gone->Post(1, 0, 0);
    gone.reset();
    EXPECT_EQ(loop2.Pump(), 1u);
    EXPECT_EQ(calls, 0);
}

// Create succeeds whether or not another holder has the lock; HeldByAnyone is true while any
// holder remains and false once both release.
TEST(ProcessMutex, CreatedRegardlessOfOtherHoldersAndReleasedAtEnd) {
    test::XdgSandbox box;
    const char* name = "OnlyInstanceForZtClient";
    EXPECT_FALSE(ProcessMutex::HeldByAnyone(name));
    ProcessMutex a, b;
    ASSERT_TRUE(a.Create(name));
    EXPECT_EQ(ProcessMutex::LockPath(name), box.RuntimeDir() + "/OnlyInstanceForZtClient.lock");
    EXPECT_TRUE(b.Create(name));  // never tested for prior existence
    EXPECT_TRUE(ProcessMutex::HeldByAnyone(name));
    a.Release();
    b.Release();
    EXPECT_FALSE(ProcessMutex::HeldByAnyone(name));
}

// A world-writable runtime folder is refused in favour of /tmp/ztclient-<uid>; the folder's mode
// is set back to 0700 at the end.
TEST(RuntimeFolder, RefusesAFolderOthersCanWrite) {
    test::XdgSandbox box;
    EXPECT_EQ(RuntimeFolder(), box.RuntimeDir());
    chmod(box.RuntimeDir().c_str(), 0777);
    std::string fallback = RuntimeFolder();
    EXPECT_NE(fallback, box.RuntimeDir());
    EXPECT_EQ(fallback, "/tmp/ztclient-" + std::to_string(getuid()));
    chmod(box.RuntimeDir().c_str(), 0700);
}

}  // namespace
}  // namespace zt::platform
