// A real SMTP server for tests: tests/mail/smtp_server.py (aiosmtpd) on a loopback port, saving
// each message and its envelope into a folder; it stops when the fixture ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zt::test {

class SmtpPeer {
public:
    // dir: a folder for the port file and the messages; extra: "--user U --password P", TLS files.
    SmtpPeer(const std::string& dir, const std::vector<std::string>& extra);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int Port() const { return port_; }
    bool HasMessage(int n) const;
    std::string Message(int n) const;
    std::string Envelope(int n) const;  // "MAIL FROM" and "RCPT TO" of message n
    // The verbs of the commands received so far ("EHLO", "STARTTLS", "AUTH", ...), one a line.
    std::string Commands() const;

private:
    std::string out_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace zt::test
