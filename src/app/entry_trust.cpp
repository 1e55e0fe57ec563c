/*
 * Decides whether a ztclient: URL from a web page may change the client's server, language and
 * identity, and carries such URLs to the running instance through a file. ApplyUrl reads the URL
 * into a TUrlRequest, compares it with the host's TEntryState, asks the user through TUrlQuestions
 * and checks any identity token before any of the host's Apply methods run, so a refusal leaves
 * server, language and identity as they were. Servers are compared through ServerKey, the same
 * string the host stores in its trusted and signed-token lists. One process writes the hand-off
 * file and the other takes and deletes it, queueing the URLs in TUrlIntake.
 */
#include "app/entry_trust.h"

#include <algorithm>
#include <filesystem>

#include "app/program_entry.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {

constexpr uint64_t kMaxUrlHandOffBytes = 16 * 1024 * 1024;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The interface language a "-l" value stands for (1 English, anything else Chinese).
int LanguageOf(int value) { return value == 1 ? 1 : 2; }

// The token names the same user as the id and name given (the id decides when both sides have one).
bool SameUser(const TUrlIdentity& id, int userId, const std::string& name) {
    // Example: ids 7 and 7 match whatever the names; with id 0 on either side, " Bob" and "bob"
    // match after trimming and lowering.
    if (id.UserId > 0 && userId > 0) return id.UserId == userId;
    return AsciiLower(TrimControl(id.UserName)) == AsciiLower(TrimControl(name));
}

}  // namespace

bool IsUrlArgument(std::string_view argument) {
    constexpr std::string_view kScheme = "ztclient:";
    return argument.size() >= kScheme.size() && AsciiLower(argument.substr(0, kScheme.size())) == kScheme;
}

bool SameServer(const TServerId& a, const TServerId& b) { return ServerKey(a) == ServerKey(b); }

std::string ServerKey(const TServerId& s) {
    // Example: host " MyHost ", port 443 with SSL gives "myhost#443#1".
    return AsciiLower(TrimControl(s.Host)) + "#" + std::to_string(s.Port) + "#" + (s.Ssl ? "1" : "0");
}

std::string ServerDisplay(const TServerId& s) {
    return TrimControl(s.Host) + ":" + std::to_string(s.Port) + (s.Ssl ? " (SSL)" : "");
}

bool TUrlIdentity::Usable() const {
    std::string stored;
    // Both text fields must pass through StorableSettingsValue unchanged, so a name or encrypted
    // id that the settings store would alter or refuse makes the token unusable.
    return UserId > 0 && !EncryptUserId.empty() && !UserName.empty() &&
           StorableSettingsValue("OwnerName", UserName, stored) && stored == UserName &&
           StorableSettingsValue("EncryptId", EncryptUserId, stored) && stored == EncryptUserId;
}

TUrlIdentity ReadIdentityToken(std::string_view plain) {
    TUrlIdentity id;
    // A non-numeric UserId2 becomes 0, which Usable rejects.
    id.UserId = StrToIntDef(GetTagValue(plain, "UserId2"), 0);
    id.EncryptUserId = GetTagValue(plain, "UserId");
    id.UserName = GetTagValue(plain, "UserName");
    id.Signed = !GetTagValue(plain, "Sig").empty();
    return id;
}

TUrlRequest ReadUrlRequest(std::string_view url) {
    TUrlRequest r;
    const std::vector<std::string> items = NormaliseArgument(url);
    // Every adjacent pair is tried as switch and value, so a trailing switch with no value is
    // ignored; a later -l or -u replaces an earlier one.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        const std::string& sw = items[i];
        const std::string& value = items[i + 1];
        if (sw == "-l") {
            r.Language = LanguageOf(ParseLanguageParam(value));
        } else if (sw == "-s") {
            TServerId s;
            if (ParseServerParam(value, s.Host, s.Port, s.Ssl)) r.Server = s;
        } else if (sw == "-u") {
            r.Token = value;
        } else if (sw == "-p") {
            ParseWebPayload(value, r.Pending);
        }
    }
    return r;
}

