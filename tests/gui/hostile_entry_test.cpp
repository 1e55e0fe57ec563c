// A hostile web page against the real ZtClient under a private X server: the URLs it can open
// ("ZtClient://...") must not move the client to another server, send the remembered password there,
// or plant settings, without the user. A plain TCP listener stands in for the attacker's server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/textfile.h"
#include "gui_client.h"
#include "scripted_peer.h"
#include "signin/signin_request.h"

namespace zt {
namespace {

using test::GuiClient;

constexpr const char* kQuestion = "Web page request";  // the question's title (English)

std::string ReadAll(const std::string& path) {
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

// The attacker's server: records whatever a client sends on up to four connections.
struct Listener {
    test::TScriptedPeer peer;
    Listener() {
        for (int i = 0; i < 4; ++i) peer.Serve([](test::TPeerConn& c) { c.StallUntilClosed(3000); });
    }
    std::string Url() const { return "ZtClient://-s%20127.0.0.1#" + std::to_string(peer.Port()) + "#0"; }
    std::string AllReceived() {
        std::string all;
        for (size_t i = 0; i < peer.ConnectionCount(); ++i) all += peer.Received(i, 100);
        return all;
    }
};

class HostileEntry : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = GuiClient::Missing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(gui.Prepare()) << gui.Error();
        // The user signed in with "Automatically login" and then exited the client.
        TClientConfigX& c = ClientConfig();
        c.SetStartStyle(SS_NONE);
        c.SetSaveLoginInfo(true);
        c.SetLoginName("demo");
        c.SetEnableQR(1);  // no QR offer question of the sign-in dialog
        StoreSignIn(c, gui.Server()->Host(), gui.Server()->Port(), false, c.UserId(), c.EncryptUserID(), c.UserName(),
                    "demo");
        settingsFile = gui.ConfigPath() + "qrn.sys";
        before = ReadAll(settingsFile);
        ASSERT_FALSE(before.empty());
    }
    // The client's own settings as a fresh store reads them from the file.
    std::string Stored(const char* key) {
        RecreateClientConfig();
        return ClientConfig().GetValueEx(key);
    }

    GuiClient gui;
    std::string settingsFile, before;
};

TEST_F(HostileEntry, NewServerIsAskedForAndDecliningChangesNothing) {
    Listener evil;
    ASSERT_TRUE(gui.Launch({evil.Url()})) << gui.Error();
    auto q = gui.FindWindow(kQuestion);
    ASSERT_TRUE(q) << gui.Error() << gui.Log();
    // While the question is open nothing has gone to the new server and nothing is saved.
    EXPECT_EQ(evil.peer.ConnectionCount(), 0u);
    EXPECT_EQ(ReadAll(settingsFile), before);

    gui.Activate(q);
    gui.Key("Escape");
    // The client goes on with its own server: automatic sign-in there, as before the page.
    ASSERT_TRUE(gui.WaitLog("session started true")) << gui.Log();
    EXPECT_EQ(evil.peer.ConnectionCount(), 0u);
    EXPECT_EQ(Stored("ServerPort"), std::to_string(gui.Server()->Port()));
    EXPECT_EQ(Stored("UrlTrustedServers"), "");
    EXPECT_EQ(ReadAll(settingsFile), before);
}

TEST_F(HostileEntry, AcceptedNewServerNeverGetsThePassword) {
    Listener evil;
    ASSERT_TRUE(gui.Launch({evil.Url()})) << gui.Error();
    auto q = gui.FindWindow(kQuestion);
    ASSERT_TRUE(q) << gui.Error() << gui.Log();
    gui.Activate(q);
    gui.Key("alt+y");
    // The remembered password belongs to the old server: no automatic sign-in, the dialog instead.
    ASSERT_TRUE(gui.FindWindow("Login")) << gui.Error() << gui.Log();
    EXPECT_EQ(Stored("ServerPort"), std::to_string(evil.peer.Port()));
    const std::string sent = evil.AllReceived();
    EXPECT_EQ(sent.find("PassWord"), std::string::npos);
    EXPECT_EQ(sent.find("demo"), std::string::npos);
    EXPECT_EQ(gui.Log().find("session started true"), std::string::npos);
}

TEST_F(HostileEntry, ForgedIdentityWithTagTextChangesNoOtherSetting) {
    const std::string forged = EncryptText(
        "[UserId2]1[/UserId2][UserId]x[/UserId][UserName]Evil[/OwnerName][WorkRoot]/tmp/evil[/WorkRoot]"
        "[DownloadRoot]/tmp/evil[/DownloadRoot][LastCheckoutPath]/tmp/evil[/LastCheckoutPath][/UserName]",
        1);
    ASSERT_TRUE(gui.Launch({"ZtClient://-u%20" + forged})) << gui.Error();
    auto notice = gui.FindWindow(kQuestion);  // the refusal, under the same caption
    ASSERT_TRUE(notice) << gui.Error() << gui.Log();
    EXPECT_EQ(ReadAll(settingsFile), before);
    gui.Activate(notice);
    gui.Key("Return");
    ASSERT_TRUE(gui.WaitLog("session started true")) << gui.Log();
    for (const char* key : {"WorkRoot", "DownloadRoot", "LastCheckoutPath"}) EXPECT_EQ(Stored(key), "") << key;
    EXPECT_NE(Stored("OwnerName"), "Evil");
    EXPECT_EQ(ReadAll(settingsFile).find("/tmp/evil"), std::string::npos);
}

TEST_F(HostileEntry, SecondProcessHandsTheUrlOverAndAppliesNothing) {
    ASSERT_TRUE(gui.Launch()) << gui.Error();
    ASSERT_TRUE(gui.WaitLog("session started true")) << gui.Log();
    const std::string running = ReadAll(settingsFile);

    Listener evil;
    // A second start, as the desktop makes it for the page's URL: it hands over and ends.
    const std::string cmd =
        "ASAN_OPTIONS=detect_leaks=0 " + GuiClient::ClientPath() + " '" + evil.Url() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadAll(settingsFile), running);

    auto q = gui.FindWindow(kQuestion);  // the running instance asks
    ASSERT_TRUE(q) << gui.Error() << gui.Log();
    gui.Activate(q);
    gui.Key("Escape");
    ASSERT_TRUE(GuiClient::WaitUntil([&] { return gui.Windows(kQuestion).empty(); }, 5000));
    EXPECT_EQ(evil.peer.ConnectionCount(), 0u);
    EXPECT_EQ(ReadAll(settingsFile), running);
    EXPECT_TRUE(gui.ClientRunning());
}

}  // namespace
}  // namespace zt
