/*
 * Runs ApplyUrl, the rule for what a ztclient URL may change and what it must ask about first,
 * against a scripted host. The host takes the effects, answers the questions and writes each call
 * into one ordered log, so every case checks both the outcome and the exact order of its effects
 * and questions. Further tests cover how URL arguments and servers are recognised, the wording of
 * the questions, the one-shot hand-off file, and TUrlIntake. TUrlIntake queues URLs that arrive
 * while one is still being applied.
 */
#include "app/entry_trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "temp_env.h"

namespace zt {
namespace {

// Tokens by their hex text: what DecryptIdentityToken gives for each.
const std::map<std::string, std::string> kTokens = {
    {"ANN", "[UserId2]7[/UserId2][UserId]S7[/UserId][UserName]Ann[/UserName]"},
    {"BOB", "[UserId2]9[/UserId2][UserId]S9[/UserId][UserName]Bob[/UserName]"},
    {"BOBSIGNED",
     "[UserId2]9[/UserId2][UserId]S9[/UserId][UserName]Bob[/UserName][Expiry]1[/Expiry]"
     "[Nonce]n[/Nonce][Sig]ab[/Sig]"},
    {"TAGS",
     "[UserId2]9[/UserId2][UserId]S9[/UserId][UserName]Bob[/OwnerName][WorkRoot]/tmp/x[/WorkRoot]"
     "[/UserName]"},
    {"CTRL", "[UserId2]9[/UserId2][UserId]S9[/UserId][UserName]B\x01ob[/UserName]"},
    {"EXTRA",
     "[UserId2]9[/UserId2][UserId]S9[/UserId][UserName]Bob[/UserName][WorkRoot]/tmp/x[/WorkRoot]"
     "[ServerHost]evil[/ServerHost][DownloadRoot]/tmp/y[/DownloadRoot]"},
    {"NOID", "[UserId2]0[/UserId2][UserId]S9[/UserId][UserName]Bob[/UserName]"},
};

// Records every effect and every question, in order.
class ScriptedUrl : public TUrlHost, public TUrlQuestions {
public:
    // Returned by CurrentEntryState. The test loop first sets it to zt.example, port 8088, no TLS
    // and language 2, and only then runs a case's setup, so setup changes start from that base.
    TEntryState state;
    // The first two form the answer to AskConnection and the third answers AskIdentity. All
    // questions default to yes, so a case that declines must say so in its setup.
    bool connectionYes = true, dontAskAgain = false, identityYes = true;
    // The cases use three values. 0 leaves unsigned tokens accepted. 1 makes ApplyUrl remember the
    // server for signed tokens and then refuse. -1 counts as no answer, which is refused only when
    // the server was already remembered.
    int offer = 0;        // the server's answer to the signed-token offer question
    bool checkOk = true;  // the server's verdict on a signed token
    // One entry per host or question call. Each case compares the whole vector, so a missing,
    // extra or reordered call fails the case.
    std::vector<std::string> log;

