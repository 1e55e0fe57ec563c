/*
 * Runs the ztserver binary as a child process for end-to-end tests, learns its port from the first
 * line the child prints, and ends it with SIGTERM and then SIGKILL. Start, Stop and Kill share
 * pid_, outFd_ and the host and port. Stop and Kill both drop the TLS pin that Start registered
 * under that host and port. ZtClientSandbox points the process-wide client settings at a started
 * server and can sign in over the wire, saving the returned session. RunZtServer runs the binary
 * to its end through the shell and collects its exit status and output.
 */
#include "ztserver_process.h"

#include "common/clientconfig.h"
#include "common/tagtext.h"
#include "common/vocabulary.h"
#include "protocol/tls_trust.h"
#include "tied_child.h"
#include "ztserver_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace zt::test {

ZtServerProcess::ZtServerProcess(ZtServerOptions options) : options_(std::move(options)) {
    // The TempDir belongs to this object, so the folder outlives Stop and Restart and is shared by
    // every start of this object.
    if (options_.dataDir.empty()) {
        ownDir_ = std::make_unique<TempDir>("ztserver-data");
        dataDir_ = ownDir_->path();
    } else {
        dataDir_ = options_.dataDir;
    }
}

static ZtServerOptions MakeOptions(bool demo, bool tls, int readTimeoutMs) {
    ZtServerOptions o;
    o.demo = demo;
    o.tls = tls;
    o.readTimeoutMs = readTimeoutMs;
    return o;
}

ZtServerProcess::ZtServerProcess(bool demo, bool tls, int readTimeoutMs)
    : ZtServerProcess(MakeOptions(demo, tls, readTimeoutMs)) {}

ZtServerProcess::~ZtServerProcess() { Stop(); }

std::string ZtServerProcess::BinaryPath() { return std::string(ZT_TEST_BINARY_DIR) + "/server/ztserver"; }

