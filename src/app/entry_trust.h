// What a "ZtClient://" URL may do. Any web page can open such a URL, so a URL never changes the
// server, the language or the signed-in identity without the user: the running instance reads the
// URL (ReadUrlRequest), decides what must be asked (ApplyUrl) and applies it only after a yes. A
// starting process with a URL applies nothing itself: it hands the whole URL to the running instance
// (the URL hand-off file) or, with none running, becomes the instance and applies it there. The
// command line typed by the user keeps its full power (ProgramEntry). UI-free.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/web_command.h"

namespace zt {

// An argument that starts with "ztclient:" (any letter case) came from a web page.
bool IsUrlArgument(std::string_view argument);

// A server as the client reaches it.
struct TServerId {
    std::string Host;
    int Port = 0;
    bool Ssl = false;
};
// Host without regard to ASCII case and surrounding blanks; port and TLS exactly.
bool SameServer(const TServerId& a, const TServerId& b);
// "host#port#ssl" with the host in lower case: how a server is remembered in the settings.
std::string ServerKey(const TServerId& server);
// "host:port", with " (SSL)" when TLS is on: how a server is shown to the user.
std::string ServerDisplay(const TServerId& server);

// The only fields a "-u" token may set, plus the signature fields of a signed token.
struct TUrlIdentity {
    int UserId = 0;             // "UserId2"
    std::string EncryptUserId;  // "UserId": the session identity
    std::string UserName;       // "UserName"
    bool Signed = false;        // the token carries "Sig"
    // All three identity fields present, the id above 0, and each storable in the settings.
    bool Usable() const;
};
TUrlIdentity ReadIdentityToken(std::string_view plain);

// What a URL asks for, read without applying anything. A later switch of a kind replaces an earlier
// one; "-r" is not taken from a URL.
struct TUrlRequest {
    std::optional<int> Language;
    std::optional<TServerId> Server;
    std::optional<std::string> Token;  // the "-u" hex text
    TWebCmd Pending;
};
TUrlRequest ReadUrlRequest(std::string_view url);

// What the running instance knows when a URL arrives.
struct TEntryState {
    TServerId Server;  // the server in use
    int Language = 0;
    int SessionUserId = 0;  // the signed-in user; 0 and empty when nobody is signed in
    std::string SessionUserName;
    int RememberedUserId = 0;  // the remembered login (id of the last sign-in, login name)
    std::string RememberedLogin;
    std::vector<std::string> TrustedServers;      // ServerKey: "Don't ask again for this server"
    std::vector<std::string> SignedTokenServers;  // ServerKey: servers that have offered signed tokens
};

// The questions, asked by a window (or a script in tests).
class TUrlQuestions {
public:
    virtual ~TUrlQuestions() = default;
    struct TServerAnswer {
        bool Yes = false;
        bool DontAskAgain = false;
    };
    // The URL names another server (to differs from from) and/or another language (0: unchanged).
    virtual TServerAnswer AskConnection(const TServerId& from, const TServerId& to, int language) = 0;
    // The token names another user than the session's or the remembered one.
    virtual bool AskIdentity(const std::string& userName, const TServerId& server) = 0;
    // A token that is not accepted (forged, expired, replayed or unsigned where signed ones are
    // offered); the URL is dropped.
    virtual void TokenRefused(const TServerId& server) = 0;
};

// What applying a URL needs from the instance.
class TUrlHost {
public:
    virtual ~TUrlHost() = default;
    virtual TEntryState CurrentEntryState() = 0;
    virtual std::string DecryptIdentityToken(const std::string& hex) = 0;
    // Each of these saves the settings.
    virtual void ApplyLanguage(int language) = 0;
    virtual void ApplyServer(const std::string& host, int port, bool ssl) = 0;
    virtual void ApplyIdentity(int userId, const std::string& encryptUserId, const std::string& userName) = 0;
    virtual void RememberTrustedServer(const TServerId& server) = 0;
    virtual void RememberSignedTokenServer(const TServerId& server) = 0;
    virtual bool WriteHandOff(const TWebCmd& command) = 0;
    // Whether the server issues signed tokens: 1 yes, 0 no, -1 it did not answer.
    virtual int SignedTokenOffer(const TServerId& server) = 0;
    // The server's verdict on a signed token (the "-u" hex text); false when it did not answer.
    virtual bool CheckSignedToken(const TServerId& server, const std::string& tokenHex) = 0;
};

enum class TUrlOutcome {
    Applied,   // everything the URL asked for is in force (possibly nothing)
    Declined,  // the user said no: nothing changed
    Refused,   // the identity token was not accepted: nothing changed
};

struct TUrlResult {
    TUrlOutcome Outcome = TUrlOutcome::Applied;
    bool ServerChanged = false;
    bool LanguageChanged = false;
    bool IdentityApplied = false;
    bool WebCommandQueued = false;
};

// The whole decision for one URL, then its effects: the connection question (new host, port, TLS or
// language, unless the target server is remembered as trusted), the token checks (signed tokens
// where the target server offers them; nothing is sent to a new server before the user's yes), the
// identity question (another user than the session's or, with nobody signed in, the remembered
// login's; with neither, no question), and only then the settings, the identity and the web command.
// Declining either question discards the whole URL.
TUrlResult ApplyUrl(std::string_view url, TUrlHost& host, TUrlQuestions& questions);

// The URL hand-off file (config folder, owner-only): a starting process with a URL leaves it for the
// running instance, which takes it on its timer. The file holds the latest URL only.
std::string UrlHandOffFilePath();
bool WriteUrlHandOffFile(const std::string& path, std::string_view url);
// Reads (at most 16 MiB) and deletes the file; false when there is none.
bool TakeUrlHandOffFile(const std::string& path, std::string& url);

// The URLs handed over to the running instance, oldest first. The hand-off file holds only the
// latest URL, so the instance takes it on every tick, also while an earlier URL's questions or a
// web command's window are open, and applies the waiting URLs one at a time, in order.
class TUrlIntake {
public:
    // Moves a waiting hand-off file into the list; true when one was taken. Beyond kMaxWaiting
    // URLs a new one is dropped (a page that opens links in a loop cannot fill the memory).
    bool Take(const std::string& path);
    // Removes and returns the oldest URL; false when none waits.
    bool Next(std::string& url);
    size_t Waiting() const { return FUrls.size(); }
    static constexpr size_t kMaxWaiting = 64;

private:
    std::deque<std::string> FUrls;
};

// Texts of the URL questions in the interface language (1 English, 2 Chinese).
struct TUrlTrustTexts {
    std::string WLS_Caption, WLS_Connection, WLS_NewServer, WLS_CurrentServer, WLS_Language, WLS_English, WLS_Chinese,
        WLS_AcceptConnection, WLS_Identity, WLS_DontAskAgain, WLS_Yes, WLS_No, WLS_TokenRefused;
    static TUrlTrustTexts For(int language);
};
// The body of the connection question: what changes, then the question.
std::string ConnectionQuestionText(const TUrlTrustTexts& t, const TServerId& from, const TServerId& to, int language);
// The body of the identity question, naming the user and the server.
std::string IdentityQuestionText(const TUrlTrustTexts& t, const std::string& userName, const TServerId& server);

}  // namespace zt
