/*
 * Sends mail over SMTP. The message text is built in full first: headers, a 7bit or base64 HTML
 * body and base64 attachments. When UsesTls() holds, ProbeSmtpTls opens its own connection, runs
 * STARTTLS and judges the server's certificate, and only then does Transfer hand the message to
 * libcurl. Transfer pins the key the probe saw and reports failures as TSmtpError. SSLSend joins
 * these steps in order and FErrLog records whether the server was unreachable. RunSmtpTest wraps a
 * send with a fresh sender and may ask once whether to trust a refused certificate, then retries.
 */
#include "mail/smtp_ex.h"

#include <unistd.h>

#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "common/cipher.h"
#include "common/tagtext.h"
#include "common/unicode.h"
#include "common/wait_guard.h"
#include "protocol/curl_api.h"
#include "protocol/job_request.h"
#include "protocol/transport.h"

namespace zt {

namespace {

std::string Trim(std::string_view s) { return TrimControl(s); }

// Decimal text as a number; def when it is not one (or out of range).
long ToIntDef(const std::string& s, long def) {
    // Surrounding whitespace and control characters are dropped first, so " 587 " parses as 587.
    const std::string t = Trim(s);
    if (t.empty()) return def;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    // A result is rejected when it overflows long, when nothing was parsed, when text trails the
    // digits (as in "25a"), or when it falls outside int. In each of these cases def is returned.
    if (errno != 0 || end == t.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return def;
    return v;
}

// The first n UTF-16 code units of a UTF-8 text (never splitting a character).
std::string LeftUtf16(const std::string& s, size_t n) {
    // The lead byte gives the sequence length. Four-byte sequences count as two UTF-16 units (a
    // surrogate pair) and all others as one. Continuation or invalid bytes count as one-byte
    // characters.
    size_t units = 0;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        const size_t u = len == 4 ? 2 : 1;
        // For example, "a😀b" with n = 2: 'a' uses 1 unit, the emoji would make 3 > 2, so the
        // result is "a".
        if (units + u > n) break;
        units += u;
        i += len;
    }
    // The min guards a truncated last sequence, whose declared length can push i past the end of
    // the text.
    return s.substr(0, std::min(i, s.size()));
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string Base64(std::string_view in) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of 3 bytes yields 4 characters. For example, 5 bytes give 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    while (i + 2 < in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
        i += 3;
    }
    // One leftover byte gives 2 characters plus "==", and two leftover bytes give 3 characters
    // plus "=". So 5 input bytes end with a single '='.
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Base64 in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(std::string_view in) {
    const std::string b = Base64(in);
    std::string out;
    // For example, 100 bytes encode to 136 characters, which become a line of 76 and a line of 60,
    // each followed by CR LF.
    for (size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
    return out;
}

// A header value: as it is when plain ASCII without line breaks, else an encoded word in UTF-8.
std::string HeaderText(const std::string& s) {
    // The whole value becomes one base64 encoded word, whatever its length, as soon as it has a
    // non-ASCII byte or a CR or LF.
    bool plain = IsAscii(s);
    for (char c : s)
        if (c == '\r' || c == '\n') plain = false;
    if (plain) return s;
    return "=?utf-8?B?" + Base64(s) + "?=";
}

// Splits an address list at "," and ";", trimming each item and dropping empty ones.
std::vector<std::string> SplitAddresses(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        // The quote toggle keeps separators inside a quoted display name. "\"Doe, J\" <j@x>; k@y"
        // splits into two items, not three.
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ',' || c == ';')) {
            std::string t = Trim(cur);
            if (!t.empty()) out.push_back(t);
            cur.clear();
        } else {
            cur += c;
        }
    }
    std::string t = Trim(cur);
    if (!t.empty()) out.push_back(t);
    return out;
}

// The mailbox of "Name <addr>" or of a bare address.
std::string MailboxOf(const std::string& item) {
    const size_t lt = item.rfind('<');
    const size_t gt = item.rfind('>');
    // The last '<' and the last '>' are used. When they are missing or out of order, the whole
    // trimmed item is taken as the address.
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) return Trim(item.substr(lt + 1, gt - lt - 1));
    return Trim(item);
}

