// Two real ZtClient processes: a running instance and a start from a browser URL that hands its
// command over and wakes the instance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/web_command.h"
#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/vocabulary.h"
#include "platform/instance_channel.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"

extern char** environ;

namespace zt {
namespace {

const std::string kClient = ZT_TEST_BINARY_DIR "/src/ZtClient";

// Starts the client with the sandbox's environment; its output goes to logFile.
pid_t StartClient(const test::XdgSandbox& box, const std::vector<std::string>& args, const std::string& logFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.rfind("QT_", 0) == 0 || kv.rfind("ASAN_OPTIONS=", 0) == 0) continue;
        env.push_back(kv);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QT_LOGGING_RULES=zt.app.info=true");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const auto& [k, v] : box.Environment()) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {kClient};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (auto& s : argv) argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, kClient.c_str(), &fa, nullptr, argp.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// Waits for the process to end; -1 when it did not within the time (it is then killed).
int WaitExit(pid_t pid, int timeoutMs) {
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

bool LogHas(const std::string& file, const std::string& text) {
    return test::ReadWholeFile(file).find(text) != std::string::npos;
}

TEST(AppInstance, UrlStartHandsTheCommandToTheRunningInstanceAndRestoresIt) {
    test::XdgSandbox box;
    RecreateClientConfig();
    {
        // An identity handed over by the browser earlier: the instance is signed in without a server.
        TClientConfigX& c = ClientConfig();
        c.SetServerHost("127.0.0.1");
        c.SetServerPort(1);
        c.SetStartStyle(SS_ACTIVTX);
        c.SetUserId(5);
        c.SetEncryptUserID("ENC");
        c.SetUserName("ann");
        c.Save();
    }
    const std::string logA = box.Root() + "/a.log";
    const std::string logB = box.Root() + "/b.log";
    pid_t a = StartClient(box, {}, logA);
    ASSERT_GT(a, 0);
    bool up = WaitUntil(
        [&] {
            return LogHas(logA, "session started true") &&
                   platform::FindRunningInstance({"TQARNClientFrm"}).has_value();
        },
        30000);
    if (!up) {
        kill(a, SIGKILL);
        waitpid(a, nullptr, 0);
        FAIL() << "instance did not start:\n" << test::ReadWholeFile(logA);
    }
    auto inst = platform::FindRunningInstance({"TQARNClientFrm"});
    ASSERT_TRUE(inst.has_value());
    ASSERT_TRUE(platform::PostToInstance(*inst, WM_SYSCOMMAND_MSG, SC_MINIMIZE_CMD, 0));
    // Minimise: the window hides to the tray, or, on a desktop without one, is minimised normally.
    EXPECT_TRUE(
        WaitUntil([&] { return LogHas(logA, "hidden to tray") || LogHas(logA, "minimised (no system tray)"); }, 10000))
        << test::ReadWholeFile(logA);

    pid_t b = StartClient(box, {"ZtClient://-p%20[code]11[/code][cmd][x]hello##world[/x][/cmd]/"}, logB);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitExit(b, 30000), 0) << test::ReadWholeFile(logB);
    EXPECT_FALSE(LogHas(logB, "zt.app")) << "the starting process must not become an instance";

    EXPECT_TRUE(WaitUntil(
        [&] {
            return LogHas(logA, "restore on 1135") && LogHas(logA, "restore on 1280") &&
                   LogHas(logA, "web command 11 executed");
        },
        20000))
        << test::ReadWholeFile(logA);
    EXPECT_TRUE(LogHas(logA, "restored, visible true"));
    EXPECT_FALSE(test::PathExists(box.ConfigPath() + "WebCmd.txt"));  // taken by the instance

    // 1136 ends the instance; a browser-handed identity is forgotten at exit.
    ASSERT_TRUE(platform::PostToInstance(*inst, 1136, 0, 0));
    EXPECT_EQ(WaitExit(a, 20000), 0) << test::ReadWholeFile(logA);
    EXPECT_FALSE(platform::FindRunningInstance({"TQARNClientFrm"}).has_value());
    TClientConfigX after;
    EXPECT_EQ(after.UserId(), 0);
    EXPECT_EQ(after.StartStyle(), SS_NONE);
    RecreateClientConfig();
}

TEST(AppInstance, StartWithoutInstanceWritesTheHandOffForItself) {
    test::XdgSandbox box;
    const std::string log = box.Root() + "/a.log";
    pid_t a = StartClient(box, {"ZtClient://-p%20[code]13[/code][cmd][filekey]1[/filekey][/cmd]"}, log);
    ASSERT_GT(a, 0);
    bool up = WaitUntil([&] { return platform::FindRunningInstance({"TQARNClientFrm"}).has_value(); }, 30000);
    EXPECT_TRUE(up) << test::ReadWholeFile(log);
    // Not signed in: the command waits in the hand-off file (the instance applies its own URL once its
    // window is up, so the file may come a moment after the window).
    const std::string handOff = box.ConfigPath() + "WebCmd.txt";
    WaitUntil([&] { return !test::ReadWholeFile(handOff).empty(); }, 10000);
    EXPECT_EQ(test::ReadWholeFile(handOff), "[Code]13[/Code][Cmd][filekey]1[/filekey][/Cmd]");
    if (auto inst = platform::FindRunningInstance({"TQARNClientFrm"})) platform::PostToInstance(*inst, 1136, 0, 0);
    EXPECT_EQ(WaitExit(a, 20000), 0);
}

TEST(AppInstance, BrowserIdentitySignsInAndRunsItsOwnHandOff) {
    test::XdgSandbox box;
    const std::string log = box.Root() + "/a.log";
    std::string token = EncryptText("[UserId2]42[/UserId2][UserId]ENC[/UserId][UserName]Ann[/UserName]", 1);
    {
        // The server is set first (as a person or ztcli would): a page's URL that names the same server
        // goes on without a question, and the first identity signs in with nobody remembered.
        TClientConfigX c;
        c.SetServerHost("127.0.0.1");
        c.SetServerPort(1);
        c.Save();
    }
    pid_t a = StartClient(
        box, {"ZtClient://-s%20127.0.0.1#1#0%20-u%20" + token + "%20-p%20[code]12[/code][cmd]x[/cmd]/"}, log);
    ASSERT_GT(a, 0);
    EXPECT_TRUE(WaitUntil([&] { return LogHas(log, "web command 12 executed"); }, 30000)) << test::ReadWholeFile(log);
    EXPECT_TRUE(LogHas(log, "session started true"));
    {
        TClientConfigX during;  // what the start wrote
        EXPECT_EQ(during.UserId(), 42);
        EXPECT_EQ(during.UserName(), "Ann");
        EXPECT_EQ(during.StartStyle(), SS_ACTIVTX);
        EXPECT_EQ(during.ServerHost(), "127.0.0.1");
        EXPECT_EQ(during.ServerPort(), 1);
    }
    if (auto inst = platform::FindRunningInstance({"TQARNClientFrm"})) platform::PostToInstance(*inst, 1136, 0, 0);
    EXPECT_EQ(WaitExit(a, 20000), 0);
    EXPECT_EQ(TClientConfigX().UserId(), 0);  // the browser's identity is forgotten at exit
}

TEST(AppInstance, SignsInAutomaticallyAgainstTheServerAndWorksOffHandOffs) {
    test::ZtServerProcess server(true, false);
    ASSERT_TRUE(server.Start()) << server.Error();
    test::XdgSandbox box;
    RecreateClientConfig();
    {
        TClientConfigX& c = ClientConfig();
        c.SetServerHost(server.Host());
        c.SetServerPort(server.Port());
        c.SetAutoLogin(true);
        c.SetSaveLoginInfo(true);
        c.SetLoginName("demo");
        c.SetLoginPassword("demo");
        c.Save();
    }
    const std::string logA = box.Root() + "/a.log";
    pid_t a = StartClient(box, {}, logA);
    ASSERT_GT(a, 0);
    // The work area opens on a posted message, after the start has logged its fetches and result.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return LogHas(logA, "session-start fetches done, new logo") && LogHas(logA, "session started true") &&
                   LogHas(logA, "open work area");
        },
        30000))
        << test::ReadWholeFile(logA);

    // Two starts in quick succession: each overwrites the hand-off file, so the last command is the
    // one that is certain to run (the first runs only when a poll took it in between).
    for (int code : {11, 12}) {
        pid_t b = StartClient(box, {"ZtClient://-p%20[code]" + std::to_string(code) + "[/code][cmd]c[/cmd]"},
                              box.Root() + "/b.log");
        ASSERT_GT(b, 0);
        EXPECT_EQ(WaitExit(b, 30000), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return LogHas(logA, "web command 12 executed"); }, 20000)) << test::ReadWholeFile(logA);
    if (auto inst = platform::FindRunningInstance({"TQARNClientFrm"})) platform::PostToInstance(*inst, 1136, 0, 0);
    EXPECT_EQ(WaitExit(a, 20000), 0);
    TClientConfigX after;
    EXPECT_EQ(after.LoginName(), "demo");  // an automatic sign-in keeps what it remembers
    RecreateClientConfig();
}

}  // namespace
}  // namespace zt
