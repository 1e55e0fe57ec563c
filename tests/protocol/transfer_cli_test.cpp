// ztcli against a scripted peer: stored settings and session, output and exit statuses.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/tagtext.h"
#include "transfer_fixture.h"

namespace zt::test {
namespace {

// Fixture that runs ztcli in a temporary home; each test gets a fresh one, so the settings and
// session stored by one Run are what the next Run in the same test reads.
class CliTest : public testing::Test {
protected:
    // Starts ztcli with the fixture's home directory and returns its exit status and the captured
    // standard output and error text that the checks compare.
    CliResult Run(const std::vector<std::string>& args) { return RunZtcli(home.dir(), args); }
    // Points the stored settings at the peer.
    void UseServer(const TScriptedPeer& peer) {
        // Later commands are given no address: they reach the peer only through what this command
        // stores, so it has to succeed first.
        const CliResult r = Run({"server", "127.0.0.1", std::to_string(peer.Port())});
        ASSERT_EQ(r.status, 0) << r.err;
        // Language 1 is stored as well; the download request checked below carries it as
        // [language]1[/language].
        ASSERT_EQ(Run({"language", "1"}).status, 0);
    }
    // Raw bytes of the stored settings file under the data home's Zt folder.
    std::string Settings() { return ReadBytes(home.dataHome() + "/Zt/qrn.sys"); }

    TempHome home;
};

// No server is configured in this test, so each run has to end with status 2 from its arguments
// alone: a missing or unknown command, a missing or zero port, language 3, a non-numeric key, a
// missing target, post type 300, a non-numeric timeout, an extra lock argument, a bad path call or
// an unknown option.
TEST_F(CliTest, UsageErrorsExitWith2) {
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"nosuch"},
                                                                  {"server", "h"},
                                                                  {"server", "h", "0"},
                                                                  {"language", "3"},
                                                                  {"upload", "x", "1", "f"},
                                                                  {"download", "1"},
                                                                  {"post", "300"},
                                                                  {"--timeout", "x", "status"},
                                                                  {"lock", "1", "2"},
                                                                  {"path", "k"},
                                                                  {"upload", "1", "2", "f", "--bogus"}}) {
        // The first argument is streamed on failure to tell the cases apart; the empty list prints
        // nothing.
        EXPECT_EQ(Run(args).status, 2) << (args.empty() ? "" : args[0]);
    }
}

TEST_F(CliTest, StatusUsesTheStoredServer) {
    TScriptedPeer peer;
    UseServer(peer);
    // ReplyFrame(80) is a reply whose type is the number 80; status prints that type and a
    // newline.
    peer.ServeReply(ReplyFrame(80));
    const CliResult r = Run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "80\n");
    // Status is request type 22 with an empty body.
    EXPECT_EQ(peer.Received(0), RequestBytes(22));
}