// Removes line breaks so that a value cannot add headers or SMTP commands.
std::string OneLine(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string RfcDate() {
    const std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    char buf[64];
    // A numeric zone offset follows local time. Day and month names come from the C library's
    // current locale.
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tmv);
    return buf;
}

std::string Boundary() {
    std::random_device rd;
    std::ostringstream o;
    // Two random_device draws are printed in hex, so two messages are unlikely to share a
    // boundary.
    o << "=_ZtBoundary_" << std::hex << rd() << rd();
    return o.str();
}

// A body text part: 7bit when the text allows it, else base64 (8-bit text in a 7bit part would
// be damaged by servers that do not pass 8-bit data).
std::string TextPart(const std::string& body, const std::string& charset) {
    // Lines longer than 990 characters also force base64. The count covers every byte except the
    // LF, CR included.
    bool sevenBit = IsAscii(body);
    size_t line = 0;
    for (char c : body) {
        if (c == '\n') line = 0;
        else if (++line > 990) sevenBit = false;
    }
    std::string out = "Content-Type: text/html;charset=" + charset + "\r\n";
    if (sevenBit) {
        out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
        // Normalise line ends to CR LF.
        std::string b;
        for (size_t i = 0; i < body.size(); ++i) {
            // A CR is inserted only before an LF that has none, so CR LF input is not doubled.
            if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) b += '\r';
            b += body[i];
        }
        out += b + "\r\n";
    } else {
        out += "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(body);
    }
    return out;
}

std::string FileNameOf(const std::string& path) {
    const size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramFolder() {
    char buf[PATH_MAX + 1];
    // readlink does not add a terminating NUL, so only the n bytes it returns are used.
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return "./";
    std::string p(buf, static_cast<size_t>(n));
    const size_t s = p.find_last_of('/');
    // The result keeps its trailing '/', and "./" stands in when the link cannot be read.
    return s == std::string::npos ? "./" : p.substr(0, s + 1);
}

// Upload cursor for ReadCb. The message that data points to must live until EasyPerform returns.
struct UploadState {
    const std::string* data;
    size_t pos = 0;
};

size_t ReadCb(char* buf, size_t size, size_t nitems, void* user) {
    auto* st = static_cast<UploadState*>(user);
    const size_t room = size * nitems;
    // Once pos reaches the end, 0 is returned, which libcurl takes as the end of the upload.
    const size_t n = std::min(room, st->data->size() - st->pos);
    std::memcpy(buf, st->data->data() + st->pos, n);
    st->pos += n;
    return n;
}

struct DebugState {
    TSmtpEx* self = nullptr;
    std::function<void()> onMailFrom;
    bool mailFromSeen = false;
    bool greeted = false;
    std::string lastReply;  // the last line the server sent
};

// libcurl's debug hook. Incoming header data in an SMTP session are the server's reply lines, and
// outgoing ones are the commands sent.
int DebugCb(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* st = static_cast<DebugState*>(user);
    if (type == CURLINFO_HEADER_IN) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Blank lines leave lastReply alone. greeted marks that the server sent anything at all,
        // which Transfer uses to tell connection failures from refusals.
        if (!line.empty()) st->lastReply = line;
        st->greeted = true;
    } else if (type == CURLINFO_HEADER_OUT) {
        // Only the first MAIL FROM fires onMailFrom, so the start-of-send log line appears once
        // per transfer.
        if (!st->mailFromSeen && size >= 10 && std::strncmp(data, "MAIL FROM:", 10) == 0) {
            st->mailFromSeen = true;
            if (st->onMailFrom) st->onMailFrom();
        }
    }
    // libcurl requires 0 from a debug callback.
    return 0;
}

