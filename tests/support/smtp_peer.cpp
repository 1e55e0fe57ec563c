/*
 * Starts the Python SMTP server script as a child process whose standard input is the read end of
 * a pipe, learns its port from a file the script writes, and later reads the saved messages,
 * envelopes and command log back from the out folder. Port() is 0 unless the constructor saw the
 * port file within its wait. The destructor closes the parent's end of the pipe, polls for the
 * child's exit and kills it if it lingers.
 */
#include "smtp_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace zt::test {

namespace {
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}
}  // namespace

SmtpPeer::SmtpPeer(const std::string& dir, const std::vector<std::string>& extra) : out_(dir + "/out") {
    fs::create_directories(out_);
    const fs::path portFile = fs::path(dir) / "port";
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(ZT_TEST_SOURCE_DIR) + "/tests/mail/smtp_server.py",
                                     "--port-file",
                                     portFile.string(),
                                     "--out",
                                     out_};
    args.insert(args.end(), extra.begin(), extra.end());
    // The child gets the pipe's read end as its standard input; the parent keeps only the write
    // end in stdin_, and closing it later is the shutdown signal sent to the child.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    stdin_ = fds[1];
    // Polls for up to 200 × 50 ms = 10 s for the port file; if it never appears, port_ stays 0.
    for (int i = 0; i < 200 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(portFile)) port_ = std::atoi(ReadAll(portFile).c_str());
}

SmtpPeer::~SmtpPeer() {
    ::close(stdin_);
    // Gives the child about 100 × 30 ms = 3 s to exit after its input closes before it is killed
    // and reaped.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Message n lives in out/msg-n.eml, e.g. n = 2 gives msg-2.eml; Message() and Envelope() return an
// empty string when the file is missing.
bool SmtpPeer::HasMessage(int n) const { return fs::exists(fs::path(out_) / ("msg-" + std::to_string(n) + ".eml")); }

std::string SmtpPeer::Message(int n) const { return ReadAll(fs::path(out_) / ("msg-" + std::to_string(n) + ".eml")); }

std::string SmtpPeer::Commands() const { return ReadAll(fs::path(out_) / "commands"); }

std::string SmtpPeer::Envelope(int n) const { return ReadAll(fs::path(out_) / ("msg-" + std::to_string(n) + ".env")); }

}  // namespace zt::test
