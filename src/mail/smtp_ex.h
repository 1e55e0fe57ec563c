// SMTP sender used by the mail settings test: the settings record, authentication and TLS set-up,
// message building and step-by-step progress texts. Sending runs on libcurl's SMTP client.
//
// With TLS (authentication type 2) the mail server's certificate is judged first, on a connection of
// its own, by the trust rules of the server connection (protocol/tls_trust.h): a chain the system
// trusts naming the host, or the key pinned for host:port. Only then is the message handed to the
// SMTP client, which must meet the very key that was judged; a server that is not trusted, or offers
// no STARTTLS, never sees the password.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/tls_trust.h"
#include "signin/server_trust.h"

namespace zt {

struct TSmtpParams {
    std::string Username;         // sender mailbox and login name; may carry "&" + display name
    std::string FromDisplayName;  // display name of the sender
    std::string PassWord;
    std::string Host;
    int32_t Port = 25;
    uint8_t AuthType = 1;  // 0 none, 1 user name and password, 2 STARTTLS with SASL
};

// Errors of a sending attempt (bad settings, connection, TLS, authentication, protocol).
class TSmtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The mail server's certificate is not trusted: nothing was sent, the password included. Peer is
// what the server showed (its key, why its chain did not verify); an Unknown one may be trusted
// (OfferPeerTrust), a Changed one is refused.
class TSmtpCertificateError : public TSmtpError {
public:
    TSmtpCertificateError(TPeerCertificate peer, const std::string& host, int port);
    const TPeerCertificate& Peer() const { return FPeer; }
    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }

private:
    TPeerCertificate FPeer;
    std::string FHost;
    int FPort;
};

// Progress event: (sender, text).
class TSmtpEx;
using TSmptLog = std::function<void(TSmtpEx& sender, const std::string& msg)>;

class TSmtpEx {
public:
    TSmtpEx();

    // Language of the progress texts: 2 Chinese, anything else English.
    void SetLanguage(int language);
    int Language() const { return FLanguage; }

    void SetOnSmtpMsg(TSmptLog ev) { FOnSmtpLog = std::move(ev); }

    // Reads the settings text ("srv", "port", "ssl", "add", "displayname", "pass").
    static TSmtpParams StrToSmtpParams(const std::string& txt, bool passwordIsEncrypt);

    void SetSmtpSrvParams(const TSmtpParams& p);

    // Sends without attachments. Errors raise TSmtpError.
    bool SendEx(const std::string& recipients, const std::string& cc, const std::string& bcc, const std::string& title,
                const std::string& body);
    // Sends; attachment paths that do not exist are logged and skipped. Errors raise TSmtpError.
    bool SSLSend(const std::string& recipients, const std::string& cc, const std::string& bcc, const std::string& title,
                 const std::string& body, const std::vector<std::string>& attachment);

    // Builds the message text (headers and body) as it is sent; exposed for tests.
    std::string BuildMessage(const std::string& recipients, const std::string& cc, const std::string& title,
                             const std::string& body, const std::vector<std::string>& attachment);

    // Base client settings.
    const std::string& Host() const { return FHost; }
    int32_t Port() const { return FPort; }
    uint8_t AuthType() const { return FAuthType; }
    const std::string& Username() const { return FUsername; }
    const std::string& Password() const { return FPassword; }
    const std::string& DisplayName() const { return FDisplayName; }
    std::string FromHeader() const;

    int ReadTimeout = 30000;  // ms
    std::string FCharset;     // character set of the message when not empty
    std::string FModulePath;  // the program's folder, with trailing "/"
    std::string FErrLog;      // "connect mail server error" after a failed connection
    std::stop_token Stop;     // a requested stop ends the exchange (it then fails)

    std::string WLS_Init, WLS_Connect, WLS_StartSendMail, WLS_SendOver;

private:
    void Log(const std::string& msg);
    bool UsesTls() const { return FAuthType == 2; }
    // The server's certificate as the send will meet it; raises TSmtpCertificateError when it is not
    // trusted, TSmtpError when the server cannot be reached or offers no STARTTLS.
    TPeerCertificate CheckServerCertificate();
    bool Transfer(const std::vector<std::string>& rcpts, const std::string& message, const TPeerCertificate* peer);

    int FLanguage = 0;
    TSmptLog FOnSmtpLog;
    std::string FHost;
    int32_t FPort = 25;
    uint8_t FAuthType = 1;
    std::string FUsername;
    std::string FPassword;
    std::string FDisplayName;
};

// The mail test window's logic, without the window: field values in, log lines and outcome out.
struct TSmtpTestResult {
    bool IsOk = false;
    bool PortError = false;  // the port text was not a number or 0: nothing sent
    std::string ErrorInfo;
    std::string Log;  // every progress text followed by four spaces
};

struct TSmtpTestFields {
    std::string Host, PortText, UserName, Password;
    int AuthChoice = 1;  // 0 none, 1 default, 2 SSL
    std::string Recipients, Subject, Body;
};

// Fills the fields from a settings text as the test window does when it opens.
TSmtpTestFields SmtpTestFieldsFromParams(const std::string& txt, int language);
// One press of the send button; stop ends the exchange early (a failure). A mail server whose
// certificate the user must decide on (unverifiable, nothing pinned) is put to ask; when it returns
// true the key is pinned and the send tried again. Without ask such a server is refused.
using TAskServerTrust = std::function<bool(const TServerTrustQuestion&)>;
TSmtpTestResult RunSmtpTest(const TSmtpTestFields& f, int language, std::stop_token stop = {},
                            const TAskServerTrust& ask = {});

// Texts of the test window that the logic needs.
std::string SmtpTestText(const char* which, int language);

}  // namespace zt