// Restores the working folder when the attempt ends, also by an error.
class CwdGuard {
public:
    explicit CwdGuard(const std::string& to) {
        char buf[PATH_MAX + 1];
        if (::getcwd(buf, sizeof buf) != nullptr) {
            saved_ = buf;
            // Restoring happens only when both getcwd and chdir succeeded. If getcwd fails, the
            // folder is not changed at all.
            active_ = ::chdir(to.c_str()) == 0;
        }
    }
    ~CwdGuard() {
        if (active_) {
            if (::chdir(saved_.c_str()) != 0) { /* the folder went away; nothing to restore */
            }
        }
    }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::string saved_;
    bool active_ = false;
};

}  // namespace

TSmtpEx::TSmtpEx() : FModulePath(ProgramFolder()) { SetLanguage(0); }

void TSmtpEx::SetLanguage(int language) {
    FLanguage = language;
    // Only 2 selects the Chinese texts. Every other value selects English.
    if (language == 2) {
        WLS_Init = "参数初始化";
        WLS_Connect = "开始连接SMTP服务器, 请等候...";
        WLS_StartSendMail = "开始发送邮件";
        WLS_SendOver = "完成邮件发送";
    } else {
        WLS_Init = "Parameter initialization";
        WLS_Connect = "Connecting SMTP server...";
        WLS_StartSendMail = "Start sending";
        WLS_SendOver = "Sent successfully";
    }
}

TSmtpParams TSmtpEx::StrToSmtpParams(const std::string& txt, bool passwordIsEncrypt) {
    TSmtpParams p;
    p.Host = GetTagValue(txt, "srv");
    // A missing or invalid port tag gives 25, and a missing ssl tag gives 1. Only the low byte of
    // ssl is kept, so 258 becomes 2.
    p.Port = static_cast<int32_t>(ToIntDef(GetTagValue(txt, "port"), 25));
    const long ssl = ToIntDef(GetTagValue(txt, "ssl"), 1);
    p.AuthType = static_cast<uint8_t>(ssl & 0xFF);
    p.Username = GetTagValue(txt, "add");
    p.FromDisplayName = GetTagValue(txt, "displayname");
    // The password tag is read with the extra false argument and decrypted only when the caller
    // says it is stored encrypted.
    p.PassWord = GetTagValue(txt, "pass", false);
    if (passwordIsEncrypt) p.PassWord = DecryptText(p.PassWord, 3);
    return p;
}

void TSmtpEx::SetSmtpSrvParams(const TSmtpParams& p) {
    FHost = Trim(p.Host);
    FPort = p.Port;
    FAuthType = p.AuthType;
    FUsername = Trim(p.Username);
    FPassword = Trim(p.PassWord);
    const size_t amp = FUsername.find('&');
    if (amp != std::string::npos) {
        FDisplayName = LeftUtf16(FUsername.substr(amp + 1), 128);
        FUsername = FUsername.substr(0, amp);
    } else {
        FDisplayName = p.FromDisplayName;
    }
}

void TSmtpEx::Log(const std::string& msg) {
    if (FOnSmtpLog) FOnSmtpLog(*this, msg);
}

std::string TSmtpEx::FromHeader() const {
    if (FDisplayName.empty()) return FUsername;
    // A display name without '@' is encoded and wrapped as "Name<address>". A name that holds '@'
    // replaces the whole From value, and the account address is not added.
    if (FDisplayName.find('@') == std::string::npos) return HeaderText(FDisplayName) + "<" + FUsername + ">";
    return FDisplayName;
}

bool TSmtpEx::SendEx(const std::string& recipients, const std::string& cc, const std::string& bcc,
                     const std::string& title, const std::string& body) {
    return SSLSend(recipients, cc, bcc, title, body, {});
}

