// QR sign-in on the server: pending sign-ins (one approval, one hand-over, expiry, wrong passwords),
// the page language, the pages themselves over the wire, and the QR picture decoded back to its link.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/tagtext.h"
#include "qr_approval.h"
#include "srv_util.h"
#include "store.h"
#include "temp_env.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

namespace zt {
namespace {

using srv::TQrApproval;
using srv::TQrApprovals;
using srv::TQrPollResult;

// The time starts at 1000 and is advanced by assigning now. Fn captures this, so the clock must
// outlive the book that holds the function.
struct FakeClock {
    int64_t now = 1000;
    std::function<int64_t()> Fn() {
        return [this] { return now; };
    }
};

// A password check that counts its calls.
struct Check {
    // The id the check returns. In these tests 0 is treated as a failed password and any other id,
    // such as 7, as the user signed in. The calls count shows whether the book ran the check at
    // all.
    int64_t user;
    int calls = 0;
    std::function<int64_t()> Fn() {
        return [this] {
            ++calls;
            return user;
        };
    }
};

// Open gives a pair of keys. Poll waits until Approve succeeds with the approve key, then hands
// the user over once, and after that the link is gone.
TEST(QrApprovals, ApprovedOnceAndHandedOverOnce) {
    FakeClock clock;
    TQrApprovals book(clock.Fn());
    auto link = book.Open();
    EXPECT_EQ(book.Poll(link.PollKey).State, TQrPollResult::Wait);

    Check wrong{0}, right{7}, again{7};
    EXPECT_EQ(book.Approve(link.ApproveKey, wrong.Fn()), TQrApproval::Wrong);
    EXPECT_EQ(book.Poll(link.PollKey).State, TQrPollResult::Wait);  // a wrong password approves nothing
    EXPECT_EQ(book.Approve(link.ApproveKey, right.Fn()), TQrApproval::Approved);
    EXPECT_FALSE(book.CanApprove(link.ApproveKey));
    EXPECT_EQ(book.Approve(link.ApproveKey, again.Fn()), TQrApproval::Gone);
    // A used link is refused before the password check runs.
    EXPECT_EQ(again.calls, 0);

    auto r = book.Poll(link.PollKey);
    EXPECT_EQ(r.State, TQrPollResult::Approved);
    EXPECT_EQ(r.UserId, 7);
    EXPECT_EQ(book.Poll(link.PollKey).State, TQrPollResult::Gone);
    // The two keys are not interchangeable.
    auto other = book.Open();
    EXPECT_NE(other.ApproveKey, link.ApproveKey);
    EXPECT_EQ(book.Poll(other.ApproveKey).State, TQrPollResult::Gone);
    EXPECT_EQ(book.Approve(other.PollKey, right.Fn()), TQrApproval::Gone);
    EXPECT_EQ(book.Poll(other.PollKey).State, TQrPollResult::Wait);
}

TEST(QrApprovals, ExpiresOnTheClock) {
    FakeClock clock;
    TQrApprovals book(clock.Fn());
    auto open = book.Open();
    auto approved = book.Open();
    Check right{7};
    ASSERT_EQ(book.Approve(approved.ApproveKey, right.Fn()), TQrApproval::Approved);
    // The link is opened at 1000. At 1000 plus kQrLifetimeSeconds minus 1 it can still be
    // approved; at exactly 1000 plus kQrLifetimeSeconds it cannot.
    clock.now += srv::kQrLifetimeSeconds - 1;
    EXPECT_TRUE(book.CanApprove(open.ApproveKey));
    clock.now += 1;
    EXPECT_FALSE(book.CanApprove(open.ApproveKey));
    Check late{7};
    EXPECT_EQ(book.Approve(open.ApproveKey, late.Fn()), TQrApproval::Gone);
    EXPECT_EQ(late.calls, 0);
    // Expiry is checked before the password, so the late check never runs.
    EXPECT_EQ(book.Poll(open.PollKey).State, TQrPollResult::Gone);
    // An approval not collected in time is not handed over later.
    EXPECT_EQ(book.Poll(approved.PollKey).State, TQrPollResult::Gone);
}

TEST(QrApprovals, WrongPasswordsCloseTheLink) {
    FakeClock clock;
    TQrApprovals book(clock.Fn());
    auto link = book.Open();
    Check wrong{0}, right{7};
    // Each of the kQrMaxWrongAttempts wrong tries is reported as Wrong. After the last one, even
    // the right password is refused without being checked, and the poll side is closed too.
    for (int i = 0; i < srv::kQrMaxWrongAttempts; ++i)
        EXPECT_EQ(book.Approve(link.ApproveKey, wrong.Fn()), TQrApproval::Wrong);
    EXPECT_EQ(book.Approve(link.ApproveKey, right.Fn()), TQrApproval::Gone);
    EXPECT_EQ(right.calls, 0);
    EXPECT_EQ(book.Poll(link.PollKey).State, TQrPollResult::Gone);
}

TEST(QrApprovals, OpeningPagesWithoutEndDropsTheOldestPending) {
    FakeClock clock;
    TQrApprovals book(clock.Fn());
    auto first = book.Open();
    srv::TQrLink last;
    // These kQrMaxPending opens come on top of first, one more than the limit. The clock never
    // moves, so first is dropped for the count, not for its age.
    for (size_t i = 0; i < srv::kQrMaxPending; ++i) last = book.Open();  // all within the same second
    EXPECT_FALSE(book.CanApprove(first.ApproveKey));
    EXPECT_TRUE(book.CanApprove(last.ApproveKey));
}

TEST(QrApprovals, PasswordCheckRefusesEmptyAndWrong) {
    test::TempDir dir;
    srv::TStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir.path() + "/data", error)) << error;
    store.AddUser("ann", "Ann", "secret", "", false);
    store.AddUser("nopass", "No Password", "", "", false);
    const struct {
        const char* login;
        const char* password;
        bool accepted;
    } cases[] = {{"ann", "secret", true},     {"ann", "Secret", false}, {"ann", "", false},
                 {"nobody", "secret", false}, {"nopass", "", false},    {"", "", false}};
    for (const auto& c : cases)
        EXPECT_EQ(store.UserWithPassword(c.login, c.password).has_value(), c.accepted) << c.login << "/" << c.password;
}

