// The mail test as the server's settings page asks for it: the real client opens its mail-test window
// filled from the page's command, the keyboard sends the test mail to a real SMTP server, the log
// fills, and closing the window confirms the passed test.
#include <gtest/gtest.h>

#include <string>

#include "client_screen.h"
#include "smtp_peer.h"
#include "temp_env.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;
using test::Image;

using MailGui = test::GuiTest;

TEST_F(MailGui, TestMailFromAPageCommandReachesTheServerAndIsConfirmed) {
    test::TempDir dir{"zt-smtp"};
    test::SmtpPeer peer(dir.path(), {});
    ASSERT_GT(peer.Port(), 0);
    ASSERT_TRUE(
        gui.Launch({"ZtClient://-p%20[code]23[/code][cmd][params][srv]127.0.0.1[/srv][port]" +
                    std::to_string(peer.Port()) + "[/port][ssl]0[/ssl][add]tester@example.test[/add][/params][/cmd]"}))
        << gui.Error();
    const GuiClient::Window mail = gui.FindWindow("Mail test", 30000);
    ASSERT_NE(mail, 0u) << gui.Error() << "\n" << gui.Log();
    ASSERT_TRUE(gui.Activate(mail));
    const GuiRect r = gui.WindowRect(mail);
    const GuiRect log{r.x + r.width / 2 + 10, r.y + 40, r.width / 2 - 20, r.height - 60};  // the test log
    const Image before = test::Settled(gui);
    test::Shot(gui, "mail_test_filled");
    ASSERT_FALSE(peer.HasMessage(1));

    // The focus is in the first box (the server's address); Return there presses the window's
    // button, "Send Mail".
    ASSERT_TRUE(gui.Key("Return")) << gui.Error();
    ASSERT_TRUE(GuiClient::WaitUntil([&] { return peer.HasMessage(1); }, 20000)) << "no mail reached the server\n"
                                                                                 << gui.Log();
    EXPECT_NE(peer.Envelope(1).find("tester@example.test"), std::string::npos) << peer.Envelope(1);
    // The log on the right fills with the exchange.
    EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Grab().CountDarkDiff(before, log) > 200; }, 10000));
    test::Shot(gui, "mail_test_sent");

    // Closing the window after a passed test tells the user so.
    ASSERT_TRUE(gui.Key("Escape"));
    const GuiClient::Window notice = gui.FindWindow("Notice", 10000);
    ASSERT_NE(notice, 0u) << "no notice of the passed test\n" << gui.Log();
    test::Shot(gui, "mail_test_passed");
    ASSERT_TRUE(gui.Activate(notice));
    ASSERT_TRUE(gui.Key("Return"));
    EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Windows("Notice").empty(); }, 5000));
}

}  // namespace
}  // namespace zt