std::string ZtServerProcess::Url() const {
    return std::string(options_.tls ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

bool ZtServerProcess::Start() {
    // A second Start on a running child returns true without spawning another.
    if (pid_ > 0) return true;
    error_.clear();
    // Port 0 lets the server choose a free port, which is read back from its listening line below.
    std::vector<std::string> args{BinaryPath(), "--data", dataDir_, "--port", "0", "--host", host_};
    if (options_.demo) args.push_back("--demo");
    if (options_.tls) args.push_back("--tls");
    if (options_.readTimeoutMs > 0) {
        args.push_back("--read-timeout");
        args.push_back(std::to_string(options_.readTimeoutMs));
    }
    for (auto& a : options_.extraArgs) args.push_back(a);

    int pipefd[2];
    // The write end goes to the child as its standard output; O_CLOEXEC keeps both ends out of any
    // other program started later.
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    // Tied to the test: a test that dies does not leave the server holding the runner's output.
    const pid_t pid = SpawnTied(args, nullptr, {kChildInherit, pipefd[1], kChildInherit}, false);
    // With the parent's copy of the write end closed, read returns 0 once the child exits, rather
    // than blocking until the deadline.
    close(pipefd[1]);
    if (pid < 0) {
        close(pipefd[0]);
        error_ = "cannot start " + args[0];
        return false;
    }
    pid_ = pid;
    outFd_ = pipefd[0];
    // Read the first line within 20 s.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each poll waits only for the time left; a timeout, a poll error or end of file ends the loop
    // with whatever was read. Bytes after the first newline are kept but not used.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{outFd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    const std::string prefix = "ztserver listening on ";
    auto nl = line.find('\n');
    if (nl == std::string::npos || line.rfind(prefix, 0) != 0) {
        error_ = "ztserver did not report its port; output: " + line;
        Kill();
        return false;
    }
    std::string hp = line.substr(prefix.size(), nl - prefix.size());
    auto colon = hp.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(hp.c_str() + colon + 1);
    if (port_ <= 0) {
        error_ = "bad listening line: " + line;
        Kill();
        return false;
    }
    // The pin is keyed by host and port, so it can only be registered after the port is known.
    if (options_.tls && options_.trustCertificate) TTlsTrust::Instance().PinForRun(host_, port_, CertificatePin());
    return true;
}

std::string ZtServerProcess::CertificatePin() const {
    if (!options_.tls) return {};
    std::string cert = dataDir_ + "/tls/server.crt";
    // The last "--cert VALUE" pair wins; the i + 1 bound skips a trailing "--cert" that has no
    // value.
    for (size_t i = 0; i + 1 < options_.extraArgs.size(); ++i)
        if (options_.extraArgs[i] == "--cert") cert = options_.extraArgs[i + 1];
    return PemCertificatePin(cert);
}

int ZtServerProcess::Stop() {
    if (pid_ <= 0) return -1;
    TTlsTrust::Instance().ForgetRunPin(host_, port_);  // the port may serve another server later
    kill(pid_, SIGTERM);
    int status = 0;
    // 500 polls of 10 ms give the 5 s of grace before falling back to Kill.
    for (int i = 0; i < 500; ++i) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (outFd_ >= 0) close(outFd_);
            outFd_ = -1;
            // A child ended by a signal reports -1, the same as one that had to be killed.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1;
}

void ZtServerProcess::Kill() {
    if (pid_ <= 0) return;
    TTlsTrust::Instance().ForgetRunPin(host_, port_);
    kill(pid_, SIGKILL);
    int status = 0;
    // The blocking waitpid reaps the child so that it does not stay a zombie; SIGKILL cannot be
    // caught, so the wait ends.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
}

bool ZtServerProcess::Restart() {
    // dataDir_ is kept, so the restarted server sees the same data, but it reports a new port_.
    Stop();
    return Start();
}

ZtClientSandbox::ZtClientSandbox(const ZtServerProcess& server)
    : host_(server.Host()), port_(server.Port()), tls_(server.Tls()), url_(server.Url()) {
    // The settings are created, written and then created again, so the store in use is the one
    // reloaded from the saved file.
    RecreateClientConfig();
    auto& cfg = ClientConfig();
    cfg.SetServerHost(host_);
    cfg.SetServerPort(port_);
    cfg.SetIsSSL(tls_);
    cfg.SetSysLanguage(HSL_ENG);
    cfg.Save();
    RecreateClientConfig();
    if (tls_ && server.TrustsCertificate()) TTrustStore().Store(host_, port_, server.CertificatePin());
}

ZtClientSandbox::~ZtClientSandbox() {
    // Drop the store that points into this sandbox; the next user loads its own.
    RecreateClientConfig();
}

bool ZtClientSandbox::SignIn(const std::string& name, const std::string& password) {
    WireTarget t;
    t.host = host_;
    t.port = port_;
    t.tls = tls_;
    auto r = WireText(t, CMD_Login, "[Name]" + name + "[/Name][PassWord]" + password + "[/PassWord]");
    if (r.type != 'V') return false;
    session_ = GetTagValue(r.text, "UserId");
    auto& cfg = ClientConfig();
    // The "UserId" tag carries the session text and "UserId2" the numeric id; atoi turns a missing
    // tag into 0.
    cfg.SetEncryptUserID(session_);
    cfg.SetUserId(static_cast<int32_t>(std::atoi(GetTagValue(r.text, "UserId2").c_str())));
    cfg.SetUserName(GetTagValue(r.text, "UserName"));
    cfg.SetLoginName(name);
    cfg.Save();
    return true;
}

ZtServerRun RunZtServer(const std::vector<std::string>& args) {
    // Each argument is wrapped in single quotes, and each quote inside becomes '\'' so the shell
    // passes it unchanged; for example, it's becomes 'it'\''s'.
    auto quote = [](const std::string& a) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    TempDir tmp;
    const std::string out = tmp.file("out.txt"), err = tmp.file("err.txt");
    std::string cmd = quote(ZtServerProcess::BinaryPath());
    for (auto& a : args) cmd += " " + quote(a);
    // Standard input comes from /dev/null, so a server that reads input sees end of file instead
    // of waiting.
    cmd += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    int raw = std::system(cmd.c_str());
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ZtServerRun r;
    // The raw status from system is decoded; a run ended by a signal gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

}  // namespace zt::test
