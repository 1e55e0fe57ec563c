// Signing in as a person does: the real client with nobody signed in shows its sign-in dialog; a
// wrong password is refused with the server's text and the dialog stays; the right one opens the
// work area with the organisation.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "client_screen.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;
using test::Image;

// The dialog's input boxes top to bottom (address, port, user name, password, ...): the bands of a
// column near its right edge, where no label reaches.
test::Bands InputBoxes(const Image& shot, const GuiRect& d) {
    const uint32_t grey = shot.Pixel(d.x + 3, d.y + d.height / 2);
    test::Bands boxes;
    // Rows next to each other make one band (a gap of 0 would leave every row a band of its own).
    for (const auto& b : shot.BandsUnlike(GuiRect{d.x + d.width - 40, d.y, 1, d.height}, grey, 8, 1))
        if (b.second - b.first >= 14) boxes.push_back(b);
    return boxes;
}

struct Language {
    int code;
    const char* suffix;  // of the screenshots
    const char* dialog;  // the dialog's title
    const char* hint;    // the refusal's caption
};

void PrintTo(const Language& l, std::ostream* os) { *os << l.suffix; }

class SignInGui : public ::testing::TestWithParam<Language> {};

TEST_P(SignInGui, WrongPasswordKeepsTheDialogAndTheRightOneOpensTheWorkArea) {
    if (std::string why = GuiClient::Missing(); !why.empty()) GTEST_SKIP() << why;
    const Language lang = GetParam();
    test::GuiClientOptions options;
    options.user.clear();  // nobody signed in: the dialog comes up at start
    options.language = lang.code;
    GuiClient gui(options);
    ASSERT_TRUE(gui.Start()) << gui.Error();
    const GuiClient::Window dialog = gui.FindWindow(lang.dialog);
    ASSERT_NE(dialog, 0u) << gui.Error() << "\n" << gui.Log();
    gui.Activate(dialog);
    GuiRect d;
    test::Bands boxes;  // once the dialog is placed and drawn
    GuiClient::WaitUntil(
        [&] {
            d = gui.WindowRect(dialog);
            return (boxes = InputBoxes(gui.Grab(), d)).size() >= 4;
        },
        15000, 200);
    test::Shot(gui, std::string("signin_dialog_") + lang.suffix);
    ASSERT_GE(boxes.size(), 4u) << "dialog at " << d.x << "," << d.y << " " << d.width << "x" << d.height << " of "
                                << gui.Windows(lang.dialog).size() << " windows; grey " << std::hex
                                << gui.Grab().Pixel(d.x + 3, d.y + d.height / 2) << " box "
                                << gui.Grab().Pixel(d.x + d.width - 40, d.y + 70);
    const int x = d.width - 60;
    auto middle = [&](size_t i) { return (boxes[i].first + boxes[i].second) / 2 - d.y; };

    const struct {
        const char* password;
        bool accepted;
    } tries[] = {{"wrong", false}, {"demo", true}};
    for (const auto& t : tries) {
        SCOPED_TRACE(t.password);
        ASSERT_TRUE(gui.Click(dialog, x, middle(2), 1, 3)) << gui.Error();  // a triple click selects what is there
        ASSERT_TRUE(gui.Type("demo"));
        ASSERT_TRUE(gui.Click(dialog, x, middle(3), 1, 3)) << gui.Error();
        ASSERT_TRUE(gui.Type(t.password));
        ASSERT_TRUE(gui.Key("Return"));
        if (!t.accepted) {
            const GuiClient::Window refused = gui.FindWindow(lang.hint, 10000);
            ASSERT_NE(refused, 0u) << "no refusal shown";
            test::Shot(gui, std::string("signin_refused_") + lang.suffix);
            gui.Activate(refused);
            ASSERT_TRUE(gui.Key("Return"));
            EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Windows(lang.hint).empty(); }, 5000));
            EXPECT_FALSE(gui.Windows(lang.dialog).empty()) << "the dialog closed on a wrong password";
            gui.Activate(dialog);
            continue;
        }
        EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Windows(lang.dialog).empty(); }, 15000));
        ASSERT_TRUE(gui.WaitLog("open work area")) << gui.Log();
    }
    // The work area shows the organisation of the demo server.
    test::FileManagerScreen fm(gui);
    std::string why;
    ASSERT_TRUE(fm.Attach(why) && fm.WaitOrgView(why)) << why;
    test::Shot(gui, std::string("signin_done_") + lang.suffix);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, SignInGui,
                         ::testing::Values(Language{1, "en", "Login", "Hint"}, Language{2, "cn", "登录", "提示"}),
                         [](const auto& info) { return std::string(info.param.suffix); });

}  // namespace
}  // namespace zt