TEST_F(CliTest, StatusOfAnUnreachableServerFails) {
    int port;
    {
        // The peer lives only long enough to hand out a free port; once the block ends nothing
        // listens there, so the connection fails.
        TScriptedPeer gone;
        port = gone.Port();
    }
    ASSERT_EQ(Run({"server", "127.0.0.1", std::to_string(port)}).status, 0);
    // The timeout of 500 bounds the wait; the run exits 1 yet still prints the code 20 on standard
    // output, with a message on standard error.
    const CliResult r = Run({"--timeout", "500", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "20\n");
    EXPECT_FALSE(r.err.empty());
}

TEST_F(CliTest, LoginStoresTheSessionThatLaterCommandsSend) {
    TScriptedPeer peer;
    UseServer(peer);
    // A 'V' reply with tagged fields: UserId is the session that later commands send, the other
    // two fields are what login prints.
    peer.ServeReply(ReplyFrame('V', "[UserName]Bob Smith[/UserName][UserId]SESSION-XYZ[/UserId][UserId2]7[/UserId2]"));
    CliResult r = Run({"login", "bob", "secret"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The session value itself is never printed.
    EXPECT_EQ(r.out, "UserId2=7 UserName=Bob Smith\n");
    const TFrame login = [&] {
        const std::string bytes = peer.Received(0);
        // The captured request has 16 bytes ahead of the frame; the frame is parsed from what
        // follows.
        TMemoryReader in(bytes.data() + 16, bytes.size() - 16);
        return ReadFrame(in);
    }();
    EXPECT_EQ(login.Head.TranType, 84);
    const std::string body = BodyToText(login.Body);
    // rfind with position 0 is a prefix test: the body must begin with name, password and the
    // opening [Mac] tag.
    EXPECT_EQ(body.rfind("[Name]bob[/Name][PassWord]secret[/PassWord][Mac]", 0), 0u) << body;
    // The binding address and port in the login body are the stored server's, taken from the
    // settings written by UseServer.
    EXPECT_NE(
        body.find("[BindingIp]127.0.0.1[/BindingIp][BindingPort]" + std::to_string(peer.Port()) + "[/BindingPort]"),
        std::string::npos);

    // The identity is sent by the next command; lock succeeds with 1.
    peer.ServeReply(ReplyFrame('P', "1"));
    // A separate ztcli process sends the session from the earlier login as EncryptCode, so the
    // session has to come from the stored files; type 76 with FileKey 55, and reply 'P' with text
    // 1 means success.
    r = Run({"lock", "55"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "code=1\n");
    EXPECT_EQ(peer.Received(1), RequestBytes(76, "[EncryptCode]SESSION-XYZ[/EncryptCode][FileKey]55[/FileKey]"));
    // Refused lock: exit 1 with the code's message.
    peer.ServeReply(ReplyFrame('P', "7"));
    // A lock reply of 7 still prints the code but exits 1 with the code's message on standard
    // error.
    r = Run({"lock", "55"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "code=7\n");
    EXPECT_FALSE(r.err.empty());
}

TEST_F(CliTest, RefusedLoginExitsWith1AndTheServerText) {
    TScriptedPeer peer;
    UseServer(peer);
    // An 'R' reply is a refusal: nothing on standard output, the server's own text on standard
    // error.
    peer.ServeReply(ReplyFrame('R', "wrong password"));
    const CliResult r = Run({"login", "bob", "bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("wrong password"), std::string::npos);
}

TEST_F(CliTest, PostPrintsTheReplyTypeAndText) {
    TScriptedPeer peer;
    UseServer(peer);
    peer.ServeReply(ReplyFrame('P', "line1\r\nline2"));
    peer.ServeReply(ReplyFrame(3, ""));
    CliResult r = Run({"post", "109", "[A]1[/A]"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The reply letter, a newline, then the text exactly as sent with its CRLF kept, and a final
    // newline.
    EXPECT_EQ(r.out, "P\nline1\r\nline2\n");
    EXPECT_EQ(peer.Received(0), RequestBytes(109, "[A]1[/A]"));
    // Without a body, post sends an empty one; the second queued reply has the numeric type 3 and
    // empty text, printed as "3" and an empty line.
    r = Run({"post", "22"});
    EXPECT_EQ(r.out, "3\n\n");
}

TEST_F(CliTest, DownloadAndUploadPrintTheirCodes) {
    const std::string data = Pattern(70000);
    TScriptedPeer peer;
    UseServer(peer);
    // One download exchange: code 10, the time line, the client's resume proposal and check value,
    // a granted offset of 0, the byte count, the data and the 65520 trailer.
    peer.Serve([&data](TPeerConn& conn) {
        int32_t sub;
        std::string line;
        conn.ReadFileOpening(sub, line);
        conn.SendInt32BE(10);
        conn.SendLine(std::to_string(DateTimeToTicks(EncodeDateTime(2020, 1, 2))));
        conn.ReadInt64BE();
        conn.ReadInt64BE();
        conn.SendInt64BE(0);
        conn.SendInt64BE(static_cast<int64_t>(data.size()));
        conn.Send(data);
        conn.SendInt32BE(65520);
    });
    // The folder "got" does not exist yet; the download creates it.
    const std::string target = home.dir().file("got/report.doc");
    CliResult r = Run({"download", "42", target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "code=10\n");
    EXPECT_TRUE(ReadBytes(target) == data);
    // HexWrap adds two characters at each end; dropping them leaves the hex of the condition text,
    // which must appear inside the request line.
    const std::string hex = HexWrap("[FileKey]42[/FileKey][language]1[/language][IsReplace]True[/IsReplace]");
    EXPECT_NE(peer.Received(0).find(hex.substr(2, hex.size() - 4)), std::string::npos);

    // One upload exchange: code 3, two 64-bit zeros, then the peer reads two 64-bit values (the
    // second is the byte count), that many bytes and a 32-bit value, and answers with the new key
    // 9001.
    peer.Serve([](TPeerConn& conn) {
        int32_t sub;
        std::string line;
        conn.ReadFileOpening(sub, line);
        conn.SendInt32BE(3);
        conn.SendInt64BE(0);
        conn.SendInt64BE(0);
        conn.ReadInt64BE();
        const int64_t n = conn.ReadInt64BE();
        conn.ReadExact(static_cast<size_t>(n));
        conn.ReadInt32BE();
        conn.SendInt64BE(9001);
    });
    // Uploads the file fetched above; "--sub a/b" is accepted as an option after the positional
    // arguments.
    r = Run({"upload", "5", "6", target, "--sub", "a/b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "code=3 key=9001\n");

    peer.Serve([](TPeerConn& conn) {
        int32_t sub;
        std::string line;
        conn.ReadFileOpening(sub, line);
        // Code 9 ends the exchange at once; the download exits 1 and prints code=9.
        conn.SendInt32BE(9);
    });
    r = Run({"download", "43", home.dir().file("x.doc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "code=9\n");
    EXPECT_FALSE(r.err.empty());
}

TEST_F(CliTest, LsPrintsOneLinePerEntry) {
    TScriptedPeer peer;
    UseServer(peer);
    const int64_t ticks = DateTimeToTicks(EncodeDateTime(2024, 1, 1));
    // Each line is key*ticks*name*owner*folder flag*size; the line "stop" ends the listing, so the
    // entry after it is never printed.
    peer.ServeReply(ReplyFrame('P', "5*" + std::to_string(ticks) + "*a.txt*bob*False*1234*\r\n" + "9*" +
                                        std::to_string(ticks) + "*docs**True*0\r\n" + "10*0*empty**True*0\r\n" +
                                        "stop\r\n" + "7*0*never.txt**False*1\r\n"));
    // The expected columns are key, name, size, time, owner and F for a file or D for a folder.
    const CliResult r = Run({"ls", "3", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "5\ta.txt\t1234\t2024-01-01 00:00:00\tbob\tF\n"
              "9\tdocs\t0\t2024-01-01 00:00:00\t\tD\n"
              "10\tempty\t0\t\t\tD\n");  // no time: an empty column, not the zero date
}

}  // namespace
}  // namespace zt::test