std::string TSmtpEx::BuildMessage(const std::string& recipients, const std::string& cc, const std::string& title,
                                  const std::string& body, const std::vector<std::string>& attachment) {
    std::string m;
    m += "Date: " + RfcDate() + "\r\n";
    // OneLine strips CR and LF from header values, so settings cannot add extra headers.
    m += "From: " + OneLine(FromHeader()) + "\r\n";
    m += "Reply-To: " + OneLine(FUsername) + "\r\n";
    // Bcc never reaches the headers. SSLSend passes it only into the envelope recipients.
    m += "To: " + OneLine(recipients) + "\r\n";
    if (!Trim(cc).empty()) m += "Cc: " + OneLine(cc) + "\r\n";
    m += "Subject: " + HeaderText(title) + "\r\n";
    m += "X-Priority: 3\r\n";
    m += "MIME-Version: 1.0\r\n";
    if (!attachment.empty()) {
        const std::string b = Boundary();
        m += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
        m += "This is a multi-part message in MIME format\r\n";
        m += "--" + b + "\r\n" + TextPart(body, "utf-8");
        for (const auto& path : attachment) {
            // Missing files are logged and skipped. If every attachment is missing, the message is
            // still multipart and holds only the body part.
            if (!FileExists(path)) {
                Log("\"" + path + "\" not exists");
                continue;
            }
            std::ifstream in(path, std::ios::binary);
            std::ostringstream data;
            // Each attachment is read wholly into memory before it is encoded.
            data << in.rdbuf();
            const std::string name = HeaderText(FileNameOf(path));
            m += "--" + b + "\r\n";
            m += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
            m += "Content-Transfer-Encoding: base64\r\n";
            m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
            m += Base64Lines(data.str());
        }
        m += "--" + b + "--\r\n";
    } else if (!body.empty()) {
        m += TextPart(body, "utf-8");
    } else {
        // With no body and no attachments, the message ends after the headers and a blank line.
        m += "Content-Type: text/html;charset=utf-8\r\n\r\n";
    }
    return m;
}