TUrlResult ApplyUrl(std::string_view url, TUrlHost& host, TUrlQuestions& questions) {
    TUrlResult result;
    const TUrlRequest req = ReadUrlRequest(url);
    const TEntryState st = host.CurrentEntryState();
    const TServerId target = req.Server.value_or(st.Server);
    const bool serverChanges = req.Server && !SameServer(*req.Server, st.Server);
    // req.Language has already been through LanguageOf, so both sides are 1 or 2 here.
    const bool languageChanges = req.Language && *req.Language != LanguageOf(st.Language);

    // 1. The connection settings: nothing is sent to a new server before the user agrees.
    TUrlQuestions::TServerAnswer answer{true, false};
    // The language passed is 0 when only the server changes, which leaves the language line out of
    // the question.
    if ((serverChanges || languageChanges) && !Contains(st.TrustedServers, ServerKey(target))) {
        answer = questions.AskConnection(st.Server, target, languageChanges ? *req.Language : 0);
        if (!answer.Yes) {
            result.Outcome = TUrlOutcome::Declined;
            return result;
        }
    }

    // 2. The identity token: only its identity fields count; a signed one is checked by its server,
    // and a server that has offered signed tokens gets no unsigned one.
    TUrlIdentity id;
    if (req.Token) {
        // The decrypted text is only parsed for tags; the raw hex is what goes to the server for
        // the signature check.
        id = ReadIdentityToken(host.DecryptIdentityToken(*req.Token));
        bool accepted = id.Usable();
        if (accepted && id.Signed) {
            accepted = host.CheckSignedToken(target, *req.Token);
            // Once a server has accepted a signed token, it is remembered, and unsigned tokens for
            // it are refused from then on.
            if (accepted && !Contains(st.SignedTokenServers, ServerKey(target))) host.RememberSignedTokenServer(target);
        } else if (accepted) {
            if (Contains(st.SignedTokenServers, ServerKey(target))) {
                accepted = false;
            } else if (host.SignedTokenOffer(target) == 1) {
                host.RememberSignedTokenServer(target);
                accepted = false;
            }
        }
        if (!accepted) {
            questions.TokenRefused(target);
            result.Outcome = TUrlOutcome::Refused;
            return result;
        }
        // 3. Another user than the session's or, with nobody signed in, the remembered login's.
        bool otherUser = false;
        // A session user is compared first; with neither a session nor a remembered login, no
        // identity question is asked.
        if (st.SessionUserId > 0 || !st.SessionUserName.empty()) {
            otherUser = !SameUser(id, st.SessionUserId, st.SessionUserName);
        } else if (st.RememberedUserId > 0 || !st.RememberedLogin.empty()) {
            otherUser = !SameUser(id, st.RememberedUserId, st.RememberedLogin);
        }
        if (otherUser && !questions.AskIdentity(id.UserName, target)) {
            result.Outcome = TUrlOutcome::Declined;
            return result;
        }
    }

    // 4. Everything agreed: apply.
    if (languageChanges) {
        host.ApplyLanguage(*req.Language);
        result.LanguageChanged = true;
    }
    if (serverChanges) {
        host.ApplyServer(target.Host, target.Port, target.Ssl);
        result.ServerChanged = true;
    }
    // DontAskAgain is stored only after every question was agreed, so a later refusal leaves the
    // server untrusted.
    if (answer.DontAskAgain && !Contains(st.TrustedServers, ServerKey(target))) host.RememberTrustedServer(target);
    if (req.Token) {
        host.ApplyIdentity(id.UserId, id.EncryptUserId, id.UserName);
        result.IdentityApplied = true;
    }
    // The result records whether writing the hand-off file succeeded.
    if (req.Pending.Code != 0) result.WebCommandQueued = host.WriteHandOff(req.Pending);
    return result;
}

std::string UrlHandOffFilePath() { return GetConfigPath() + "WebUrl.txt"; }

bool WriteUrlHandOffFile(const std::string& path, std::string_view url) {
    try {
        EnsureDirectory(ExtractParentPath(path));
        WriteFileAtomic(path, url, 0600);
        return true;
    } catch (...) {
        return false;
    }
}

bool TakeUrlHandOffFile(const std::string& path, std::string& url) {
    std::error_code ec;
    // A missing file or an error while checking gives false and leaves url untouched.
    if (!std::filesystem::exists(path, ec)) return false;
    url.clear();
    ReadFileBytes(path, url, kMaxUrlHandOffBytes);
    // Removal errors are ignored, and true is returned whenever the file existed.
    std::filesystem::remove(path, ec);
    return true;
}

bool TUrlIntake::Take(const std::string& path) {
    std::string url;
    if (!TakeUrlHandOffFile(path, url)) return false;
    // The file is already removed here, so a URL arriving while kMaxWaiting URLs wait is
    // discarded.
    if (FUrls.size() >= kMaxWaiting) return false;
    FUrls.push_back(std::move(url));
    return true;
}

bool TUrlIntake::Next(std::string& url) {
    if (FUrls.empty()) return false;
    url = std::move(FUrls.front());
    FUrls.pop_front();
    return true;
}

TUrlTrustTexts TUrlTrustTexts::For(int language) {
    if (language == 1)
        return {"Web page request",
                "A web page asks to change the client's connection settings.",
                "New server: ",
                "Current server: ",
                "Interface language: ",
                "English",
                "Chinese",
                "Accept these settings?",
                "A web page asks to sign in as %s on the server %s.\nSign in as this user?",
                "Don't ask again for this server",
                "Yes",
                "No",
                "The identity handed over by the web page is not valid and has been ignored!"};
    return {"网页请求",
            "网页请求修改客户端的连接设置。",
            "新服务器：",
            "当前服务器：",
            "界面语言：",
            "英文",
            "中文",
            "是否接受这些设置？",
            "网页请求以用户 %s 登录服务器 %s。\n是否以该用户登录？",
            "此服务器不再询问",
            "是",
            "否",
            "网页传来的用户身份无效，已忽略！"};
}

std::string ConnectionQuestionText(const TUrlTrustTexts& t, const TServerId& from, const TServerId& to, int language) {
    std::string text = t.WLS_Connection + "\n\n";
    if (!SameServer(from, to)) {
        text += t.WLS_NewServer + ServerDisplay(to) + "\n";
        // An empty current host is shown as "-".
        text += t.WLS_CurrentServer + (TrimControl(from.Host).empty() ? std::string("-") : ServerDisplay(from)) + "\n";
    }
    if (language != 0) text += t.WLS_Language + (language == 1 ? t.WLS_English : t.WLS_Chinese) + "\n";
    return text + "\n" + t.WLS_AcceptConnection;
}

std::string IdentityQuestionText(const TUrlTrustTexts& t, const std::string& userName, const TServerId& server) {
    std::string text = t.WLS_Identity;
    const std::string values[] = {userName, ServerDisplay(server)};
    size_t from = 0;  // a name that holds "%s" itself is not filled in again
    for (const std::string& v : values) {
        // Example: "as %s on the server %s" with user "bob" and server srv:80 gives "as bob on the
        // server srv:80"; with fewer than two %s, the values left over are unused.
        const size_t at = text.find("%s", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, v);
        from = at + v.size();
    }
    return text;
}

}  // namespace zt