// The result is 2 when Chinese is preferred and 1 otherwise. Higher q wins ("en;q=0.5, zh;q=0.8"
// gives 2), q=0 refuses zh, tags compare without case, and "zhx" is not zh. A malformed q value, a
// wildcard or an empty header falls back to 1.
TEST(QrPages, LanguageFromAcceptLanguage) {
    const struct {
        const char* header;
        int lang;
    } cases[] = {
        {"zh-CN,zh;q=0.9,en;q=0.8", 2},
        {"zh", 2},
        {"ZH-tw", 2},
        {"en;q=0.5, zh;q=0.8", 2},
        {"en-US,en;q=0.9", 1},
        {"", 1},
        {"fr-FR,fr;q=0.9", 1},
        {"zh;q=0, en", 1},
        {"zhx", 1},
        {"*", 1},
        {"zh;q=abc", 1},
        {";;,,", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(srv::PageLanguage(c.header), c.lang) << c.header;
}

// The first argument picks http or https. The Host value is used only when it is a plain host with
// an optional port, including a bracketed IPv6 address. Anything with markup, a path, user info, a
// space, or nothing at all falls back to the third argument.
TEST(QrPages, LinkBaseTakesOnlyAPlainHost) {
    EXPECT_EQ(srv::RequestBase(false, "docs.example:8090", "127.0.0.1:1"), "http://docs.example:8090");
    EXPECT_EQ(srv::RequestBase(true, "[::1]:8443", "127.0.0.1:1"), "https://[::1]:8443");
    for (const char* bad : {"", "a\"><script>x</script>", "h/evil", "h@other", "h ost"})
        EXPECT_EQ(srv::RequestBase(false, bad, "127.0.0.1:1"), "http://127.0.0.1:1") << bad;
}

// The text the QR picture of svg holds, read back by a QR reader.
std::string DecodeQr(const std::string& svg) {
    // Renders the SVG onto a white background with rsvg-convert, then reads it with zbarimg. If
    // either tool fails the result is empty. Trailing line ends from zbarimg are trimmed.
    test::TempDir dir;
    std::ofstream(dir.file("qr.svg")) << svg;
    const std::string cmd = "rsvg-convert -b white -o " + test::ShellQuote(dir.file("qr.png")) + " " +
                            test::ShellQuote(dir.file("qr.svg")) + " && zbarimg --raw -q " +
                            test::ShellQuote(dir.file("qr.png"));
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class QrSignInServer : public ::testing::Test {
protected:
    // One server serves every test in the suite, so all of them share its pending sign-ins and
    // accounts. A failed start aborts the suite's tests.
    static void SetUpTestSuite() {
        server = new test::ZtServerProcess(true, false);
        ASSERT_TRUE(server->Start()) << server->Error();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    test::WireTarget t() const { return {server->Host(), server->Port()}; }
    static test::ZtServerProcess* server;
};
test::ZtServerProcess* QrSignInServer::server = nullptr;

TEST_F(QrSignInServer, PageInBothLanguagesShowsTheLinkAsQrAndNoSecret) {
    const struct {
        const char* acceptLanguage;
        const char* lang;
        const char* title;
        const char* waiting;
    } cases[] = {{"en-GB,en;q=0.9", "en", "Scan to sign in", "Waiting for approval"},
                 {"zh-CN,zh;q=0.9", "zh-CN", "扫码登录", "等待批准"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acceptLanguage);
        auto page = test::WireOpenQrPage(t(), c.acceptLanguage);
        EXPECT_NE(page.html.find(std::string("<html lang=\"") + c.lang + "\""), std::string::npos);
        EXPECT_NE(page.html.find(std::string("<title>") + c.title + "</title>"), std::string::npos);
        EXPECT_NE(page.html.find(c.waiting), std::string::npos);
        // The link is this server's approval link with a random key, nothing else.
        const std::string prefix =
            "http://" + server->Host() + ":" + std::to_string(server->Port()) + "/QRLogin?opr=approve&k=";
        // rfind with position 0 is a starts-with test. The 32 characters after the prefix must all
        // be lowercase hex digits.
        ASSERT_EQ(page.link.rfind(prefix, 0), 0u) << page.link;
        EXPECT_EQ(page.link.size(), prefix.size() + 32);
        EXPECT_EQ(page.link.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos);
        // The XML declaration is prepended to the page's SVG before it is written for the
        // renderer.
        EXPECT_EQ(DecodeQr("<?xml version=\"1.0\"?>" + page.svg), page.link);
        // Nothing from elsewhere, and no password or identity in the page.
        for (const char* absent : {"<link", "src=", "url(", "@import", "ps=", "demo", "UserId", "EncryptCode"})
            EXPECT_EQ(page.html.find(absent), std::string::npos) << absent;
        // "var poll='" is 10 characters long, so the poll key's first appearance must come
        // straight after it and nowhere earlier. It must not be in the link either, so scanning
        // the QR picture never reveals it.
        EXPECT_EQ(page.html.find(page.pollKey), page.html.find("var poll='") + 10);  // only in the script
        EXPECT_EQ(page.link.find(page.pollKey), std::string::npos);
    }
}

TEST_F(QrSignInServer, ApprovalWithThePasswordSignsInOnce) {
    auto page = test::WireOpenQrPage(t());
    ASSERT_FALSE(page.link.empty());
    // The link opens a name and password form in the phone's language.
    auto form =
        test::WireRequest(t(), "GET", page.link.substr(page.link.find("/QRLogin")), "Accept-Language: zh-CN\r\n");
    EXPECT_NE(form.body.find("批准登录"), std::string::npos);
    EXPECT_NE(form.body.find("type=\"password\""), std::string::npos);

    const struct {
        const char* name;
        const char* password;
        const char* reply;
    } refused[] = {{"demo", "bad", "Wrong user name or password."},
                   {"nobody", "demo", "Wrong user name or password."},  // an unknown name reads the same
                   {"demo", "", "Enter the password."}};
    // Each refusal must leave the pending sign-in still waiting on the poll side.
    for (const auto& r : refused) {
        EXPECT_NE(test::WireApproveQr(t(), page.link, r.name, r.password).body.find(r.reply), std::string::npos)
            << r.name << " " << r.password;
        EXPECT_EQ(test::WirePollQr(t(), page.pollKey), "wait");
    }

    EXPECT_NE(test::WireApproveQr(t(), page.link, "demo", "demo").body.find("Approved"), std::string::npos);
    const std::string token = test::WirePollQr(t(), page.pollKey);
    // The poll reply is a ciphered tag text. Decrypted, it carries the demo user's ids and name.
    const std::string plain = srv::CipherDecrypt(token, 1);
    EXPECT_EQ(GetTagValue(plain, "UserId2"), "2");
    EXPECT_EQ(GetTagValue(plain, "UserName"), "Demo User");
    EXPECT_EQ(GetTagValue(plain, "UserId").size(), 32u);

    // Used: neither the link nor the poll key works again.
    EXPECT_EQ(test::WirePollQr(t(), page.pollKey), "gone");
    // After the hand-over, both posting an approval and opening the link show the same
    // expired-or-used text.
    const char* gone = "This link has expired or has been used.";
    EXPECT_NE(test::WireApproveQr(t(), page.link, "demo", "demo").body.find(gone), std::string::npos);
    EXPECT_NE(test::WireGet(t(), page.link.substr(page.link.find("/QRLogin"))).body.find(gone), std::string::npos);
}

TEST_F(QrSignInServer, TooManyWrongPasswordsEndTheLink) {
    auto page = test::WireOpenQrPage(t());
    std::string last;
    // Only the reply to the last wrong try is kept, and it must report too many attempts. The
    // right password afterwards no longer approves.
    for (int i = 0; i < srv::kQrMaxWrongAttempts; ++i) last = test::WireApproveQr(t(), page.link, "demo", "x").body;
    EXPECT_NE(last.find("Too many wrong attempts"), std::string::npos);
    EXPECT_EQ(test::WireApproveQr(t(), page.link, "demo", "demo").body.find("Approved"), std::string::npos);
    // The closed link does not stop a complete sign-in through a fresh page.
    EXPECT_EQ(test::WirePollQr(t(), page.pollKey), "gone");
    // Another page is not affected.
    EXPECT_FALSE(test::WireQrSignIn(t(), "demo", "demo").empty());
}

TEST_F(QrSignInServer, HostileHostAndOversizedFormAreRefused) {
    // A Host header carrying markup must not be echoed into the page. The 100000-byte form is
    // refused with 413 whatever its key.
    auto page = test::WireRequest(t(), "GET", "/QRLogin?opr=page", "Host: x\"><script>alert(1)</script>\r\n").body;
    EXPECT_EQ(page.find("alert(1)"), std::string::npos);
    EXPECT_EQ(test::WireRequest(t(), "POST", "/QRLogin?opr=approve&k=0", "", std::string(100000, 'a')).status, 413);
}

TEST_F(QrSignInServer, PropertyPageInBothLanguages) {
    const struct {
        const char* acceptLanguage;
        std::vector<const char*> texts;
    } cases[] = {
        {"en-US", {"<html lang=\"en\"", "Document properties", "Title", "Author", "Category", "Keywords", "Draft"}},
        {"zh-CN,zh;q=0.9",
         {"<html lang=\"zh-CN\"", "文档属性", "标题", "作者", "类别", "关键词", "草稿", "标题不能为空"}},
    };
    for (const auto& c : cases) {
        // The property page's language follows Accept-Language just like the sign-in pages.
        auto body =
            test::WireRequest(t(), "GET", "/getprthtm", std::string("Accept-Language: ") + c.acceptLanguage + "\r\n")
                .body;
        for (const char* text : c.texts) EXPECT_NE(body.find(text), std::string::npos) << c.acceptLanguage << text;
        // The field names and choice values the client fills and reads do not change with the language.
        for (const char* kept : {"id=\"FilePrt1\"", "value=\"Report\"", "value=\"Final\"", "id=\"isOK\"", "filePrt"})
            EXPECT_NE(body.find(kept), std::string::npos) << kept;
        // No reference to anything elsewhere, not even the text "http", may appear in either
        // language.
        for (const char* absent : {"<link", "src=", "url(", "@import", "http"})
            EXPECT_EQ(body.find(absent), std::string::npos) << absent;
    }
}

TEST(QrSignInTls, LinkUsesThePagesScheme) {
    test::ZtServerProcess server(true, true);
    ASSERT_TRUE(server.Start()) << server.Error();
    // The third field makes the wire helpers speak TLS. The page link must then start with https
    // for this server's host and port.
    test::WireTarget t{server.Host(), server.Port(), true};
    auto page = test::WireOpenQrPage(t);
    EXPECT_EQ(page.link.rfind("https://" + server.Host() + ":" + std::to_string(server.Port()) + "/QRLogin?", 0), 0u)
        << page.link;
    EXPECT_FALSE(test::WireQrSignIn(t, "demo", "demo").empty());
}

}  // namespace
}  // namespace zt