    TEntryState CurrentEntryState() override { return state; }
    // Unknown hex text gives an empty string. The "ZZ" case relies on that to reach a refusal.
    std::string DecryptIdentityToken(const std::string& hex) override {
        auto it = kTokens.find(hex);
        return it == kTokens.end() ? std::string() : it->second;
    }
    void ApplyLanguage(int l) override { log.push_back("lang " + std::to_string(l)); }
    void ApplyServer(const std::string& h, int p, bool ssl) override {
        // ServerKey renders a server as host#port#ssl, for example evil.example#9000#0. Every
        // expected log line uses that form.
        log.push_back("server " + ServerKey({h, p, ssl}));
    }
    void ApplyIdentity(int id, const std::string& enc, const std::string& name) override {
        log.push_back("identity " + std::to_string(id) + " " + enc + " " + name);
    }
    void RememberTrustedServer(const TServerId& s) override { log.push_back("trust " + ServerKey(s)); }
    void RememberSignedTokenServer(const TServerId& s) override { log.push_back("signed " + ServerKey(s)); }
    // Always reports success, so no case covers a failed hand-off. In the "a##b" case the expected
    // line is "handoff 15 a b", so ## in the URL reaches Cmd as a space.
    bool WriteHandOff(const TWebCmd& c) override {
        log.push_back("handoff " + std::to_string(c.Code) + " " + c.Cmd);
        return true;
    }
    // Logged before answering, so the expected logs show exactly when ApplyUrl asks a server about
    // signed tokens.
    int SignedTokenOffer(const TServerId& s) override {
        log.push_back("offer? " + ServerKey(s));
        return offer;
    }
    // Logs the raw hex text rather than its decrypted form. This shows that the signed token is
    // checked at the server named in the call.
    bool CheckSignedToken(const TServerId& s, const std::string& hex) override {
        log.push_back("check " + ServerKey(s) + " " + hex);
        return checkOk;
    }
    // The log records both servers and the language. The "TLS switched off" case has the current
    // server as from and the home key as to, which shows which side is which.
    TServerAnswer AskConnection(const TServerId& from, const TServerId& to, int language) override {
        log.push_back("ask connection " + ServerKey(from) + " > " + ServerKey(to) + " lang " +
                      std::to_string(language));
        return {connectionYes, dontAskAgain};
    }
    bool AskIdentity(const std::string& user, const TServerId& s) override {
        log.push_back("ask identity " + user + " " + ServerKey(s));
        return identityYes;
    }
    void TokenRefused(const TServerId& s) override { log.push_back("refused " + ServerKey(s)); }
};

using Log = std::vector<std::string>;

// Each row is one URL with its setup, the expected outcome and the exact expected log. An empty
// log means nothing was asked and nothing changed.
TEST(UrlTrust, WhatAUrlMayDoAndWhatItMustAskFirst) {
    // The key of the default server set in the loop below, with TLS off.
    const std::string home = "zt.example#8088#0";
    struct Case {
        const char* name;
        std::string url;
        // May be null. The case then runs on the defaults, where every question is answered yes.
        std::function<void(ScriptedUrl&)> setup;
        TUrlOutcome outcome;
        Log log;
    } cases[] = {
        {"new host, declined: nothing sent, nothing saved",
         "ZtClient://-s%20evil.example#9000#0",
         [](ScriptedUrl& s) { s.connectionYes = false; },
         TUrlOutcome::Declined,
         {"ask connection " + home + " > evil.example#9000#0 lang 0"}},
        {"new host, accepted",
         "ztclient://-s%20evil.example#9000#0",
         nullptr,
         TUrlOutcome::Applied,
         {"ask connection " + home + " > evil.example#9000#0 lang 0", "server evil.example#9000#0"}},
        {"same server in other letter case: no question",
         "ZTCLIENT://-s%20ZT.Example#8088#0",
         nullptr,
         TUrlOutcome::Applied,
         {}},
        {"other port",
         "ZtClient://-s%20zt.example#8089#0",
         [](ScriptedUrl& s) { s.connectionYes = false; },
         TUrlOutcome::Declined,
         {"ask connection " + home + " > zt.example#8089#0 lang 0"}},
        {"TLS switched off",
         "ZtClient://-s%20zt.example#8088#0",
         [](ScriptedUrl& s) {
             // The current server uses TLS while the URL names the same host and port without it.
             // That counts as a different server and is asked about.
             s.state.Server.Ssl = true;
             s.connectionYes = false;
         },
         TUrlOutcome::Declined,
         {"ask connection zt.example#8088#1 > " + home + " lang 0"}},
        {"accepted with don't ask again",
         "ZtClient://-s%20evil.example#9000#1",
         [](ScriptedUrl& s) { s.dontAskAgain = true; },
         TUrlOutcome::Applied,
         {"ask connection " + home + " > evil.example#9000#1 lang 0", "server evil.example#9000#1",
          "trust evil.example#9000#1"}},
        {"remembered server: no question",
         "ZtClient://-s%20Evil.example#9000#1",
         [](ScriptedUrl& s) { s.state.TrustedServers = {"evil.example#9000#1"}; },
         TUrlOutcome::Applied,
         {"server evil.example#9000#1"}},
        {"language change asks",
         "ZtClient://-l%201",
         [](ScriptedUrl& s) { s.connectionYes = false; },
         TUrlOutcome::Declined,
         {"ask connection " + home + " > " + home + " lang 1"}},
        {"language unchanged: no question", "ZtClient://-l%202", nullptr, TUrlOutcome::Applied, {}},
        {"registration is not taken from a URL", "ZtClient://-r", nullptr, TUrlOutcome::Applied, {}},
        {"web command alone",
         "ZtClient://-p%20[code]15[/code][cmd]a##b[/cmd]",
         nullptr,
         TUrlOutcome::Applied,
         {"handoff 15 a b"}},
        {"declining the server discards the token and the command: nothing sent to the new server",
         "ZtClient://-s%20evil.example#9000#0%20-u%20BOB%20-p%20[code]15[/code][cmd]x[/cmd]",
         [](ScriptedUrl& s) { s.connectionYes = false; },
         TUrlOutcome::Declined,
         {"ask connection " + home + " > evil.example#9000#0 lang 0"}},
        {"first hand-off with nobody known signs in without a question",
         "ZtClient://-u%20BOB",
         nullptr,
         TUrlOutcome::Applied,
         {"offer? " + home, "identity 9 S9 Bob"}},
        {"same user as the remembered login (by id)",
         "ZtClient://-u%20BOB",
         [](ScriptedUrl& s) {
             // Id 9 matches the BOB token's id 9. No identity question is asked even though the
             // remembered login text is different.
             s.state.RememberedUserId = 9;
             s.state.RememberedLogin = "bob.login";
         },
         TUrlOutcome::Applied,
         {"offer? " + home, "identity 9 S9 Bob"}},
        {"other user than the remembered login, declined",
         "ZtClient://-u%20BOB%20-p%20[code]15[/code][cmd]x[/cmd]",
         [](ScriptedUrl& s) {
             // A remembered login name with no id counts as another user, so the identity question
             // is asked. Declining it also drops the web command: no handoff entry appears.
             s.state.RememberedLogin = "ann";
             s.identityYes = false;
         },
         TUrlOutcome::Declined,
         {"offer? " + home, "ask identity Bob " + home}},
        {"other user than the session, accepted",
         "ZtClient://-u%20BOB",
         [](ScriptedUrl& s) {
             s.state.SessionUserId = 7;
             s.state.SessionUserName = "Ann";
             // The session's user id 7 differs from the token's 9. The question is asked even
             // though the remembered id matches.
             s.state.RememberedUserId = 9;  // the session decides, not the remembered login
         },
         TUrlOutcome::Applied,
         {"offer? " + home, "ask identity Bob " + home, "identity 9 S9 Bob"}},
        {"new server and new user: both asked, the token checked at the new server",
         "ZtClient://-s%20evil.example#9000#0%20-u%20BOB",
         [](ScriptedUrl& s) { s.state.RememberedLogin = "ann"; },
         TUrlOutcome::Applied,
         {"ask connection " + home + " > evil.example#9000#0 lang 0", "offer? evil.example#9000#0",
          "ask identity Bob evil.example#9000#0", "server evil.example#9000#0", "identity 9 S9 Bob"}},
        {"tag text in the user name", "ZtClient://-u%20TAGS", nullptr, TUrlOutcome::Refused, {"refused " + home}},
        {"control character in the user name",
         "ZtClient://-u%20CTRL",
         nullptr,
         TUrlOutcome::Refused,
         {"refused " + home}},
        {"a token sets the identity fields only",
         "ZtClient://-u%20EXTRA",
         nullptr,
         TUrlOutcome::Applied,
         {"offer? " + home, "identity 9 S9 Bob"}},
        {"undecipherable token", "ZtClient://-u%20ZZ", nullptr, TUrlOutcome::Refused, {"refused " + home}},
        {"user id 0", "ZtClient://-u%20NOID", nullptr, TUrlOutcome::Refused, {"refused " + home}},
        {"unsigned token to a server that now offers signed ones",
         "ZtClient://-u%20BOB",
         [](ScriptedUrl& s) { s.offer = 1; },
         TUrlOutcome::Refused,
         {"offer? " + home, "signed " + home, "refused " + home}},
        {"unsigned token to a server remembered for signed ones (even when it does not answer)",
         "ZtClient://-u%20BOB",
         [home](ScriptedUrl& s) {
             // The server is already remembered for signed tokens. The log has no "offer?" entry,
             // so the server is not asked and the unsigned token is refused outright.
             s.state.SignedTokenServers = {home};
             s.offer = -1;
         },
         TUrlOutcome::Refused,
         {"refused " + home}},
        {"unsigned token, server silent and never offered signed ones",
         "ZtClient://-u%20BOB",
         [](ScriptedUrl& s) { s.offer = -1; },
         TUrlOutcome::Applied,
         {"offer? " + home, "identity 9 S9 Bob"}},
        {"signed token the server confirms",
         "ZtClient://-u%20BOBSIGNED",
         nullptr,
         TUrlOutcome::Applied,
         {"check " + home + " BOBSIGNED", "signed " + home, "identity 9 S9 Bob"}},
        {"signed token the server rejects",
         "ZtClient://-u%20BOBSIGNED",
         [](ScriptedUrl& s) { s.checkOk = false; },
         TUrlOutcome::Refused,
         {"check " + home + " BOBSIGNED", "refused " + home}},
    };
    // Each case gets a fresh ScriptedUrl, so no log or state carries over from the case before.
    for (const auto& c : cases) {
        ScriptedUrl s;
        s.state.Server = {"zt.example", 8088, false};
        s.state.Language = 2;
        if (c.setup) c.setup(s);
        // The same object is passed as both host and questions, which keeps effects and questions
        // in one shared log.
        TUrlResult r = ApplyUrl(c.url, s, s);
        EXPECT_EQ(r.Outcome, c.outcome) << c.name;
        EXPECT_EQ(s.log, c.log) << c.name;
    }
}

// Checks how URL arguments are recognised. The scheme match ignores letter case and "//" is
// optional. Any leading space or prefix disqualifies the argument.
TEST(UrlTrust, UrlArgumentsAndServers) {
    for (const char* url : {"ztclient://x", "ZtClient://-s%20a", "ZTCLIENT:-u", "ztclient:"})
        EXPECT_TRUE(IsUrlArgument(url)) << url;
    for (const char* arg : {"-s a#1#0", "", "ztclient", " ztclient://x", "xztclient://"})
        EXPECT_FALSE(IsUrlArgument(arg)) << arg;
    // SameServer ignores surrounding spaces and letter case in the host. Port and TLS must both
    // match.
    EXPECT_TRUE(SameServer({" Host.Example ", 80, false}, {"host.example", 80, false}));
    EXPECT_FALSE(SameServer({"host", 80, false}, {"host", 80, true}));
    EXPECT_FALSE(SameServer({"host", 80, false}, {"host", 81, false}));
}

// Runs with both text sets, 1 and 2, so neither language leaves out the servers or the user.
TEST(UrlTrust, QuestionTextsNameTheServerAndTheUser) {
    for (int lang : {1, 2}) {
        const TUrlTrustTexts t = TUrlTrustTexts::For(lang);
        // The target uses TLS and must appear as "evil.example:9000 (SSL)". The question is asked
        // with language 1, and 253 expects its WLS_English text.
        const std::string q = ConnectionQuestionText(t, {"zt.example", 8088, false}, {"evil.example", 9000, true}, 1);
        EXPECT_NE(q.find("evil.example:9000 (SSL)"), std::string::npos) << q;
        EXPECT_NE(q.find("zt.example:8088"), std::string::npos) << q;
        EXPECT_NE(q.find(t.WLS_English), std::string::npos) << q;
        // Both servers are the same, so the text must not contain the new-server wording.
        const std::string only = ConnectionQuestionText(t, {"h", 1, false}, {"h", 1, false}, 2);
        EXPECT_EQ(only.find(t.WLS_NewServer), std::string::npos) << only;
        // The "%s" in the user name must come through unchanged, so the name is not used as a
        // format string.
        const std::string who = IdentityQuestionText(t, "Bob %s", {"zt.example", 8088, false});
        EXPECT_NE(who.find("Bob %s"), std::string::npos) << who;
        EXPECT_NE(who.find("zt.example:8088"), std::string::npos) << who;
    }
}

TEST(UrlTrust, HandOffFileKeepsTheWholeUrlOnce) {
    test::TempDir dir;
    const std::string path = dir.file("cfg/WebUrl.txt");
    // 2 << 20 is 2,097,152 'a' characters. This checks that a 2 MiB command survives the round
    // trip whole.
    const std::string url = "ZtClient://-p%20[code]15[/code][cmd]" + std::string(2 << 20, 'a') + "[/cmd]";
    std::string got;
    // Nothing has been written yet, so the take fails and got is left alone.
    EXPECT_FALSE(TakeUrlHandOffFile(path, got));
    ASSERT_TRUE(WriteUrlHandOffFile(path, url));
    // Only the owner may read and write the file (0600). Every group and other bit must be clear.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(TakeUrlHandOffFile(path, got));
    EXPECT_EQ(got, url);
    EXPECT_FALSE(TakeUrlHandOffFile(path, got));  // taken once
}

TEST(UrlTrust, IntakeKeepsEveryUrlHandedOverInOrder) {
    // Each start overwrites the file: taken on every tick, nothing is lost while a URL is applied.
    test::TempDir dir;
    const std::string path = dir.file("cfg/WebUrl.txt");
    TUrlIntake intake;
    std::string url;
    // A fresh intake has no file to take and nothing queued.
    EXPECT_FALSE(intake.Take(path));
    EXPECT_FALSE(intake.Next(url));
    // Each write replaces the file. Taking it straight after each write queues all three, in order
    // a, b, c.
    for (const char* u : {"ztclient://a", "ztclient://b", "ztclient://c"}) {
        ASSERT_TRUE(WriteUrlHandOffFile(path, u));
        EXPECT_TRUE(intake.Take(path));
    }
    ASSERT_TRUE(intake.Next(url));
    EXPECT_EQ(url, "ztclient://a");
    // A URL that arrives while "a" is being applied joins the end of the queue, behind b and c.
    ASSERT_TRUE(WriteUrlHandOffFile(path, "ztclient://d"));
    intake.Take(path);
    std::vector<std::string> rest;
    while (intake.Next(url)) rest.push_back(url);
    EXPECT_EQ(rest, (std::vector<std::string>{"ztclient://b", "ztclient://c", "ztclient://d"}));

    // A page opening links in a loop: the list stops growing, the file is still taken away.
    for (size_t i = 0; i <= TUrlIntake::kMaxWaiting; ++i) {
        ASSERT_TRUE(WriteUrlHandOffFile(path, "ztclient://" + std::to_string(i)));
        intake.Take(path);
    }
    // The queue holds exactly kMaxWaiting and the file is gone. The oldest, number 0, is still
    // first.
    EXPECT_EQ(intake.Waiting(), TUrlIntake::kMaxWaiting);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(intake.Next(url));
    EXPECT_EQ(url, "ztclient://0");
}

}  // namespace
}  // namespace zt
