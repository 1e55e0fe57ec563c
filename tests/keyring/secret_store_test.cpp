// The remembered password in a real desktop keyring: a private session bus and a keyring daemon of
// the test's own (in a temporary folder; the user's session bus and keyring are never reached). The
// tests skip, saying why, only when that keyring cannot start.
#include "platform/secret_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "signin/signin_request.h"
#include "temp_env.h"

extern char** environ;

namespace zt {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::TempHome;

// A session bus and a keyring daemon for this process and the programs it starts.
class TPrivateKeyring {
public:
    TPrivateKeyring() { error_ = Start(); }
    ~TPrivateKeyring() {
        for (pid_t pid : {keyringPid_, busPid_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    const std::string& Error() const { return error_; }

private:
    // Empty when the keyring runs, else why not.
    std::string Start() {
        const std::string bus = "unix:path=" + dir_.file("bus");
        std::filesystem::create_directories(dir_.file("run"));
        ::chmod(dir_.file("run").c_str(), 0700);
        // The daemons keep their files here.
        env_.emplace_back(std::make_unique<ScopedEnv>("HOME", dir_.path()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", dir_.file("data")));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir_.file("config")));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir_.file("run")));
        env_.emplace_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));  // no prompts
        busPid_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, nullptr);
        if (busPid_ < 0) return "cannot start dbus-daemon";
        if (!WaitFor([&] { return std::filesystem::exists(dir_.file("bus")); })) return "no session bus";
        env_.emplace_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus));
        // The login keyring is made and unlocked with the password on standard input.
        keyringPid_ = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "zt-test");
        if (keyringPid_ < 0) return "cannot start gnome-keyring-daemon";
        if (!WaitFor([] {
                return std::system(
                           "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                           "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                           "grep -q 'boolean true'") == 0;
            }))
            return "the keyring daemon did not take the Secret Service name";
        return "";
    }
    static bool WaitFor(const std::function<bool()>& ready) {
        for (int i = 0; i < 100; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Starts argv[0] from PATH with input on standard input (none: /dev/null); the pid or -1.
    static pid_t Spawn(std::vector<std::string> argv, const char* input) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        if (input) (void)!::write(in[1], input, std::strlen(input));
        ::close(in[1]);
        return rc == 0 ? pid : -1;
    }

    TempDir dir_{"zt-keyring"};
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    pid_t busPid_ = -1, keyringPid_ = -1;
    std::string error_;
};

class SecretStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keyring_ = new TPrivateKeyring; }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!keyring_->Error().empty()) GTEST_SKIP() << "no keyring for the test: " << keyring_->Error();
        home_ = std::make_unique<TempHome>();
    }
    // The settings file as stored on disk.
    static std::string SettingsOnDisk() { return LoadTextFile(GetConfigPath() + "qrn.sys"); }

    static TPrivateKeyring* keyring_;
    std::unique_ptr<TempHome> home_;
};
TPrivateKeyring* SecretStore::keyring_ = nullptr;

TEST_F(SecretStore, PasswordIsFoundOnlyForTheServerItWasStoredFor) {
    platform::StorePassword("Docs.Example", 8443, true, "s3cret");
    ASSERT_TRUE(platform::KeyringAvailable());
    struct {
        const char* host;
        int port;
        bool tls;
        const char* found;
    } cases[] = {
        {"Docs.Example", 8443, true, "s3cret"}, {"docs.example", 8443, true, "s3cret"},  // host without regard to case
        {"docs.example", 8443, false, ""},  // the same address without TLS is another server
        {"docs.example", 8444, true, ""},       {"evil.example", 8443, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::LoadPassword(c.host, c.port, c.tls), c.found) << c.host << ":" << c.port << " " << c.tls;

    platform::StorePassword("docs.example", 8443, true, "changed");  // replaced, not added
    EXPECT_EQ(platform::LoadPassword("docs.example", 8443, true), "changed");
    platform::ForgetPassword("docs.example", 8443, true);
    EXPECT_EQ(platform::LoadPassword("docs.example", 8443, true), "");
    EXPECT_TRUE(platform::KeyringAvailable());
}

TEST_F(SecretStore, RememberedSignInGoesToTheKeyringNotTheFile) {
    TClientConfigX& config = ClientConfig();
    config.SetSaveLoginInfo(true);
    StoreSignIn(config, "10.1.2.3", 9001, false, 2, "IDENT", "Demo", "pass word");
    EXPECT_EQ(platform::LoadPassword("10.1.2.3", 9001, false), "pass word");
    EXPECT_EQ(GetTagValue(SettingsOnDisk(), "LoginPassword"), "");
    EXPECT_EQ(config.LoginPassword(), "");

    // Signing in without keeping the data forgets the password.
    config.SetSaveLoginInfo(false);
    StoreSignIn(config, "10.1.2.3", 9001, false, 2, "IDENT", "Demo", "pass word");
    EXPECT_EQ(platform::LoadPassword("10.1.2.3", 9001, false), "");
}

TEST_F(SecretStore, PasswordOfTheSettingsFileMovesIntoTheKeyringOnce) {
    {
        TClientConfigX old;  // as an earlier version left it
        old.SetServerHost("files.example");
        old.SetServerPort(8090);
        old.SetIsSSL(true);
        old.SetLoginPassword("from file");
        old.Save();
    }
    ASSERT_NE(GetTagValue(SettingsOnDisk(), "LoginPassword"), "");
    RecreateClientConfig();
    EXPECT_TRUE(platform::MigrateStoredPassword(ClientConfig()));
    EXPECT_EQ(GetTagValue(SettingsOnDisk(), "LoginPassword"), "");
    EXPECT_EQ(platform::LoadPassword("files.example", 8090, true), "from file");
    EXPECT_EQ(GetTagValue(SettingsOnDisk(), "ServerHost"), "files.example");  // the rest stays
    EXPECT_FALSE(platform::MigrateStoredPassword(ClientConfig()));            // nothing left to move
    platform::ForgetPassword("files.example", 8090, true);
}

// ztcli, which has no windows, migrates at start too; without a keyring it keeps the file and says so.
TEST_F(SecretStore, ZtcliMigratesOrFallsBackToTheFile) {
    auto leaveOldPassword = [] {
        TClientConfigX old;
        old.SetServerHost("cli.example");
        old.SetServerPort(8090);
        old.SetLoginPassword("cli pass");
        old.Save();
    };
    leaveOldPassword();
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_->dir().file("no-bus"));
        const test::CliResult r = test::RunZtcli(home_->dir(), {"language", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("no desktop keyring"), std::string::npos) << r.err;
        EXPECT_NE(GetTagValue(SettingsOnDisk(), "LoginPassword"), "");
    }
    const test::CliResult r = test::RunZtcli(home_->dir(), {"language", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(GetTagValue(SettingsOnDisk(), "LoginPassword"), "");
    EXPECT_EQ(platform::LoadPassword("cli.example", 8090, false), "cli pass");
    platform::ForgetPassword("cli.example", 8090, false);
}

}  // namespace
}  // namespace zt
