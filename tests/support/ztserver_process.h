// Starts the real ztserver for end-to-end tests: a temporary data folder, an ephemeral loopback port
// (read from the line "ztserver listening on HOST:PORT"), optional demo data and TLS; stops it with
// SIGTERM (SIGKILL after 5 s). Typical use:
//
//   zt::test::ZtServerProcess server(/*demo=*/true, /*tls=*/false);
//   ASSERT_TRUE(server.Start()) << server.Error();
//   client.Host = server.Host(); client.Port = server.Port();
//
// The demo data has the accounts "demo"/"demo" and "admin"/"admin" (see server/README.md).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_env.h"

namespace zt::test {

struct ZtServerOptions {
    bool demo = true;                    // --demo: seed the demo organisation
    bool tls = false;                    // --tls: TLS (self-signed certificate made in the data folder)
    int readTimeoutMs = 0;               // --read-timeout; 0 keeps the server's default
    std::string dataDir;                 // empty: a fresh temporary folder owned by the fixture
    std::vector<std::string> extraArgs;  // more command-line arguments
    // With TLS: this process trusts the server's key for the run (as a user who accepted it), and
    // ZtClientSandbox stores it in the client's trust store. Tests of the trust itself turn it off.
    bool trustCertificate = true;
};

class ZtServerProcess {
public:
    explicit ZtServerProcess(ZtServerOptions options = {});
    // Short form: demo data, TLS, read timeout (0 = the server's default).
    explicit ZtServerProcess(bool demo, bool tls = false, int readTimeoutMs = 0);
    ~ZtServerProcess();
    ZtServerProcess(const ZtServerProcess&) = delete;
    ZtServerProcess& operator=(const ZtServerProcess&) = delete;

    // Starts the server and waits (up to 20 s) for its listening line. False with Error() on failure.
    bool Start();
    // SIGTERM and wait; SIGKILL when it has not ended after 5 s. Returns the exit status (or -1).
    int Stop();
    // SIGKILL at once (a crash).
    void Kill();
    // Stop, then Start again on the same data folder (the port changes).
    bool Restart();

    bool Running() const { return pid_ > 0; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    bool Tls() const { return options_.tls; }
    // "http://127.0.0.1:PORT" or "https://...", the client's ServerUrl for this server.
    std::string Url() const;
    const std::string& DataDir() const { return dataDir_; }
    // The pin of the certificate the server presents (its --cert file, else the one it made in
    // DIR/tls); empty without TLS.
    std::string CertificatePin() const;
    bool TrustsCertificate() const { return options_.trustCertificate; }
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }
    static std::string BinaryPath();

private:
    ZtServerOptions options_;
    std::unique_ptr<TempDir> ownDir_;
    std::string dataDir_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string error_;
};

// Runs the ztserver program to its end with these arguments (for the administration verbs and the
// command-line conventions); its exit status (-1 when it did not exit normally), stdout and stderr.
struct ZtServerRun {
    int status = -1;
    std::string out, err;
};
ZtServerRun RunZtServer(const std::vector<std::string>& args);

// A client-side sandbox for a test: HOME and the XDG folders in a temporary folder (so the client's
// settings live there), and the process-wide settings store re-created there and pointed at one
// server (ServerHost, ServerPort, IsSSL; ServerUrl follows from them). Keep one per test.
//
//   zt::test::ZtClientSandbox client(server);          // settings point at the server
//   ASSERT_TRUE(client.SignIn("demo", "demo"));         // EncryptUserID, UserId, UserName stored
//   auto robot = zt::MakeRobotClientFromConfig();       // a client as the features make it
class ZtClientSandbox {
public:
    explicit ZtClientSandbox(const ZtServerProcess& server);
    ~ZtClientSandbox();
    // Signs in over the wire and stores the session in the settings (and saves them). False when
    // the server refuses.
    bool SignIn(const std::string& name, const std::string& password);
    const std::string& Session() const { return session_; }
    const TempHome& Home() const { return home_; }
    // The client's configuration folder ($XDG_DATA_HOME/Zt/).
    std::string ConfigPath() const { return home_.dataHome() + "/Zt/"; }
    const std::string& ServerHost() const { return host_; }
    int ServerPort() const { return port_; }
    bool IsSSL() const { return tls_; }
    const std::string& ServerUrl() const { return url_; }

private:
    TempHome home_;
    std::string host_;
    int port_;
    bool tls_;
    std::string url_;
    std::string session_;
};

}  // namespace zt::test
