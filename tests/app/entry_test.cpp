/*
 * Drives ProgramEntry with ScriptedHost, which logs every host call in order as short strings, so
 * most cases compare the whole call sequence. The cases cover argument normalisation, URL-decoding
 * rules, web payload parsing, hand-off of huge payloads, URLs that are left for the instance, the
 * table of switches, and the outcomes of mutex failure, identity tokens and repeated -p values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/web_command.h"

namespace zt {
namespace {

// Records what the entry asks of the system.
class ScriptedHost : public TEntryHost {
public:
    // Scripted answers: mutexOk for CreateProcessMutex, instanceRunning for FindRunningInstance,
    // and tokenPlain for whatever DecryptIdentityToken returns.
    bool mutexOk = true;
    bool instanceRunning = false;
    std::string tokenPlain;
    // log keeps a summary of each call, while handOffs and urlHandOffs keep the values that were
    // handed over, in full.
    std::vector<std::string> log;
    std::vector<TWebCmd> handOffs;
    std::vector<std::string> urlHandOffs;

    bool CreateProcessMutex() override {
        log.push_back("mutex");
        return mutexOk;
    }
    void RegisterUrlProtocol() override { log.push_back("register"); }
    bool RegisterViewerControl(bool r) override {
        log.push_back(r ? "ocx+" : "ocx-");
        // Always reports failure, so a registration case ends right after "ocx+".
        return false;
    }
    void ApplyLanguage(int l) override { log.push_back("lang " + std::to_string(l)); }
    void ApplyServer(const std::string& h, int p, bool ssl) override {
        log.push_back("server " + h + " " + std::to_string(p) + " " + (ssl ? "1" : "0"));
    }
    std::string DecryptIdentityToken(const std::string& hex) override {
        log.push_back("decrypt " + hex);
        return tokenPlain;
    }
    void ApplyIdentity(int id, const std::string& enc, const std::string& name) override {
        log.push_back("identity " + std::to_string(id) + " " + enc + " " + name);
    }
    void ReloadSettings() override { log.push_back("reload"); }
    bool WriteHandOff(const TWebCmd& c) override {
        handOffs.push_back(c);
        log.push_back("handoff " + std::to_string(c.Code));
        return true;
    }
    bool WriteUrlHandOff(const std::string& url) override {
        // Only the first 40 characters reach the log; the full URL is kept in urlHandOffs.
        log.push_back("url handoff " + url.substr(0, 40));
        urlHandOffs.push_back(url);
        return true;
    }
    bool FindRunningInstance(const std::vector<std::string>& classes) override {
        // The entry must pass at least two window classes; at() throws otherwise.
        log.push_back("find " + classes.at(0) + "," + classes.at(1));
        return instanceRunning;
    }
    void PostToRunningInstance(uint32_t m, intptr_t w, intptr_t l) override {
        log.push_back("post " + std::to_string(m) + " " + std::to_string(w) + " " + std::to_string(l));
    }
    void SleepMs(int ms) override { log.push_back("sleep " + std::to_string(ms)); }
};

TEST(ProgramEntry, NormalisesTheArgument) {
    struct Case {
        std::string arg;
        std::vector<std::string> items;
    } cases[] = {
        {"ztclient://-p%20[code]1[/code]/", {"-p", "[code]1[/code]"}},
        {"ZTCLIENT://-l 1", {"-l", "1"}},
        {"ZtClient://-l%20%201", {"-l", "", "1"}},  // empty items between adjacent spaces are kept
        {"-s a ", {"-s", "a"}},                     // a final separator adds no item
        {"/", {""}},
        {"", {}},
    };
    // The scheme is stripped whatever its case, "%20" becomes a space and the items are split on
    // spaces. A trailing "/" or space adds no item, "/" alone yields one empty item, and an empty
    // argument yields none.
    for (const auto& c : cases) EXPECT_EQ(NormaliseArgument(c.arg), c.items) << c.arg;
}

TEST(ProgramEntry, UrlEncodingRules) {
    struct Case {
        std::string text;
        bool looks;
        std::string decoded;
    } cases[] = {
        {"", true, ""},
        {"[filekey]5[/filekey]", true, "[filekey]5[/filekey]"},
        {"a%E4%BD%A0b", true, "a你b"},
        {"%u4F60%u597D", false, "你好"},               // "%u" is not two hex digits
        {"%uD83D%uDE00", false, "😀"},                  // surrogate pair
        {"100%", true, "100"},                         // "%" at the end: no two characters after it
        {"1%2", true, "12"},                           // one character after it
        {"50%zz", false, "50zz"},                      // not hex: malformed escape loses its "%"
        {"a+b", true, "a+b"},                          // "+" stays
        {"%FF%FE", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // bytes that are not UTF-8 become U+FFFD
        {"\xC2\x80", true, "\xC2\x80"},                // code 128 still counts as encoded
        {"你%41", false, "你A"},                       // above 128: not encoded (decoding keeps it anyway)
    };
    // Every case checks both functions on the same text. As the cases show, a "%" with fewer than
    // two characters after it still looks encoded, while two non-hex characters after it, or a
    // character above code 128, do not.
    for (const auto& c : cases) {
        EXPECT_EQ(LooksUrlEncoded(c.text), c.looks) << c.text;
        EXPECT_EQ(UrlDecode(c.text), c.decoded) << c.text;
    }
}

TEST(ProgramEntry, WebPayloads) {
    struct Case {
        std::string payload;
        bool taken;
        int code;
        std::string cmd;
    } cases[] = {
        {"[code]15[/code][cmd][filekey]7[/filekey][filename]my##file.docx[/filename][/cmd]", true, 15,
         "[filekey]7[/filekey][filename]my file.docx[/filename]"},
        {"[CODE] 15 [/CODE][Cmd][filename]%E6%96%87.doc[/filename][/Cmd][bs]chrome[/bs]", true, 15,
         "[filename]文.doc[/filename]"},
        {"[code]15[/code][cmd][filename]文%41.doc[/filename][/cmd]", true, 15, "[filename]文%41.doc[/filename]"},
        {"[code]15[/code][cmd][filename]文%41.doc[/filename][/cmd][bs]chrome[/bs]", true, 15,
         "[filename]文A.doc[/filename]"},
        {"[code]511[/code][cmd]x[/cmd]", true, 511, "x"},
        {"[code]271[/code][cmd]x[/cmd]", true, 271, "x"},  // kept whole, never 15
        {"[code]0[/code][cmd]x[/cmd]", false, 0, ""},
        {"[code]abc[/code][cmd]x[/cmd]", false, 0, ""},
        {"[code]512[/code][cmd]x[/cmd]", false, 0, ""},
        {"[code]-3[/code][cmd]x[/cmd]", false, 0, ""},
        {"[cmd]x[/cmd]", false, 0, ""},
    };
    // "##" in a file name becomes a space, and tag names and spaces around the code are tolerated.
    // Escapes are decoded when the value looks encoded, or always when a [bs] tag is present, as
    // the two "文%41" cases show. Codes 0, -3, 512 and non-numbers are refused, as is a missing
    // code, while 511 is taken.
    for (const auto& c : cases) {
        TWebCmd cmd;
        EXPECT_EQ(ParseWebPayload(c.payload, cmd), c.taken) << c.payload;
        EXPECT_EQ(cmd.Code, c.code) << c.payload;
        EXPECT_EQ(cmd.Cmd, c.cmd) << c.payload;
    }
}

// A 1 MiB name still arrives whole, with its "%2E" decoded to ".", in exactly one hand-off.
TEST(ProgramEntry, HugePayloadIsHandedOverWhole) {
    std::string name(1 << 20, 'a');
    const std::string payload = "[code]15[/code][cmd][filekey]1[/filekey][filename]" + name + "%2Etxt[/filename][/cmd]";
    ScriptedHost typed;
    TEntryResult r = ProgramEntry({"-p " + payload}, typed);
    ASSERT_EQ(typed.handOffs.size(), 1u);
    EXPECT_EQ(r.Pending.Cmd, "[filekey]1[/filekey][filename]" + name + ".txt[/filename]");

    ScriptedHost running;  // a URL goes to the running instance whole
    running.instanceRunning = true;
    const std::string url = "ZtClient://-p%20" + payload + "/";
    // With an instance running, the URL is passed on unchanged, including its scheme and trailing
    // "/".
    EXPECT_EQ(ProgramEntry({url}, running).Outcome, TEntryOutcome::HandedOff);
    EXPECT_EQ(running.urlHandOffs, std::vector<std::string>{url});
}

TEST(ProgramEntry, UrlAppliesNothingInTheStartingProcess) {
    const std::string find = "find TQARNClientFrm,TBatchFileDealMainFrm2";
    for (const std::string url : {"ZtClient://-s%20evil.example#9000#0%20-l%201%20-u%20AB", "ztclient://-r",
                                  "ZTCLIENT://-p%20[code]15[/code][cmd]a[/cmd]"}) {
        ScriptedHost alone;  // no instance: this process becomes it and applies the URL there
        TEntryResult r = ProgramEntry({url}, alone);
        EXPECT_EQ(r.Outcome, TEntryOutcome::BecomeInstance) << url;
        EXPECT_EQ(r.Url, url);
        EXPECT_EQ(r.Pending.Code, 0) << url;
        // The lone process logs only the mutex and the search: no language, server or reload is
        // applied, and the URL is returned in r.Url with no pending command.
        EXPECT_EQ(alone.log, (std::vector<std::string>{"mutex", find})) << url;

        ScriptedHost second;  // an instance runs: the whole URL is handed over, then it is woken
        second.instanceRunning = true;
        EXPECT_EQ(ProgramEntry({url}, second).Outcome, TEntryOutcome::HandedOff) << url;
        // The hand-off comes before the wake-up sequence of post, 100 ms sleep and post.
        EXPECT_EQ(second.log, (std::vector<std::string>{"mutex", find, "url handoff " + url.substr(0, 40),
                                                        "post 1135 0 513", "sleep 100", "post 1280 0 0"}))
            << url;
    }
}

TEST(ProgramEntry, SwitchesTable) {
    struct Case {
        std::string arg;
        bool running;
        std::vector<std::string> log;
    } cases[] = {
        {"",
         true,
         {"mutex", "find TQARNClientFrm,TBatchFileDealMainFrm2", "post 1135 0 513", "sleep 100", "post 1280 0 0"}},
        {"", false, {"mutex", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-l 1", false, {"mutex", "lang 1", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-l x", false, {"mutex", "lang 2", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-l", false, {"mutex", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-s /my.host/#80/80#1/",
         false,
         {"mutex", "server my.host 8080 1", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-s host#x#0", false, {"mutex", "server host 80 0", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-s host", false, {"mutex", "server host 80 0", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-s #443#1", false, {"mutex", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-l 1 -r -l 2", false, {"mutex", "lang 1", "register", "ocx+"}},
        {"-r -s h#1#1", true, {"mutex", "register", "ocx+"}},
        // The value item is examined as a switch in its own turn.
        {"-l -l 1", false, {"mutex", "lang 2", "lang 1", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-p [code]15[/code][cmd]a[/cmd]",
         true,
         {"mutex", "reload", "handoff 15", "find TQARNClientFrm,TBatchFileDealMainFrm2", "post 1135 0 513", "sleep 100",
          "post 1280 0 0"}},
        {"-p [code]0[/code][cmd]a[/cmd]", false, {"mutex", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},
        {"-L 1", false, {"mutex", "reload", "find TQARNClientFrm,TBatchFileDealMainFrm2"}},  // case-sensitive
    };
    // Reading the table: a non-numeric -l value gives language 2, and a bare -l applies none. -s
    // drops "/" characters from host and port, uses port 80 when the port is missing or bad, and
    // does nothing with an empty host. -r stops all later switches and the instance search, even
    // with an instance running. A -p with a refused code writes no hand-off.
    for (const auto& c : cases) {
        ScriptedHost host;
        host.instanceRunning = c.running;
        // No argument at all for the empty case; otherwise a second argument that is never examined.
        std::vector<std::string> args;
        // Only the first argument is examined; the second would change the log if it were.
        if (!c.arg.empty()) args = {c.arg, "-l 1"};
        TEntryResult r = ProgramEntry(args, host);
        EXPECT_EQ(host.log, c.log) << c.arg;
        // The Registered outcome must match exactly those cases whose log shows "register".
        bool registered = std::find(c.log.begin(), c.log.end(), "register") != c.log.end();
        EXPECT_EQ(r.Outcome == TEntryOutcome::Registered, registered) << c.arg;
    }
}

TEST(ProgramEntry, OutcomesAndIdentityToken) {
    ScriptedHost failing;
    failing.mutexOk = false;
    EXPECT_EQ(ProgramEntry({"-l 1"}, failing).Outcome, TEntryOutcome::MutexFailed);
    // A failed mutex stops the entry before anything else is asked.
    EXPECT_EQ(failing.log, std::vector<std::string>{"mutex"});

    ScriptedHost host;
    host.tokenPlain = "[UserId2]42[/UserId2][UserId]ENC[/UserId][UserName]Ann[/UserName]";
    TEntryResult r = ProgramEntry({"-u ABCDEF -p [code]13[/code][cmd]k[/cmd]/"}, host);
    EXPECT_EQ(r.Outcome, TEntryOutcome::BecomeInstance);
    EXPECT_EQ(r.Pending.Code, 13);
    EXPECT_TRUE(r.HandOffWritten);
    // The token is deciphered first, then its UserId2, UserId and UserName tags become the
    // identity, right after the mutex.
    EXPECT_EQ(host.log[1], "decrypt ABCDEF");
    EXPECT_EQ(host.log[2], "identity 42 ENC Ann");

    ScriptedHost bad;  // a token that does not decipher stores empty fields
    EXPECT_EQ(ProgramEntry({"-u zz"}, bad).Outcome, TEntryOutcome::BecomeInstance);
    // With tokenPlain left empty, decrypting yields nothing, so the identity is id 0 with two
    // empty strings.
    EXPECT_EQ(bad.log[2], "identity 0  ");

    // Two -p values: the last taken code wins; an invalid one leaves the earlier pending.
    ScriptedHost two;
    r = ProgramEntry({"-p [code]11[/code][cmd]a[/cmd] -p [code]999[/code][cmd]b[/cmd]"}, two);
    // Code 999 is refused, so the pending command stays the one from the first -p.
    EXPECT_EQ(r.Pending.Code, 11);
    EXPECT_EQ(r.Pending.Cmd, "a");
}

}  // namespace
}  // namespace zt
