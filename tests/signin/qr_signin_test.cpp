// QR sign-in without the page view: the page address, the dialog size, and each kind of result the
// page's "usercode" field can carry.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "signin/qr_signin.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

// reply(body) makes a fetcher that records the URL it was asked for and returns body. This shows
// both the request made and how the answer is used.
TEST(QrSignIn, PageAddressAndDialogSize) {
    std::string asked;
    auto reply = [&](std::string body) {
        return [&asked, body](const std::string& url) {
            asked = url;
            return body;
        };
    };
    // The page is asked for at base plus /QRLogin?opr=url, and the path it returns is joined onto
    // the same base.
    EXPECT_EQ(QrPageAddress(QrServerBase("h", 8080, false), reply("/QRLogin?opr=page")),
              "http://h:8080/QRLogin?opr=page");
    EXPECT_EQ(asked, "http://h:8080/QRLogin?opr=url");
    // An empty answer gives an empty address. An SSL base uses https even on port 443.
    EXPECT_EQ(QrPageAddress(QrServerBase("h", 443, true), reply("")), "");
    EXPECT_EQ(asked, "https://h:443/QRLogin?opr=url");
    // A fetcher that throws yields an empty address instead of passing the exception on.
    EXPECT_EQ(QrPageAddress("http://h:1", [](const std::string&) -> std::string { throw std::runtime_error("down"); }),
              "");

    // Only the value 2 gives the 540 by 600 size. Each other value tried gives 480 by 480.
    EXPECT_EQ(QrDialogSize(2).Width, 540);
    EXPECT_EQ(QrDialogSize(2).Height, 600);
    for (int v : {0, 1, 3}) {
        EXPECT_EQ(QrDialogSize(v).Width, 480);
        EXPECT_EQ(QrDialogSize(v).Height, 480);
    }
}

TEST(QrSignIn, ResultsOfThePage) {
    // The sandbox plus RecreateClientConfig make the settings start empty, so UserId reads 0 until
    // something is stored.
    test::XdgSandbox box;
    RecreateClientConfig();
    // Encrypted with key 1, the token carries user id 42, session SESS and name Ann.
    const std::string token = EncryptText("[UserId2]42[/UserId2][UserId]SESS[/UserId][UserName]Ann[/UserName]", 1);
    // "E:" followed by 200 x's; the expected text below keeps only the first 128 x's.
    const std::string longMsg = "E:" + std::string(200, 'x');
    struct Case {
        std::optional<std::string> value;
        TQrPoll::Kind outcome;
        std::string text;
    } cases[] = {
        {std::nullopt, TQrPoll::Wait, ""},
        {std::string(), TQrPoll::Error, "得到用户登录数据失败！"},
        {std::string("E:Wrong user name or password"), TQrPoll::Error, "Wrong user name or password"},
        {longMsg, TQrPoll::Error, std::string(128, 'x')},
        {std::string("xxE:late"), TQrPoll::Error, "E:late"},  // from the third character on
    };
    for (const auto& c : cases) {
        TQrPoll r = ReadQrResult(c.value, HSL_CN);
        EXPECT_EQ(r.Outcome, c.outcome) << c.value.value_or("<none>");
        EXPECT_EQ(r.Text, c.text);
    }
    // None of the error cases stored a user id.
    EXPECT_EQ(ClientConfig().UserId(), 0);  // nothing stored by errors

    EXPECT_EQ(ReadQrResult(token, HSL_CN).Outcome, TQrPoll::SignedIn);
    // A fresh TClientConfigX reads the settings file, so these checks prove the sign-in was saved
    // and not only held in memory.
    TClientConfigX saved;  // as written to the settings file
    EXPECT_EQ(saved.UserId(), 42);
    EXPECT_EQ(saved.EncryptUserID(), "SESS");
    EXPECT_EQ(saved.UserName(), "Ann");
    EXPECT_EQ(saved.StartStyle(), SS_ACTIVTX);

    // A value that is not an identity is an error in the interface language; the stored identity stays.
    const struct {
        std::string value;
        int language;
        const char* text;
    } refused[] = {
        {"NOT-HEX", HSL_CN, "得到用户登录数据失败！"},
        {EncryptText("[UserName]Ann[/UserName]", 1), HSL_ENG, "Could not get the sign-in data!"},
        {EncryptText("[UserId2]0[/UserId2][UserId]SESS[/UserId]", 1), HSL_ENG, "Could not get the sign-in data!"},
        {EncryptText("[UserId2]42[/UserId2][UserId][/UserId]", 1), HSL_CN, "得到用户登录数据失败！"},
        {"", HSL_ENG, "Could not get the sign-in data!"},
    };
    for (const auto& c : refused) {
        TQrPoll r = ReadQrResult(c.value, c.language);
        EXPECT_EQ(r.Outcome, TQrPoll::Error) << c.value;
        EXPECT_EQ(r.Text, c.text) << c.value;
    }
    // The identity stored by the accepted token is still there after every refusal.
    EXPECT_EQ(TClientConfigX().UserId(), 42);
    EXPECT_EQ(TClientConfigX().UserName(), "Ann");
    // Reloads the settings so later tests do not start with Ann signed in.
    RecreateClientConfig();
}

}  // namespace
}  // namespace zt