namespace {

std::string Where(const std::string& host, int port) { return host + ":" + std::to_string(port); }

// A server's text for an error message: control characters become "?", at most 200 bytes.
std::string ServerText(const std::string& s) {
    std::string out = s.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string NoStartTlsText(const std::string& host, int port) {
    return "The mail server " + Where(host, port) +
           " does not offer STARTTLS, which the settings ask for: nothing was sent, the password included.";
}

std::string CertificateText(const TPeerCertificate& peer, const std::string& host, int port) {
    if (peer.Verdict == TCertVerdict::Changed) return CertificateRefusal(peer, host, port);
    return "The certificate of mail server " + Where(host, port) + " is not trusted (" +
           (peer.Problem.empty() ? std::string("not verified") : peer.Problem) + "). Its public key fingerprint is " +
           (peer.Pin.empty() ? std::string("(none)") : peer.Pin) +
           ". Nothing was sent, the password included; check the fingerprint with the mail server's "
           "administrator before trusting it.";
}

struct SmtpReply {
    int Code = 0;
    std::vector<std::string> Lines;  // the text of each line after its code
};

// One reply of the server, its lines bounded in length and number.
SmtpReply ReadReply(TTcpConnection& conn) {
    SmtpReply r;
    // A multi-line reply continues with "250-" and ends with "250 " or a bare "250". For example,
    // "250-host", "250-STARTTLS" and "250 SIZE" give Code 250 and three Lines. At most 100 lines
    // of 2048 bytes each are read.
    for (int i = 0; i < 100; ++i) {
        const std::string line = conn.ReadLine(2048);
        const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                           std::isdigit(static_cast<unsigned char>(line[1])) &&
                           std::isdigit(static_cast<unsigned char>(line[2])) &&
                           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        const int code = coded ? std::stoi(line.substr(0, 3)) : 0;
        // Every line of one reply must carry the code of its first line, or the reply is rejected.
        if (!coded || (r.Code != 0 && code != r.Code))
            throw TSmtpError("The mail server's reply is not SMTP: " + ServerText(line));
        r.Code = code;
        // Lines always holds at least one entry, which is why callers may take Lines.back()
        // safely.
        r.Lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
        if (line.size() == 3 || line[3] == ' ') return r;
    }
    throw TSmtpError("The mail server's reply has too many lines.");
}

bool OffersStartTls(const SmtpReply& ehlo) {
    for (const auto& l : ehlo.Lines) {
        // Only the first word of each line is compared, without regard to case. The first line is
        // the server's name, which never matches on its own.
        const std::string word = AsciiLower(l.substr(0, l.find(' ')));
        if (word == "starttls") return true;
    }
    return false;
}

// The mail server could not be reached at all.
class SmtpConnectError : public TSmtpError {
public:
    using TSmtpError::TSmtpError;
};

// Connects to the mail server, reads its greeting and extensions, upgrades the connection with
// STARTTLS and judges the certificate the server shows; says QUIT and closes. Raises TSmtpError
// for a server that breaks the exchange or offers no STARTTLS, SmtpConnectError for one that cannot
// be reached.
TPeerCertificate ProbeSmtpTls(const std::string& host, int port, int timeoutMs) {
    TTcpConnection conn;
    conn.SetReadTimeout(timeoutMs);
    TNoSigPipe noPipe;
    try {
        // Failures during connect are turned into SmtpConnectError, so the caller can record an
        // unreachable server apart from a broken exchange.
        conn.Connect(host, port, false, timeoutMs);
    } catch (const TTransferError& e) {
        throw SmtpConnectError(e.what());
    }
    try {
        const SmtpReply greeting = ReadReply(conn);
        if (greeting.Code != 220) {
            throw TSmtpError("The mail server " + Where(host, port) + " turned the connection down: " +
                             std::to_string(greeting.Code) + " " + ServerText(greeting.Lines.back()));
        }
        conn.WriteLine("EHLO localhost");
        const SmtpReply ehlo = ReadReply(conn);
        if (ehlo.Code != 250 || !OffersStartTls(ehlo)) {
            conn.WriteLine("QUIT");
            throw TSmtpError(NoStartTlsText(host, port));
        }
        conn.WriteLine("STARTTLS");
        const SmtpReply ready = ReadReply(conn);
        if (ready.Code != 220)
            throw TSmtpError(NoStartTlsText(host, port) + " (" + std::to_string(ready.Code) + " " +
                             ServerText(ready.Lines.back()) + ")");
        conn.UpgradeToTls(host, port);
    } catch (const TCertificateError& e) {
        // A certificate that fails during the handshake is returned, not thrown, so the caller
        // decides on the verdict it carries.
        return e.Peer();
    } catch (const TTransferError& e) {
        throw TSmtpError("The exchange with mail server " + Where(host, port) + " failed: " + e.what());
    }
    // The verdict is judged only after a successful upgrade. QUIT errors are ignored because the
    // verdict is already known.
    TPeerCertificate peer = JudgePeer(conn.TlsHandle(), host, port);
    try {
        conn.WriteLine("QUIT");
    } catch (const TTransferError&) {
        // the check is done; the server may close as it likes
    }
    conn.Close();
    return peer;
}

int StopCb(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero value makes libcurl abort the transfer.
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}
}  // namespace

TSmtpCertificateError::TSmtpCertificateError(TPeerCertificate peer, const std::string& host, int port)
    : TSmtpError(CertificateText(peer, host, port)), FPeer(std::move(peer)), FHost(host), FPort(port) {}

TPeerCertificate TSmtpEx::CheckServerCertificate() {
    const std::string host = FHost;
    const int port = FPort;
    const int timeout = ReadTimeout;
    // The check holds copies only: a stop leaves it to end on its own timeout.
    std::optional<TPeerCertificate> probed;
    try {
        // An empty result is treated as a stop. The lambda captures plain values, so it does not
        // depend on this object.
        probed = RequestUntilStopped<TPeerCertificate>(
            Stop, [host, port, timeout] { return ProbeSmtpTls(host, port, timeout); });
    } catch (const SmtpConnectError&) {
        // Sets the unreachable-server marker that SendSmtpTest reports, then passes the exception
        // on.
        FErrLog = "connect mail server error";
        throw;
    }
    if (!probed) throw TSmtpError("The send was stopped.");
    // A refusal carries the peer, host and port, so the test runner can offer to trust this
    // certificate.
    if (!probed->Accepted()) throw TSmtpCertificateError(*probed, host, port);
    return *probed;
}

bool TSmtpEx::Transfer(const std::vector<std::string>& rcpts, const std::string& message,
                       const TPeerCertificate* peer) {
    std::string unavailable;
    const TCurlApi* api = CurlApi(&unavailable);
    if (!api) throw TSmtpError(unavailable);
    const TCurlApi& C = *api;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(C.EasyInit(), C.EasyCleanup);
    if (!curl) throw TSmtpError("SMTP client could not be created");
    CURL* c = curl.get();
    const std::string url = "smtp://" +
                            (FHost.find(':') != std::string::npos && FHost.front() != '[' ? "[" + FHost + "]" : FHost) +
                            ":" + std::to_string(FPort);
    // errbuf receives libcurl's detailed message and must stay alive through EasyPerform.
    char errbuf[CURL_ERROR_SIZE] = {0};
    C.EasySetopt(c, CURLOPT_URL, url.c_str());
    C.EasySetopt(c, CURLOPT_ERRORBUFFER, errbuf);
    C.EasySetopt(c, CURLOPT_NOSIGNAL, 1L);
    C.EasySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ReadTimeout));
    // A stalled server: less than one byte a second for the read timeout ends the attempt.
    C.EasySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Timeouts under one second round to 0, so max keeps the limit at one second at least.
    C.EasySetopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(ReadTimeout / 1000)));
    const std::string from = std::string(1, '<').append(OneLine(FUsername)).append(1, '>');
    C.EasySetopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* list = nullptr;
    for (const auto& r : rcpts) {
        const std::string to = std::string(1, '<').append(OneLine(r)).append(1, '>');
        list = C.SlistAppend(list, to.c_str());
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcptList(list, C.SlistFreeAll);
    C.EasySetopt(c, CURLOPT_MAIL_RCPT, list);
    // Auth type 0 sends no credentials.
    if (FAuthType != 0) {
        C.EasySetopt(c, CURLOPT_USERNAME, FUsername.c_str());
        C.EasySetopt(c, CURLOPT_PASSWORD, FPassword.c_str());
    }
    // These strings are declared outside the branch so that the paths they hold stay alive until
    // EasyPerform.
    std::string authorityFile, authorityFolder;
    if (UsesTls()) {
        // STARTTLS is required. The server must show the key its certificate check accepted a moment
        // ago, and a chain that verified then must verify now: a server that changed in between is
        // refused before the login.
        C.EasySetopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        // Chain and host verification are on only when the probe found a verified chain. Otherwise
        // the pinned key alone ties this connection to the certificate that was accepted.
        const bool chain = peer && peer->Verdict == TCertVerdict::Verified;
        C.EasySetopt(c, CURLOPT_SSL_VERIFYPEER, chain ? 1L : 0L);
        C.EasySetopt(c, CURLOPT_SSL_VERIFYHOST, chain ? 2L : 0L);
        if (chain) {
            authorityFile = SystemAuthorityFile();
            authorityFolder = SystemAuthorityFolder();
            C.EasySetopt(c, CURLOPT_CAINFO, authorityFile.c_str());
            C.EasySetopt(c, CURLOPT_CAPATH, authorityFolder.c_str());
        }
        if (peer && peer->Verdict != TCertVerdict::Insecure && !peer->Pin.empty())
            C.EasySetopt(c, CURLOPT_PINNEDPUBLICKEY, peer->Pin.c_str());
        // With this option at 0, the SASL initial response is not sent inside the AUTH command.
        C.EasySetopt(c, CURLOPT_SASL_IR, 0L);
    } else if (FAuthType == 1) {
        // Without TLS, auth type 1 forces the LOGIN mechanism.
        C.EasySetopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    UploadState up{&message, 0};
    // Stop is looked at while the exchange runs (at least once a second): a stopped test ends at once.
    C.EasySetopt(c, CURLOPT_NOPROGRESS, 0L);
    C.EasySetopt(c, CURLOPT_XFERINFOFUNCTION, StopCb);
    C.EasySetopt(c, CURLOPT_XFERINFODATA, &Stop);
    C.EasySetopt(c, CURLOPT_READFUNCTION, ReadCb);
    C.EasySetopt(c, CURLOPT_READDATA, &up);
    C.EasySetopt(c, CURLOPT_UPLOAD, 1L);
    C.EasySetopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    DebugState dbg;
    dbg.self = this;
    dbg.onMailFrom = [this] { Log(WLS_StartSendMail); };
    C.EasySetopt(c, CURLOPT_DEBUGFUNCTION, DebugCb);
    C.EasySetopt(c, CURLOPT_DEBUGDATA, &dbg);
    C.EasySetopt(c, CURLOPT_VERBOSE, 1L);

    NoteBlockingWait("SMTP send");
    const CURLcode rc = C.EasyPerform(c);
    // A failed perform always throws, so this method never returns false.
    if (rc == CURLE_OK) return true;
    // A connect, resolve or timeout failure before any server reply marks the server as
    // unreachable.
    if (!dbg.greeted &&
        (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT)) {
        FErrLog = "connect mail server error";
    }
    std::string text = errbuf[0] != 0 ? errbuf : C.EasyStrerror(rc);
    // Reported when the server refused STARTTLS, which CURLUSESSL_ALL requires.
    if (rc == CURLE_USE_SSL_FAILED) throw TSmtpError(NoStartTlsText(FHost, FPort));
    if (rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH || rc == CURLE_PEER_FAILED_VERIFICATION) {
        throw TSmtpError("The mail server " + Where(FHost, FPort) +
                         " showed another certificate than a moment before (" + text +
                         "): nothing was sent, the password included.");
    }
    // Refusals by the server carry its reply, which says more than the client's summary.
    if (dbg.greeted && !dbg.lastReply.empty() && dbg.lastReply[0] >= '4' && dbg.lastReply[0] <= '5')
        text = dbg.lastReply;
    throw TSmtpError(text);
}

bool TSmtpEx::SSLSend(const std::string& recipients, const std::string& cc, const std::string& bcc,
                      const std::string& title, const std::string& body, const std::vector<std::string>& attachment) {
    Log(WLS_Init);
    Log("Host=" + FHost + " Port=" + std::to_string(FPort) + " Account=" + FUsername);
    // Checks run in order. Port 0 fails before the range check and reports the same message.
    if (FHost.empty()) throw TSmtpError("Incorrect SMPT host");
    if (FPort == 0) throw TSmtpError("Incorrect SMPT port");
    if (FUsername.empty()) throw TSmtpError("SMPT Email is Error");
    if (Trim(recipients).empty()) throw TSmtpError("Recipient can not be empty");
    if (FPort < 0 || FPort > 65535) throw TSmtpError("Incorrect SMPT port");
    std::string subject = title;
    // An empty or blank subject is replaced by "Title".
    if (Trim(subject).empty()) subject = "Title";

    // The TLS libraries are the system's here; the attempt still runs in the program's folder,
    // and the previous working folder comes back whatever happens.
    std::unique_ptr<CwdGuard> cwd;
    if (FAuthType == 2) cwd = std::make_unique<CwdGuard>(FModulePath);

    std::vector<std::string> rcpts;
    // Envelope recipients come from To, Cc and Bcc, each reduced to its bare address.
    for (const auto& list : {recipients, cc, bcc})
        for (const auto& a : SplitAddresses(list)) rcpts.push_back(MailboxOf(a));
    // The whole message is built before any connection, so attachments are read first.
    const std::string message = BuildMessage(recipients, cc, subject, body, attachment);

    Log(WLS_Connect);
    FErrLog.clear();
    TPeerCertificate peer;
    // The probe runs before Transfer, so credentials are sent only after the certificate is
    // accepted. Its peer then goes to Transfer for pinning.
    if (UsesTls()) peer = CheckServerCertificate();
    const bool ok = Transfer(rcpts, message, UsesTls() ? &peer : nullptr);
    if (ok) Log(WLS_SendOver);
    return ok;
}

std::string SmtpTestText(const char* which, int language) {
    const bool cn = language == 2;
    const std::string w = which;
    if (w == "Port") return cn ? "输入正确的服务器端口号" : "Port Error";
    if (w == "Hint") return cn ? "提示" : "Hint";
    if (w == "TestTitle")
        return cn ? "文档管理系统邮件测试消息" : "E-mail test message from Document Management System";
    if (w == "TestBody")
        return cn ? "在测试您的SMTP设置时, 文档管理系统会自动发送该电子邮件。"
                  : "The document management system will automatically send an e-mail message "
                    "while testing your SMTP settings.";
    // An unknown key gives an empty text.
    return {};
}

TSmtpTestFields SmtpTestFieldsFromParams(const std::string& txt, int language) {
    // The password is taken as stored, without decryption.
    const TSmtpParams p = TSmtpEx::StrToSmtpParams(txt, false);
    TSmtpTestFields f;
    f.Host = p.Host;
    f.PortText = std::to_string(p.Port);
    f.UserName = p.Username;
    f.Password = p.PassWord;
    // 2 stays 2, any other nonzero type becomes 1, and 0 stays 0.
    f.AuthChoice = p.AuthType == 2 ? 2 : (p.AuthType != 0 ? 1 : 0);
    const size_t amp = p.Username.find('&');
    // The test mail goes by default to the sender's own address, without the display name after
    // '&'.
    f.Recipients = amp == std::string::npos ? p.Username : p.Username.substr(0, amp);
    f.Subject = SmtpTestText("TestTitle", language);
    f.Body = SmtpTestText("TestBody", language);
    return f;
}

namespace {
// One attempt of the test: a new sender, its log and outcome; a refused certificate comes back in refused.
TSmtpTestResult SendSmtpTest(const TSmtpTestFields& f, int32_t port, int language, std::stop_token stop,
                             std::optional<TSmtpCertificateError>& refused) {
    TSmtpTestResult r;
    TSmtpParams p;
    p.Username = f.UserName;
    p.PassWord = f.Password;
    p.Host = f.Host;
    p.Port = port;
    p.AuthType = f.AuthChoice == 2 ? 2 : (f.AuthChoice == 0 ? 0 : 1);
    // A fresh sender per attempt keeps FErrLog and the log of one attempt apart from the next.
    TSmtpEx smtp;
    smtp.Stop = stop;
    // Log entries are joined with four spaces into one line.
    smtp.SetOnSmtpMsg([&r](TSmtpEx&, const std::string& msg) { r.Log += msg + "    "; });
    smtp.SetLanguage(language);
    smtp.SetSmtpSrvParams(p);
    try {
        r.IsOk = smtp.SendEx(f.Recipients, "", "", f.Subject, f.Body);
        if (!r.IsOk && !smtp.FErrLog.empty()) r.ErrorInfo = smtp.FErrLog;
    } catch (const std::exception& e) {
        // A certificate refusal is copied out, so RunSmtpTest can offer trust and retry.
        if (const auto* certificate = dynamic_cast<const TSmtpCertificateError*>(&e)) refused.emplace(*certificate);
        r.ErrorInfo = e.what();
        r.Log += r.ErrorInfo + "    ";
    }
    return r;
}
}  // namespace

TSmtpTestResult RunSmtpTest(const TSmtpTestFields& f, int language, std::stop_token stop, const TAskServerTrust& ask) {
    TSmtpTestResult r;
    // Empty or invalid port text becomes 0 and is reported as a port error. Out-of-range numbers
    // pass here and fail in SSLSend.
    const long port = ToIntDef(f.PortText, 0);
    if (port == 0) {
        r.PortError = true;
        return r;
    }
    // A certificate the user must decide on is asked about once; trusted, the send starts again and
    // the log shows that attempt.
    for (int attempt = 0;; ++attempt) {
        std::optional<TSmtpCertificateError> refused;
        r = SendSmtpTest(f, static_cast<int32_t>(port), language, stop, refused);
        // At most two attempts run. The second result is returned whatever it is, as is the first
        // when there was no refusal or a stop was requested.
        if (!refused || attempt > 0 || stop.stop_requested()) return r;
        // If trust is not granted, the first attempt's result, with its certificate error, is
        // returned.
        if (!OfferPeerTrust(refused->Peer(), refused->Host(), refused->Port(), ask)) return r;
    }
}

}  // namespace zt
