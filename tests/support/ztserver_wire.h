// Raw protocol requests against a running ztserver, for end-to-end tests that check the server's
// bytes and its handling of bad input without going through the client classes.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/frame.h"
#include "protocol/transport.h"

namespace zt::test {

struct WireTarget {
    std::string host = "127.0.0.1";
    int port = 0;
    bool tls = false;
    int timeoutMs = 15000;
};

// One framed exchange; the reply frame (throws TTransferError on transport failure).
TFrame WireCommand(const WireTarget& t, int cmd, const std::string& bodyUtf8, int32_t freeInt = 0,
                   int32_t freeInt2 = 0);
// Reply type and text of one framed exchange.
struct WireReply {
    char type = 0;
    std::string text;
    int32_t freeInt = 0;
};
WireReply WireText(const WireTarget& t, int cmd, const std::string& bodyUtf8, int32_t freeInt = 0,
                   int32_t freeInt2 = 0);

// Signs in; the session identity, or empty text when refused.
std::string WireLogin(const WireTarget& t, const std::string& name, const std::string& password);
// "[EncryptCode]" + session + "[/EncryptCode]".
std::string SessionPrefix(const std::string& session);

// Opens the file channel: identifier line, sub-command, hex-wrapped request line; returns the open
// connection after the request (the caller reads the reply code).
void WireOpenFile(TTcpConnection& c, const WireTarget& t, int sub, const std::string& requestUtf8);
// The same opening on a connection that is open already.
void WireFileRequest(TTcpConnection& c, int sub, const std::string& requestUtf8);

// A complete upload over sub-command 1 (resuming as the server proposes); returns the result code
// and the new key.
struct WireUpload {
    int code = 0;
    int64_t key = 0;
    int64_t resumedFrom = 0;
};
WireUpload WireUploadFile(const WireTarget& t, const std::string& session, int64_t owner, int64_t folder,
                          const std::string& subFolder, const std::string& name, const std::string& data,
                          int64_t mtimeTicks);
// A complete download over sub-command 2 from offset 0; code, content and the server's ticks.
struct WireDownload {
    int code = 0;
    std::string data;
    int64_t ticks = 0;
    int64_t offset = 0;
    int32_t trailer = 0;
};
WireDownload WireDownloadFile(const WireTarget& t, const std::string& session, int64_t key,
                              const std::string& cond = "[IsReplace]True[/IsReplace]", const std::string& have = "");
// The same download on a connection that is open already (a server that kept it after an earlier
// one); the connection stays open.
WireDownload WireDownloadOn(TTcpConnection& c, const std::string& session, int64_t key,
                            const std::string& cond = "[IsReplace]True[/IsReplace]", const std::string& have = "");
// A new version over sub-command 3: the first and the final code.
struct WireVersion {
    int first = 0;
    int final = 0;
};
WireVersion WireUploadVersion(const WireTarget& t, const std::string& session, int64_t key, const std::string& data,
                              int64_t mtimeTicks, const std::string& cond = "");

// One HTTP GET; the status code and body.
struct WireHttp {
    int status = 0;
    std::string body;
};
WireHttp WireGet(const WireTarget& t, const std::string& pathAndQuery);
// One HTTP request with more header lines ("Name: value\r\n" each) and a body (sent with POST).
WireHttp WireRequest(const WireTarget& t, const std::string& method, const std::string& pathAndQuery,
                     const std::string& headers, const std::string& body = "");

// The QR sign-in as a phone does it: the page's approval link and poll key, the approval with a
// name and password, and the poll that hands over the identity token.
struct WireQrPage {
    std::string html, link, pollKey;
    std::string svg;  // the QR picture
};
WireQrPage WireOpenQrPage(const WireTarget& t, const std::string& acceptLanguage = "en");
// The page the approval link answers with after posting name and password.
WireHttp WireApproveQr(const WireTarget& t, const std::string& link, const std::string& name,
                       const std::string& password);
// "wait", "gone", an "E:" message or the token.
std::string WirePollQr(const WireTarget& t, const std::string& pollKey);
// Page, approval and poll in one: the identity token of name (empty when the sign-in failed).
std::string WireQrSignIn(const WireTarget& t, const std::string& name, const std::string& password);

}  // namespace zt::test
